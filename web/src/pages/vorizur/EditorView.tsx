// The "Editor" view: the piece host (choice of piece, its list, building it from its proposal) and
// the editor of one list: undo history, automatic saving, back-end edits, playback, the exact
// render, versions, the stage, the tool bar and the timeline.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';

import type { EditDecisionList } from '../../edl/records';
import { Badge, Button, Dialog, EmptyState, Loading, Notice, SelectField, formatDate, formatDuration, localServer, mediaUrl, toRpcError, toast, useEntityChanged, waitForJob } from '../../events';
import { SourcePicker } from '../../shared';
import { registerCloseFlush } from '../../app/closeFlush';
import { mediaApi, type HistoryVersion, type PieceRecord, type SessionOverview } from './api';
import { acceptedCuts } from './ProposalsView';
import { reorderLabel } from './drag';
import { DEFAULT_SUMMARY, EdlSaver, historyStep, openHistory, saveStateText, type EdlHistory, type HistoryStep, type SaveState } from './history';
import {
  NEW_ITEM_TOOLS,
  S,
  SCALE_START,
  addEmphasis,
  addToolItem,
  addTransition,
  aspectInfo,
  clampNs,
  exactRenderRange,
  exactRenderUrl,
  frameNs,
  keyAction,
  type Waveform,
} from './model';
import { findItem, hasLockedContent, isMedia, removeItem, rippleDeleteRange, segmentOfItem, segments, splitAt, trimEdge, reorderSegment } from './ops';
import { Timeline } from './Timeline';
import { ItemsAtCursor } from './ItemsAtCursor';
import { Inspector } from './Inspector';
import { Stage } from './Stage';
import { AssistantPanel, type AssistantEditor } from './AssistantPanel';

export const sortedPieces = (pieces: readonly PieceRecord[]) => [...pieces].sort((a, b) => a.created_at.localeCompare(b.created_at));
/** The proposal a piece came from, by its "clip:" tag. */
export const candidateOf = (p: PieceRecord) => (p.tags ?? []).find((t) => t.startsWith('clip:'))?.slice(5) ?? null;
const HORIZONTAL_KINDS = new Set(['LONG_VIDEO_HORIZONTAL', 'SCREEN_TUTORIAL']);

export function EditorView({
  overview,
  pieceId,
  choosePiece,
  toExport,
}: {
  overview: SessionOverview;
  pieceId: string | null;
  choosePiece: (id: string) => void;
  toExport: () => void;
}) {
  const pieces = sortedPieces(overview.pieces);
  const piece = pieces.find((p) => p.id === pieceId) ?? pieces[0] ?? null;
  const client = useQueryClient();
  // The list once opened: the query then stays inactive, so a refetch never re-seeds the history.
  const [held, setHeld] = useState<EditDecisionList | null>(null);
  const key = ['edl', 'pieza', piece?.id ?? ''];
  const q = useQuery({ queryKey: key, queryFn: () => mediaApi.edlForPiece(piece!.id), enabled: piece !== null && (held === null || held.piece_id !== piece.id) });
  useEffect(() => {
    if (q.data && piece && q.data.piece_id === piece.id && (!held || held.id !== q.data.id)) setHeld(q.data);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [q.data, piece?.id]);
  useEffect(() => () => client.removeQueries({ queryKey: ['edl', 'pieza'] }), [client]);
  const [building, setBuilding] = useState(false);

  if (!piece)
    return (
      <EmptyState icon="scissors" title="Esta sesión aún no tiene piezas">
        Crea la primera desde «Propuestas de clip»: acepta una propuesta o indica un tramo a mano. Cada pieza guarda solo decisiones de edición; la
        grabación original no se modifica nunca.
      </EmptyState>
    );
  const list = held && held.piece_id === piece.id ? held : null;
  const info = list ? aspectInfo(list.aspect) : null;
  const bar = (
    <div className="lv-row vz-piece-bar">
      <SelectField
        label="Pieza"
        hideLabel
        value={piece.id}
        onValueChange={(v: string) => {
          setHeld(null);
          choosePiece(v);
        }}
        options={pieces.map((p) => ({ value: p.id, label: p.title + (p.status === 'EXPORTED' ? ' · exportada' : '') }))}
      />
      {list && info ? (
        <>
          <Badge>{info.label}</Badge>
          <span className="muted">{`${list.width}×${list.height} · ${Math.round(list.fps * 100) / 100} fps`}</span>
        </>
      ) : null}
    </div>
  );

  const build = async () => {
    const candidateId = candidateOf(piece);
    if (!candidateId) return;
    setBuilding(true);
    try {
      const cand = (await mediaApi.candidate(candidateId)) as { id: string; range: { start_ns: number; end_ns: number } };
      const cuts = await acceptedCuts(overview.session.id);
      await mediaApi.edlCreate({
        session_id: overview.session.id,
        range: cand.range,
        cuts,
        aspect: HORIZONTAL_KINDS.has(piece.kind ?? '') ? 'HORIZONTAL16X9' : 'VERTICAL9X16',
        title: piece.title,
        candidate_id: cand.id,
        piece_id: piece.id,
      });
      toast.ok('Línea de tiempo creada', 'La pieza ya se puede montar y exportar.');
      await q.refetch();
    } catch (e) {
      toast.error(e);
    } finally {
      setBuilding(false);
    }
  };

  if (list) return <Editor key={list.id} initial={list} overview={overview} bar={bar} toExport={toExport} />;
  if (q.isPending && q.fetchStatus !== 'idle')
    return (
      <div>
        {bar}
        <Loading label="Abriendo la pieza…" />
      </div>
    );
  return (
    <div>
      {bar}
      {candidateOf(piece) ? (
        <Notice
          title="Esta pieza viene de una propuesta y aún no tiene línea de tiempo"
          action={
            <Button variant="primary" busy={building} onClick={() => void build()}>
              Montar desde la propuesta
            </Button>
          }
        >
          Se montará el tramo de la propuesta de clip aceptada, con los cortes que hayas aceptado y los subtítulos de la transcripción.
        </Notice>
      ) : (
        <Notice tone="warn" title="Esta pieza no tiene línea de tiempo" recovery="Vuelve a crearla desde «Propuestas de clip».">
          No se ha encontrado la lista de decisiones de edición de la pieza.
        </Notice>
      )}
    </div>
  );
}

type BackendAction = 'subs' | 'zoom' | 'restaurar' | 'cita' | 'exacto' | 'asistente';

/** A save of the list sent while the page goes away, best effort. */
function keepaliveSave(list: EditDecisionList, summary: string): void {
  try {
    void fetch(`/rpc/${encodeURIComponent(localServer.token)}`, {
      method: 'POST',
      keepalive: true,
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ cmd: 'media.edl_save', args: { edl: list, summary } }),
    }).catch(() => undefined);
  } catch {
    // the page is going away; nothing else can be done
  }
}

function Editor({ initial, overview, bar, toExport }: { initial: EditDecisionList; overview: SessionOverview; bar: React.ReactNode; toExport: () => void }) {
  const [hist, setHist] = useState<EdlHistory>(() => openHistory(initial));
  const histRef = useRef(hist);
  const [draft, setDraft] = useState<EditDecisionList | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [cursor, setCursor] = useState(0);
  const [playing, setPlaying] = useState(false);
  const stopAt = useRef<number | null>(null);
  const [saveState, setSaveState] = useState<SaveState>('saved');
  const [safeZone, setSafeZone] = useState(true);
  const [waves, setWaves] = useState<Record<string, Waveform> | null>(null);
  const [action, setAction] = useState<BackendAction | null>(null);
  const actionRef = useRef<BackendAction | null>(null);
  const [exact, setExact] = useState<{ path: string; stamp: number } | null>(null);
  const [versions, setVersions] = useState<HistoryVersion[] | null>(null);
  const [picker, setPicker] = useState(false);
  const [scale, setScale] = useState(SCALE_START);
  const [assistant, setAssistant] = useState(false);
  // The brand's colours for the preview stage, read again when the brand changes.
  const client = useQueryClient();
  const palette = useQuery({ queryKey: ['media', 'paleta-previa'], queryFn: mediaApi.previewPalette });
  useEntityChanged(['brand_profile', 'brand_kit'], () => void client.invalidateQueries({ queryKey: ['media', 'paleta-previa'] }));

  const saver = useMemo(
    () =>
      new EdlSaver({
        current: () => histRef.current,
        send: (l, summary) => mediaApi.edlSave(l, summary),
        state: (s, e) => {
          setSaveState(s);
          if (s === 'error') toast.error(e);
        },
      }),
    [],
  );

  const step = useCallback(
    (s: HistoryStep) => {
      const next = historyStep(histRef.current, s);
      if (next === histRef.current) return;
      histRef.current = next;
      setHist(next);
      saver.changed();
    },
    [saver],
  );
  /** An edit made in the page; none while a back-end edit runs (its answer would replace it). */
  const apply = useCallback(
    (l: EditDecisionList, label: string) => {
      if (actionRef.current) return;
      step({ type: 'apply', list: l, label });
    },
    [step],
  );

  // Closing the editor saves what is pending; so do the window's close and leaving the page.
  useEffect(() => {
    const unregister = registerCloseFlush(() => saver.saveNow());
    const onHide = () => {
      if (!saver.unsaved) return;
      saver.cancel();
      keepaliveSave(histRef.current.present, histRef.current.label || DEFAULT_SUMMARY);
    };
    window.addEventListener('pagehide', onHide);
    return () => {
      unregister();
      window.removeEventListener('pagehide', onHide);
      void saver.saveNow();
    };
  }, [saver]);

  // Waveforms of the session's sound tracks; any failed read shows none.
  useEffect(() => {
    const list = overview.derivatives?.waveforms ?? [];
    if (list.length === 0) return;
    let live = true;
    Promise.all(
      list.map(async (w) => {
        const r = await fetch(mediaUrl(w.path));
        if (!r.ok) throw new Error(String(r.status));
        return [w.track_id, (await r.json()) as Waveform] as const;
      }),
    ).then(
      (all) => live && setWaves(Object.fromEntries(all)),
      () => live && setWaves(null),
    );
    return () => {
      live = false;
    };
  }, [overview.derivatives]);

  const present = hist.present;
  const D = present.duration_ns;
  const shown = draft ?? present;
  const frame = frameNs(present);
  const seek = (t: number) => setCursor(clampNs(t, D));

  // Playback: the cursor follows real time on every display frame.
  useEffect(() => {
    if (!playing) return;
    let last = performance.now();
    let id = requestAnimationFrame(function tick(now) {
      const dt = Math.round((now - last) * 1e6);
      last = now;
      let stop = false;
      setCursor((c) => {
        const end = Math.min(D, stopAt.current ?? D);
        const next = c + dt;
        if (next >= end) {
          stop = true;
          return end;
        }
        return next;
      });
      if (stop) {
        stopAt.current = null;
        setPlaying(false);
        return;
      }
      id = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(id);
  }, [playing, D]);

  const backendEdit = async (name: BackendAction, run: () => Promise<EditDecisionList>, success: string) => {
    if (actionRef.current) return;
    actionRef.current = name;
    setAction(name);
    try {
      // The back end edits the stored list: the page's steps must be there first.
      if (!(await saver.saveNow())) return;
      const l = await run();
      step({ type: 'saved', list: l, label: success });
      toast.ok(success);
    } catch (e) {
      toast.error(e);
    } finally {
      actionRef.current = null;
      setAction(null);
    }
  };

  const exactRender = async () => {
    if (actionRef.current) return;
    actionRef.current = 'exacto';
    setAction('exacto');
    try {
      const job = await mediaApi.previewRender(present, exactRenderRange(cursor, D));
      const end = await waitForJob(job.id);
      const path = (end.result as { path?: string } | null | undefined)?.path;
      if (end.state !== 'SUCCEEDED' || !path) toast.error(end.error ? toRpcError(end.error) : new Error('El render no ha terminado.'), 'El render no ha terminado.');
      else setExact({ path, stamp: Date.now() });
    } catch (e) {
      toast.error(e);
    } finally {
      actionRef.current = null;
      setAction(null);
    }
  };

  const openVersions = async () => {
    try {
      setVersions(await mediaApi.edlHistory(present.id));
    } catch (e) {
      toast.error(e);
    }
  };

  const sel = selected ? findItem(present, selected) : null;
  const segIndex = selected ? segmentOfItem(present, selected) : -1;
  const nSegs = segments(present).length;
  const moveSegment = (delta: number) => {
    if (segIndex < 0) return;
    const to = segIndex + delta;
    if (to < 0 || to >= nSegs) return;
    if (hasLockedContent(present)) {
      toast.warn('Hay pistas bloqueadas', 'Desbloquéalas para cambiar el orden: los tramos se mueven en todas las pistas a la vez.');
      return;
    }
    apply(reorderSegment(present, segIndex, to), reorderLabel(segIndex, to, nSegs));
  };
  const deleteSelection = () => {
    if (!sel) return;
    if (isMedia(sel.item)) apply(rippleDeleteRange(present, sel.item.timeline), 'Tramo eliminado con cierre de hueco');
    else apply(removeItem(present, sel.item.id), 'Elemento eliminado');
    setSelected(null);
  };
  const trimToCursor = (edge: 'start' | 'end') => {
    if (!sel) return;
    apply(trimEdge(present, sel.item.id, edge, cursor, overview.end_ns), edge === 'start' ? 'Inicio recortado al cursor' : 'Fin recortado al cursor');
  };
  // Play and pause from the transport always run to the end: a range played earlier ends here.
  const togglePlay = () => {
    stopAt.current = null;
    setPlaying((p) => !p);
  };

  const onKeyDown = (e: KeyboardEvent) => {
    const a = keyAction(e.nativeEvent);
    if (!a) return;
    e.preventDefault();
    switch (a) {
      case 'undo':
        if (!actionRef.current) step({ type: 'undo' });
        break;
      case 'redo':
        if (!actionRef.current) step({ type: 'redo' });
        break;
      case 'segment-earlier':
        moveSegment(-1);
        break;
      case 'segment-later':
        moveSegment(1);
        break;
      case 'play':
        togglePlay();
        break;
      case 'split':
        apply(splitAt(present, cursor), 'División en el cursor');
        break;
      case 'delete':
        deleteSelection();
        break;
      case 'trim-start':
        trimToCursor('start');
        break;
      case 'trim-end':
        trimToCursor('end');
        break;
      case 'frame-back':
        seek(Math.round(cursor - frame));
        break;
      case 'frame-forward':
        seek(Math.round(cursor + frame));
        break;
      case 'second-back':
        seek(cursor - S);
        break;
      case 'second-forward':
        seek(cursor + S);
        break;
      case 'home':
        seek(0);
        break;
      case 'end':
        seek(D);
        break;
      case 'deselect':
        setSelected(null);
        break;
    }
  };

  const editorRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = editorRef.current;
    if (el && !el.contains(document.activeElement)) el.focus({ preventScroll: true });
  }, []);

  const busy = action !== null;
  // The assistant applies its answers over the list it was sent: page edits wait meanwhile.
  const assistantEditor: AssistantEditor = {
    present: () => histRef.current.present,
    saveNow: () => saver.saveNow(),
    hold: () => {
      if (actionRef.current) return false;
      actionRef.current = 'asistente';
      setAction('asistente');
      return true;
    },
    release: () => {
      if (actionRef.current !== 'asistente') return;
      actionRef.current = null;
      setAction(null);
    },
    apply: (l, label) => step({ type: 'apply', list: l, label }),
    undo: () => step({ type: 'undo' }),
    preview: (r) => {
      setCursor(clampNs(r.start_ns, D));
      stopAt.current = r.end_ns;
      setPlaying(true);
    },
    close: () => setAssistant(false),
  };
  const hasScreen = present.tracks.some((t) => t.kind === 'SCREEN' && t.items.length > 0);
  const addAndSelect = (r: { list: EditDecisionList; id: string | null }, label: string) => {
    if (r.list === present || !r.id) return;
    apply(r.list, label);
    setSelected(r.id);
  };

  return (
    // The editor takes focus when it opens and whenever a click lands on a part of it that takes
    // none (the ruler, the stage), so that its shortcuts work wherever the user is in it.
    <div className="vz-editor" ref={editorRef} tabIndex={-1} onKeyDown={onKeyDown}>
      <div className="lv-row vz-editor-bar">
        {bar}
        <span className="vz-save-state" data-state={saveState}>
          {saveStateText[saveState]}
        </span>
        <span className="sr-only" aria-live="polite">
          {hist.label}
        </span>
        <Button aria-pressed={assistant} onClick={() => setAssistant((v) => !v)}>
          Asistente de montaje
        </Button>
        <Button onClick={() => void openVersions()}>Versiones</Button>
        <Button
          variant="primary"
          onClick={() =>
            void saver.saveNow().then((ok) => {
              if (ok) toExport();
            })
          }
        >
          Exportar…
        </Button>
      </div>
      <div className="vz-stage-row">
        <section className="vz-stage" aria-label="Vista previa">
          {overview.derivatives ? null : (
            <Notice
              title="Sin proxies todavía"
              action={
                <Button onClick={() => void mediaApi.pipelineStart(overview.session.id).catch((e) => toast.error(e))}>Procesar sesión</Button>
              }
            >
              Procesa la sesión para ver la imagen y oír el audio aquí. Puedes editar la línea de tiempo mientras tanto.
            </Notice>
          )}
          <Stage list={shown} palette={palette.data ?? null} derivatives={overview.derivatives} cursor={cursor} playing={playing} safeZone={safeZone} />
          <div className="lv-row vz-transport">
            <Button size="sm" onClick={() => seek(0)}>
              Ir al inicio
            </Button>
            <Button size="sm" onClick={togglePlay}>
              {playing ? 'Pausar' : 'Reproducir'}
            </Button>
            <span className="vz-time">{`${formatDuration(cursor, { tenths: true })} / ${formatDuration(D, { tenths: true })}`}</span>
            <Button size="sm" aria-pressed={safeZone} onClick={() => setSafeZone((v) => !v)}>
              {safeZone ? 'Ocultar la zona segura' : 'Mostrar la zona segura'}
            </Button>
            <Button size="sm" busy={action === 'exacto'} disabled={busy} onClick={() => void exactRender()}>
              Render exacto de 5 s
            </Button>
          </div>
        </section>
        {assistant ? (
          <AssistantPanel list={present} editor={assistantEditor} />
        ) : (
          <Inspector list={present} selected={selected} cursor={cursor} apply={apply} />
        )}
      </div>
      <div className="vz-toolbar" role="toolbar" aria-label="Herramientas de edición">
        <Button size="sm" disabled={busy || hist.past.length === 0} aria-keyshortcuts="Control+Z" onClick={() => step({ type: 'undo' })}>
          Deshacer
        </Button>
        <Button size="sm" disabled={busy || hist.future.length === 0} aria-keyshortcuts="Control+Shift+Z" onClick={() => step({ type: 'redo' })}>
          Rehacer
        </Button>
        <Button size="sm" disabled={busy} onClick={() => apply(splitAt(present, cursor), 'División en el cursor')}>
          Dividir
        </Button>
        <Button size="sm" disabled={busy || !sel} onClick={deleteSelection}>
          {sel && isMedia(sel.item) ? 'Eliminar y cerrar hueco' : 'Eliminar'}
        </Button>
        <Button size="sm" disabled={busy || !sel} onClick={() => trimToCursor('start')}>
          Inicio al cursor
        </Button>
        <Button size="sm" disabled={busy || !sel} onClick={() => trimToCursor('end')}>
          Fin al cursor
        </Button>
        <Button size="sm" disabled={busy || segIndex <= 0} aria-keyshortcuts="Alt+ArrowLeft" onClick={() => moveSegment(-1)}>
          Mover el tramo antes
        </Button>
        <Button size="sm" disabled={busy || segIndex < 0 || segIndex >= nSegs - 1} aria-keyshortcuts="Alt+ArrowRight" onClick={() => moveSegment(1)}>
          Mover el tramo después
        </Button>
        {NEW_ITEM_TOOLS.map((tool) => (
          <Button key={tool.label} size="sm" disabled={busy} onClick={() => addAndSelect(addToolItem(present, tool, cursor), tool.step)}>
            {tool.label}
          </Button>
        ))}
        <Button size="sm" disabled={busy} onClick={() => addAndSelect(addTransition(present, cursor), 'Transición añadida')}>
          Transición
        </Button>
        <Button
          size="sm"
          disabled={busy}
          onClick={() => {
            const r = addEmphasis(present, cursor);
            if (r === 'no-subtitle') toast.warn('Coloca el cursor sobre un subtítulo', 'El énfasis destaca palabras del subtítulo de ese instante.');
            else addAndSelect(r, 'Énfasis de subtítulo añadido');
          }}
        >
          Énfasis
        </Button>
        <Button size="sm" disabled={busy} onClick={() => setPicker(true)}>
          Rótulo bibliográfico
        </Button>
        <span className="vz-toolbar__end">
          <Button
            size="sm"
            busy={action === 'subs'}
            disabled={busy}
            onClick={() => void backendEdit('subs', () => mediaApi.edlSubtitles(present.id), 'Subtítulos generados desde la transcripción')}
          >
            Subtítulos desde la transcripción
          </Button>
          {hasScreen ? (
            <Button size="sm" busy={action === 'zoom'} disabled={busy} onClick={() => void backendEdit('zoom', () => mediaApi.edlAutoZoom(present.id), 'Zoom automático desde clics')}>
              Zoom automático
            </Button>
          ) : null}
        </span>
      </div>
      <Timeline
        shown={shown}
        present={present}
        selected={selected}
        cursor={cursor}
        scale={scale}
        sessionEnd={overview.end_ns}
        waves={waves}
        disabled={busy}
        apply={apply}
        setDraft={setDraft}
        select={setSelected}
        seek={seek}
        setScale={setScale}
      />
      <ItemsAtCursor list={shown} cursor={cursor} selected={selected} select={setSelected} />
      <SourcePicker
        open={picker}
        onClose={() => setPicker(false)}
        onPick={(source) => {
          setPicker(false);
          void backendEdit('cita', () => mediaApi.edlAddCitation(present.id, source.id, exactRenderRange(cursor, D)), 'Rótulo bibliográfico añadido');
        }}
      />
      <Dialog open={versions !== null} onClose={() => setVersions(null)} title="Versiones de la pieza">
        <ul className="vz-versions">
          {(versions ?? []).map((v) => (
            <li key={v.version} className="lv-row">
              <span>{`v${v.version}`}</span>
              <span>{`${v.summary || DEFAULT_SUMMARY} · ${formatDate(v.created_at, true)}`}</span>
              <Button
                size="sm"
                onClick={() => {
                  setVersions(null);
                  void backendEdit('restaurar', () => mediaApi.edlRestore(present.id, v.version), `Versión ${v.version} restaurada`);
                }}
              >
                Restaurar
              </Button>
            </li>
          ))}
        </ul>
      </Dialog>
      <Dialog open={exact !== null} onClose={() => setExact(null)} title="Render exacto del tramo" wide>
        <p>Este tramo ha pasado por la misma cadena que la exportación (a media resolución): lo que ves aquí es lo que saldrá.</p>
        {exact ? <video className="vz-exact" autoPlay controls src={exactRenderUrl(mediaUrl(exact.path), exact.stamp)} /> : null}
      </Dialog>
    </div>
  );
}
