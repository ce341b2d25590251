// "Vazirud" in the Plataforma tab of a carousel: the carousel made into an editable slide deck, and
// the link to the deck made last. Offered only when this build has the slides page; the deck
// commands belong to that page's area.
import { useState } from 'react';
import { Link } from 'react-router';
import { Button } from '../../../events/kit';
import { callRpc } from '../../../events/rpc';
import { publicationsApi } from '../../../editorial';
import { pageRoutes } from '../../../app/routes';
import { carouselSlides, type DeckFormat } from './deck';
import { isBlank, type Draft, type Publication } from './draft';

export const SLIDES_ROUTE = 'laminas/*';

/** The address of a deck on the slides page. */
export const deckHref = (deckId: string): string => `/laminas?mazo=${encodeURIComponent(deckId)}`;

/** Whether this build registers the slides page. */
export const slidesPageRegistered = (routes: ReadonlyArray<{ path: string }> = pageRoutes): boolean =>
  routes.some((r) => r.path === SLIDES_ROUTE);

interface CreatedDeck {
  id: string;
  format: DeckFormat;
  [key: string]: unknown;
}

/**
 * Creates the deck of a carousel from the draft, saves its slides as a first version and links it
 * to the publication. Answers the deck id, the number of slides and the publication as linked.
 */
export async function createCarouselDeck(
  publication: Publication,
  draft: Draft,
  includeCoi: boolean,
): Promise<{ deckId: string; slides: number; publication: Publication }> {
  const pieceId = publication.piece.id;
  const deck = (await callRpc<unknown>('slides.deck_create', {
    title: draft.title.trim() || 'Carrusel',
    format_id: 'CAROUSEL_4X5',
    project_id: publication.piece.project_id ?? undefined,
    piece_id: pieceId,
  })) as CreatedDeck;
  const slides = carouselSlides(deck.format, { units: draft.units, includeReferences: draft.include_references, includeCoi });
  await callRpc('slides.deck_save', {
    deck: { ...deck, slides },
    snapshot: true,
    summary: 'Generado desde el copy de carrusel (Publicaciones)',
  });
  const linked = (await publicationsApi.setDeck(pieceId, deck.id)) as Publication;
  return { deckId: deck.id, slides: slides.length, publication: linked };
}

export function DeckBlock({
  draft,
  deckId,
  readOnly,
  onCreate,
}: {
  draft: Draft;
  deckId: string | null | undefined;
  readOnly: boolean;
  onCreate: () => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const filled = draft.units.some((u) => !isBlank(u));
  const linked = Boolean(deckId && deckId.trim());
  const create = async () => {
    setBusy(true);
    try {
      await onCreate();
    } finally {
      setBusy(false);
    }
  };
  return (
    <section aria-labelledby="pub-deck">
      <h3 id="pub-deck">Vazirud</h3>
      <p className="muted">
        Convierte este copy en un mazo editable: una lámina por unidad con su titular y su texto, y una lámina final con las
        referencias vinculadas. El diseño lo terminas en Vazirud.
      </p>
      <div className="lv-row">
        {!readOnly ? (
          <Button icon="slides" busy={busy} disabled={!filled} onClick={() => void create()}>
            {linked ? 'Crear otro mazo' : 'Crear mazo en Vazirud'}
          </Button>
        ) : null}
        {linked ? <Link to={deckHref(deckId!)}>Abrir el mazo creado</Link> : null}
      </div>
    </section>
  );
}
