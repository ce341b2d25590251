// The editing page's rules without a screen: address, session list, tool bar items, exact-render
// range, keys, drags, waveform columns, and the proposal and transcript forms.
import { describe, expect, it } from 'vitest';

import type { EditDecisionList } from '../src/edl/records';
import type { RecordingSession } from '../src/pages/vorizur/api';
import { dragDraft, dragLabel, type Drag } from '../src/pages/vorizur/drag';
import {
  NEW_ITEM_TOOLS,
  S,
  addEmphasis,
  addToolItem,
  addTransition,
  contentWidth,
  defaultSession,
  emphasisWord,
  exactRenderRange,
  exactRenderUrl,
  frameNs,
  keyAction,
  listedSessions,
  readAddress,
  rulerTicks,
  selectSession,
  snapToFrame,
  tiles,
  trimBlank,
  waveColumns,
  type KeyLike,
} from '../src/pages/vorizur/model';
import { findItem, type MediaItem } from '../src/pages/vorizur/ops';
import { canCreateManual, canSaveRange, manualBounds, shownProposals } from '../src/pages/vorizur/ProposalsView';
import { correctedTranscript } from '../src/pages/vorizur/TranscriptView';
import { item, list, media, track } from './vorizur-fixtures';

describe('address', () => {
  it.each([
    ['', { sesion: null, pieza: null, vista: 'propuestas' }],
    ['pieza=p', { sesion: null, pieza: 'p', vista: 'editor' }],
    ['sesion=s&vista=otra', { sesion: 's', pieza: null, vista: 'propuestas' }],
    ['sesion=s&pieza=p&vista=rara', { sesion: 's', pieza: 'p', vista: 'editor' }],
    ['sesion=s&vista=transcripcion', { sesion: 's', pieza: null, vista: 'transcripcion' }],
  ])('%s', (q, want) => expect(readAddress(new URLSearchParams(q))).toEqual(want));

  it('selecting a session clears the piece and the view', () => {
    expect(selectSession(new URLSearchParams('sesion=a&pieza=p&vista=editor'), 'b').toString()).toBe('sesion=b');
  });

  const ses = (id: string, state: string): RecordingSession => ({ id, title: id, state, started_at: '', tracks: [] });
  it('lists sessions ready, recoverable or failed, and the selected one', () => {
    const all = [ses('a', 'RECORDING'), ses('b', 'READY_TO_EDIT'), ses('c', 'FAILED'), ses('d', 'PAUSED')];
    expect(listedSessions(all, 'd').map((s) => s.id)).toEqual(['b', 'c', 'd']);
    expect(listedSessions([ses('a', 'RECORDING')], null)).toEqual([]);
    expect(defaultSession(readAddress(new URLSearchParams('')), listedSessions(all, null))).toBe('b');
    expect(defaultSession(readAddress(new URLSearchParams('pieza=p')), listedSessions(all, null))).toBeNull();
  });
});

// Two joined segments [0, 4) and [4, 8), a subtitle over [1, 3).
const base: EditDecisionList = list([
  track('v', 'VIDEO', [media('a', 0, 4 * S), media('b', 4 * S, 8 * S, 20 * S)]),
  track('s', 'SUBTITLES', [item('sub', S, 3 * S, { type: 'SUBTITLE', text: 'El 35% de los casos' })]),
]);

describe('tool bar', () => {
  it('a transition 0.8 s from a cut is a crossfade centred on the cut', () => {
    const { list: out, id } = addTransition(base, 4 * S + 800_000_000);
    const t = findItem(out, id!)!;
    expect(t.track.name).toBe('Transiciones');
    expect(t.item.timeline).toEqual({ start_ns: 4 * S - 150_000_000, end_ns: 4 * S + 150_000_000 });
    expect(t.item.kind).toEqual({ type: 'TRANSITION', style: 'CROSSFADE', duration_ms: 300 });
  });

  it.each([
    [200_000_000, 'FADE', 0, 300_000_000],
    [7_800_000_000, 'FADE', 7_700_000_000, 8 * S],
    [2 * S, 'DIP_TO_BLACK', 2 * S - 150_000_000, 2 * S + 150_000_000],
  ])('a transition away from cuts at %d', (cursor, style, s, e) => {
    const { list: out, id } = addTransition(base, cursor);
    const t = findItem(out, id!)!.item;
    expect([t.kind.type === 'TRANSITION' && t.kind.style, t.timeline.start_ns, t.timeline.end_ns]).toEqual([style, s, e]);
  });

  it.each([
    ['El 35% de los casos', '35%'],
    ['«Vacunación» y gripe', 'Vacunación'],
    ['¿Qué pasa, amigo?', 'amigo'],
    ['...', ''],
  ])('emphasis of %s is %s', (text, want) => expect(emphasisWord(text)).toBe(want));

  it('adds an emphasis over the subtitle under the cursor, or warns without one', () => {
    const r = addEmphasis(base, 2 * S);
    if (r === 'no-subtitle') throw new Error('sin subtítulo');
    const e = findItem(r.list, r.id!)!.item;
    expect(e.kind).toEqual({ type: 'SUBTITLE_EMPHASIS', words: ['35%'] });
    expect(e.timeline).toEqual({ start_ns: S, end_ns: 3 * S });
    expect(addEmphasis(base, 6 * S)).toBe('no-subtitle');
  });

  it('a subtitle without a subtitle track changes nothing and selects nothing', () => {
    const bare = list([track('v', 'VIDEO', [media('a', 0, 4 * S)])]);
    const r = addToolItem(bare, NEW_ITEM_TOOLS.find((t) => t.label === 'Subtítulo')!, 0);
    expect(r.list).toBe(bare);
    expect(r.id).toBeNull();
  });

  it('new items start before the last half second and carry every required key', () => {
    const withMasks = { ...base, tracks: [...base.tracks, track('k', 'MASKS', [])] };
    const r = addToolItem(withMasks, NEW_ITEM_TOOLS.find((t) => t.label === 'Máscara')!, 8 * S);
    const m = findItem(r.list, r.id!)!;
    expect(m.item.timeline).toEqual({ start_ns: 7.5 * S, end_ns: 8 * S });
    expect(m.item.kind).toMatchObject({ needs_manual_review: true, privacy_finding_id: null, x: [{ at_ns: 8 * S, value: 0.4, easing: 'LINEAR' }] });
    const chapter = addToolItem(base, NEW_ITEM_TOOLS.find((t) => t.label === 'Capítulo')!, S);
    expect(findItem(chapter.list, chapter.id!)!.track.kind).toBe('MARKERS');
  });

  it('renders exactly from 2 s to 3 s near the end of a 3 s piece', () => {
    expect(exactRenderRange(2.9 * S, 3 * S)).toEqual({ start_ns: 2 * S, end_ns: 3 * S });
    expect(exactRenderRange(S, 20 * S)).toEqual({ start_ns: S, end_ns: 6 * S });
  });

  it('the exact render address keeps the media token and gets v', () => {
    const url = exactRenderUrl('/media/tok?path=%2Fa%20b.mp4', 42);
    expect(new URL(url, 'http://x').searchParams.get('path')).toBe('/a b.mp4');
    expect(new URL(url, 'http://x').searchParams.get('v')).toBe('42');
  });
});

describe('time', () => {
  it('one frame at 30 fps from 0 is a whole number of nanoseconds', () => {
    const f = frameNs(base);
    expect(Math.round(0 + f)).toBe(33_333_333);
    expect(Number.isInteger(snapToFrame(1.23456789 * S, f))).toBe(true);
    expect(frameNs({ fps: 0 })).toBeCloseTo(1e9 / 30);
  });

  it('ruler steps and content width follow the scale', () => {
    expect(rulerTicks(10 * S, 80).length).toBe(12);
    expect(rulerTicks(10 * S, 30)).toEqual([0, 5 * S, 10 * S, 15 * S]);
    expect(contentWidth(0, 40)).toBe(200);
    expect(contentWidth(3600 * S, 160)).toBe(576_160);
  });

  it('blank is Unicode White_Space', () => {
    expect(trimBlank('\u0085 hola \u3000')).toBe('hola');
    expect(trimBlank('\ufeffhola')).toBe('\ufeffhola');
  });
});

describe('keys', () => {
  const k = (key: string, mods: Partial<KeyLike> = {}, tag = 'DIV'): KeyLike => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    target: { tagName: tag, isContentEditable: false } as unknown as EventTarget,
    ...mods,
  });
  it.each([
    [k('z', { ctrlKey: true }), 'undo'],
    [k('Z', { metaKey: true, shiftKey: true }), 'redo'],
    [k('y', { ctrlKey: true }), 'redo'],
    [k('ArrowLeft', { altKey: true }), 'segment-earlier'],
    [k(' '), 'play'],
    [k(' ', {}, 'BUTTON'), null],
    [k('K'), 'play'],
    [k('s'), 'split'],
    [k('s', {}, 'INPUT'), null],
    [k('Backspace', {}, 'TEXTAREA'), null],
    [k('Delete'), 'delete'],
    [k('q'), 'trim-start'],
    [k('ArrowRight', { shiftKey: true }), 'second-forward'],
    [k('ArrowLeft'), 'frame-back'],
    [k('Escape'), 'deselect'],
    [k('c', { ctrlKey: true }), null],
    [k('d', { altKey: true }), null],
  ])('%o', (e, want) => expect(keyAction(e)).toBe(want));

  it('ignores keys in editable text', () => {
    expect(keyAction(k('s', { target: { tagName: 'DIV', isContentEditable: true } as unknown as EventTarget }))).toBeNull();
  });
});

describe('drags', () => {
  const reorder: Drag = { kind: 'reorder', itemId: 'b', base, from: 1, x0: 100 };
  it('a segment dropped on its own place applies nothing', () => {
    const r = dragDraft(reorder, 110, 40, frameNs(base), 100 * S);
    expect(r?.list).toBe(base);
    expect(dragDraft(reorder, 104, 40, frameNs(base), 100 * S)).toBeNull();
  });

  it('a segment dragged past the other one swaps, with the step label', () => {
    const r = dragDraft(reorder, 100 - 4 * 40, 40, frameNs(base), 100 * S)!;
    expect(r.to).toBe(0);
    expect(findItem(r.list, 'b')!.item.timeline.start_ns).toBe(0);
    expect(dragLabel(reorder, r.to)).toBe('Tramo 2 movido a la posición 1 de 2');
  });

  it('moves and trims snap to whole frames after 2 px', () => {
    const move: Drag = { kind: 'move', itemId: 'sub', base, from: -1, x0: 0 };
    expect(dragDraft(move, 2, 40, frameNs(base), 100 * S)).toBeNull();
    const moved = findItem(dragDraft(move, 13, 40, frameNs(base), 100 * S)!.list, 'sub')!.item;
    expect(Number.isInteger(moved.timeline.start_ns)).toBe(true);
    expect(moved.timeline.start_ns).toBe(snapToFrame(S + (13 / 40) * S, frameNs(base)));
    const trim: Drag = { kind: 'end', itemId: 'a', base, from: -1, x0: 0 };
    const t = findItem(dragDraft(trim, -40, 40, frameNs(base), 100 * S)!.list, 'a')!.item;
    expect(t.timeline.end_ns).toBe(3 * S);
    expect(dragLabel(trim, -1)).toBe('Recorte');
  });
});

describe('waveforms', () => {
  const m = media('w', S, 2 * S, 0) as MediaItem;
  const wave = { bucket_ms: 100, peaks: [255, 0, 51, 0, 0, 0, 0, 0, 0, 255] };
  it('draws one bar per column with the loudest bucket it covers, centred', () => {
    // 10 px/s: the item covers columns 10 to 19, each one bucket.
    const cols = waveColumns([m], wave, 10, 30, 0, 1000);
    expect(cols.map((c) => c.x)).toEqual([10, 11, 12, 13, 14, 15, 16, 17, 18, 19]);
    expect(cols[0]).toEqual({ x: 10, y: 4, h: 22 });
    expect(cols[1]!.h).toBe(1);
    expect(cols[2]!.h).toBeCloseTo(4.4);
  });

  it('draws only the columns of the window asked for, in tiles of at most 4096 px', () => {
    expect(waveColumns([m], wave, 10, 30, 15, 17).map((c) => c.x)).toEqual([15, 16]);
    const t = tiles(576_160);
    expect(t.length).toBe(141);
    expect(t.every(([a, b]) => b - a <= 4096)).toBe(true);
  });

  it('a column wider than a bucket takes the maximum of the buckets it covers', () => {
    // 2 px/s: one column is 500 ms, five buckets.
    const cols = waveColumns([{ ...m, timeline: { start_ns: 0, end_ns: S } }], wave, 2, 30, 0, 10);
    expect(cols.map((c) => c.h)).toEqual([22, 22]);
  });
});

describe('proposals and transcript', () => {
  it('a 12.7 s session opens the manual form at 12 s and allows 12.7 s', () => {
    expect(manualBounds(12.7 * S)).toEqual({ end: 12, max: 12.7 });
  });

  it('an adjusted range of 0.8 s cannot be saved; a manual clip of 0.8 s can be made', () => {
    expect(canSaveRange(1, 1.8)).toBe(false);
    expect(canCreateManual(1, 1.8)).toBe(true);
    expect(canCreateManual(1, 1.4)).toBe(false);
  });

  it('hides merged proposals and orders by start', () => {
    const c = (id: string, start: number, status: string) => ({ id, status, range: { start_ns: start, end_ns: start + S } }) as never;
    expect(shownProposals([c('b', 5, 'PROPOSED'), c('m', 0, 'MERGED'), c('a', 1, 'ACCEPTED')]).map((x: { id: string }) => x.id)).toEqual(['a', 'b']);
  });

  it('a segment given only trailing spaces is not saved; a change empties its words', () => {
    const t = { id: 't', session_id: 's', segments: [{ id: 'g', start_ns: 0, end_ns: S, text: 'Hola', words: [{ text: 'Hola', start_ns: 0, end_ns: S }] }] };
    expect(correctedTranscript(t, 'g', 'Hola  \u00a0')).toBeNull();
    const next = correctedTranscript(t, 'g', ' Hola, mundo ')!;
    expect(next.segments[0]).toMatchObject({ text: 'Hola, mundo', words: [], edited: true });
  });
});
