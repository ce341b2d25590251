// The recording set's state, kept apart from its components: the set-up form and the recording
// configuration built from it, the preparation gate, the recording as commands and events describe
// it, the return to a recording that is already running, and the teleprompter's text, words and
// mode.
import type { AppEvent } from '../../api/types';
import type {
  CaptureDevice,
  CaptureIncident,
  CaptureMeters,
  CaptureStatus,
  PreflightResult,
  PreviewStream,
  RecordingConfig,
  RecordingSession,
  ScreenRegion,
  TrackRequest,
  VideoMode,
} from '../../capture/api';

// ---- set-up ----------------------------------------------------------------------------------------

export type SourceSlot = 'camera' | 'screen' | 'microphone' | 'system_audio';

export const sourceSlots: SourceSlot[] = ['camera', 'screen', 'microphone', 'system_audio'];

/** The track kind each slot records and the device kinds that can feed it. */
export const slotInfo: Record<SourceSlot, { track: TrackRequest['kind']; devices: string[]; label: string }> = {
  camera: { track: 'CAMERA', devices: ['CAMERA'], label: 'Cámara' },
  screen: { track: 'SCREEN', devices: ['SCREEN', 'WINDOW'], label: 'Pantalla o ventana' },
  microphone: { track: 'MICROPHONE', devices: ['MICROPHONE'], label: 'Micrófono' },
  system_audio: { track: 'SYSTEM_AUDIO', devices: ['AUDIO_OUTPUT'], label: 'Audio del sistema' },
};

export const DEFAULT_REGION: ScreenRegion = { x: 0, y: 0, width: 1280, height: 720 };
export const DEFAULT_MIN_FREE_MIB = 1024;
export const MIN_FREE_MIB_FLOOR = 64;
export const SEGMENT_MS = 2000;
export const VIDEO_KBPS = 8000;

/** What the user chose on the set-up form; kept, but for the title, in the setting "ui.plato.config". */
export interface SetupForm {
  project_id: string;
  title: string;
  /** Device id per slot; "" records nothing for that slot. */
  sources: Record<SourceSlot, string>;
  /** Index into the chosen camera's listed modes. */
  camera_mode: number;
  capture_cursor: boolean;
  record_clicks: boolean;
  use_region: boolean;
  region: ScreenRegion;
  min_free_disk_mib: number;
  destination_dir: string;
}

export function emptyForm(): SetupForm {
  return {
    project_id: '',
    title: '',
    sources: { camera: '', screen: '', microphone: '', system_audio: '' },
    camera_mode: 0,
    capture_cursor: true,
    record_clicks: true,
    use_region: false,
    region: { ...DEFAULT_REGION },
    min_free_disk_mib: DEFAULT_MIN_FREE_MIB,
    destination_dir: '',
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown, fallback: string) => (typeof v === 'string' ? v : fallback);
const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
const int = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : fallback);

/** The form kept in the setting; anything missing or of the wrong type takes its default. */
export function formFromSetting(value: unknown): SetupForm {
  const f = emptyForm();
  if (!isObject(value)) return f;
  const sources = isObject(value.sources) ? value.sources : {};
  const region = isObject(value.region) ? value.region : {};
  return {
    project_id: text(value.project_id, ''),
    title: '',
    sources: {
      camera: text(sources.camera, ''),
      screen: text(sources.screen, ''),
      microphone: text(sources.microphone, ''),
      system_audio: text(sources.system_audio, ''),
    },
    camera_mode: Math.max(0, int(value.camera_mode, 0)),
    capture_cursor: bool(value.capture_cursor, true),
    record_clicks: bool(value.record_clicks, true),
    use_region: bool(value.use_region, false),
    region: {
      x: int(region.x, DEFAULT_REGION.x),
      y: int(region.y, DEFAULT_REGION.y),
      width: Math.max(1, int(region.width, DEFAULT_REGION.width)),
      height: Math.max(1, int(region.height, DEFAULT_REGION.height)),
    },
    min_free_disk_mib: Math.max(MIN_FREE_MIB_FLOOR, int(value.min_free_disk_mib, DEFAULT_MIN_FREE_MIB)),
    destination_dir: text(value.destination_dir, ''),
  };
}

/** Devices that can feed a slot, in the order the back end listed them. */
export function devicesFor(slot: SourceSlot, devices: readonly CaptureDevice[]): CaptureDevice[] {
  return devices.filter((d) => slotInfo[slot].devices.includes(String(d.kind)));
}

/**
 * The form after the device list arrived: a kept device that is no longer offered is dropped; a
 * first visit (no source chosen at all) takes each kind's default device, when the back end marks one.
 */
export function reconcileSources(form: SetupForm, devices: readonly CaptureDevice[], firstVisit: boolean): SetupForm {
  const sources = { ...form.sources };
  for (const slot of sourceSlots) {
    const offered = devicesFor(slot, devices);
    if (sources[slot] && !offered.some((d) => d.id === sources[slot])) sources[slot] = '';
    if (firstVisit && !sources[slot] && slot !== 'system_audio') {
      const preferred = offered.find((d) => d.is_default && !d.synthetic);
      if (preferred) sources[slot] = preferred.id;
    }
  }
  return { ...form, sources };
}

export function cameraModes(form: SetupForm, devices: readonly CaptureDevice[]): VideoMode[] {
  return devices.find((d) => d.id === form.sources.camera)?.video_modes ?? [];
}

/** The `RecordingConfig` the form asks for, with the script queued for the teleprompter. */
export function buildConfig(form: SetupForm, devices: readonly CaptureDevice[], scriptId: string | null): RecordingConfig {
  const tracks: TrackRequest[] = [];
  for (const slot of sourceSlots) {
    const id = form.sources[slot];
    if (!id) continue;
    const kind = slotInfo[slot].track;
    const track: TrackRequest = { kind, device_id: id, capture_cursor: kind === 'SCREEN' && form.capture_cursor };
    if (kind === 'CAMERA') {
      const modes = cameraModes(form, devices);
      const mode = modes[form.camera_mode] ?? modes[0];
      if (mode) track.video_mode = mode;
    }
    if (kind === 'SCREEN' && form.use_region) track.region = { ...form.region };
    tracks.push(track);
  }
  const hasScreen = tracks.some((t) => t.kind === 'SCREEN');
  return {
    project_id: form.project_id || null,
    title: form.title,
    tracks,
    segment_ms: SEGMENT_MS,
    video_kbps_estimate: VIDEO_KBPS,
    destination_dir: form.destination_dir.trim() || null,
    record_clicks: hasScreen && form.record_clicks,
    script_queue: scriptId ? [scriptId] : [],
    min_free_disk_mib: Math.max(MIN_FREE_MIB_FLOOR, Math.trunc(form.min_free_disk_mib) || DEFAULT_MIN_FREE_MIB),
  };
}

export function hasAnySource(form: SetupForm): boolean {
  return sourceSlots.some((s) => form.sources[s] !== '');
}

// ---- the recording ------------------------------------------------------------------------------------

export const LIVE_STATES = new Set(['PREFLIGHT', 'READY', 'RECORDING', 'PAUSED', 'FINALIZING']);
export const RUNNING_STATES = new Set(['RECORDING', 'PAUSED', 'FINALIZING']);

export type Phase = 'setup' | 'ready' | 'recording' | 'paused' | 'finalizing' | 'finished' | 'failed';

export interface RecorderState {
  /** The session being prepared, recorded or just finished. */
  session: RecordingSession | null;
  /** The session's state code as last heard (command answer, event or status). */
  state: string | null;
  /** The last preparation's answer; null after a return to a running session. */
  preflight: PreflightResult | null;
  /** True when the form changed after the last preparation: it has to be checked again. */
  stale: boolean;
  previews: PreviewStream[];
  meters: CaptureMeters | null;
  incidents: CaptureIncident[];
}

export const initialRecorder: RecorderState = {
  session: null,
  state: null,
  preflight: null,
  stale: false,
  previews: [],
  meters: null,
  incidents: [],
};

export type RecorderAction =
  | { type: 'preflight'; result: PreflightResult }
  | { type: 'session'; session: RecordingSession }
  /**
   * A "capture.status" answer; `asked` is the page's session when the question was put (null when
   * it had none). An answer that comes back after the page moved on to another session is stale.
   */
  | { type: 'status'; status: CaptureStatus; asked: string | null }
  | { type: 'event'; event: AppEvent }
  | { type: 'form-changed' }
  | { type: 'cancelled' }
  | { type: 'reset' };

function incidentKey(i: CaptureIncident): string {
  return `${i.at_ns}|${i.kind}|${i.message}`;
}

function mergeIncidents(known: CaptureIncident[], more: readonly CaptureIncident[]): CaptureIncident[] {
  const seen = new Set(known.map(incidentKey));
  const out = [...known];
  for (const i of more) {
    if (seen.has(incidentKey(i))) continue;
    seen.add(incidentKey(i));
    out.push(i);
  }
  return out;
}

export function recorderReducer(s: RecorderState, a: RecorderAction): RecorderState {
  switch (a.type) {
    case 'preflight': {
      const session = a.result.ready ? a.result.session : null;
      return {
        ...initialRecorder,
        preflight: a.result,
        session,
        state: session?.state ?? null,
        previews: a.result.ready ? a.result.preview_streams : [],
      };
    }
    case 'session': {
      if (s.session && a.session.id !== s.session.id) return s;
      const state = a.session.state;
      return {
        ...s,
        session: a.session,
        state,
        incidents: mergeIncidents(s.incidents, a.session.incidents ?? []),
        previews: LIVE_STATES.has(state) ? s.previews : [],
      };
    }
    case 'status': {
      if ((s.session?.id ?? null) !== a.asked) return s;
      const { session, active } = a.status;
      if (!session) return s.session && LIVE_STATES.has(s.state ?? '') ? { ...initialRecorder } : s;
      if (active && LIVE_STATES.has(session.state)) {
        const same = s.session?.id === session.id;
        return {
          session,
          state: session.state,
          preflight: same ? s.preflight : null,
          stale: same ? s.stale : false,
          previews: a.status.preview_streams,
          meters: a.status.meters ?? (same ? s.meters : null),
          incidents: mergeIncidents(same ? s.incidents : [], session.incidents ?? []),
        };
      }
      if (s.session && s.session.id !== session.id) return s;
      return {
        ...s,
        session,
        state: session.state,
        previews: [],
        incidents: mergeIncidents(s.incidents, session.incidents ?? []),
      };
    }
    case 'event': {
      const p = a.event.payload;
      if (!s.session || !p || p.session_id !== s.session.id) return s;
      switch (a.event.type) {
        case 'RECORDING_STATE_CHANGED': {
          const state = String(p.state);
          return { ...s, state, session: { ...s.session, state }, previews: LIVE_STATES.has(state) ? s.previews : [] };
        }
        case 'CAPTURE_METERS':
          return { ...s, meters: p as CaptureMeters };
        case 'CAPTURE_INCIDENT':
          return p.incident ? { ...s, incidents: mergeIncidents(s.incidents, [p.incident as CaptureIncident]) } : s;
        default:
          return s;
      }
    }
    case 'form-changed':
      return s.state === 'READY' || s.preflight ? { ...s, stale: true } : s;
    case 'cancelled':
      return { ...initialRecorder };
    case 'reset':
      return { ...initialRecorder };
    default:
      return s;
  }
}

/**
 * The session whose live previews the page opened and has to close when it is left: a prepared
 * session that is not recording yet. A recording in progress outlives the page and keeps its own.
 */
export function previewsToStop(s: RecorderState): string | null {
  if (!s.session) return null;
  return s.state === 'PREFLIGHT' || s.state === 'READY' ? s.session.id : null;
}

export function phaseOf(s: RecorderState): Phase {
  switch (s.state) {
    case 'PREFLIGHT':
    case 'READY':
      return 'ready';
    case 'RECORDING':
      return 'recording';
    case 'PAUSED':
      return 'paused';
    case 'FINALIZING':
      return 'finalizing';
    case 'READY_TO_EDIT':
      return 'finished';
    case 'FAILED':
    case 'RECOVERABLE':
      return 'failed';
    default:
      return 'setup';
  }
}

/**
 * Whether "Grabar" may be pressed: a prepared session whose preparation passed (or, after a return
 * to the page, a session the back end still holds ready), and no change to the form since.
 */
export function canRecord(s: RecorderState): boolean {
  if (!s.session || s.stale) return false;
  if (s.state !== 'READY' && s.state !== 'PREFLIGHT') return false;
  if (s.preflight === null) return true;
  return s.preflight.ready && !s.preflight.checks.some((c) => c.outcome === 'ERROR');
}

/** The preparation's checks in the order they were made, each with its tone. */
export function checkTone(outcome: string): 'ok' | 'warn' | 'block' | 'info' {
  switch (outcome) {
    case 'OK':
      return 'ok';
    case 'WARNING':
      return 'warn';
    case 'ERROR':
      return 'block';
    default:
      return 'info';
  }
}

/** Recorded time: the meters while they come, else the session's own duration. */
export function elapsedNs(s: RecorderState): number {
  if (s.meters && s.session && s.meters.session_id === s.session.id) return Math.max(0, s.meters.elapsed_ns);
  return Math.max(0, s.session?.duration_ns ?? 0);
}

/** Meter position 0..1 of a level in dBFS over the range -60..0. */
export function levelFraction(db: number | null | undefined): number {
  if (typeof db !== 'number' || !Number.isFinite(db)) return 0;
  return Math.min(1, Math.max(0, (db + 60) / 60));
}

export interface FinishedFile {
  track: string;
  dir: string;
  segments: number;
  bytes: number;
}

/** What the finished session holds on disk, per track. */
export function finishedFiles(session: RecordingSession): FinishedFile[] {
  return session.tracks.map((t) => ({
    track: t.device_label || String(t.kind),
    dir: t.dir,
    segments: t.segments.length,
    bytes: t.segments.reduce((n, seg) => n + (seg.size_bytes > 0 ? seg.size_bytes : 0), 0),
  }));
}

// ---- teleprompter -------------------------------------------------------------------------------------

export interface PrompterBlock {
  id: string;
  kind: string;
  /** The block's words as the teleprompter shows them. */
  words: string[];
  /** Word number of the block's first word in the whole teleprompter text. */
  first: number;
  pause_ms: number | null;
}

export interface PrompterScene {
  id: string;
  title: string;
  number: number;
  /** The presenter's delivery notes for the scene (never read aloud). */
  notes: string;
  blocks: PrompterBlock[];
  /** Notes to improvise from (NOTE blocks), shown beside the text and never counted. */
  asides: string[];
}

export interface PrompterScript {
  id: string;
  title: string;
  scenes: PrompterScene[];
  totalWords: number;
}

interface ScriptLike {
  id: string;
  title: string;
  scenes: Array<{
    id: string;
    title: string;
    notes?: string;
    blocks: Array<{ id: string; kind: string; text: string; pause_ms?: number | null }>;
  }>;
}

// Unicode White_Space, the separator the back end counts words by (not JavaScript's \s, which
// adds U+FEFF and leaves out U+0085).
const WHITE = /[\t\n\v\f\r \u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+/u;

export function splitWords(t: string): string[] {
  return t.split(WHITE).filter((w) => w !== '');
}

/**
 * The script as the teleprompter reads it: scenes in order, every block but notes, numbered word
 * by word the way the voice follower numbers them.
 */
export function prompterScript(script: ScriptLike): PrompterScript {
  let next = 0;
  const scenes = script.scenes.map((scene, i) => {
    const blocks: PrompterBlock[] = [];
    const asides: string[] = [];
    for (const b of scene.blocks) {
      if (b.kind === 'NOTE') {
        if (b.text.trim()) asides.push(b.text.trim());
        continue;
      }
      const words = splitWords(b.text);
      if (!words.length) continue;
      blocks.push({ id: b.id, kind: b.kind, words, first: next, pause_ms: b.pause_ms ?? null });
      next += words.length;
    }
    return { id: scene.id, title: scene.title, number: i + 1, notes: scene.notes ?? '', blocks, asides };
  });
  return { id: script.id, title: script.title, scenes, totalWords: next };
}

/** The scene that holds a word (the last scene with words that starts at or before it). */
export function sceneAt(p: PrompterScript, word: number): PrompterScene | null {
  let found: PrompterScene | null = null;
  for (const scene of p.scenes) {
    const first = scene.blocks[0]?.first;
    if (first === undefined) continue;
    if (first <= word) found = scene;
    else break;
  }
  return found ?? p.scenes.find((s) => s.blocks.length) ?? null;
}

/** The label of a scene-start marker: its title, else its number. */
export function sceneLabel(scene: PrompterScene): string {
  return scene.title.trim() || String(scene.number);
}

export type PrompterMode = 'fixed' | 'voice';

/** The teleprompter's settings, kept in "ui.plato.prompter". */
export interface PrompterSettings {
  mode: PrompterMode;
  /** Words per minute of the fixed-speed scroll. */
  wpm: number;
  /** Text size in rem. */
  size: number;
  mirror: boolean;
}

export const defaultPrompterSettings: PrompterSettings = { mode: 'fixed', wpm: 140, size: 2, mirror: false };
export const WPM_RANGE = { min: 60, max: 240 };
export const SIZE_RANGE = { min: 1.25, max: 3.5 };

export function prompterSettingsFrom(value: unknown): PrompterSettings {
  if (!isObject(value)) return { ...defaultPrompterSettings };
  const wpm = typeof value.wpm === 'number' && Number.isFinite(value.wpm) ? value.wpm : defaultPrompterSettings.wpm;
  const size = typeof value.size === 'number' && Number.isFinite(value.size) ? value.size : defaultPrompterSettings.size;
  return {
    mode: value.mode === 'voice' ? 'voice' : 'fixed',
    wpm: Math.min(WPM_RANGE.max, Math.max(WPM_RANGE.min, Math.round(wpm))),
    size: Math.min(SIZE_RANGE.max, Math.max(SIZE_RANGE.min, size)),
    mirror: bool(value.mirror, false),
  };
}

/** What the teleprompter is doing right now: following the voice, or scrolling with the reason why. */
export interface PrompterRun {
  following: boolean;
  /** Shown while scrolling at a fixed speed because voice following was asked for and is not possible. */
  fallback: string | null;
  model: string | null;
}

export const fixedRun: PrompterRun = { following: false, fallback: null, model: null };

export const FALLBACK_STOPPED =
  'El seguimiento por voz se ha detenido: el teleprompter sigue a velocidad fija.';

/** The run after "analysis.prompter_start" answered. */
export function runFromStart(result: { mode: string; reason: string | null; model: string | null }): PrompterRun {
  if (result.mode === 'voice') return { following: true, fallback: null, model: result.model };
  return { following: false, fallback: result.reason ?? FALLBACK_STOPPED, model: null };
}

/**
 * A PROMPTER_PROGRESS event of this session and script: in voice mode it moves the place; in fixed
 * mode the follower has given up and the teleprompter falls back to its fixed speed.
 */
export function applyProgress(
  run: PrompterRun,
  word: number,
  event: AppEvent,
  sessionId: string | null,
  scriptId: string | null,
): { run: PrompterRun; word: number } {
  const p = event.payload;
  if (event.type !== 'PROMPTER_PROGRESS' || !p || p.session_id !== sessionId || p.script_id !== scriptId) {
    return { run, word };
  }
  if (p.mode === 'fixed') return { run: { following: false, fallback: FALLBACK_STOPPED, model: null }, word };
  if (!run.following) return { run, word };
  const at = typeof p.word_index === 'number' && Number.isFinite(p.word_index) ? Math.max(0, Math.trunc(p.word_index)) : word;
  return { run, word: at };
}

/** Words advanced by the fixed-speed scroll over `ms` milliseconds. */
export function fixedAdvance(wpm: number, ms: number): number {
  return (Math.max(0, wpm) * Math.max(0, ms)) / 60000;
}
