// The preview stage's geometry and timing without a screen: frame fitting, safe margins, active
// items, media sources, masks, region boxes, blackout, zoom, crossfade layers, text sizes and the
// rules that keep the media elements in step. Sizes mirror those of the back end's render.
import type { EditDecisionList, EdlItem, EdlTrack, Keyframe } from '../../edl/records';
import type { Derivatives } from './api';
import { clamp } from './inspect';
import { crossfadeAt, isMedia, transitionWindow, valueAt } from './ops';

export interface Margins {
  side: number;
  top: number;
  bottom: number;
}

export function safeMargins(list: Pick<EditDecisionList, 'width' | 'height' | 'aspect'>): Margins {
  const side = Math.round(Math.min(list.width, list.height) * 0.06);
  if (list.aspect === 'VERTICAL9X16') return { side, top: Math.round(list.height * 0.1), bottom: Math.round(list.height * 0.16) };
  return { side, top: side, bottom: side };
}

/** The displayed frame inside an area, keeping the list's aspect. */
export function fitFrame(aspect: number, availW: number, availH: number): { width: number; height: number } {
  const h = Math.max(40, Math.min(availH, availW / aspect));
  return { width: Math.round(h * aspect), height: Math.round(h) };
}

export const frameDurationNs = (fps: number | null | undefined) => 1e9 / (fps && fps > 0 ? fps : 30);

const within = (i: EdlItem, t: number) => i.timeline.start_ns <= t && t < i.timeline.end_ns;
export const VISUAL_KINDS = new Set(['VIDEO', 'SCREEN', 'WEBCAM']);

/** Enabled items of `type` on tracks that are not hidden, whose range holds t. */
export function activeItems(list: EditDecisionList, type: string, t: number): EdlItem[] {
  return list.tracks.flatMap((tr) => (tr.hidden ? [] : tr.items.filter((i) => i.enabled && i.kind.type === type && within(i, t))));
}

/** Every enabled MASK whose range holds t, on any track and whatever its hidden flag: the render
 *  draws them all, so the preview never shows uncovered what the export hides. */
export function activeMasks(list: EditDecisionList, t: number): EdlItem[] {
  return list.tracks.flatMap((tr) => tr.items.filter((i) => i.enabled && i.kind.type === 'MASK' && within(i, t)));
}

export const activeMedia = (track: EdlTrack, t: number) => track.items.find((i) => i.enabled && isMedia(i) && within(i, t)) ?? null;

/** The proxy of a session track, or null (no derivatives, or none for that track). */
export function mediaSource(d: Derivatives | null | undefined, trackId: string): string | null {
  if (!d) return null;
  if (d.preview && d.preview_track_id === trackId && d.preview_has_video) return d.preview;
  return d.tracks.find((x) => x.track_id === trackId)?.path ?? null;
}

const sourceStart = (i: EdlItem) => (i.kind.type === 'MEDIA' ? i.kind.source.start_ns : 0);
const sourceEnd = (i: EdlItem) => (i.kind.type === 'MEDIA' ? i.kind.source.end_ns : 0);
const sourceTrack = (i: EdlItem) => (i.kind.type === 'MEDIA' ? i.kind.track_id : '');
/** The source time of piece time t inside a media item, in seconds. */
export const sourceSeconds = (i: EdlItem, t: number) => (sourceStart(i) + (t - i.timeline.start_ns)) / 1e9;

export interface TrackLayers {
  /** The item the main element plays (the active one, else the first to load ahead). */
  main: EdlItem | null;
  visible: boolean;
  mainOpacity: number;
  mainSeconds: number | null;
  frozen: { item: EdlItem; seconds: number; opacity: number; above: boolean } | null;
}

export function trackLayers(list: EditDecisionList, track: EdlTrack, t: number, hasSource: (trackId: string) => boolean): TrackLayers {
  const active = activeMedia(track, t);
  const first = track.items.find((i) => i.enabled && isMedia(i)) ?? null;
  const base: TrackLayers = {
    main: active ?? first,
    visible: !!active && hasSource(sourceTrack(active)),
    mainOpacity: 1,
    mainSeconds: active ? sourceSeconds(active, t) : null,
    frozen: null,
  };
  if (!active) return base;
  const cf = crossfadeAt(list, track, t);
  if (!cf) return base;
  const frame = frameDurationNs(list.fps);
  if (t < cf.join_ns)
    return { ...base, main: cf.out, mainSeconds: sourceSeconds(cf.out, t), frozen: { item: cf.in, seconds: sourceStart(cf.in) / 1e9, opacity: cf.progress, above: true } };
  return {
    ...base,
    main: cf.in,
    mainOpacity: cf.progress,
    mainSeconds: sourceSeconds(cf.in, t),
    frozen: { item: cf.out, seconds: (sourceEnd(cf.out) - frame) / 1e9, opacity: 1, above: false },
  };
}

export const hasCrossfade = (list: EditDecisionList) =>
  list.tracks.some((tr) => tr.items.some((i) => i.enabled && i.kind.type === 'TRANSITION' && i.kind.style === 'CROSSFADE'));

/** The audio element's target: the first unmuted AUDIO track whose active item is not muted. */
export function audioSeconds(list: EditDecisionList, t: number): number | null {
  for (const tr of list.tracks) {
    if (tr.kind !== 'AUDIO' || tr.muted) continue;
    const a = activeMedia(tr, t);
    if (a && a.kind.type === 'MEDIA' && !a.kind.muted) return sourceSeconds(a, t);
  }
  return null;
}

export type SyncAction = { pause: boolean; play: boolean; seekTo: number | null };

/** What to do with a media element at `current` s for a target (or none) while playing or not. */
export function syncDecision(current: number, target: number | null, playing: boolean, paused: boolean): SyncAction {
  if (target === null) return { pause: !paused, play: false, seekTo: null };
  const off = Math.abs(current - target);
  if (playing) return { pause: false, play: paused, seekTo: off > 0.3 ? target : null };
  return { pause: !paused, play: false, seekTo: off > 0.04 ? target : null };
}

const maxValue = (keys: readonly Keyframe[]) => (keys.length === 0 ? 0 : Math.max(...keys.map((k) => k.value)));

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** A mask's box: the largest size of its interval, centred on its interpolated centre, kept inside. */
export function maskBox(item: EdlItem, t: number): Box | null {
  if (item.kind.type !== 'MASK') return null;
  const k = item.kind;
  const w = Math.min(1, Math.max(0.02, maxValue(k.w)));
  const h = Math.min(1, Math.max(0.02, maxValue(k.h)));
  const cx = valueAt(k.x, t) + valueAt(k.w, t) / 2;
  const cy = valueAt(k.y, t) + valueAt(k.h, t) / 2;
  return { x: clamp(cx - w / 2, 0, 1 - w), y: clamp(cy - h / 2, 0, 1 - h), w, h };
}

export function regionBox(item: EdlItem, t: number): (Box & { opacity: number }) | null {
  if (item.kind.type !== 'REGION_HIGHLIGHT') return null;
  const k = item.kind;
  const { start_ns: a, end_ns: b } = item.timeline;
  const n = Math.max(1, Math.min(200_000_000, (b - a) / 2));
  const opacity = clamp(Math.min((t - a) / n, (b - t) / n), 0, 1);
  return { x: valueAt(k.x, t), y: valueAt(k.y, t), w: valueAt(k.w, t, 0.2), h: valueAt(k.h, t, 0.2), opacity };
}

/** The opacity of the black layer drawn by fades and dips at t (0: none). */
export function blackout(list: EditDecisionList, t: number): number {
  const D = list.duration_ns;
  let out = 0;
  for (const tr of list.tracks) {
    if (tr.hidden) continue;
    for (const i of tr.items) {
      if (!i.enabled || i.kind.type !== 'TRANSITION' || i.kind.style === 'CROSSFADE') continue;
      const w = transitionWindow(D, i);
      if (!w || t < w.start_ns || t > w.end_ns) continue;
      const a = (t - w.start_ns) / Math.max(1, w.end_ns - w.start_ns);
      let v: number;
      if (i.kind.style === 'FADE' && w.start_ns === 0) v = 1 - a;
      else if (i.kind.style === 'FADE' && w.end_ns >= D) v = a;
      else v = 1 - Math.abs(a - 0.5) * 2;
      out = Math.max(out, v);
    }
  }
  return out;
}

/** The zoom of the picture at t: scale and the top-left corner of the view, as frame fractions. */
export function zoomAt(list: EditDecisionList, t: number): { s: number; x0: number; y0: number } | null {
  const z = activeItems(list, 'ZOOM', t)[0];
  if (!z || z.kind.type !== 'ZOOM') return null;
  const s = clamp(valueAt(z.kind.scale, t, 1), 1, 8);
  const cx = valueAt(z.kind.center_x, t, 0.5);
  const cy = valueAt(z.kind.center_y, t, 0.5);
  return { s, x0: clamp(cx - 1 / (2 * s), 0, 1 - 1 / s), y0: clamp(cy - 1 / (2 * s), 0, 1 - 1 / s) };
}

/** The CSS transform of the picture group (origin at its top-left corner). */
export const zoomTransform = (z: { s: number; x0: number; y0: number } | null) =>
  z ? `scale(${z.s}) translate(${-z.x0 * 100}%, ${-z.y0 * 100}%)` : undefined;

// ---- text sizes, in displayed pixels for a display scale p --------------------------------------

type Dim = Pick<EditDecisionList, 'width' | 'height'>;
export const sideCardFont = (l: Dim, p: number) => Math.max(7, Math.min(l.height * 0.034, l.width / 26) * p);
export const fullCardFont = (l: Dim, p: number) => Math.max(8, Math.min(l.height * 0.05, l.width / 17) * p);
export const lowerThirdFont = (l: Dim, p: number) => Math.max(8, l.height * 0.03 * p);
export const centredTitleFont = (l: Dim, p: number) => Math.max(10, Math.min(l.height * 0.058, l.width / 14) * p);
export const citationFont = (l: Dim, p: number) => Math.max(7, Math.max(l.height * 0.021, 16) * p);
export const subtitleFont = (l: Dim, side: number, p: number) => Math.max(9, Math.min(0.042 * l.height, (l.width - 2 * side) / 17.92) * p);
export const chapterFont = (l: Dim, p: number) => Math.max(8, l.height * 0.03 * p);

/** The emphasis words of every active emphasis item. */
export const emphasisAt = (list: EditDecisionList, t: number) =>
  activeItems(list, 'SUBTITLE_EMPHASIS', t).flatMap((i) => (i.kind.type === 'SUBTITLE_EMPHASIS' ? i.kind.words : []));
