// The slides page: without "mazo" the deck list, with "mazo={id}" that deck in the editor.
import { useEffect, useState } from 'react';
import { Link, useSearchParams } from 'react-router';
import { Loading, Notice, Page } from '../../events/kit';
import { toRpcError, type RpcError } from '../../events/rpc';
import { slidesApi } from '../../slides/api';
import type { Deck, SlidesPresets } from '../../slides/types';
import { DeckEditor } from './DeckEditor';
import { DeckList } from './DeckList';

export default function SlidesPage() {
  const [params] = useSearchParams();
  const deckId = params.get('mazo');
  const [presets, setPresets] = useState<SlidesPresets | null>(null);
  const [presetsError, setPresetsError] = useState<RpcError | null>(null);
  const [deck, setDeck] = useState<Deck | null>(null);
  const [deckError, setDeckError] = useState<RpcError | null>(null);

  useEffect(() => {
    slidesApi.presets().then(setPresets, (e) => setPresetsError(toRpcError(e)));
  }, []);

  useEffect(() => {
    let live = true;
    setDeck(null);
    setDeckError(null);
    if (deckId) {
      slidesApi.deck(deckId).then(
        (d) => live && setDeck(d),
        (e) => live && setDeckError(toRpcError(e)),
      );
    }
    return () => {
      live = false;
    };
  }, [deckId]);

  if (presetsError) {
    return (
      <Page title="Vazirud">
        <Notice tone="warn" title={presetsError.message} recovery={presetsError.recovery} />
      </Page>
    );
  }
  if (deckId && deckError) {
    return (
      <Page title="Vazirud">
        <Notice tone="warn" title={deckError.message} recovery={deckError.recovery || 'Vuelve a la lista de mazos y ábrelo de nuevo.'} action={<Link to="/laminas">Volver a todos los mazos</Link>} />
      </Page>
    );
  }
  if (!presets || (deckId && !deck)) return <Loading label="Cargando…" />;
  if (deck) return <DeckEditor key={deck.id} initial={deck} presets={presets} />;
  return <DeckList presets={presets} />;
}
