// Vorizur, the editing page: the sessions ready to edit, the processing of the selected one, and
// its views (clip proposals, transcript, the timeline editor of a piece, the export of pieces).
import { useEffect, useMemo, useState } from 'react';
import { Link, useSearchParams } from 'react-router';
import { useQuery, useQueryClient } from '@tanstack/react-query';

import {
  Badge,
  Button,
  EmptyState,
  Icon,
  Loading,
  Notice,
  ProgressBar,
  Tabs,
  cx,
  formatDate,
  formatDuration,
  toast,
  useAppStore,
  useEntityChanged,
} from '../../events';
import { mediaApi, type SessionOverview } from './api';
import {
  STEP_STATES,
  VIEWS,
  defaultSession,
  isSynthetic,
  listedSessions,
  nextParams,
  readAddress,
  selectSession,
  sessionStateName,
  sessionTitle,
  type View,
} from './model';
import { ProposalsView } from './ProposalsView';
import { TranscriptView } from './TranscriptView';
import { EditorView } from './EditorView';
import { ExportView } from './ExportView';
import { ReprocessButton } from './Reprocess';
import './vorizur.css';

export default function VorizurPage() {
  const [params, setParams] = useSearchParams();
  const address = readAddress(params);
  const replace = (p: URLSearchParams) => setParams(p, { replace: true });
  const client = useQueryClient();
  const host = useAppStore((s) => s.boot?.platform.host);

  const sessionsQ = useQuery({ queryKey: ['session', 'vorizur-lista'], queryFn: mediaApi.sessions });
  const listed = useMemo(() => listedSessions(sessionsQ.data ?? [], address.sesion), [sessionsQ.data, address.sesion]);

  const overviewQ = useQuery({
    queryKey: ['session', 'vorizur-resumen', address.sesion],
    queryFn: () => mediaApi.overview(address.sesion!),
    enabled: address.sesion !== null,
  });
  useEntityChanged(['pipeline', 'clip_candidate', 'piece', 'transcript'], () => {
    void client.invalidateQueries({ queryKey: ['session', 'vorizur-resumen'] });
  });

  // A piece without a session: its session is taken from the piece.
  useEffect(() => {
    if (!address.pieza || address.sesion) return;
    let live = true;
    mediaApi.piece(address.pieza).then(
      (p) => {
        if (live && p.session_id) replace(nextParams(params, { sesion: p.session_id }));
      },
      (e) => toast.error(e),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [address.pieza, address.sesion]);

  useEffect(() => {
    const first = defaultSession(address, listed);
    if (first) replace(selectSession(params, first));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [listed, address.sesion, address.pieza]);

  const [devBusy, setDevBusy] = useState(false);
  const makeDev = async (withScreen: boolean) => {
    setDevBusy(true);
    try {
      const s = await mediaApi.devFixtureSession(24, withScreen);
      await sessionsQ.refetch();
      replace(selectSession(params, s.id));
    } catch (e) {
      toast.error(e);
    } finally {
      setDevBusy(false);
    }
  };

  const overview = overviewQ.data ?? null;
  const editorWide = address.vista === 'editor' && overview !== null;

  let work;
  if (sessionsQ.isPending || (address.sesion && overviewQ.isPending)) work = <Loading label="Cargando sesiones…" />;
  else if (address.sesion && overviewQ.isError)
    work = (
      <Notice tone="warn" title="No se ha podido abrir la sesión" recovery="Elige otra sesión de la lista o vuelve al Plató.">
        {(overviewQ.error as Error).message}
      </Notice>
    );
  else if (overview)
    work = (
      <SessionWork
        key={overview.session.id}
        overview={overview}
        view={address.vista}
        pieceId={address.pieza}
        compact={editorWide}
        setView={(v) => replace(nextParams(params, { vista: v }))}
        openPiece={(id, v) => replace(nextParams(params, { pieza: id, ...(v ? { vista: v } : {}) }))}
      />
    );
  else
    work = (
      <EmptyState icon="scissors" title="Aún no hay sesiones para montar" action={<Link className="lv-btn" to="/plato">Ir al Plató</Link>}>
        Cuando termines una grabación en el Plató aparecerá aquí. Lumivale comprobará los originales, creará proxies, transcribirá en local si
        hay un modelo instalado y te propondrá clips. También puedes cortar y montar a mano sin ningún modelo.
      </EmptyState>
    );

  return (
    <div className={cx('vz-page', editorWide && 'vz-page--wide')}>
      {editorWide ? null : (
        <aside className="vz-sidebar" aria-label="Sesiones grabadas">
          <h1 className="vz-sidebar__title">Vorizur</h1>
          <ul className="vz-sessions">
            {listed.map((s) => (
              <li key={s.id}>
                <button
                  type="button"
                  className="vz-session"
                  aria-current={s.id === address.sesion ? 'true' : undefined}
                  onClick={() => replace(selectSession(params, s.id))}
                >
                  <span className="vz-session__title">{sessionTitle(s)}</span>
                  <span className="vz-session__meta muted">
                    {s.duration_ns ? `${formatDuration(s.duration_ns)} · ` : ''}
                    {formatDate(s.started_at)}
                    {s.state !== 'READY_TO_EDIT' ? ` · ${sessionStateName(s.state)}` : ''}
                    {isSynthetic(s) ? ' · sintética' : ''}
                  </span>
                </button>
              </li>
            ))}
          </ul>
          {host === 'BROWSER_DEV' ? (
            <div className="vz-dev">
              <p className="muted">
                Modo de desarrollo: genera una sesión sintética (patrón de prueba y voz sintética) para probar el montaje sin cámara.
              </p>
              <Button size="sm" busy={devBusy} onClick={() => void makeDev(false)}>
                Sesión sintética
              </Button>
              <Button size="sm" busy={devBusy} onClick={() => void makeDev(true)}>
                Sintética con pantalla
              </Button>
            </div>
          ) : null}
        </aside>
      )}
      <main className="vz-work">{work}</main>
    </div>
  );
}

function SessionWork({
  overview,
  view,
  pieceId,
  compact,
  setView,
  openPiece,
}: {
  overview: SessionOverview;
  view: View;
  pieceId: string | null;
  compact: boolean;
  setView: (v: View) => void;
  openPiece: (id: string, view?: View) => void;
}) {
  const s = overview.session;
  const ingest = overview.ingest;
  return (
    <div className="vz-session-work">
      <header className="vz-header">
        <h2 className="vz-header__title">{sessionTitle(s)}</h2>
        {compact ? null : (
          <div className="lv-row vz-header__meta">
            {isSynthetic(s) ? <Badge>Sesión sintética de pruebas</Badge> : null}
            {s.recovered ? <Badge>Recuperada tras un cierre</Badge> : null}
            <span>{formatDuration(overview.end_ns, { hours: true })}</span>
            <span className="muted">{formatDate(s.started_at, true)}</span>
          </div>
        )}
      </header>
      {view !== 'editor' && ingest && !ingest.passed ? (
        <Notice
          tone="warn"
          title="La comprobación de originales ha encontrado problemas"
          recovery="Puedes montar con el material válido. Los originales no se han tocado: nada se repara ni se sustituye en silencio."
        >
          {`${ingest.segments_hash_mismatch.length} segmento(s) con hash distinto, ${ingest.segments_missing.length} ausente(s) y ${ingest.segments_unreadable.length} ilegible(s).`}
        </Notice>
      ) : null}
      {view !== 'editor' ? <ProcessingStrip overview={overview} /> : null}
      <Tabs label="Vistas de montaje" idPrefix="vz" tabs={VIEWS} value={view} onValueChange={(v) => setView(v as View)} />
      <div role="tabpanel" id={`vz-panel-${view}`} aria-labelledby={`vz-tab-${view}`} className="vz-panel">
        {view === 'propuestas' ? (
          <ProposalsView overview={overview} openPiece={(id) => openPiece(id, 'editor')} />
        ) : view === 'transcripcion' ? (
          <TranscriptView overview={overview} />
        ) : view === 'editor' ? (
          <EditorView overview={overview} pieceId={pieceId} choosePiece={(id) => openPiece(id)} toExport={() => setView('exportar')} />
        ) : (
          <ExportView overview={overview} pieceId={pieceId} choosePiece={(id) => openPiece(id)} />
        )}
      </div>
    </div>
  );
}

function ProcessingStrip({ overview }: { overview: SessionOverview }) {
  const jobs = useAppStore((s) => s.jobs);
  const [busy, setBusy] = useState(false);
  const { steps, running } = overview.pipeline;
  const run = async (f: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await f();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const allPending = steps.every((st) => st.state === 'PENDING');
  return (
    <section className="vz-strip" aria-label="Procesado">
      <ol className="vz-steps" aria-label="Pasos del procesado tras la grabación">
        {steps.map((st) => {
          const info = STEP_STATES[st.state] ?? { text: st.state, icon: 'circle' as const };
          const job = st.job_id ? jobs[st.job_id] : undefined;
          const text = st.message || (st.state === 'RUNNING' && job?.step ? job.step : info.text);
          return (
            <li key={st.id} className={cx('vz-step', `vz-step--${st.state.toLowerCase()}`)}>
              <span className="vz-step__head">
                <Icon name={info.icon} />
                {st.label}
              </span>
              <span className="vz-step__text muted">{text}</span>
              {st.state === 'RUNNING' ? <ProgressBar label={st.label} value={job?.state === 'RUNNING' ? job.progress : null} /> : null}
            </li>
          );
        })}
      </ol>
      <div className="lv-row">
        {running ? (
          <Button busy={busy} onClick={() => void run(() => mediaApi.pipelineCancel(overview.session.id))}>
            Cancelar procesado
          </Button>
        ) : (
          <ReprocessButton sessionId={overview.session.id} primary={allPending} label={allPending ? 'Procesar sesión' : 'Volver a procesar'} />
        )}
        <span className="muted">El procesado trabaja sobre copias: los originales no se modifican.</span>
      </div>
    </section>
  );
}
