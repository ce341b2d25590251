// The preview stage's rules: frame fitting and margins, text sizes, masks, region fades, blackout,
// zoom, crossfade layers, media sources and the rules that keep media elements in step.
import { describe, expect, it } from 'vitest';

import type { EdlItemKind, Keyframe } from '../src/edl/records';
import {
  activeMasks,
  audioSeconds,
  blackout,
  centredTitleFont,
  fitFrame,
  maskBox,
  mediaSource,
  regionBox,
  safeMargins,
  subtitleFont,
  syncDecision,
  trackLayers,
  zoomAt,
  zoomTransform,
} from '../src/pages/vorizur/stage';
import { item, list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;
const MS = 1_000_000;
const k = (at_ns: number, value: number): Keyframe => ({ at_ns, value, easing: 'LINEAR' });
const vertical = { width: 1080, height: 1920, aspect: 'VERTICAL9X16' as const };
const landscape = { width: 1920, height: 1080, aspect: 'HORIZONTAL16X9' as const };

describe('frame and margins', () => {
  it.each([
    [vertical, { side: 65, top: 192, bottom: 307 }],
    [landscape, { side: 65, top: 65, bottom: 65 }],
  ])('margins of %o', (l, m) => expect(safeMargins(l)).toEqual(m));

  it.each([
    [9 / 16, 800, 600, { width: 338, height: 600 }],
    [16 / 9, 800, 600, { width: 800, height: 450 }],
    [16 / 9, 30, 10, { width: 71, height: 40 }],
  ])('aspect %d in %d×%d', (a, w, h, out) => expect(fitFrame(a, w, h)).toEqual(out));

  it('text sizes follow the list and the display scale, with their floors', () => {
    expect(centredTitleFont(vertical, 0.5)).toBeCloseTo((1080 / 14) * 0.5);
    expect(centredTitleFont(landscape, 0.5)).toBeCloseTo(1080 * 0.058 * 0.5);
    expect(centredTitleFont(vertical, 0.01)).toBe(10);
    expect(subtitleFont(vertical, 65, 1)).toBeCloseTo((1080 - 130) / 17.92);
    expect(subtitleFont(landscape, 65, 1)).toBeCloseTo(0.042 * 1080);
  });
});

describe('masks and regions', () => {
  const mask = (w: Keyframe[], hidden = false) => {
    const kind: EdlItemKind = {
      type: 'MASK', effect: 'BLUR', x: [k(0, 0.1), k(2 * S, 0.5)], y: [k(0, 0.2)], w, h: [k(0, 0.1)],
      strength: 1, needs_manual_review: true, privacy_finding_id: null,
    };
    return list([track('mk', 'MASKS', [item('m', 0, 2 * S, kind)], { hidden })], 2 * S);
  };

  it('a mask is as wide as its widest keyframe all through, moving with its centre', () => {
    const l = mask([k(0, 0.1), k(2 * S, 0.3)]);
    const m = l.tracks[0]!.items[0]!;
    const a = maskBox(m, 0)!;
    const b = maskBox(m, S)!;
    expect(a.w).toBeCloseTo(0.3);
    expect(b.w).toBeCloseTo(0.3);
    // centre at t=0: 0.1 + 0.05; at 1 s: 0.3 + 0.1
    expect(a.x + a.w / 2).toBeCloseTo(0.15);
    expect(b.x + b.w / 2).toBeCloseTo(0.4);
  });

  it('masks on a hidden track are still drawn', () => {
    expect(activeMasks(mask([k(0, 0.1)], true), S).map((i) => i.id)).toEqual(['m']);
  });

  it('a 300 ms region fades in over 150 ms and out over 150 ms', () => {
    const r = item('r', S, S + 300 * MS, {
      type: 'REGION_HIGHLIGHT', x: [], y: [], w: [], h: [], focus: false, dim_opacity: 0.5, color: null, needs_manual_review: false,
    });
    expect([0, 75, 150, 225, 300].map((ms) => regionBox(r, S + ms * MS)!.opacity)).toEqual([0, 0.5, 1, 0.5, 0]);
    expect(regionBox(r, S)).toMatchObject({ w: 0.2, h: 0.2 });
  });
});

describe('blackout and zoom', () => {
  const D = 10 * S;
  const tr = (id: string, start: number, end: number, style: 'FADE' | 'DIP_TO_BLACK' | 'CROSSFADE', ms = 1000) =>
    item(id, start, end, { type: 'TRANSITION', style, duration_ms: ms });

  it('a fade-out is black at the end, a dip at its centre, a fade-in at the start', () => {
    const l = list([track('v', 'VIDEO', [media('a', 0, D)]), track('t', 'TRANSITIONS', [tr('in', 0, S, 'FADE'), tr('d', 4.5 * S, 5.5 * S, 'DIP_TO_BLACK'), tr('out', 9 * S, D, 'FADE')])], D);
    expect(blackout(l, 0)).toBe(1);
    expect(blackout(l, 0.5 * S)).toBeCloseTo(0.5);
    expect(blackout(l, 5 * S)).toBe(1);
    expect(blackout(l, 4.5 * S)).toBe(0);
    expect(blackout(l, D)).toBe(1);
    expect(blackout(l, 3 * S)).toBe(0);
  });

  it('zoom keeps the view inside the picture', () => {
    const z = item('z', 0, D, { type: 'ZOOM', scale: [k(0, 2)], center_x: [k(0, 0.9)], center_y: [k(0, 0.5)], auto: false, needs_manual_review: false });
    const l = list([track('v', 'VIDEO', [media('a', 0, D)]), track('o', 'OVERLAYS', [z])], D);
    expect(zoomAt(l, S)).toEqual({ s: 2, x0: 0.5, y0: 0.25 });
    expect(zoomTransform(zoomAt(l, S))).toBe('scale(2) translate(-50%, -25%)');
    expect(zoomAt(list([track('o', 'OVERLAYS', [z], { hidden: true })], D), S)).toBeNull();
  });
});

describe('media layers and sync', () => {
  const D = 10 * S;
  const cut = () =>
    list([track('v', 'VIDEO', [media('a', 0, 5 * S, 0), media('b', 5 * S, D, 7 * S)]), track('t', 'TRANSITIONS', [item('x', 4.5 * S, 5.5 * S, { type: 'TRANSITION', style: 'CROSSFADE', duration_ms: 1000 })])], D);

  it('crossfade: the incoming first frame over the outgoing, then the outgoing last frame under the incoming', () => {
    const l = cut();
    const before = trackLayers(l, l.tracks[0]!, 4.75 * S, () => true);
    expect(before).toMatchObject({ main: { id: 'a' }, mainOpacity: 1, mainSeconds: 4.75 });
    expect(before.frozen).toMatchObject({ item: { id: 'b' }, seconds: 7, above: true });
    expect(before.frozen!.opacity).toBeCloseTo(0.25);
    const after = trackLayers(l, l.tracks[0]!, 5.25 * S, () => true);
    expect(after).toMatchObject({ main: { id: 'b' }, mainSeconds: 7.25 });
    expect(after.mainOpacity).toBeCloseTo(0.75);
    expect(after.frozen).toMatchObject({ item: { id: 'a' }, opacity: 1, above: false });
    expect(after.frozen!.seconds).toBeCloseTo(5 - 1 / 30);
  });

  it('no source: the layer stays blank but loads the first item ahead', () => {
    const l = list([track('v', 'VIDEO', [media('a', 2 * S, 4 * S)])], 4 * S);
    expect(trackLayers(l, l.tracks[0]!, S, () => true)).toMatchObject({ main: { id: 'a' }, visible: false, mainSeconds: null });
    expect(trackLayers(l, l.tracks[0]!, 3 * S, () => false)).toMatchObject({ visible: false, mainSeconds: 3 });
  });

  it('sources: the preview proxy for its track with a picture, else the track proxy', () => {
    const d = { preview: '/p.mp4', preview_track_id: 'cam', preview_has_video: true, tracks: [{ track_id: 'cam', path: '/c.mp4' }, { track_id: 'scr', path: '/s.mp4' }], waveforms: [] };
    expect(mediaSource(d, 'cam')).toBe('/p.mp4');
    expect(mediaSource({ ...d, preview_has_video: false }, 'cam')).toBe('/c.mp4');
    expect(mediaSource(d, 'scr')).toBe('/s.mp4');
    expect(mediaSource(d, 'otra')).toBeNull();
    expect(mediaSource(null, 'cam')).toBeNull();
  });

  it('audio comes from the first unmuted audio track', () => {
    const l = list([track('a1', 'AUDIO', [media('x', 0, D, 0)], { muted: true }), track('a2', 'AUDIO', [media('y', 0, D, 3 * S)])], D);
    expect(audioSeconds(l, S)).toBe(4);
    expect(audioSeconds(list([track('a1', 'AUDIO', [media('x', 0, D)], { muted: true })], D), S)).toBeNull();
  });

  it.each([
    ['playing, 0.31 s away', 1, 1.31, true, false, { pause: false, play: false, seekTo: 1.31 }],
    ['playing, 0.29 s away', 1, 1.29, true, false, { pause: false, play: false, seekTo: null }],
    ['playing, element paused', 1, 1, true, true, { pause: false, play: true, seekTo: null }],
    ['paused, 0.05 s away', 1, 1.05, false, true, { pause: false, play: false, seekTo: 1.05 }],
    ['paused, 0.03 s away, still playing', 1, 1.03, false, false, { pause: true, play: false, seekTo: null }],
    ['no target', 1, null, true, false, { pause: true, play: false, seekTo: null }],
  ])('%s', (_n, current, target, playing, paused, out) => expect(syncDecision(current, target, playing, paused)).toEqual(out));
});
