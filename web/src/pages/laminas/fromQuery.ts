// "/laminas?nuevo=carrusel" (or "nuevo=diapositivas") creates a deck at once: with "fuente={id}"
// it is titled after that library source, opens with a cover bearing that title and closes with a
// bibliography slide citing it; "proyecto={id}" files it in that project and "pieza={id}" ties it
// to that piece. A saved brand is applied as the new-deck dialog applies it.
import { slidesApi } from '../../slides/api';
import type { Deck, SlideFormat, Slide } from '../../slides/types';
import { evidenceApi } from '../../shared/evidenceApi';
import { newSlide } from '../../brand/slides/utils';
import { brandDeckTheme, loadBrandForDecks } from '../../brand/slides/theme';

export interface DeckQuery {
  formatId: string;
  fallbackTitle: string;
  sourceId: string | null;
  projectId: string | null;
  pieceId: string | null;
}

const WORDS: Record<string, { formatId: string; fallbackTitle: string }> = {
  carrusel: { formatId: 'CAROUSEL_4X5', fallbackTitle: 'Carrusel' },
  diapositivas: { formatId: 'SLIDES_16X9', fallbackTitle: 'Diapositivas' },
};

/** The creation an address asks for; `badWord` when "nuevo" names no deck kind; null for none. */
export function deckQuery(params: URLSearchParams): DeckQuery | { badWord: string } | null {
  const word = params.get('nuevo');
  if (word === null || params.get('mazo') !== null) return null;
  const known = Object.prototype.hasOwnProperty.call(WORDS, word.trim().toLowerCase()) ? WORDS[word.trim().toLowerCase()] : undefined;
  if (!known) return { badWord: word };
  return {
    ...known,
    sourceId: params.get('fuente') || null,
    projectId: params.get('proyecto') || null,
    pieceId: params.get('pieza') || null,
  };
}

/** The slides of a deck made from a source: a cover with its title, then its bibliography. */
export function slidesFromSource(format: SlideFormat, source: { id: string; title: string }): Slide[] {
  const cover = newSlide('COVER', format);
  cover.elements = cover.elements.map((e) =>
    e.content.type === 'TITLE' ? { ...e, content: { ...e.content, text: source.title } } : e,
  );
  const references = newSlide('BIBLIOGRAPHY', format);
  references.elements = references.elements.map((e) =>
    e.content.type === 'BIBLIOGRAPHY' ? { ...e, content: { ...e.content, source_ids: [source.id] } } : e,
  );
  return [cover, references];
}

function clipTitle(title: string | null | undefined, fallback: string): string {
  const t = (title ?? '').replace(/\s+/g, ' ').trim();
  if (!t) return fallback;
  return t.length > 200 ? `${t.slice(0, 199).trimEnd()}…` : t;
}

/** Creates the deck; its notes (brand adjustments) come back to be shown. */
export async function createDeckFromQuery(query: DeckQuery): Promise<{ deck: Deck; notes: string[] }> {
  const source = query.sourceId ? await evidenceApi.source(query.sourceId) : null;
  let deck = await slidesApi.createDeck({
    title: clipTitle(source?.title, query.fallbackTitle),
    format_id: query.formatId,
    project_id: query.projectId ?? undefined,
    piece_id: query.pieceId ?? undefined,
  });
  let notes: string[] = [];
  let theme = deck.theme;
  const brand = await loadBrandForDecks();
  if (brand?.saved) {
    try {
      const branded = await brandDeckTheme(deck, deck.theme, brand);
      theme = branded.theme;
      notes = branded.notes;
    } catch {
      notes = ['No se ha podido aplicar la marca: el mazo usa el tema de partida.'];
    }
  }
  const slides = source ? slidesFromSource(deck.format, { id: source.id, title: clipTitle(source.title, query.fallbackTitle) }) : deck.slides;
  if (source || theme !== deck.theme) {
    deck = await slidesApi.saveDeck({ ...deck, theme, slides }, { snapshot: true, summary: source ? 'Creado desde una fuente' : 'Marca aplicada' });
  }
  return { deck, notes };
}
