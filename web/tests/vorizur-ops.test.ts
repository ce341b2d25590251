// The editor's timeline operations: the ripple, split, reference and cut table the back end's tests
// read too, and the page's own rules (identity for no-ops, whole nanoseconds, trims, moves,
// reordering, keyframes, emphasis).
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import type { EditDecisionList, EdlItem, EdlItemKind, EdlTrack, Keyframe } from '../src/edl/records';
import { newUuid } from '../src/edl/ids';
import * as ops from '../src/pages/vorizur/ops';
import { item, list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;

interface Case {
  name: string;
  op: string;
  args: number[];
  duration_ns: number;
  tracks: EdlTrack[];
  want: { duration_ns: number; tracks: EdlTrack[] } | unknown[];
}

const table = JSON.parse(readFileSync(resolve(process.cwd(), '../media/tests/fixtures/edl_edits.json'), 'utf8')) as Case[];

const kf = (at_ns: number, value: number, easing: Keyframe['easing'] = 'LINEAR'): Keyframe => ({ at_ns, value, easing });
const title = (text: string, style = 'TITLE'): EdlItemKind => ({ type: 'TITLE', text, subtitle: null, style });

function ids(l: EditDecisionList): Set<string> {
  return new Set(l.tracks.flatMap((t) => t.items.map((i) => i.id)));
}

function allTimesWhole(l: EditDecisionList): boolean {
  const values: number[] = [l.duration_ns];
  for (const t of l.tracks)
    for (const i of t.items) {
      values.push(i.timeline.start_ns, i.timeline.end_ns);
      if (i.kind.type === 'MEDIA') values.push(i.kind.source.start_ns, i.kind.source.end_ns);
      for (const v of Object.values(i.kind)) if (Array.isArray(v)) for (const k of v as Keyframe[]) if (typeof k === 'object') values.push(k.at_ns);
    }
  return values.every(Number.isInteger);
}

describe('the shared ripple and split table', () => {
  it('reads the table', () => expect(table.length).toBeGreaterThanOrEqual(15));

  it.each(table.map((c) => [c.name, c] as const))('%s', (_n, c) => {
    const input = list(structuredClone(c.tracks), c.duration_ns);
    const frozen = JSON.stringify(input);
    if (c.op === 'reference_items') {
      const got = ops.referenceSegments(input).map(({ source, timeline }) => ({ source, timeline }));
      expect(got).toEqual(c.want);
      return;
    }
    if (c.op === 'media_boundaries') {
      expect(ops.cutPoints(input)).toEqual(c.want);
      return;
    }
    const [a = 0, b = 0] = c.args;
    const out =
      c.op === 'ripple_delete'
        ? ops.rippleDeleteRange(input, { start_ns: a, end_ns: b })
        : c.op === 'ripple_insert'
          ? ops.openGapAt(input, a, b)
          : ops.splitAt(input, a);
    expect(JSON.stringify(input)).toBe(frozen);
    const wanted = c.want as { duration_ns: number; tracks: EdlTrack[] };
    if (JSON.stringify(wanted.tracks) === JSON.stringify(c.tracks)) {
      // Nothing changes: the very same list, stored duration included.
      expect(out).toBe(input);
      return;
    }
    // The page keeps every track it changes sorted by start; the back end's split works in place.
    const want = {
      tracks: wanted.tracks.map((t) => ({ ...t, items: [...t.items].sort((x, y) => x.timeline.start_ns - y.timeline.start_ns) })),
    };
    const before = ids(input);
    const fresh = new Set<string>();
    const tracks = out.tracks.map((t, ti) => ({
      ...t,
      items: t.items.map((it, ii) => {
        if (want.tracks[ti]?.items[ii]?.id !== '*') return it;
        expect(before.has(it.id)).toBe(false);
        expect(fresh.has(it.id)).toBe(false);
        fresh.add(it.id);
        return { ...it, id: '*' };
      }),
    }));
    expect(tracks).toEqual(want.tracks);
    // The page recomputes the duration from the media items after every change; the back end's
    // split keeps the stored one.
    expect(out.duration_ns).toBe(ops.edlDuration(want.tracks));
  });
});

describe('reference track', () => {
  it('takes only the first track of each kind, audio first', () => {
    // An empty first AUDIO track falls through to VIDEO, even with a second AUDIO track holding media.
    const l = list([
      track('a1', 'AUDIO', []),
      track('a2', 'AUDIO', [media('x', 0, 2 * S)]),
      track('v', 'VIDEO', [media('y', 0, 3 * S, 10 * S)]),
    ]);
    expect(ops.referenceTrack(l)?.id).toBe('v');
    expect(ops.sessionToTimeline(l, 11 * S)).toBe(S);
    expect(ops.sessionToTimeline(l, 2 * S)).toBeNull();
  });
});

describe('no-ops return the same list', () => {
  const base = list([
    track('v', 'VIDEO', [media('m1', 0, 4 * S), media('m2', 4 * S, 8 * S)]),
    track('lock', 'SCREEN', [media('s', 0, 8 * S)], { locked: true }),
    track('t', 'TITLES', [item('ti', S, 2 * S, title('Hola'))]),
  ]);
  it.each([
    ['split 50 ms from a start', (l: EditDecisionList) => ops.splitAt(l, 4 * S + 50_000_000)],
    ['delete after the duration', (l: EditDecisionList) => ops.rippleDeleteRange(l, { start_ns: 9 * S, end_ns: 10 * S })],
    ['move a media item', (l: EditDecisionList) => ops.moveItem(l, 'm1', S)],
    ['move onto its own place', (l: EditDecisionList) => ops.moveItem(l, 'ti', S)],
    ['trim a locked item', (l: EditDecisionList) => ops.trimEdge(l, 's', 'end', 2 * S, 100 * S)],
    ['trim to where it is', (l: EditDecisionList) => ops.trimEdge(l, 'ti', 'start', S, 100 * S)],
    ['reorder onto itself', (l: EditDecisionList) => ops.reorderSegment(l, 1, 1)],
    ['reorder with locked content', (l: EditDecisionList) => ops.reorderSegment(l, 0, 1)],
    ['a flag already set', (l: EditDecisionList) => ops.setTrackFlag(l, 'lock', 'locked', true)],
    ['a subtitle without a subtitle track', (l: EditDecisionList) => ops.addItem(l, 'SUBTITLES', { start_ns: 0, end_ns: S }, { type: 'SUBTITLE', text: 'x' }).list],
    ['a gap of no length', (l: EditDecisionList) => ops.openGapAt(l, S, 0)],
  ])('%s', (_n, f) => expect(f(base)).toBe(base));

  it('split on a subtitle track', () => {
    const l = list([track('s', 'SUBTITLES', [item('x', 0, S, { type: 'SUBTITLE', text: 'a' })])]);
    expect(ops.splitAt(l, S / 2)).toBe(l);
  });
});

describe('splitting and deleting', () => {
  it('splits in place, shares the untouched tracks and stores whole nanoseconds', () => {
    const subs = track('s', 'SUBTITLES', [item('x', 0, 8 * S, { type: 'SUBTITLE', text: 'a' })]);
    const l = list([track('v', 'VIDEO', [media('m', 0, 8 * S, 20 * S)]), subs]);
    const out = ops.splitAt(l, 1 / 30 * S * 31);
    expect(out.tracks[1]).toBe(subs);
    expect(out.tracks[0]!.items).toHaveLength(2);
    expect(out.tracks[0]!.items[0]!.id).toBe('m');
    expect(allTimesWhole(out)).toBe(true);
    const [a, b] = out.tracks[0]!.items as [EdlItem, EdlItem];
    expect(a.timeline.end_ns).toBe(b.timeline.start_ns);
    expect(b.kind.type === 'MEDIA' && b.kind.source.start_ns).toBe(20 * S + b.timeline.start_ns);
  });

  it('deletes only up to the duration; a straddling subtitle keeps its front, keyframes land on the start', () => {
    const zoom: EdlItemKind = { type: 'ZOOM', scale: [kf(3 * S, 2)], center_x: [kf(5 * S, 0.5)], center_y: [], auto: false, needs_manual_review: false };
    const l = list([
      track('v', 'VIDEO', [media('m', 0, 10 * S)]),
      track('s', 'SUBTITLES', [item('sub', S, 4 * S, { type: 'SUBTITLE', text: 'hola' })]),
      track('o', 'OVERLAYS', [item('z', 0, 6 * S, zoom)]),
    ]);
    const out = ops.rippleDeleteRange(l, { start_ns: 2 * S, end_ns: 20 * S });
    expect(out.duration_ns).toBe(2 * S);
    expect(out.tracks[1]!.items[0]!.timeline).toEqual({ start_ns: S, end_ns: 2 * S });
    const mid = ops.rippleDeleteRange(l, { start_ns: 2 * S, end_ns: 4 * S });
    expect(mid.tracks[1]!.items[0]!.timeline).toEqual({ start_ns: S, end_ns: 2 * S });
    const z = mid.tracks[2]!.items[0]!.kind;
    expect(z.type === 'ZOOM' && [z.scale[0]!.at_ns, z.center_x[0]!.at_ns]).toEqual([2 * S, 3 * S]);
  });
});

describe('trimming and moving', () => {
  const E = 30 * S;
  const l = list([
    track('v', 'VIDEO', [media('a', 0, 4 * S, 0), media('b', 5 * S, 8 * S, 20 * S)]),
    track('t', 'TITLES', [item('ti', S, 3 * S, title('T'))]),
  ]);
  it.each([
    ['a source at the recording start cannot start earlier', 'a', 'start', -S, { start_ns: 0, end_ns: 4 * S }, 0],
    ['an end stops at the next item', 'a', 'end', 7 * S, { start_ns: 0, end_ns: 5 * S }, 0],
    ['an end stops at the recording end', 'b', 'end', 30 * S, { start_ns: 5 * S, end_ns: 15 * S }, 20 * S],
    ['a start moves the source by the same amount', 'b', 'start', 6 * S, { start_ns: 6 * S, end_ns: 8 * S }, 21 * S],
    ['at least 100 ms', 'ti', 'end', 0, { start_ns: S, end_ns: S + 100_000_000 }, null],
    ['a title up to the duration', 'ti', 'end', 99 * S, { start_ns: S, end_ns: 8 * S }, null],
  ] as const)('%s', (_n, id, edge, t, want, srcStart) => {
    const out = ops.trimEdge(l, id, edge, t, E);
    const it = ops.findItem(out, id)!.item;
    expect(it.timeline).toEqual(want);
    if (srcStart !== null && it.kind.type === 'MEDIA') expect(it.kind.source.start_ns).toBe(srcStart);
  });

  it('moves a title no further than its end at the duration, its keyframes with it', () => {
    const mask: EdlItemKind = { type: 'MASK', effect: 'BLUR', x: [kf(S, 0.4)], y: [], w: [], h: [], strength: 0.8, needs_manual_review: true, privacy_finding_id: null };
    const m = list([...l.tracks, track('k', 'MASKS', [item('mk', S, 2 * S, mask)])]);
    expect(ops.findItem(ops.moveItem(m, 'ti', 50 * S), 'ti')!.item.timeline).toEqual({ start_ns: 6 * S, end_ns: 8 * S });
    const moved = ops.findItem(ops.moveItem(m, 'mk', 3 * S), 'mk')!.item.kind;
    expect(moved.type === 'MASK' && moved.x[0]!.at_ns).toBe(3 * S);
  });
});

describe('adding', () => {
  it('creates an overlays track named for zooms, with v4 ids', () => {
    const l = list([track('v', 'VIDEO', [media('m', 0, 4 * S)])]);
    const zoom: EdlItemKind = { type: 'ZOOM', scale: [kf(0, 1.5)], center_x: [kf(0, 0.5)], center_y: [kf(0, 0.5)], auto: false, needs_manual_review: false };
    const { list: out, id } = ops.addItem(l, 'OVERLAYS', { start_ns: 0, end_ns: 3 * S }, zoom);
    expect(out.tracks[1]!.name).toBe('Zoom y cursor');
    expect(out.tracks[1]!.items[0]!.id).toBe(id);
    for (const x of [id, out.tracks[1]!.id]) expect(x).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('builds v4 ids without randomUUID', () => {
    const c = globalThis.crypto as { randomUUID?: unknown };
    const saved = c.randomUUID;
    Object.defineProperty(c, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(newUuid()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    } finally {
      Object.defineProperty(c, 'randomUUID', { value: saved, configurable: true });
    }
  });

  it('puts a card in a gap of its own length', () => {
    const l = list([track('v', 'VIDEO', [media('m', 0, 10 * S)]), track('t', 'TITLES', [item('c', 4 * S, 6 * S, title('Dato', 'TITLE'))])]);
    const out = ops.placeCardBetweenSegments(l, 'c');
    expect(out.duration_ns).toBe(12 * S);
    const card = ops.findItem(out, 'c')!.item;
    expect(card.timeline).toEqual({ start_ns: 4 * S, end_ns: 6 * S });
    expect(card.kind.type === 'TITLE' && card.kind.style).toBe('CONTEXT_CARD');
    expect(ops.segments(out)).toEqual([{ start_ns: 0, end_ns: 4 * S }, { start_ns: 6 * S, end_ns: 12 * S }]);
  });
});

describe('reordering segments', () => {
  const trans = (id: string, start: number, end: number, style: 'FADE' | 'CROSSFADE'): EdlItem =>
    item(id, start, end, { type: 'TRANSITION', style, duration_ms: 300 });
  // Segments [0,3) and, after a 1 s gap, [4,6); a crossfade on the second one's join, a fade at 0.
  const l = list([
    track('v', 'VIDEO', [media('a', 0, 3 * S, 0), media('b', 4 * S, 6 * S, 10 * S)]),
    track('s', 'SUBTITLES', [item('sub', 4 * S + S / 2, 5 * S, { type: 'SUBTITLE', text: 'b' })]),
    track('x', 'TRANSITIONS', [trans('fade', 0, 300_000_000, 'FADE'), trans('cf', 4 * S - 150_000_000, 4 * S + 150_000_000, 'CROSSFADE')]),
  ]);

  it('keeps the gap in front of its segment, and the fade at the start', () => {
    const out = ops.reorderSegment(l, 1, 0);
    expect(out.duration_ns).toBe(l.duration_ns);
    expect(ops.findItem(out, 'b')!.item.timeline).toEqual({ start_ns: S, end_ns: 3 * S });
    expect(ops.findItem(out, 'a')!.item.timeline).toEqual({ start_ns: 3 * S, end_ns: 6 * S });
    expect(ops.findItem(out, 'sub')!.item.timeline).toEqual({ start_ns: S + S / 2, end_ns: 2 * S });
    expect(ops.findItem(out, 'fade')!.item.timeline.start_ns).toBe(0);
  });

  it('drops the crossfade on the join of the segment that becomes first, moves the one that stays inside', () => {
    const j = list([
      track('v', 'VIDEO', [media('a', 0, 3 * S, 0), media('b', 3 * S, 6 * S, 10 * S), media('c', 6 * S, 9 * S, 20 * S)]),
      track('x', 'TRANSITIONS', [trans('cf1', 3 * S - 150_000_000, 3 * S + 150_000_000, 'CROSSFADE'), trans('cf2', 6 * S - 150_000_000, 6 * S + 150_000_000, 'CROSSFADE')]),
    ]);
    const out = ops.reorderSegment(j, 1, 0);
    expect(ops.findItem(out, 'cf1')).toBeNull();
    // c's join goes with c, which stays third.
    expect(ops.findItem(out, 'cf2')!.item.timeline.start_ns).toBe(6 * S - 150_000_000);
    expect(ops.findItem(out, 'b')!.item.timeline.start_ns).toBe(0);
  });

  it('numbers segments by their media and spans tile the piece', () => {
    expect(ops.segmentOfItem(l, 'b')).toBe(1);
    expect(ops.segmentOfItem(l, 'sub')).toBe(-1);
    expect(ops.segmentSpans(l)).toEqual([
      { start_ns: 0, end_ns: 3 * S, segment: 0 },
      { start_ns: 3 * S, end_ns: 6 * S, segment: 1 },
    ]);
  });
});

describe('transitions and crossfades', () => {
  it.each([
    ['at the start', 0, 300_000_000, 0, 300_000_000],
    ['at the end', 9_800_000_000, 10 * S, 9_700_000_000, 10 * S],
    ['centred, length clamped to 1 s', 4 * S, 6 * S, 4_500_000_000, 5_500_000_000],
  ])('window %s', (_n, s, e, ws, we) => {
    const it = item('t', s, e, { type: 'TRANSITION', style: 'FADE', duration_ms: _n.includes('clamped') ? 5000 : 300 });
    expect(ops.transitionWindow(10 * S, it)).toEqual({ start_ns: ws, end_ns: we });
  });

  it('finds the crossfade on a join and its progress', () => {
    const v = track('v', 'VIDEO', [media('a', 0, 4 * S), media('b', 4 * S, 8 * S, 20 * S)]);
    const l = list([v, track('x', 'TRANSITIONS', [item('cf', 4 * S - 150_000_000, 4 * S + 150_000_000, { type: 'TRANSITION', style: 'CROSSFADE', duration_ms: 300 })])]);
    expect(ops.crossfadeAt(l, v, 4 * S)?.progress).toBeCloseTo(0.5);
    expect(ops.crossfadeAt(l, v, 3 * S)).toBeNull();
    expect(ops.crossfadeAt({ ...l, tracks: [v, { ...l.tracks[1]!, hidden: true }] }, v, 4 * S)).toBeNull();
  });
});

describe('keyframes', () => {
  it('a single keyframe holds everywhere; HOLD steps; none gives the default', () => {
    expect([0, 5, 99].map((t) => ops.valueAt([kf(5, 2)], t))).toEqual([2, 2, 2]);
    expect(ops.valueAt([kf(0, 1, 'HOLD'), kf(10, 3)], 9)).toBe(1);
    expect(ops.valueAt([], 4, 1)).toBe(1);
  });

  it('setting a keyframe replaces those within 20 ms and takes their easing', () => {
    const out = ops.setKeyframeAt([kf(0, 1), kf(S, 2, 'EASE_IN_OUT'), kf(2 * S, 3)], S + 15_000_000.4, 9);
    expect(out).toEqual([kf(0, 1), kf(S + 15_000_000, 9, 'EASE_IN_OUT'), kf(2 * S, 3)]);
  });
});

describe('emphasis', () => {
  const marked = (text: string, words: string[]) =>
    ops
      .markEmphasis(text, words)
      .flat()
      .filter((t) => t.marked)
      .map((t) => t.text);
  it.each([
    ['case, accents and punctuation', 'La CAMIÓN, llega', ['camion'], ['CAMIÓN,']],
    ['not a longer word', 'vacunación vacuna', ['vacuna'], ['vacuna']],
    ['a phrase only where both follow', 'dolor de cabeza y dolor fuerte', ['dolor de'], ['dolor', 'de']],
    ['a phrase across a line break', 'mucho\ndolor', ['mucho dolor'], ['mucho', 'dolor']],
  ])('%s', (_n, text, words, want) => expect(marked(text, words)).toEqual(want));

  it.each([
    ['áéíóúüñ', 'aeiouun'],
    ['35%', '35'],
    ['COVID-19', 'covid19'],
    ['¿Qué?', 'que'],
  ])('normalizes %s', (w, want) => expect(ops.normalizeWord(w)).toBe(want));
});
