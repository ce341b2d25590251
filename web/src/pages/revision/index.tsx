// The review page: the pieces and scripts to review with the piece review and sign-off, the source
// library, and the guardian. The tab and the selection follow the address: "pieza", "guion",
// "fuente" and "afirmacion" (only "pieza" and "guion" are ever written back).
import { useCallback, useEffect, useState } from 'react';
import { useLocation, useSearchParams } from 'react-router';
import { callRpc } from '../../events/rpc';
import { useEntityChanged } from '../../events/bridge';
import { EmptyState, Loading, Notice, Page, Panel, ReviewStatusChip, Tabs } from '../../events/kit';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import { ClaimsPanel, evidenceStyles as s, type Claim } from '../../shared';
import { isPublicationScript, loadPublicationScriptIds } from '../../editorial/api';
import { PieceReview } from './PieceReview';
import { SourcesTab } from './SourcesTab';
import { GuardianTab } from './GuardianTab';
import type { ContentPiece, ReviewTab, ScriptItem, Selection } from './types';

const TABS: Array<{ value: ReviewTab; label: string }> = [
  { value: 'revision', label: 'Piezas y guiones' },
  { value: 'fuentes', label: 'Fuentes' },
  { value: 'guardian', label: 'Guardian' },
];

/** The selection an address opens with: its piece, else its script, else none. */
export function initialSelection(params: URLSearchParams): Selection | null {
  const pieza = params.get('pieza');
  if (pieza) return { kind: 'piece', id: pieza };
  const guion = params.get('guion');
  if (guion) return { kind: 'script', id: guion };
  return null;
}

function SideList({
  pieces,
  scripts,
  selection,
  onSelect,
}: {
  pieces: ContentPiece[];
  scripts: ScriptItem[];
  selection: Selection | null;
  onSelect: (sel: Selection) => void;
}) {
  const current = (kind: Selection['kind'], id: string) => selection?.kind === kind && selection.id === id;
  return (
    <nav className={s.side} aria-label="Qué revisar">
      <ul className={s.sideList}>
        {pieces.length ? <li className={s.sideGroup}>Piezas</li> : null}
        {pieces.map((p) => (
          <li key={`p-${p.id}`}>
            <button
              type="button"
              className={s.sideItem}
              aria-current={current('piece', p.id) ? 'true' : undefined}
              onClick={() => onSelect({ kind: 'piece', id: p.id })}
            >
              <span className="lv-row">
                <ReviewStatusChip status={p.review_status} compact />
                <span>{p.title}</span>
              </span>
            </button>
          </li>
        ))}
        {scripts.length ? <li className={s.sideGroup}>Guiones</li> : null}
        {scripts.map((sc) => (
          <li key={`s-${sc.id}`}>
            <button
              type="button"
              className={s.sideItem}
              aria-current={current('script', sc.id) ? 'true' : undefined}
              onClick={() => onSelect({ kind: 'script', id: sc.id })}
            >
              <span className="lv-stack">
                <span>{sc.title || 'Guion sin título'}</span>
                <small className="muted">{formatDate(sc.updated_at)}</small>
              </span>
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}

function ScriptView({ script, focusClaimId }: { script: ScriptItem; focusClaimId: string | null }) {
  return (
    <Panel title={`Guion: ${script.title || 'sin título'}`} flush>
      <Notice tone="info" title="Revisión a nivel de guion">
        Aquí preparas la evidencia de cada frase. La aprobación firmada se hace sobre cada pieza que use este guion.
      </Notice>
      <ClaimsPanel scope={{ script_id: script.id }} focusClaimId={focusClaimId} />
    </Panel>
  );
}

function PiecesTab({
  pieces,
  scripts,
  selection,
  onSelect,
  focusClaimId,
}: {
  pieces: ContentPiece[] | null;
  scripts: ScriptItem[];
  selection: Selection | null;
  onSelect: (sel: Selection) => void;
  focusClaimId: string | null;
}) {
  if (pieces === null) return <Loading label="Cargando…" />;
  if (!pieces.length && !scripts.length) {
    return (
      <EmptyState icon="shieldCheck" title="Todavía no hay nada que revisar">
        Cuando escribas un guion en Escritorio o prepares una pieza en Vorizur, aparecerá aquí con sus afirmaciones.
        Mientras tanto puedes ir reuniendo fuentes en la pestaña «Fuentes».
      </EmptyState>
    );
  }
  const piece = selection?.kind === 'piece' ? pieces.find((p) => p.id === selection.id) : undefined;
  const script = selection?.kind === 'script' ? scripts.find((sc) => sc.id === selection.id) : undefined;
  let main;
  if (piece) main = <PieceReview piece={piece} focusClaimId={focusClaimId} />;
  else if (script) main = <ScriptView script={script} focusClaimId={focusClaimId} />;
  else {
    main = (
      <EmptyState icon="shieldCheck" title="Elige una pieza o un guion">
        Verás sus afirmaciones con el semáforo de revisión, qué regla ha saltado en cada una y qué fuente la respalda.
      </EmptyState>
    );
  }
  return (
    <div className={s.layout}>
      <SideList pieces={pieces} scripts={scripts} selection={selection} onSelect={onSelect} />
      <div className={s.main}>{main}</div>
    </div>
  );
}

export default function ReviewPage() {
  const [params, setParams] = useSearchParams();
  // A link to the address already shown (an affected piece from the guardian) is a new visit too.
  const visit = useLocation().key;
  // A source opens the library, but a piece named too wins (its rule applies after the source's).
  const [tab, setTab] = useState<ReviewTab>(() => (params.get('fuente') && !params.get('pieza') ? 'fuentes' : 'revision'));
  const [selection, setSelection] = useState<Selection | null>(() => initialSelection(params));
  const [pieces, setPieces] = useState<ContentPiece[] | null>(null);
  const [scripts, setScripts] = useState<ScriptItem[]>([]);

  const pieza = params.get('pieza');
  const fuente = params.get('fuente');
  const afirmacion = params.get('afirmacion');

  const loadLists = useCallback(async () => {
    try {
      const [p, sc, publicationIds] = await Promise.all([
        callRpc<ContentPiece[]>('store.pieces', {}),
        callRpc<ScriptItem[]>('store.scripts', { limit: 500 }),
        loadPublicationScriptIds(),
      ]);
      setPieces(p);
      // A publication's text lives in a script of its own, reviewed with the publication's piece:
      // it is not listed as a second script of the same title.
      setScripts(sc.filter((script) => !isPublicationScript(script as { id: string; kind?: string | null }, publicationIds)));
    } catch (e) {
      toast.error(e);
      setPieces([]);
    }
  }, []);

  useEffect(() => {
    void loadLists();
  }, [loadLists]);
  useEntityChanged(['piece', 'script'], () => void loadLists());

  // The address rules, in this order: a source opens the library, a piece opens its review.
  useEffect(() => {
    if (fuente) setTab('fuentes');
  }, [fuente, visit]);
  useEffect(() => {
    if (!pieza) return;
    setSelection({ kind: 'piece', id: pieza });
    setTab('revision');
  }, [pieza, visit]);
  useEffect(() => {
    if (!afirmacion) return;
    let live = true;
    callRpc<Claim>('store.claim', { id: afirmacion }).then(
      (claim) => {
        if (!live) return;
        if (claim.piece_id) setSelection({ kind: 'piece', id: claim.piece_id });
        else if (claim.script_id) setSelection({ kind: 'script', id: claim.script_id });
        setTab('revision');
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [afirmacion]);

  const select = (sel: Selection) => {
    setSelection(sel);
    setParams(sel.kind === 'piece' ? { pieza: sel.id } : { guion: sel.id }, { replace: true });
  };

  let body;
  if (tab === 'revision') {
    body = (
      <PiecesTab pieces={pieces} scripts={scripts} selection={selection} onSelect={select} focusClaimId={afirmacion} />
    );
  } else if (tab === 'fuentes') {
    body = <SourcesTab initialSourceId={fuente} />;
  } else {
    body = <GuardianTab />;
  }

  return (
    <Page
      title="Revisión"
      description="Cada afirmación, con su fuente real, su nivel de comprobación y tu confirmación. Nada figura como verificado sin una persona."
    >
      <Tabs
        label="Secciones de revisión"
        tabs={TABS}
        value={tab}
        onValueChange={(v) => setTab(v as ReviewTab)}
        idPrefix="revision"
      />
      <div
        className={s.tabBody}
        role="tabpanel"
        id={`revision-panel-${tab}`}
        aria-labelledby={`revision-tab-${tab}`}
      >
        {body}
      </div>
    </Page>
  );
}
