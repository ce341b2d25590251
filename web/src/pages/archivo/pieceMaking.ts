// Pieces made in the archive come with what their editor needs, made the way that editor makes
// it: a publication (piece and text) for the publication kinds, a script for video pieces and
// scripts, a tied 16:9 deck for slide decks. Opening a piece that lacks its deck makes it then.
import { publicationsApi, scriptsApi } from '../../editorial';
import { libraryApi, type ContentPiece } from '../../library';
import { slidesApi } from '../../slides/api';
import { textPieceKinds } from '../../labels';
import { createCarouselDeck, deckHref } from '../publicaciones/editor/DeckBlock';
import { draftOf, type Publication } from '../publicaciones/editor/draft';

export type PieceRecipe = 'PUBLICATION' | 'SCRIPT' | 'DECK';

/** What a new piece of that kind is made with. */
export function recipeOf(kind: string): PieceRecipe {
  if (textPieceKinds.includes(kind)) return 'PUBLICATION';
  if (kind === 'SLIDE_DECK') return 'DECK';
  return 'SCRIPT';
}

/** Makes the piece with what its editor needs; answers the stored piece. */
export async function makePiece(projectId: string, kind: string, title: string): Promise<ContentPiece> {
  const name = title.trim();
  switch (recipeOf(kind)) {
    case 'PUBLICATION': {
      const made = (await publicationsApi.create({ kind, title: name, project_id: projectId, brief: '' })) as Publication;
      return made.piece as unknown as ContentPiece;
    }
    case 'DECK': {
      const piece = await libraryApi.pieceCreate({ project_id: projectId, kind, title: name, tags: [] });
      await slidesApi.createDeck({ title: name, format_id: 'SLIDES_16X9', project_id: projectId, piece_id: piece.id });
      return piece;
    }
    case 'SCRIPT': {
      const script = (await scriptsApi.scriptCreate({ title: name, kind, project_id: projectId })) as { id: string };
      return libraryApi.pieceCreate({ project_id: projectId, kind, title: name, script_id: script.id, tags: [] });
    }
  }
}

/** The deck tied to the piece, if any (the most recently edited one). */
export async function deckOfPiece(piece: Pick<ContentPiece, 'id' | 'project_id'>): Promise<string | null> {
  const decks = await slidesApi.decks({ project_id: piece.project_id, include_archived: true });
  const mine = decks.filter((d) => d.piece_id === piece.id).sort((a, b) => b.updated_at.localeCompare(a.updated_at));
  return mine[0]?.id ?? null;
}

/**
 * The address of the piece's deck, made first when it has none: a carousel publication's deck from
 * its copy (as Publicaciones makes it), otherwise an empty deck of the piece's format tied to it.
 */
export async function openDeckOf(piece: ContentPiece): Promise<string> {
  const existing = await deckOfPiece(piece);
  if (existing) return deckHref(existing);
  if (piece.kind === 'CAROUSEL' && piece.script_id) {
    const publication = (await publicationsApi.get(piece.id)) as Publication;
    if (publication.deck_id) return deckHref(publication.deck_id);
    const check = (await publicationsApi.check(piece.id)) as { coi_statements?: unknown[] } | null;
    const draft = draftOf(publication);
    const made = await createCarouselDeck(publication, draft, draft.include_coi && (check?.coi_statements?.length ?? 0) > 0);
    return deckHref(made.deckId);
  }
  const deck = await slidesApi.createDeck({
    title: piece.title.trim() || 'Mazo',
    format_id: piece.kind === 'CAROUSEL' ? 'CAROUSEL_4X5' : 'SLIDES_16X9',
    project_id: piece.project_id,
    piece_id: piece.id,
  });
  return deckHref(deck.id);
}
