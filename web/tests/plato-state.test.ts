import { describe, expect, it } from 'vitest';
import type { CaptureDevice, CaptureStatus, PreflightResult, RecordingSession } from '../src/capture/api';
import {
  applyProgress,
  buildConfig,
  canRecord,
  elapsedNs,
  emptyForm,
  FALLBACK_STOPPED,
  fixedRun,
  formFromSetting,
  initialRecorder,
  phaseOf,
  prompterScript,
  prompterSettingsFrom,
  previewsToStop,
  reconcileSources,
  recorderReducer,
  runFromStart,
  sceneAt,
  sceneLabel,
  type RecorderAction,
  type RecorderState,
} from '../src/pages/plato/state';

const session = (state: string, extra: Partial<RecordingSession> = {}): RecordingSession => ({
  id: 's1',
  title: 'Toma',
  state,
  root_dir: '/datos/originales/s1',
  started_at: '2026-12-19T10:00:00Z',
  duration_ns: 0,
  segment_ms: 2000,
  tracks: [],
  markers: [],
  incidents: [],
  pauses: [],
  ...extra,
});

const check = (id: string, outcome: string) => ({ id, label: id, outcome, message: `${id} ${outcome}`, recovery: null });

const preflight = (ready: boolean, outcomes: string[] = ['OK']): PreflightResult => ({
  session: ready ? session('READY') : null,
  checks: outcomes.map((o, i) => check(`c${i}`, o)),
  ready,
  preview_streams: ready ? [{ kind: 'CAMERA', stream_id: 'captura-s1-camara' }] : [],
  estimated_bytes_per_minute: 17280000,
  disk_free_bytes: 1e12,
  estimated_minutes_available: 5000,
});

const status = (s: RecordingSession | null, active: boolean, extra: Partial<CaptureStatus> = {}): CaptureStatus => ({
  session: s,
  active,
  meters: null,
  preview_streams: active ? [{ kind: 'SCREEN', stream_id: 'captura-s1-pantalla' }] : [],
  ...extra,
});

const ev = (type: string, payload: Record<string, unknown>): RecorderAction => ({ type: 'event', event: { type, payload } });

const run = (...actions: RecorderAction[]): RecorderState => actions.reduce(recorderReducer, initialRecorder);

describe('preparation gate', () => {
  it.each<[string, RecorderAction[], boolean]>([
    ['nothing prepared', [], false],
    ['a passed preparation', [{ type: 'preflight', result: preflight(true, ['OK', 'WARNING', 'NOT_APPLICABLE']) }], true],
    ['a preparation with a blocking check', [{ type: 'preflight', result: preflight(false, ['OK', 'ERROR']) }], false],
    ['the form changed after a passed preparation', [{ type: 'preflight', result: preflight(true) }, { type: 'form-changed' }], false],
    ['a ready session found on return', [{ type: 'status', status: status(session('READY'), true), asked: null }], true],
    ['a passed preparation then recording', [{ type: 'preflight', result: preflight(true) }, { type: 'session', session: session('RECORDING') }], false],
    ['a passed preparation then cancelled', [{ type: 'preflight', result: preflight(true) }, { type: 'cancelled' }], false],
    [
      'ready says the back end but an error check came with it',
      [{ type: 'preflight', result: { ...preflight(true), checks: [check('disk', 'ERROR')] } }],
      false,
    ],
  ])('%s', (_name, actions, expected) => {
    expect(canRecord(run(...actions))).toBe(expected);
  });

  it('a failed preparation keeps its checks to show and has no previews or session', () => {
    const s = run({ type: 'preflight', result: preflight(false, ['OK', 'ERROR']) });
    expect(s.preflight?.checks.map((c) => c.outcome)).toEqual(['OK', 'ERROR']);
    expect(s.session).toBeNull();
    expect(s.previews).toEqual([]);
    expect(phaseOf(s)).toBe('setup');
  });
});

describe('recording states from answers and events', () => {
  const prepared = run({ type: 'preflight', result: preflight(true) });

  it('follows the session through start, pause, resume and stop, ignoring other sessions', () => {
    const steps: Array<[RecorderAction, string]> = [
      [{ type: 'session', session: session('RECORDING') }, 'recording'],
      [ev('RECORDING_STATE_CHANGED', { session_id: 's1', state: 'PAUSED' }), 'paused'],
      [ev('RECORDING_STATE_CHANGED', { session_id: 'otra', state: 'RECORDING' }), 'paused'],
      [ev('RECORDING_STATE_CHANGED', { session_id: 's1', state: 'RECORDING' }), 'recording'],
      [ev('RECORDING_STATE_CHANGED', { session_id: 's1', state: 'FINALIZING' }), 'finalizing'],
      [ev('RECORDING_STATE_CHANGED', { session_id: 's1', state: 'READY_TO_EDIT' }), 'finished'],
    ];
    let s = prepared;
    expect(phaseOf(s)).toBe('ready');
    for (const [action, phase] of steps) {
      s = recorderReducer(s, action);
      expect(phaseOf(s)).toBe(phase);
    }
    expect(s.previews).toEqual([]);
  });

  it('a failure ends in the failed phase', () => {
    const s = recorderReducer(
      recorderReducer(prepared, { type: 'session', session: session('RECORDING') }),
      ev('RECORDING_STATE_CHANGED', { session_id: 's1', state: 'FAILED' }),
    );
    expect(phaseOf(s)).toBe('failed');
  });

  it('meters give the elapsed time; meters of another session do not', () => {
    let s = recorderReducer(prepared, { type: 'session', session: session('RECORDING', { duration_ns: 5 }) });
    expect(elapsedNs(s)).toBe(5);
    s = recorderReducer(s, ev('CAPTURE_METERS', { session_id: 's1', elapsed_ns: 4_200_000_000, track_health: [] }));
    expect(elapsedNs(s)).toBe(4_200_000_000);
    s = recorderReducer(s, ev('CAPTURE_METERS', { session_id: 'otra', elapsed_ns: 9e12, track_health: [] }));
    expect(elapsedNs(s)).toBe(4_200_000_000);
  });

  it('an incident heard twice (event, then the session record) is listed once', () => {
    const incident = { at_ns: 10, wallclock: 'w', kind: 'DEVICE_DISCONNECTED', track_id: 't', message: 'm', outcome: 'o' };
    let s = recorderReducer(prepared, { type: 'session', session: session('RECORDING') });
    s = recorderReducer(s, ev('CAPTURE_INCIDENT', { session_id: 's1', incident }));
    s = recorderReducer(s, { type: 'session', session: session('RECORDING', { incidents: [incident] }) });
    expect(s.incidents).toEqual([incident]);
  });

  it('an answer for another session does not replace the one on the page', () => {
    const s = recorderReducer(prepared, { type: 'session', session: { ...session('RECORDING'), id: 'otra' } });
    expect(s.session?.id).toBe('s1');
    expect(phaseOf(s)).toBe('ready');
  });
});

describe('return to a running session', () => {
  it('a recording found active is shown with its previews and meters', () => {
    const meters = { session_id: 's1', elapsed_ns: 7e9, track_health: [] } as never;
    const s = run({ type: 'status', status: status(session('PAUSED'), true, { meters }), asked: null });
    expect(phaseOf(s)).toBe('paused');
    expect(s.previews).toEqual([{ kind: 'SCREEN', stream_id: 'captura-s1-pantalla' }]);
    expect(elapsedNs(s)).toBe(7e9);
    expect(s.preflight).toBeNull();
  });

  it('nothing active leaves the set-up', () => {
    expect(phaseOf(run({ type: 'status', status: status(null, false), asked: null }))).toBe('setup');
  });

  it('a session that ended while away is shown finished, as stored', () => {
    const recording = run({ type: 'status', status: status(session('RECORDING'), true), asked: null });
    const done = recorderReducer(recording, { type: 'status', status: status(session('READY_TO_EDIT', { duration_ns: 3e9 }), false), asked: 's1' });
    expect(phaseOf(done)).toBe('finished');
    expect(done.session?.duration_ns).toBe(3e9);
    expect(done.previews).toEqual([]);
  });

  it('a live session the page knew that is gone without a record clears the page', () => {
    const recording = run({ type: 'status', status: status(session('RECORDING'), true), asked: null });
    expect(phaseOf(recorderReducer(recording, { type: 'status', status: status(null, false), asked: 's1' }))).toBe('setup');
  });
});

describe('answers that come back late', () => {
  const prepared = (id: string): PreflightResult => ({ ...preflight(true), session: session('READY', { id }) });
  // The first check prepared s1; the form changed and «Comprobar» prepared s2, cancelling s1. The
  // status asked about s1 when its cancellation was heard answers only now.
  const second = recorderReducer(run({ type: 'preflight', result: prepared('s1') }), { type: 'preflight', result: prepared('s2') });

  it.each([
    ['the cancelled session, found as stored', status(session('CANCELLED', { id: 's1' }), false)],
    ['the cancelled session, gone', status(null, false)],
    ['the cancelled session, still live', status(session('READY', { id: 's1' }), true)],
  ])('a status about %s leaves the new prepared session', (_what, answer) => {
    const after = recorderReducer(second, { type: 'status', status: answer, asked: 's1' });
    expect(after).toBe(second);
    expect(after.session?.id).toBe('s2');
    expect(canRecord(after)).toBe(true);
  });

  it('a status asked before any session was prepared does not replace one prepared since', () => {
    const after = recorderReducer(second, { type: 'status', status: status(null, false), asked: null });
    expect(after.session?.id).toBe('s2');
  });

  it('a status about the page own session still applies', () => {
    const after = recorderReducer(second, { type: 'status', status: status(session('READY_TO_EDIT', { id: 's2' }), false), asked: 's2' });
    expect(phaseOf(after)).toBe('finished');
  });
});

describe('previews the page has to close when it is left', () => {
  it.each([
    ['nothing prepared', initialRecorder, null],
    ['a prepared session', run({ type: 'preflight', result: preflight(true) }), 's1'],
    ['a failed preparation', run({ type: 'preflight', result: preflight(false, ['ERROR']) }), null],
    ['a recording, which outlives the page', run({ type: 'status', status: status(session('RECORDING'), true), asked: null }), null],
    ['a paused recording', run({ type: 'status', status: status(session('PAUSED'), true), asked: null }), null],
    ['a finished session', run({ type: 'status', status: status(session('READY_TO_EDIT'), false), asked: null }), null],
  ])('%s', (_what, state, expected) => {
    expect(previewsToStop(state)).toBe(expected);
  });

  it('closing them leaves no preview on the page', () => {
    const s = recorderReducer(run({ type: 'preflight', result: preflight(true) }), { type: 'cancelled' });
    expect(s.previews).toEqual([]);
    expect(previewsToStop(s)).toBeNull();
  });
});

describe('teleprompter fallback and place', () => {
  it.each([
    [{ mode: 'voice', reason: null, model: 'Whisper tiny' }, { following: true, fallback: null, model: 'Whisper tiny' }],
    [
      { mode: 'fixed', reason: 'La sesión no tiene pista de micrófono: el teleprompter sigue a velocidad fija.', model: null },
      { following: false, fallback: 'La sesión no tiene pista de micrófono: el teleprompter sigue a velocidad fija.', model: null },
    ],
    [{ mode: 'fixed', reason: null, model: null }, { following: false, fallback: FALLBACK_STOPPED, model: null }],
  ])('start answer %o', (answer, expected) => {
    expect(runFromStart(answer)).toEqual(expected);
  });

  const following = { following: true, fallback: null, model: 'Whisper tiny' };
  const progress = (payload: Record<string, unknown>) => ({ type: 'PROMPTER_PROGRESS', payload });

  it('voice progress of this session and script moves the place', () => {
    const out = applyProgress(following, 3, progress({ session_id: 's1', script_id: 'g1', word_index: 12, confidence: 0.8, mode: 'voice' }), 's1', 'g1');
    expect(out).toEqual({ run: following, word: 12 });
  });

  it('a fixed-mode event turns voice following into the fixed-speed fallback and keeps the place', () => {
    const out = applyProgress(following, 7, progress({ session_id: 's1', script_id: 'g1', word_index: 0, confidence: 0, mode: 'fixed' }), 's1', 'g1');
    expect(out).toEqual({ run: { following: false, fallback: FALLBACK_STOPPED, model: null }, word: 7 });
  });

  it.each([
    ['another session', { session_id: 'otra', script_id: 'g1' }, following],
    ['another script', { session_id: 's1', script_id: 'g2' }, following],
    ['while scrolling at a fixed speed', { session_id: 's1', script_id: 'g1' }, fixedRun],
  ])('voice progress of %s changes nothing', (_n, ids, r) => {
    const out = applyProgress(r, 5, progress({ ...ids, word_index: 40, confidence: 1, mode: 'voice' }), 's1', 'g1');
    expect(out).toEqual({ run: r, word: 5 });
  });

  it('settings kept in the setting are read with defaults and bounds', () => {
    expect(prompterSettingsFrom(null)).toEqual({ mode: 'fixed', wpm: 140, size: 2, mirror: false });
    expect(prompterSettingsFrom({ mode: 'voice', wpm: 9999, size: 0, mirror: true })).toEqual({ mode: 'voice', wpm: 240, size: 1.25, mirror: true });
    expect(prompterSettingsFrom({ mode: 'otra', wpm: 'x' }).mode).toBe('fixed');
  });
});

describe('teleprompter text', () => {
  const script = {
    id: 'g1',
    title: 'Estatinas',
    scenes: [
      {
        id: 'e1',
        title: 'Gancho',
        notes: 'Mirar a cámara',
        blocks: [
          { id: 'b1', kind: 'HOOK', text: '  ¿Sirven\u00a0las estatinas? ' },
          { id: 'b2', kind: 'NOTE', text: 'sonreír' },
          { id: 'b3', kind: 'FREE', text: '   ' },
        ],
      },
      { id: 'e2', title: '', blocks: [{ id: 'b4', kind: 'THESIS', text: 'Sí,\u2003en\uFEFFprevención — secundaria.' }] },
      { id: 'e3', title: 'Vacía', blocks: [{ id: 'b5', kind: 'NOTE', text: 'solo notas' }] },
    ],
  };
  const p = prompterScript(script);

  it('numbers words the way the voice follower does: notes and empty blocks left out, Unicode white space only', () => {
    expect(p.scenes[0]!.blocks.map((b) => [b.id, b.first, b.words])).toEqual([['b1', 0, ['¿Sirven', 'las', 'estatinas?']]]);
    // U+2003 separates words, U+FEFF does not; the dash is a word of its own.
    expect(p.scenes[1]!.blocks[0]!.words).toEqual(['Sí,', 'en\uFEFFprevención', '—', 'secundaria.']);
    expect(p.scenes[1]!.blocks[0]!.first).toBe(3);
    expect(p.totalWords).toBe(7);
  });

  it('keeps delivery notes and improvisation notes beside the text', () => {
    expect(p.scenes[0]!.notes).toBe('Mirar a cámara');
    expect(p.scenes[0]!.asides).toEqual(['sonreír']);
    expect(p.scenes[2]!.asides).toEqual(['solo notas']);
  });

  it('finds the scene of a word and names scene markers by title or number', () => {
    expect(sceneAt(p, 0)?.id).toBe('e1');
    expect(sceneAt(p, 2)?.id).toBe('e1');
    expect(sceneAt(p, 3)?.id).toBe('e2');
    expect(sceneAt(p, 99)?.id).toBe('e2');
    expect(sceneLabel(p.scenes[0]!)).toBe('Gancho');
    expect(sceneLabel(p.scenes[1]!)).toBe('2');
  });
});

describe('set-up and configuration', () => {
  const devices: CaptureDevice[] = [
    { id: 'v4l2:/dev/video0', kind: 'CAMERA', backend: 'LINUX_V4L2', label: 'Webcam', is_default: true, latency_uncalibrated: false, synthetic: false, video_modes: [{ width: 1280, height: 720, fps: 30 }, { width: 640, height: 480, fps: 15 }] },
    { id: 'synthetic:camera', kind: 'CAMERA', backend: 'SYNTHETIC', label: 'Cámara sintética', is_default: false, latency_uncalibrated: false, synthetic: true, video_modes: [] },
    { id: 'synthetic:screen', kind: 'SCREEN', backend: 'SYNTHETIC', label: 'Pantalla sintética', is_default: false, latency_uncalibrated: false, synthetic: true, video_modes: [] },
    { id: 'synthetic:mic', kind: 'MICROPHONE', backend: 'SYNTHETIC', label: 'Micrófono sintético', is_default: false, latency_uncalibrated: false, synthetic: true, video_modes: [] },
  ];

  it('builds the configuration the form asks for', () => {
    const form = { ...emptyForm(), project_id: 'p1', title: ' Toma ', sources: { camera: 'v4l2:/dev/video0', screen: 'synthetic:screen', microphone: 'synthetic:mic', system_audio: '' }, camera_mode: 1, use_region: true, min_free_disk_mib: 10 };
    expect(buildConfig(form, devices, 'g1')).toEqual({
      project_id: 'p1',
      title: ' Toma ',
      tracks: [
        { kind: 'CAMERA', device_id: 'v4l2:/dev/video0', capture_cursor: false, video_mode: { width: 640, height: 480, fps: 15 } },
        { kind: 'SCREEN', device_id: 'synthetic:screen', capture_cursor: true, region: { x: 0, y: 0, width: 1280, height: 720 } },
        { kind: 'MICROPHONE', device_id: 'synthetic:mic', capture_cursor: false },
      ],
      segment_ms: 2000,
      video_kbps_estimate: 8000,
      destination_dir: null,
      record_clicks: true,
      script_queue: ['g1'],
      min_free_disk_mib: 64,
    });
  });

  it('asks for clicks only with a screen, and sends no mode for a camera without listed modes', () => {
    const form = { ...emptyForm(), sources: { camera: 'synthetic:camera', screen: '', microphone: '', system_audio: '' } };
    const config = buildConfig(form, devices, null);
    expect(config.record_clicks).toBe(false);
    expect(config.tracks).toEqual([{ kind: 'CAMERA', device_id: 'synthetic:camera', capture_cursor: false }]);
    expect(config.script_queue).toEqual([]);
    expect(config.project_id).toBeNull();
  });

  it('drops kept devices that are gone and picks real defaults only on a first visit', () => {
    const kept = { ...emptyForm(), sources: { camera: 'v4l2:/dev/video9', screen: 'synthetic:screen', microphone: '', system_audio: '' } };
    expect(reconcileSources(kept, devices, false).sources).toEqual({ camera: '', screen: 'synthetic:screen', microphone: '', system_audio: '' });
    expect(reconcileSources(emptyForm(), devices, true).sources.camera).toBe('v4l2:/dev/video0');
  });

  it('reads the kept form with defaults for what is missing or wrong', () => {
    const f = formFromSetting({ project_id: 'p1', title: 'la de ayer', sources: { camera: 7, microphone: 'synthetic:mic' }, min_free_disk_mib: 1, region: { width: -5 } });
    expect(f.project_id).toBe('p1');
    expect(f.title).toBe('');
    expect(f.sources).toEqual({ camera: '', screen: '', microphone: 'synthetic:mic', system_audio: '' });
    expect(f.min_free_disk_mib).toBe(64);
    expect(f.region.width).toBe(1);
    expect(formFromSetting('basura')).toEqual(emptyForm());
  });
});
