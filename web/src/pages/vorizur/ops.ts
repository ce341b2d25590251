// The editor's timeline operations: pure functions from a list (and arguments) to a list. They never
// change their input, share every track and item they leave alone (a hundred undo steps are not a
// hundred copies), and return the very same list when nothing changes, so the history can skip a
// no-op by identity. Every stored time is a whole number of nanoseconds.
import type {
  EditDecisionList,
  EdlItem,
  EdlItemKind,
  EdlTrack,
  EdlTrackKind,
  Keyframe,
  TimeRange,
} from '../../edl/records';
import { keyframeValue } from '../../edl/records';
import { newUuid } from '../../edl/ids';

export const MIN_MEDIA_NS = 100_000_000;
export const JOIN_NS = 2_000_000;
export const EDGE_NS = 50_000_000;
export const TRANSITION_MIN_MS = 100;
export const TRANSITION_MAX_MS = 1000;
export const CROSSFADE_MIN_HALF_NS = 40_000_000;
export const KEYFRAME_MERGE_NS = 20_000_000;

export const MEDIA_TRACK_KINDS: ReadonlySet<EdlTrackKind> = new Set(['VIDEO', 'SCREEN', 'WEBCAM', 'AUDIO']);
/** Kinds looked at for the reference track, in this order; only the first track of each counts. */
export const REFERENCE_ORDER: readonly EdlTrackKind[] = ['AUDIO', 'VIDEO', 'SCREEN', 'WEBCAM'];
/** Tracks the page may create, with their names. */
export const CREATED_TRACK_NAMES: Partial<Record<EdlTrackKind, string>> = {
  TRANSITIONS: 'Transiciones',
  MARKERS: 'Marcadores',
  OVERLAYS: 'Zoom y cursor',
};

type MediaKind = Extract<EdlItemKind, { type: 'MEDIA' }>;
export type MediaItem = EdlItem & { kind: MediaKind };

export const isMedia = (item: EdlItem): item is MediaItem => item.kind.type === 'MEDIA';
const len = (r: TimeRange) => r.end_ns - r.start_ns;
const mid = (r: TimeRange) => (r.start_ns + r.end_ns) / 2;
const ns = (t: number) => Math.round(t);
const byStart = (a: EdlItem, b: EdlItem) => a.timeline.start_ns - b.timeline.start_ns;

/** The largest end of the enabled media items, 0 without any. */
export function edlDuration(tracks: readonly EdlTrack[]): number {
  let d = 0;
  for (const t of tracks) for (const i of t.items) if (i.enabled && isMedia(i) && i.timeline.end_ns > d) d = i.timeline.end_ns;
  return d;
}

/** The list with new tracks and the recomputed duration (the same list for the same tracks). */
export function withTracks(list: EditDecisionList, tracks: EdlTrack[]): EditDecisionList {
  if (tracks === list.tracks) return list;
  return { ...list, tracks, duration_ns: edlDuration(tracks) };
}

export type ItemResult = EdlItem | null | EdlItem[];

/**
 * Applies `fn` to every item of every track: the item itself keeps it, null drops it, an item or
 * several replace it. Changed tracks are stable-sorted by start; untouched tracks are kept as they
 * are, and the list itself when no track changed.
 */
export function mapItems(list: EditDecisionList, fn: (item: EdlItem, track: EdlTrack) => ItemResult): EditDecisionList {
  let changedAny = false;
  const tracks = list.tracks.map((track) => {
    let out: EdlItem[] | null = null;
    for (let i = 0; i < track.items.length; i++) {
      const item = track.items[i]!;
      const r = fn(item, track);
      if (r === item) {
        if (out) out.push(item);
        continue;
      }
      if (!out) out = track.items.slice(0, i);
      if (r === null) continue;
      if (Array.isArray(r)) out.push(...r);
      else out.push(r);
    }
    if (!out) return track;
    changedAny = true;
    return { ...track, items: out.sort(byStart) };
  });
  return changedAny ? withTracks(list, tracks) : list;
}

function shiftKeys(keys: Keyframe[], off: number): Keyframe[] {
  return keys.map((k) => ({ ...k, at_ns: k.at_ns + off }));
}

function collapseKeys(keys: Keyframe[], a: number, b: number): Keyframe[] {
  return keys.map((k) => {
    if (k.at_ns <= a) return k;
    if (k.at_ns < b) return { ...k, at_ns: a };
    return { ...k, at_ns: k.at_ns - (b - a) };
  });
}

function mapKeyframes(kind: EdlItemKind, f: (keys: Keyframe[]) => Keyframe[]): EdlItemKind {
  switch (kind.type) {
    case 'MASK':
    case 'REGION_HIGHLIGHT':
      return { ...kind, x: f(kind.x), y: f(kind.y), w: f(kind.w), h: f(kind.h) };
    case 'ZOOM':
      return { ...kind, scale: f(kind.scale), center_x: f(kind.center_x), center_y: f(kind.center_y) };
    default:
      return kind;
  }
}

/** The item moved by `off` on the timeline, its keyframes with it; a media source stays. */
export function shiftItem(item: EdlItem, off: number): EdlItem {
  if (off === 0) return item;
  return {
    ...item,
    timeline: { start_ns: item.timeline.start_ns + off, end_ns: item.timeline.end_ns + off },
    kind: mapKeyframes(item.kind, (k) => shiftKeys(k, off)),
  };
}

/** The item restricted to [a, b): nothing when under 100 ms (media) or 1 ns (others). */
export function clipItem(item: EdlItem, a: number, b: number): EdlItem | null {
  const s = Math.max(item.timeline.start_ns, a);
  const e = Math.min(item.timeline.end_ns, b);
  if (isMedia(item) ? e - s < MIN_MEDIA_NS : e - s < 1) return null;
  if (s === item.timeline.start_ns && e === item.timeline.end_ns) return item;
  const timeline = { start_ns: s, end_ns: e };
  if (!isMedia(item)) return { ...item, timeline };
  const src = item.kind.source;
  return {
    ...item,
    timeline,
    kind: {
      ...item.kind,
      source: { start_ns: src.start_ns + (s - item.timeline.start_ns), end_ns: src.end_ns - (item.timeline.end_ns - e) },
    },
  };
}

export function findItem(list: EditDecisionList, id: string): { item: EdlItem; track: EdlTrack } | null {
  for (const track of list.tracks) {
    const item = track.items.find((i) => i.id === id);
    if (item) return { item, track };
  }
  return null;
}

/** Media items of unlocked media tracks cut in two at `t` when both parts keep 100 ms. */
export function splitAt(list: EditDecisionList, time: number, newId: () => string = newUuid): EditDecisionList {
  const t = ns(time);
  return mapItems(list, (item, track) => {
    if (track.locked || !MEDIA_TRACK_KINDS.has(track.kind) || !isMedia(item)) return item;
    const { start_ns: s, end_ns: e } = item.timeline;
    if (t - s < MIN_MEDIA_NS || e - t < MIN_MEDIA_NS) return item;
    const a = clipItem(item, s, t)!;
    const b = clipItem(item, t, e)!;
    return [a, { ...b, id: newId() }];
  });
}

/** Removes [start, end) of the piece (clamped to 0 and the duration) and closes the gap. */
export function rippleDeleteRange(list: EditDecisionList, range: TimeRange, newId: () => string = newUuid): EditDecisionList {
  const n = Math.max(0, ns(range.start_ns));
  const r = Math.min(Math.max(list.duration_ns, n), ns(range.end_ns));
  const L = r - n;
  if (L <= 0) return list;
  return mapItems(list, (item, track) => {
    const { start_ns: s, end_ns: e } = item.timeline;
    if (track.locked || e <= n) return item;
    if (s >= r) return shiftItem(item, -L);
    if (!isMedia(item)) {
      const ns2 = Math.min(s, n);
      const ne = Math.max(n, e - L);
      if (ne - ns2 < 1) return null;
      return { ...item, timeline: { start_ns: ns2, end_ns: ne }, kind: mapKeyframes(item.kind, (k) => collapseKeys(k, n, r)) };
    }
    const before = clipItem(item, s, n);
    const afterClip = clipItem(item, r, e);
    // The part after the range is a new item only when the part before keeps the id.
    const after = afterClip ? shiftItem(afterClip, -L) : null;
    if (before && after) return [before, { ...after, id: newId() }];
    return before ?? after;
  });
}

function replaceItem(list: EditDecisionList, trackId: string, next: EdlItem, id: string): EditDecisionList {
  const tracks = list.tracks.map((t) =>
    t.id === trackId ? { ...t, items: t.items.map((i) => (i.id === id ? next : i)).sort(byStart) } : t,
  );
  return withTracks(list, tracks);
}

/**
 * Moves one edge of an item toward `time`: at least 100 ms long, media bounded by its neighbours
 * on the track and by the recording (0 to the session end `sessionEnd`), others by 0 and the piece.
 */
export function trimEdge(
  list: EditDecisionList,
  id: string,
  edge: 'start' | 'end',
  time: number,
  sessionEnd: number,
): EditDecisionList {
  const found = findItem(list, id);
  if (!found || found.track.locked) return list;
  const { item, track } = found;
  const t = ns(time);
  const { start_ns: s, end_ns: e } = item.timeline;
  let lower = 0;
  let upper = Math.max(list.duration_ns, e);
  if (MEDIA_TRACK_KINDS.has(track.kind)) {
    upper = Number.POSITIVE_INFINITY;
    for (const o of track.items) {
      if (o === item) continue;
      if (o.timeline.end_ns <= s) lower = Math.max(lower, o.timeline.end_ns);
      if (o.timeline.start_ns >= e) upper = Math.min(upper, o.timeline.start_ns);
    }
  }
  let ns2 = s;
  let ne = e;
  if (edge === 'start') {
    if (isMedia(item)) lower = Math.max(lower, s - item.kind.source.start_ns);
    ns2 = Math.min(Math.max(t, lower), e - MIN_MEDIA_NS);
  } else {
    if (isMedia(item)) upper = Math.min(upper, e + (sessionEnd - item.kind.source.end_ns));
    ne = Math.max(Math.min(t, upper), s + MIN_MEDIA_NS);
  }
  if (ns2 === s && ne === e) return list;
  let next: EdlItem = { ...item, timeline: { start_ns: ns2, end_ns: ne } };
  if (isMedia(item)) {
    const src = item.kind.source;
    next = { ...next, kind: { ...item.kind, source: { start_ns: src.start_ns + (ns2 - s), end_ns: src.end_ns + (ne - e) } } };
  }
  return replaceItem(list, track.id, next, id);
}

/** A non-media item moved to start at `start`, kept within [0, duration]. */
export function moveItem(list: EditDecisionList, id: string, start: number): EditDecisionList {
  const found = findItem(list, id);
  if (!found || found.track.locked || isMedia(found.item)) return list;
  const { item, track } = found;
  const target = Math.min(Math.max(0, ns(start)), Math.max(0, list.duration_ns - len(item.timeline)));
  const off = target - item.timeline.start_ns;
  if (off === 0) return list;
  return replaceItem(list, track.id, shiftItem(item, off), id);
}

export function removeItem(list: EditDecisionList, id: string): EditDecisionList {
  return mapItems(list, (item) => (item.id === id ? null : item));
}

export function updateItem(list: EditDecisionList, id: string, fn: (item: EdlItem) => EdlItem): EditDecisionList {
  return mapItems(list, (item) => (item.id === id ? fn(item) : item));
}

/** A new enabled item on the first track of `kind` (created for transitions, markers, overlays). */
export function addItem(
  list: EditDecisionList,
  kind: EdlTrackKind,
  range: TimeRange,
  itemKind: EdlItemKind,
  newId: () => string = newUuid,
): { list: EditDecisionList; id: string } {
  const id = newId();
  const item: EdlItem = { id, timeline: { start_ns: ns(range.start_ns), end_ns: ns(range.end_ns) }, kind: itemKind, enabled: true };
  const at = list.tracks.findIndex((t) => t.kind === kind);
  if (at >= 0) {
    const tracks = list.tracks.map((t, i) => (i === at ? { ...t, items: [...t.items, item].sort(byStart) } : t));
    return { list: withTracks(list, tracks), id };
  }
  const name = CREATED_TRACK_NAMES[kind];
  if (!name) return { list, id };
  const track: EdlTrack = { id: newId(), kind, name, items: [item], muted: false, locked: false, hidden: false };
  return { list: withTracks(list, [...list.tracks, track]), id };
}

// ---- segments ----------------------------------------------------------------------------------

export interface ReferenceSegment {
  source: TimeRange;
  timeline: TimeRange;
  track_id: string;
}

/** The track that maps recording time to piece time: the first of each kind in reference order. */
export function referenceTrack(list: EditDecisionList): EdlTrack | null {
  for (const kind of REFERENCE_ORDER) {
    const first = list.tracks.find((t) => t.kind === kind);
    if (first && first.items.some((i) => i.enabled && isMedia(i))) return first;
  }
  return null;
}

export function referenceSegments(list: EditDecisionList): ReferenceSegment[] {
  const track = referenceTrack(list);
  if (!track) return [];
  return track.items
    .filter((i): i is MediaItem => i.enabled && isMedia(i))
    .map((i) => ({ source: i.kind.source, timeline: i.timeline, track_id: i.kind.track_id }));
}

export function segments(list: EditDecisionList): TimeRange[] {
  return referenceSegments(list)
    .map((s) => s.timeline)
    .sort((a, b) => a.start_ns - b.start_ns);
}

/** Join times between consecutive reference segments, in stored order. */
export function cutPoints(list: EditDecisionList): number[] {
  const segs = referenceSegments(list);
  const out: number[] = [];
  for (let i = 1; i < segs.length; i++) {
    if (Math.abs(segs[i - 1]!.timeline.end_ns - segs[i]!.timeline.start_ns) <= JOIN_NS) out.push(segs[i]!.timeline.start_ns);
  }
  return out;
}

/** Later material pushed back by `length` from `time` on (media split there first). */
export function openGapAt(list: EditDecisionList, time: number, length: number, newId: () => string = newUuid): EditDecisionList {
  const L = ns(length);
  if (L <= 0) return list;
  const t = ns(time);
  const split = splitAt(list, t, newId);
  return mapItems(split, (item) => (item.timeline.start_ns >= t - JOIN_NS ? shiftItem(item, L) : item));
}

/** A title turned into a full-screen card in a gap of its own length at its place. */
export function placeCardBetweenSegments(list: EditDecisionList, id: string, newId: () => string = newUuid): EditDecisionList {
  const found = findItem(list, id);
  if (!found) return list;
  const { item, track } = found;
  if (item.kind.type !== 'TITLE') return list;
  const card: EdlItem = { ...item, kind: { ...item.kind, style: 'CONTEXT_CARD' } };
  const opened = openGapAt(removeItem(list, id), item.timeline.start_ns, len(item.timeline), newId);
  const tracks = opened.tracks.map((t) => (t.id === track.id ? { ...t, items: [...t.items, card].sort(byStart) } : t));
  return withTracks(opened, tracks);
}

export function segmentAt(list: EditDecisionList, time: number): number {
  return segments(list).findIndex((s) => s.start_ns <= time && time < s.end_ns);
}

export function segmentOfItem(list: EditDecisionList, id: string): number {
  const found = findItem(list, id);
  if (!found || !isMedia(found.item)) return -1;
  return segmentAt(list, mid(found.item.timeline));
}

export function hasLockedContent(list: EditDecisionList): boolean {
  return list.tracks.some((t) => t.locked && t.items.length > 0);
}

export interface SegmentSpan {
  start_ns: number;
  end_ns: number;
  segment: number;
}

/** The spans that tile the piece from 0, each with the gap in front of its segment. */
export function segmentSpans(list: EditDecisionList): SegmentSpan[] {
  let m = 0;
  return segments(list).map((s, i) => {
    const span = { start_ns: Math.min(m, s.start_ns), end_ns: s.end_ns, segment: i };
    m = Math.max(m, s.end_ns);
    return span;
  });
}

/** Segment `from` moved to position `to`, with everything over it; the length does not change. */
export function reorderSegment(list: EditDecisionList, from: number, to: number, newId: () => string = newUuid): EditDecisionList {
  const spans = segmentSpans(list);
  const n = spans.length;
  if (from === to || from < 0 || to < 0 || from >= n || to >= n || hasLockedContent(list)) return list;
  let split = list;
  for (const s of spans) {
    split = splitAt(split, s.start_ns, newId);
    split = splitAt(split, s.end_ns, newId);
  }
  const order = spans.map((_, i) => i);
  order.splice(from, 1);
  order.splice(to, 0, from);
  const offsets = new Array<number>(n);
  const position = new Array<number>(n);
  let at = 0;
  order.forEach((orig, pos) => {
    const s = spans[orig]!;
    offsets[orig] = at - s.start_ns;
    position[orig] = pos;
    at += s.end_ns - s.start_ns;
  });
  const D = split.duration_ns;
  const spanOf = (m: number): number => {
    const i = spans.findIndex((s) => s.start_ns <= m && m < s.end_ns);
    if (i >= 0) return i;
    return m >= D ? n - 1 : 0;
  };
  return mapItems(split, (item) => {
    const m = mid(item.timeline);
    if (item.kind.type === 'TRANSITION') {
      if (item.timeline.start_ns <= EDGE_NS || item.timeline.end_ns >= D - EDGE_NS) return item;
      const join = spans.findIndex((s) => Math.abs(s.start_ns - m) <= JOIN_NS);
      if (join >= 0) return position[join] === 0 ? null : shiftItem(item, offsets[join]!);
    }
    return shiftItem(item, offsets[spanOf(m)]!);
  });
}

/** Where a moment of the recording plays in the piece, or null when it is not used. */
export function sessionToTimeline(list: EditDecisionList, sessionTime: number): number | null {
  const seg = referenceSegments(list).find((s) => s.source.start_ns <= sessionTime && sessionTime < s.source.end_ns);
  return seg ? seg.timeline.start_ns + (sessionTime - seg.source.start_ns) : null;
}

// ---- titles, transitions, keyframes ---------------------------------------------------------------

export const isChapter = (item: EdlItem): boolean =>
  item.kind.type === 'TITLE' && (item.kind.style === 'CHAPTER' || item.kind.style === 'CHAPTER_LABEL');

export interface Chapter {
  id: string;
  start_ns: number;
  title: string;
}

export function chapterList(list: EditDecisionList): Chapter[] {
  const out: Chapter[] = [];
  for (const t of list.tracks)
    for (const i of t.items)
      if (i.enabled && isChapter(i) && i.kind.type === 'TITLE') out.push({ id: i.id, start_ns: i.timeline.start_ns, title: i.kind.text });
  return out.sort((a, b) => a.start_ns - b.start_ns);
}

/** The window a transition covers in a piece of duration `D`. */
export function transitionWindow(D: number, item: EdlItem): TimeRange | null {
  if (item.kind.type !== 'TRANSITION') return null;
  const n = Math.min(Math.max(item.kind.duration_ms, TRANSITION_MIN_MS), TRANSITION_MAX_MS) * 1_000_000;
  if (item.timeline.start_ns <= EDGE_NS) return { start_ns: 0, end_ns: Math.min(n, D) };
  if (item.timeline.end_ns >= D - EDGE_NS) return { start_ns: Math.max(0, D - n), end_ns: D };
  const c = mid(item.timeline);
  return { start_ns: Math.max(0, c - n / 2), end_ns: Math.min(D, c + n / 2) };
}

export interface Crossfade {
  out: EdlItem;
  in: EdlItem;
  join_ns: number;
  half_ns: number;
  progress: number;
}

/** The crossfade in progress on a picture track at `t`, if any. */
export function crossfadeAt(list: EditDecisionList, track: EdlTrack, t: number): Crossfade | null {
  const media = track.items.filter((i) => i.enabled && isMedia(i));
  if (media.length < 2) return null;
  for (const tr of list.tracks) {
    if (tr.hidden) continue;
    for (const x of tr.items) {
      if (!x.enabled || x.kind.type !== 'TRANSITION' || x.kind.style !== 'CROSSFADE') continue;
      const w = transitionWindow(list.duration_ns, x)!;
      const c = mid(w);
      const h = len(w) / 2;
      for (let i = 1; i < media.length; i++) {
        const out = media[i - 1]!;
        const inn = media[i]!;
        const j = inn.timeline.start_ns;
        if (Math.abs(out.timeline.end_ns - j) > JOIN_NS || Math.abs(j - c) > Math.max(h, MIN_MEDIA_NS)) continue;
        const s = Math.min(h, len(out.timeline) / 2, len(inn.timeline) / 2);
        if (s < CROSSFADE_MIN_HALF_NS) continue;
        if (j - s <= t && t < j + s) return { out, in: inn, join_ns: j, half_ns: s, progress: (t - (j - s)) / (2 * s) };
      }
    }
  }
  return null;
}

/** The interpolated value of a keyframe list, `fallback` when it is empty. */
export function valueAt(keys: readonly Keyframe[], t: number, fallback = 0): number {
  return keys.length === 0 ? fallback : keyframeValue(keys, t);
}

/** The keyframes with one at `t`: those within 20 ms give way (and their easing). */
export function setKeyframeAt(keys: readonly Keyframe[], time: number, value: number): Keyframe[] {
  const t = ns(time);
  const removed = keys.filter((k) => Math.abs(k.at_ns - t) <= KEYFRAME_MERGE_NS);
  const kept = keys.filter((k) => Math.abs(k.at_ns - t) > KEYFRAME_MERGE_NS);
  return [...kept, { at_ns: t, value, easing: removed[0]?.easing ?? 'LINEAR' }].sort((a, b) => a.at_ns - b.at_ns);
}

export function normalizeWord(s: string): string {
  return s
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, '');
}

export interface EmphasisToken {
  text: string;
  marked: boolean;
}

/** The subtitle's lines and tokens, those that match an emphasis phrase marked. */
export function markEmphasis(text: string, words: readonly string[]): EmphasisToken[][] {
  const lines = text.split(/\r\n|\r|\n/).map((l) => l.split(' ').filter((t) => t.length > 0));
  const flat = lines.flat();
  const norm = flat.map(normalizeWord);
  const marked = new Array<boolean>(flat.length).fill(false);
  for (const entry of words) {
    const phrase = entry
      .split(/\p{White_Space}+/u)
      .map(normalizeWord)
      .filter((w) => w.length > 0);
    if (phrase.length === 0 || phrase.length > flat.length) continue;
    for (let i = 0; i + phrase.length <= flat.length; i++) {
      if (phrase.every((w, k) => norm[i + k] === w)) for (let k = 0; k < phrase.length; k++) marked[i + k] = true;
    }
  }
  let at = 0;
  return lines.map((l) => l.map((t) => ({ text: t, marked: marked[at++]! })));
}

export type TrackFlag = 'muted' | 'hidden' | 'locked';

export function setTrackFlag(list: EditDecisionList, trackId: string, flag: TrackFlag, value: boolean): EditDecisionList {
  const at = list.tracks.findIndex((t) => t.id === trackId);
  if (at < 0 || list.tracks[at]![flag] === value) return list;
  return withTracks(
    list,
    list.tracks.map((t, i) => (i === at ? { ...t, [flag]: value } : t)),
  );
}
