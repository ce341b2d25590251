// The editing page's rules that need no screen: the address, the names shown, the session list,
// the tool bar's new items, the exact-render range, the ruler, the waveform columns and the keys.
import type { AspectPreset, EditDecisionList, EdlItemKind, EdlTrackKind, TimeRange } from '../../edl/records';
import { sessionStateLabels } from '../../labels';
import type { RecordingSession, StepState } from './api';
import { addItem, cutPoints, type MediaItem } from './ops';

export const S = 1_000_000_000;

// ---- address -------------------------------------------------------------------------------------

export type View = 'propuestas' | 'transcripcion' | 'editor' | 'exportar';
export const VIEWS: Array<{ value: View; label: string }> = [
  { value: 'propuestas', label: 'Propuestas de clip' },
  { value: 'transcripcion', label: 'Transcripción' },
  { value: 'editor', label: 'Editor' },
  { value: 'exportar', label: 'Exportar' },
];

export interface Address {
  sesion: string | null;
  pieza: string | null;
  vista: View;
}

export function readAddress(params: URLSearchParams): Address {
  const sesion = params.get('sesion') || null;
  const pieza = params.get('pieza') || null;
  const raw = params.get('vista');
  const known = VIEWS.some((v) => v.value === raw);
  return { sesion, pieza, vista: known ? (raw as View) : pieza ? 'editor' : 'propuestas' };
}

/** The query after a change: only the given keys change; null removes one. */
export function nextParams(params: URLSearchParams, change: Partial<Record<'sesion' | 'pieza' | 'vista', string | null>>): URLSearchParams {
  const out = new URLSearchParams(params);
  for (const [k, v] of Object.entries(change)) {
    if (v === null || v === undefined) out.delete(k);
    else out.set(k, v);
  }
  return out;
}

/** Selecting a session clears the piece and the view. */
export const selectSession = (params: URLSearchParams, id: string) => nextParams(params, { sesion: id, pieza: null, vista: null });

const LISTED = new Set(['READY_TO_EDIT', 'RECOVERABLE', 'FAILED']);

export function listedSessions(all: readonly RecordingSession[], selected: string | null): RecordingSession[] {
  return all.filter((s) => LISTED.has(s.state) || s.id === selected);
}

/** The session to select when the address names none: the first listed, unless a piece is named. */
export function defaultSession(address: Address, listed: readonly RecordingSession[]): string | null {
  if (address.sesion || address.pieza) return null;
  return listed[0]?.id ?? null;
}

// ---- names -----------------------------------------------------------------------------------------

export const ASPECTS: Array<{ value: AspectPreset; label: string; width: number; height: number }> = [
  { value: 'VERTICAL9X16', label: '9:16 vertical', width: 1080, height: 1920 },
  { value: 'SQUARE1X1', label: '1:1 cuadrado', width: 1080, height: 1080 },
  { value: 'PORTRAIT4X5', label: '4:5 retrato', width: 1080, height: 1350 },
  { value: 'HORIZONTAL16X9', label: '16:9 horizontal', width: 1920, height: 1080 },
];
export const aspectInfo = (a: string) => ASPECTS.find((x) => x.value === a) ?? ASPECTS[0]!;

export const sessionStateName = (s: string) => sessionStateLabels[s] ?? s;

export const STEP_STATES: Record<StepState, { text: string; icon: 'circle' | 'refresh' | 'check' | 'triangle' | 'circleDashed' | 'x' }> = {
  PENDING: { text: 'Pendiente', icon: 'circle' },
  RUNNING: { text: 'En curso', icon: 'refresh' },
  DONE: { text: 'Hecho', icon: 'check' },
  WARNING: { text: 'Hecho con avisos', icon: 'triangle' },
  SKIPPED: { text: 'Omitido', icon: 'circleDashed' },
  FAILED: { text: 'Con error', icon: 'triangle' },
  CANCELLED: { text: 'Cancelado', icon: 'x' },
};

export const isSynthetic = (s: RecordingSession) => s.tracks.some((t) => t.synthetic === true);
export const sessionTitle = (s: RecordingSession) => s.title || 'Sesión sin título';

export const TRACK_KIND_LABELS: Record<EdlTrackKind, string> = {
  VIDEO: 'Imagen',
  SCREEN: 'Pantalla',
  WEBCAM: 'Cámara',
  AUDIO: 'Audio',
  SUBTITLES: 'Subtítulos',
  TITLES: 'Títulos',
  CITATIONS: 'Rótulos bibliográficos',
  OVERLAYS: 'Zoom y cursor',
  MASKS: 'Máscaras',
  MARKERS: 'Marcadores',
  TRANSITIONS: 'Transiciones',
};

// ---- time and blanks -------------------------------------------------------------------------------

/** Seconds typed by the user as whole nanoseconds. */
export const secondsToNs = (s: number) => Math.round(s * 1e9);
/** Nanoseconds shown in a seconds field, to hundredths. */
export const nsToSeconds = (ns: number) => Math.round(ns / 1e7) / 100;

const EDGE_BLANKS = /^\p{White_Space}+|\p{White_Space}+$/gu;
/** Trims Unicode White_Space, the back end's notion of blank. */
export const trimBlank = (s: string) => s.replace(EDGE_BLANKS, '');
export const codePoints = (s: string) => [...s].length;

export const frameNs = (list: Pick<EditDecisionList, 'fps'>) => 1e9 / (list.fps > 0 ? list.fps : 30);
export const snapToFrame = (t: number, frame: number) => Math.round(Math.round(t / frame) * frame);
export const clampNs = (t: number, D: number) => Math.min(Math.max(0, Math.round(t)), D);

/** The range of the exact render: five seconds from the cursor, at least one before the end. */
export function exactRenderRange(cursor: number, D: number): TimeRange {
  const s = Math.min(cursor, Math.max(0, D - S));
  return { start_ns: s, end_ns: Math.min(D, s + 5 * S) };
}

/** The exact render's address: the media address with `v` so no cache answers a new render. */
export function exactRenderUrl(media: string, stamp: number): string {
  const url = new URL(media, 'http://127.0.0.1');
  url.searchParams.set('v', String(stamp));
  return /^[a-z]+:/i.test(media) ? url.toString() : `${url.pathname}${url.search}`;
}

// ---- tool bar ----------------------------------------------------------------------------------------

const kf = (at_ns: number, value: number) => [{ at_ns, value, easing: 'LINEAR' as const }];

export interface NewItemTool {
  label: string;
  track: EdlTrackKind;
  length_ns: number;
  step: string;
  kind: (key: number) => EdlItemKind;
}

export const NEW_ITEM_TOOLS: NewItemTool[] = [
  { label: 'Subtítulo', track: 'SUBTITLES', length_ns: 3 * S, step: 'Subtítulo añadido', kind: () => ({ type: 'SUBTITLE', text: 'Nuevo subtítulo' }) },
  { label: 'Título', track: 'TITLES', length_ns: 3 * S, step: 'Título añadido', kind: () => ({ type: 'TITLE', text: 'Título', subtitle: null, style: 'TITLE' }) },
  {
    label: 'Rótulo inferior',
    track: 'TITLES',
    length_ns: 4 * S,
    step: 'Rótulo inferior añadido',
    kind: () => ({ type: 'TITLE', text: 'Nombre y apellidos', subtitle: 'Especialidad', style: 'LOWER_THIRD' }),
  },
  {
    label: 'Máscara',
    track: 'MASKS',
    length_ns: 4 * S,
    step: 'Máscara añadida',
    kind: (k) => ({ type: 'MASK', effect: 'BLUR', x: kf(k, 0.4), y: kf(k, 0.4), w: kf(k, 0.2), h: kf(k, 0.2), strength: 0.8, needs_manual_review: true, privacy_finding_id: null }),
  },
  {
    label: 'Zoom',
    track: 'OVERLAYS',
    length_ns: 3 * S,
    step: 'Zoom añadido',
    kind: (k) => ({ type: 'ZOOM', scale: kf(k, 1.5), center_x: kf(k, 0.5), center_y: kf(k, 0.5), auto: false, needs_manual_review: false }),
  },
  {
    label: 'Tarjeta',
    track: 'TITLES',
    length_ns: 4 * S,
    step: 'Tarjeta de contexto añadida',
    kind: () => ({ type: 'TITLE', text: 'Término', subtitle: 'Definición breve o dato clave.', style: 'CONTEXT_CARD_SIDE' }),
  },
  { label: 'Capítulo', track: 'MARKERS', length_ns: 2.5 * S, step: 'Capítulo añadido', kind: () => ({ type: 'TITLE', text: 'Capítulo', subtitle: null, style: 'CHAPTER_LABEL' }) },
  {
    label: 'Resaltado',
    track: 'OVERLAYS',
    length_ns: 3 * S,
    step: 'Resaltado de región añadido',
    kind: (k) => ({ type: 'REGION_HIGHLIGHT', x: kf(k, 0.35), y: kf(k, 0.35), w: kf(k, 0.3), h: kf(k, 0.3), focus: false, dim_opacity: 0.55, color: null, needs_manual_review: false }),
  },
  { label: 'Marcador', track: 'MARKERS', length_ns: 0.5 * S, step: 'Marcador añadido', kind: () => ({ type: 'MARKER', label: 'Marcador' }) },
];

export interface Added {
  list: EditDecisionList;
  /** The new item's id, null when the list had no track for it. */
  id: string | null;
}

export function addToolItem(list: EditDecisionList, tool: NewItemTool, cursor: number): Added {
  const D = list.duration_ns;
  const s = Math.min(cursor, Math.max(0, D - S / 2));
  const { list: out, id } = addItem(list, tool.track, { start_ns: s, end_ns: Math.min(D, s + tool.length_ns) }, tool.kind(Math.min(cursor, D)));
  return { list: out, id: out === list ? null : id };
}

const HALF_TRANSITION = 150_000_000;
const TRANSITION = 300_000_000;

/** "Transición": a crossfade on a cut within 1 s of the cursor, else a fade or a dip to black. */
export function addTransition(list: EditDecisionList, cursor: number): Added {
  const D = list.duration_ns;
  const cut = cutPoints(list).find((c) => Math.abs(c - cursor) <= S);
  let range: TimeRange;
  let style: 'FADE' | 'CROSSFADE' | 'DIP_TO_BLACK';
  if (cut !== undefined) {
    range = { start_ns: cut - HALF_TRANSITION, end_ns: cut + HALF_TRANSITION };
    style = 'CROSSFADE';
  } else if (cursor <= TRANSITION) {
    range = { start_ns: 0, end_ns: TRANSITION };
    style = 'FADE';
  } else if (cursor >= D - TRANSITION) {
    range = { start_ns: D - TRANSITION, end_ns: D };
    style = 'FADE';
  } else {
    range = { start_ns: Math.max(0, cursor - HALF_TRANSITION), end_ns: Math.min(D, cursor + HALF_TRANSITION) };
    style = 'DIP_TO_BLACK';
  }
  const { list: out, id } = addItem(list, 'TRANSITIONS', range, { type: 'TRANSITION', style, duration_ms: 300 });
  return { list: out, id };
}

/** The word "Énfasis" picks in a subtitle: the first with a digit, else the longest. */
export function emphasisWord(text: string): string {
  const words = text
    .split(/\p{White_Space}+/u)
    .map((w) => w.replace(/^[^\p{L}\p{N}]+/u, '').replace(/[^\p{L}\p{N}%]+$/u, ''))
    .filter((w) => w.length > 0);
  const digit = words.find((w) => /\p{N}/u.test(w));
  if (digit) return digit;
  let best = '';
  for (const w of words) if (codePoints(w) > codePoints(best)) best = w;
  return best;
}

export type EmphasisResult = Added | 'no-subtitle';

export function addEmphasis(list: EditDecisionList, cursor: number): EmphasisResult {
  const subs = list.tracks.filter((t) => t.kind === 'SUBTITLES');
  for (const t of subs) {
    const sub = t.items.find((i) => i.kind.type === 'SUBTITLE' && i.timeline.start_ns <= cursor && cursor < i.timeline.end_ns);
    if (!sub || sub.kind.type !== 'SUBTITLE') continue;
    const word = emphasisWord(sub.kind.text);
    if (!word) return { list, id: null };
    return addItem(list, 'SUBTITLES', sub.timeline, { type: 'SUBTITLE_EMPHASIS', words: [word] });
  }
  return 'no-subtitle';
}

// ---- timeline view ---------------------------------------------------------------------------------

export const SCALE_MIN = 6;
export const SCALE_MAX = 160;
export const SCALE_START = 40;
export const WAVE_COLOR = '#b6bac1';
/** Widest canvas drawn at once; long pieces are drawn in tiles. */
export const TILE_PX = 4096;

export const contentWidth = (D: number, scale: number) => Math.ceil(Math.max(D / S, 1) * scale) + 160;

export function tickStep(scale: number): number {
  if (scale >= 80) return S;
  if (scale >= 30) return 5 * S;
  if (scale >= 12) return 10 * S;
  return 30 * S;
}

export function rulerTicks(D: number, scale: number): number[] {
  const step = tickStep(scale);
  const out: number[] = [];
  for (let t = 0; t <= D + step; t += step) out.push(t);
  return out;
}

export interface Waveform {
  bucket_ms: number;
  peaks: number[];
}

export interface WaveColumn {
  x: number;
  y: number;
  h: number;
}

/**
 * The bars of a row's waveform from pixel `from` to `to` (end excluded): one per pixel column of
 * each enabled media item, the loudest bucket the column covers.
 */
export function waveColumns(items: readonly MediaItem[], wave: Waveform, scale: number, rowHeight: number, from: number, to: number): WaveColumn[] {
  const out: WaveColumn[] = [];
  const usable = rowHeight - 8;
  for (const it of items) {
    if (!it.enabled) continue;
    const x0 = Math.floor((it.timeline.start_ns / S) * scale);
    const x1 = Math.floor((it.timeline.end_ns / S) * scale);
    for (let x = Math.max(x0, from); x < Math.min(x1, to); x++) {
      const ms = it.kind.source.start_ns / 1e6 + ((x - x0) / scale) * 1000;
      const c = Math.floor(ms / wave.bucket_ms);
      const end = Math.max(c + 1, Math.floor((ms + 1000 / scale) / wave.bucket_ms));
      let peak = 0;
      for (let b = c; b < end && b < wave.peaks.length; b++) if (b >= 0 && wave.peaks[b]! > peak) peak = wave.peaks[b]!;
      const h = Math.max(1, (peak / 255) * usable);
      out.push({ x, y: (rowHeight - h) / 2, h });
    }
  }
  return out;
}

/** The pixel tiles [start, end) that cover a width, each at most TILE_PX wide. */
export function tiles(width: number): Array<[number, number]> {
  const out: Array<[number, number]> = [];
  for (let x = 0; x < width; x += TILE_PX) out.push([x, Math.min(width, x + TILE_PX)]);
  return out;
}

// ---- keys ------------------------------------------------------------------------------------------

export type KeyAction =
  | 'undo'
  | 'redo'
  | 'segment-earlier'
  | 'segment-later'
  | 'play'
  | 'split'
  | 'delete'
  | 'trim-start'
  | 'trim-end'
  | 'frame-back'
  | 'frame-forward'
  | 'second-back'
  | 'second-forward'
  | 'home'
  | 'end'
  | 'deselect';

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  target: EventTarget | null;
}

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || el.isContentEditable === true;
}

// Space presses a button, a timeline block (role "button") included: it never starts playback there.
const onButton = (target: EventTarget | null) => {
  const el = target as HTMLElement | null;
  return el?.tagName === 'BUTTON' || el?.getAttribute?.('role') === 'button';
};

/** What a key press does in the editor; null leaves it to the browser. */
export function keyAction(e: KeyLike): KeyAction | null {
  if (typing(e.target)) return null;
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod) {
    if (k === 'z') return e.shiftKey ? 'redo' : 'undo';
    if (k === 'y') return 'redo';
    return null;
  }
  if (e.altKey) {
    if (k === 'ArrowLeft') return 'segment-earlier';
    if (k === 'ArrowRight') return 'segment-later';
    return null;
  }
  switch (k) {
    case ' ':
      return onButton(e.target) ? null : 'play';
    case 'k':
      return 'play';
    case 's':
      return 'split';
    case 'Delete':
    case 'Backspace':
      return 'delete';
    case 'q':
      return 'trim-start';
    case 'w':
      return 'trim-end';
    case 'ArrowLeft':
      return e.shiftKey ? 'second-back' : 'frame-back';
    case 'ArrowRight':
      return e.shiftKey ? 'second-forward' : 'frame-forward';
    case 'Home':
      return 'home';
    case 'End':
      return 'end';
    case 'Escape':
      return 'deselect';
    default:
      return null;
  }
}
