// The slides page: without "mazo" the deck list, with "mazo={id}" that deck in the editor; "nuevo"
// creates a deck first (see fromQuery).
import { useEffect, useMemo, useState } from 'react';
import { Link, useLocation, useNavigate, useSearchParams } from 'react-router';
import { Loading, Notice, Page } from '../../events/kit';
import { toRpcError, type RpcError } from '../../events/rpc';
import { slidesApi } from '../../slides/api';
import type { Deck, SlidesPresets } from '../../slides/types';
import { DeckEditor } from './DeckEditor';
import { DeckList, deckAddress } from './DeckList';
import { createDeckFromQuery, deckQuery } from './fromQuery';
import { toast } from '../../events/toast';

/** The creations already started, keyed by the navigation's key and query (StrictMode runs twice). */
const startedCreations = new Set<string>();

export default function SlidesPage() {
  const [params] = useSearchParams();
  const deckId = params.get('mazo');
  const [presets, setPresets] = useState<SlidesPresets | null>(null);
  const [presetsError, setPresetsError] = useState<RpcError | null>(null);
  const [deck, setDeck] = useState<Deck | null>(null);
  const [deckError, setDeckError] = useState<RpcError | null>(null);
  const location = useLocation();
  const navigate = useNavigate();
  const creation = useMemo(() => deckQuery(params), [params]);
  const [creationError, setCreationError] = useState<RpcError | null>(null);

  useEffect(() => {
    if (!creation) return;
    const key = `${location.key}|${location.search}`;
    if (startedCreations.has(key)) return;
    startedCreations.add(key);
    if ('badWord' in creation) {
      setCreationError(toRpcError(new Error(`«${creation.badWord}» no es un tipo de mazo.`)));
      navigate('/laminas', { replace: true });
      return;
    }
    setCreationError(null);
    void createDeckFromQuery(creation).then(
      ({ deck: made, notes }) => {
        if (notes.length) toast.ok('Marca aplicada con ajustes', notes.join(' '));
        navigate(deckAddress(made.id), { replace: true });
      },
      (e) => {
        setCreationError(toRpcError(e));
        navigate('/laminas', { replace: true });
      },
    );
  }, [creation, location.key, location.search, navigate]);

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
  if (creation && !('badWord' in creation)) return <Loading label="Creando el mazo…" />;
  if (!presets || (deckId && !deck)) return <Loading label="Cargando…" />;
  if (deck) return <DeckEditor key={deck.id} initial={deck} presets={presets} />;
  return <DeckList presets={presets} projectId={params.get('proyecto')} openNew={params.get('crear') === '1'} failure={creationError} />;
}
