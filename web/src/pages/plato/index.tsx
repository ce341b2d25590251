// The recording set: set-up and preparation, the recording with its previews, meters and markers,
// the teleprompter beside it, the session's notes, the finished session and the recovery of
// interrupted ones. A recording outlives the page: on every visit the page asks the back end for
// the recording in progress and shows it. "?guion={id}" puts a script on the teleprompter and
// "&preparar=1" opens the set-up for it; "?sesion={id}" opens the recovery of that interrupted
// session. Leaving the page closes the previews of a session prepared and not yet recording.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { useSearchParams } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { ConfirmDialog, Loading, Page, Panel, type Option } from '../../events/kit';
import { useAppEvent } from '../../events/bridge';
import { useAppStore } from '../../events/store';
import { toast } from '../../events/toast';
import { pickDirectory } from '../../events/rpc';
import { registerCloseFlush } from '../../app/closeFlush';
import { coreApi } from '../../api/core';
import { analysisApi } from '../../analysis/api';
import { scriptsApi } from '../../editorial/api';
import { captureApi, type CaptureDevice, type RecordingSession, type RecoveryReport } from '../../capture/api';
import { SetupPanel } from './SetupPanel';
import { FinishedPanel, Incidents, LivePanel } from './LivePanel';
import { Teleprompter } from './Teleprompter';
import { NotesPanel } from './NotesPanel';
import { RecoveryPanel } from './RecoveryPanel';
import {
  applyProgress,
  buildConfig,
  canRecord,
  defaultPrompterSettings,
  elapsedNs,
  emptyForm,
  fixedAdvance,
  fixedRun,
  formFromSetting,
  LIVE_STATES,
  phaseOf,
  previewsToStop,
  prompterScript,
  prompterSettingsFrom,
  recorderReducer,
  initialRecorder,
  reconcileSources,
  runFromStart,
  sceneAt,
  sceneLabel,
  type PrompterRun,
  type PrompterSettings,
  type SetupForm,
} from './state';
import './plato.css';

export const CONFIG_KEY = 'ui.plato.config';
export const PROMPTER_KEY = 'ui.plato.prompter';
const PROMPTER_SAVE_MS = 500;
const SCROLL_TICK_MS = 100;

interface ProjectRow {
  id: string;
  name: string;
  archived?: boolean;
}

interface ScriptRow {
  id: string;
  title: string;
  status?: string;
}

const markerLabels = { GOOD_TAKE: 'Buena toma', BAD_TAKE: 'Toma fallida', IMPROVISATION: 'Improvisación' } as const;
const markerToasts = {
  GOOD_TAKE: 'Buena toma marcada',
  BAD_TAKE: 'Toma fallida marcada',
  IMPROVISATION: 'Improvisación marcada',
  USER: 'Marcador añadido',
} as const;

export default function PlatoPage() {
  const [params, setParams] = useSearchParams();
  const scriptId = params.get('guion') ?? '';
  const prepare = params.get('preparar') === '1';
  const recoverTarget = params.get('sesion') ?? '';
  const boot = useAppStore((s) => s.boot);

  const [form, setForm] = useState<SetupForm>(emptyForm);
  const [formSource, setFormSource] = useState<'loading' | 'kept' | 'new'>('loading');
  const [reconciled, setReconciled] = useState(false);
  const [rec, dispatch] = useReducer(recorderReducer, initialRecorder);
  const [returning, setReturning] = useState(true);
  const [checking, setChecking] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const [confirmCancel, setConfirmCancel] = useState(false);
  const [prompter, setPrompter] = useState<PrompterSettings>(defaultPrompterSettings);
  const [run, setRun] = useState<PrompterRun>(fixedRun);
  const [word, setWord] = useState(0);
  const [recoverable, setRecoverable] = useState<RecordingSession[]>([]);
  const [recoverableLoaded, setRecoverableLoaded] = useState(false);
  const [reports, setReports] = useState<RecoveryReport[]>([]);
  const [recovering, setRecovering] = useState<string | null>(null);

  const sessionId = rec.session?.id ?? null;
  const phase = phaseOf(rec);

  const projects = useQuery({
    queryKey: ['project', 'list'],
    queryFn: async () => (await coreApi.projects()) as ProjectRow[],
  });
  const scripts = useQuery({
    queryKey: ['script', 'list'],
    queryFn: async () => (await scriptsApi.scripts()) as ScriptRow[],
  });
  const devices = useQuery({
    queryKey: ['capture', 'devices'],
    queryFn: () => captureApi.devices(),
  });
  const script = useQuery({
    queryKey: ['script', scriptId],
    queryFn: async () => (await scriptsApi.script(scriptId)) as Parameters<typeof prompterScript>[0],
    enabled: scriptId !== '',
  });
  const readErrors = [projects.error, scripts.error, devices.error, script.error];
  useEffect(() => {
    for (const e of readErrors) if (e) toastOnce(e);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, readErrors);

  const deviceList: CaptureDevice[] = useMemo(() => devices.data ?? [], [devices.data]);
  const prompterText = useMemo(() => (script.data && scriptId ? prompterScript(script.data) : null), [script.data, scriptId]);

  const refreshRecoverable = useCallback(() => {
    captureApi.recoverable().then(
      (list) => {
        setRecoverable(list);
        setRecoverableLoaded(true);
      },
      (e) => toast.error(e, 'No se han podido leer las sesiones por recuperar'),
    );
  }, []);

  // The kept set-up, the teleprompter settings, the recording in progress and the sessions to recover.
  useEffect(() => {
    let live = true;
    coreApi.getSetting(CONFIG_KEY).then(
      (v) => {
        if (!live) return;
        setForm(formFromSetting(v));
        setFormSource(v === null || v === undefined ? 'new' : 'kept');
      },
      (e) => {
        if (!live) return;
        setFormSource('new');
        toast.error(e, 'No se ha podido leer la última preparación');
      },
    );
    coreApi.getSetting(PROMPTER_KEY).then(
      (v) => live && setPrompter(prompterSettingsFrom(v)),
      (e) => toast.error(e, 'No se han podido leer los ajustes del teleprompter'),
    );
    captureApi.status().then(
      (status) => {
        if (!live) return;
        dispatch({ type: 'status', status, asked: null });
        if (status.active && status.session && LIVE_STATES.has(status.session.state)) {
          useAppStore.getState().applyEvent({
            type: 'RECORDING_STATE_CHANGED',
            payload: { session_id: status.session.id, state: status.session.state },
          });
        }
        setReturning(false);
      },
      (e) => {
        if (!live) return;
        setReturning(false);
        toast.error(e, 'No se ha podido consultar la grabación en curso');
      },
    );
    refreshRecoverable();
    return () => {
      live = false;
    };
  }, [refreshRecoverable]);

  // Once the kept set-up and the device list are both known: drop devices that are gone, choose
  // defaults on a first visit, and settle the project.
  useEffect(() => {
    if (reconciled || formSource === 'loading' || !devices.data || !projects.data) return;
    setReconciled(true);
    setForm((f) => {
      let next = reconcileSources(f, devices.data, formSource === 'new');
      const open = projects.data.filter((p) => !p.archived);
      if (!open.some((p) => p.id === next.project_id)) {
        const fallback = (boot?.default_project as { id?: string } | null | undefined)?.id;
        next = { ...next, project_id: open.find((p) => p.id === fallback)?.id ?? open[0]?.id ?? '' };
      }
      return next;
    });
  }, [reconciled, formSource, devices.data, projects.data, boot]);

  // "&preparar=1": the session is named after the script unless a title was already written.
  useEffect(() => {
    if (!prepare || !script.data || !reconciled) return;
    const title = script.data.title;
    setForm((f) => (f.title.trim() ? f : { ...f, title }));
  }, [prepare, script.data, reconciled]);

  const changeForm = (patch: Partial<SetupForm>) => {
    setForm((f) => ({ ...f, ...patch }));
    dispatch({ type: 'form-changed' });
  };

  const chooseScript = (id: string) => {
    const next = new URLSearchParams(params);
    if (id) next.set('guion', id);
    else next.delete('guion');
    next.delete('preparar');
    setParams(next, { replace: true });
    setWord(0);
  };

  // ---- teleprompter settings, kept shortly after each change ----------------------------------------
  const prompterTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const changePrompter = (patch: Partial<PrompterSettings>) => {
    setPrompter((s) => {
      const next = { ...s, ...patch };
      if (prompterTimer.current) clearTimeout(prompterTimer.current);
      prompterTimer.current = setTimeout(() => {
        coreApi.setSetting(PROMPTER_KEY, next).catch((e) => toast.error(e, 'No se han podido guardar los ajustes del teleprompter'));
      }, PROMPTER_SAVE_MS);
      return next;
    });
    if (patch.mode === 'fixed') setRun(fixedRun);
  };
  useEffect(() => () => {
    if (prompterTimer.current) clearTimeout(prompterTimer.current);
  }, []);

  // ---- commands ----------------------------------------------------------------------------------------
  const check = async () => {
    setChecking(true);
    coreApi.setSetting(CONFIG_KEY, keptForm(form)).catch((e) => toast.error(e, 'No se ha podido guardar la preparación'));
    try {
      const result = await captureApi.preflight(buildConfig(form, deviceList, scriptId || null));
      if (!mounted.current) {
        // The page was left while the check ran: nobody is there to use the previews it opened.
        if (result.ready && result.session) captureApi.cancel(result.session.id).catch(() => {});
        return;
      }
      dispatch({ type: 'preflight', result });
      if (result.ready && result.session) {
        useAppStore.getState().applyEvent({
          type: 'RECORDING_STATE_CHANGED',
          payload: { session_id: result.session.id, state: result.session.state },
        });
      }
    } catch (e) {
      toast.error(e, 'No se ha podido comprobar la grabación');
    } finally {
      setChecking(false);
    }
  };

  const marker = useCallback(
    async (
      kind: 'SCRIPT_CHANGE' | 'SCENE_START' | 'GOOD_TAKE' | 'BAD_TAKE' | 'IMPROVISATION' | 'USER',
      label: string,
      sceneId?: string | null,
      quiet = false,
    ): Promise<boolean> => {
      if (!sessionId) return false;
      try {
        await captureApi.marker(sessionId, {
          kind,
          label,
          script_id: kind === 'IMPROVISATION' ? null : scriptId || null,
          scene_id: sceneId ?? null,
        });
        if (!quiet && kind in markerToasts) toast.ok(markerToasts[kind as keyof typeof markerToasts]);
        return true;
      } catch (e) {
        toast.error(e, 'No se ha podido añadir el marcador');
        return false;
      }
    },
    [sessionId, scriptId],
  );

  const sceneRef = useRef<string | null>(null);
  const currentScene = prompterText ? sceneAt(prompterText, Math.floor(word)) : null;

  const start = async () => {
    if (!sessionId) return;
    setBusy('start');
    try {
      const session = await captureApi.start(sessionId);
      dispatch({ type: 'session', session });
      sceneRef.current = currentScene?.id ?? null;
      if (prompterText) void marker('SCRIPT_CHANGE', prompterText.title, null, true);
    } catch (e) {
      toast.error(e, 'No se ha podido empezar a grabar');
    } finally {
      setBusy(null);
    }
  };

  const act = async (name: 'pause' | 'resume' | 'stop') => {
    if (!sessionId) return;
    setBusy(name);
    try {
      const session = await captureApi[name](sessionId);
      dispatch({ type: 'session', session });
      if (name === 'stop') {
        const finished = await captureApi.status(sessionId).catch(() => null);
        if (finished?.session) dispatch({ type: 'status', status: finished, asked: sessionId });
      }
    } catch (e) {
      toast.error(e, 'No se ha podido completar la operación');
    } finally {
      setBusy(null);
    }
  };

  const cancel = async () => {
    if (!sessionId) return;
    setBusy('cancel');
    try {
      await captureApi.cancel(sessionId);
      dispatch({ type: 'cancelled' });
      setConfirmCancel(false);
    } catch (e) {
      toast.error(e, 'No se ha podido cancelar la sesión');
    } finally {
      setBusy(null);
    }
  };

  const recover = async (id: string) => {
    setRecovering(id);
    try {
      const report = await captureApi.recover(id);
      setReports((r) => [report, ...r.filter((x) => x.session.id !== id)]);
    } catch (e) {
      toast.error(e, 'No se ha podido recuperar la sesión');
    } finally {
      setRecovering(null);
      refreshRecoverable();
    }
  };

  const pickFolder = async () => {
    try {
      const dir = await pickDirectory();
      if (!dir) return;
      const allowed = await coreApi.authorizeDir(dir);
      changeForm({ destination_dir: allowed || dir });
    } catch (e) {
      toast.error(e, 'No se ha podido usar esa carpeta');
    }
  };

  // ---- events --------------------------------------------------------------------------------------------
  const recRef = useRef(rec);
  recRef.current = rec;

  // Leaving the page, or closing the window, closes the previews of a session prepared here and not
  // yet recording (a recording in progress goes on, and the page finds it again on return).
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    const stopPreviews = () => {
      const id = previewsToStop(recRef.current);
      if (!id) return Promise.resolve();
      dispatch({ type: 'cancelled' });
      return captureApi.cancel(id).catch(() => {});
    };
    const unregister = registerCloseFlush(stopPreviews);
    const onHide = () => void stopPreviews();
    window.addEventListener('pagehide', onHide);
    return () => {
      mounted.current = false;
      unregister();
      window.removeEventListener('pagehide', onHide);
      void stopPreviews();
    };
  }, []);
  const runRef = useRef(run);
  runRef.current = run;
  const wordRef = useRef(word);
  wordRef.current = word;
  useAppEvent((event) => {
    dispatch({ type: 'event', event });
    const p = event.payload;
    if (event.type === 'PROMPTER_PROGRESS') {
      const next = applyProgress(runRef.current, wordRef.current, event, recRef.current.session?.id ?? null, scriptId || null);
      if (next.run !== runRef.current) setRun(next.run);
      if (next.word !== wordRef.current) setWord(next.word);
      return;
    }
    if (event.type !== 'RECORDING_STATE_CHANGED' || !p) return;
    const own = recRef.current.session;
    const state = String(p.state);
    if (own && p.session_id === own.id) {
      // A recording that ends by itself (a full disk, every track lost) is read back whole.
      if (!LIVE_STATES.has(state)) {
        captureApi.status(own.id).then(
          (status) => dispatch({ type: 'status', status, asked: own.id }),
          () => {},
        );
      }
    } else if (state === 'RECORDING' || state === 'PAUSED') {
      // A recording started from elsewhere is shown when this page has none of its own going.
      if (!own || !LIVE_STATES.has(recRef.current.state ?? '')) {
        const asked = own?.id ?? null;
        captureApi.status().then(
          (status) => dispatch({ type: 'status', status, asked }),
          () => {},
        );
      }
    }
    if (event.type === 'RECORDING_STATE_CHANGED' && (state === 'RECOVERABLE' || state === 'READY_TO_EDIT')) refreshRecoverable();
  });

  // ---- voice following: on while recording with a script in voice mode -------------------------------
  const voiceWanted = Boolean(sessionId && scriptId && prompterText && rec.state === 'RECORDING' && prompter.mode === 'voice');
  useEffect(() => {
    if (!voiceWanted || !sessionId) {
      setRun((r) => (r.following ? { ...r, following: false } : r));
      return;
    }
    let live = true;
    analysisApi.prompterStart(sessionId, scriptId).then(
      (result) => live && setRun(runFromStart(result)),
      (e) => {
        if (!live) return;
        setRun(fixedRun);
        toast.error(e, 'No se ha podido activar el seguimiento por voz');
      },
    );
    return () => {
      live = false;
      analysisApi.prompterStop(sessionId).catch(() => {});
    };
  }, [voiceWanted, sessionId, scriptId]);

  // ---- fixed-speed scroll while recording ---------------------------------------------------------------
  const total = prompterText?.totalWords ?? 0;
  useEffect(() => {
    if (rec.state !== 'RECORDING' || run.following || total === 0) return;
    const timer = setInterval(() => {
      setWord((w) => Math.min(total, w + fixedAdvance(prompter.wpm, SCROLL_TICK_MS)));
    }, SCROLL_TICK_MS);
    return () => clearInterval(timer);
  }, [rec.state, run.following, total, prompter.wpm]);

  // A new scene on the teleprompter during the recording is marked on the timeline.
  useEffect(() => {
    if (!currentScene || !prompterText) return;
    if (rec.state !== 'RECORDING' && rec.state !== 'PAUSED') {
      sceneRef.current = currentScene.id;
      return;
    }
    if (sceneRef.current === currentScene.id) return;
    sceneRef.current = currentScene.id;
    if (prompterText.scenes.filter((s) => s.blocks.length).length > 1) {
      void marker('SCENE_START', sceneLabel(currentScene), currentScene.id, true);
    }
  }, [currentScene, prompterText, rec.state, marker]);

  // ---- rendering ------------------------------------------------------------------------------------------
  const projectOptions: Option[] = (projects.data ?? [])
    .filter((p) => !p.archived || p.id === form.project_id)
    .map((p) => ({ value: p.id, label: p.name }));
  const scriptOptions: Option[] = (scripts.data ?? [])
    .filter((s) => s.status !== 'ARCHIVED' || s.id === scriptId)
    .map((s) => ({ value: s.id, label: s.title || '(sin título)' }));
  if (scriptId && !scriptOptions.some((o) => o.value === scriptId) && script.data) {
    scriptOptions.unshift({ value: scriptId, label: script.data.title || '(sin título)' });
  }
  const session = rec.session;
  const showSetup = phase === 'setup' || phase === 'ready';
  const showLive = session && (phase === 'ready' || phase === 'recording' || phase === 'paused' || phase === 'finalizing');
  const showFinished = session && (phase === 'finished' || phase === 'failed');

  return (
    <Page title="Plató" description="Prepara las fuentes, comprueba que todo responde y graba con el guion delante.">
      <div className="lv-plato">
        <div className="lv-plato__main">
          {returning ? <Loading label="Buscando una grabación en curso…" /> : null}
          {!returning && (showSetup || showFinished) ? (
            <RecoveryPanel
              sessions={recoverable}
              busyId={recovering}
              reports={reports}
              onRecover={(id) => void recover(id)}
              target={recoverTarget}
              loaded={recoverableLoaded}
            />
          ) : null}
          {!returning && showSetup ? (
            <SetupPanel
              form={form}
              onForm={changeForm}
              projects={projectOptions}
              scripts={scriptOptions}
              scriptId={scriptId}
              onScript={chooseScript}
              devices={deviceList}
              devicesLoading={devices.isLoading}
              preflight={rec.preflight}
              stale={rec.stale}
              checking={checking}
              locked={checking || busy !== null}
              onCheck={() => void check()}
              onPickFolder={() => void pickFolder()}
              canRecord={canRecord(rec) && !checking}
              prepared={phase === 'ready'}
              starting={busy === 'start'}
              onStart={() => void start()}
              onCancel={() => setConfirmCancel(true)}
            />
          ) : null}
          {showLive && session ? (
            <LivePanel
              session={session}
              phase={phase}
              previews={rec.previews}
              meters={rec.meters}
              elapsedNs={elapsedNs(rec)}
              busy={busy}
              hasScript={Boolean(prompterText)}
              onPause={() => void act('pause')}
              onResume={() => void act('resume')}
              onStop={() => void act('stop')}
              onMarker={(kind) => void marker(kind, markerLabels[kind], kind === 'IMPROVISATION' ? null : currentScene?.id ?? null)}
              onUserMarker={(text) => marker('USER', text, currentScene?.id ?? null)}
            />
          ) : null}
          <Incidents session={session} incidents={rec.incidents} />
          {showFinished && session ? (
            <FinishedPanel
              session={session}
              onNew={() => {
                dispatch({ type: 'reset' });
                setForm((f) => ({ ...f, title: '' }));
              }}
            />
          ) : null}
        </div>
        <div className="lv-plato__side">
          {prompterText ? (
            <Teleprompter
              script={prompterText}
              word={word}
              settings={prompter}
              run={run}
              onSettings={changePrompter}
              onWord={setWord}
            />
          ) : scriptId && script.isLoading ? (
            <Loading label="Cargando el guion…" />
          ) : (
            <Panel title="Teleprompter" className="lv-plato__prompter">
              <p className="muted">Elige un guion en la preparación para leerlo mientras grabas.</p>
            </Panel>
          )}
          <NotesPanel sessionId={sessionId} />
        </div>
      </div>
      <ConfirmDialog
        open={confirmCancel}
        title="¿Cancelar la sesión preparada?"
        confirmLabel="Cancelar la sesión"
        cancelLabel="Seguir preparando"
        busy={busy === 'cancel'}
        onConfirm={() => void cancel()}
        onClose={() => setConfirmCancel(false)}
      >
        <p>Se cierran las vistas previas y se descarta la sesión. Todavía no se ha grabado nada.</p>
      </ConfirmDialog>
    </Page>
  );
}

/** The set-up as it is kept for the next visit: everything but the session's own title. */
export function keptForm(form: SetupForm): Omit<SetupForm, 'title'> {
  const { title: _title, ...kept } = form;
  return kept;
}

// A failing read is reported once per error object, not on every render.
const reported = new WeakSet<object>();
function toastOnce(error: unknown) {
  if (error && typeof error === 'object') {
    if (reported.has(error)) return;
    reported.add(error);
  }
  toast.error(error, 'No se han podido leer los datos del Plató');
}
