// The inspector's rules: descriptions, committed numbers, rectangles, emphasis words and the
// limits the list's validator holds titles and regions to.
import { describe, expect, it } from 'vitest';

import type { EdlItemKind, Keyframe } from '../src/edl/records';
import {
  EMPHASIS_BAD,
  TOO_LONG,
  committedNumber,
  describeItem,
  emphasisProblem,
  emphasisWords,
  keyTime,
  normRect,
  rectAt,
  regionKeys,
  setRectAt,
  titleProblem,
} from '../src/pages/vorizur/inspect';
import { item } from './vorizur-fixtures';

const S = 1_000_000_000;
const key = (at_ns: number, value: number): Keyframe => ({ at_ns, value, easing: 'LINEAR' });

describe('item descriptions', () => {
  const mask = (effect: 'BLUR' | 'PIXELATE' | 'SOLID', needs: boolean): EdlItemKind => ({
    type: 'MASK', effect, x: [], y: [], w: [], h: [], strength: 1, needs_manual_review: needs, privacy_finding_id: null,
  });
  it.each<[EdlItemKind, string]>([
    [{ type: 'SUBTITLE', text: 'Dos\nlíneas' }, 'Subtítulo: «Dos líneas»'],
    [{ type: 'TITLE', text: 'Dosis', subtitle: null, style: 'CHAPTER_LABEL' }, 'Capítulo con rótulo: «Dosis»'],
    [{ type: 'TITLE', text: 'Hola', subtitle: null, style: 'RARO' }, 'Título: «Hola»'],
    [mask('PIXELATE', true), 'Máscara de pixelado (sin revisar)'],
    [mask('SOLID', false), 'Máscara de bloque opaco'],
    [{ type: 'ZOOM', scale: [], center_x: [], center_y: [], auto: true, needs_manual_review: false }, 'Zoom automático'],
    [{ type: 'TRANSITION', style: 'DIP_TO_BLACK', duration_ms: 300 }, 'Fundido a negro'],
    [{ type: 'SUBTITLE_EMPHASIS', words: ['35%', 'COVID-19'] }, 'Énfasis en subtítulos: 35%, COVID-19'],
    [{ type: 'REGION_HIGHLIGHT', x: [], y: [], w: [], h: [], focus: true, dim_opacity: 0.5, color: null, needs_manual_review: true }, 'Foco sobre una región (sin revisar)'],
  ])('%o', (kind, text) => expect(describeItem(kind)).toBe(text));
});

describe('committed numbers and rectangles', () => {
  it.each([
    ['1.5', 0.3, 0.02, 1, 1],
    ['0,25', 0.3, 0, 1, 0.25],
    ['0.3000001', 0.3, 0, 1, null],
    ['', 0.3, 0, 1, null],
    ['abc', 0.3, 0, 1, null],
    ['12', 1, 1, 8, 8],
  ])('typed %s over %d in [%d, %d] commits %s', (typed, current, lo, hi, out) => {
    expect(committedNumber(typed, current, lo, hi)).toBe(out);
  });

  it('normalises the rectangle: sides first, then the corner moved in', () => {
    expect(normRect({ x: 0.9, y: 0, w: 0.3, h: 0.5 })).toEqual({ x: 0.7, y: 0, w: 0.3, h: 0.5 });
    expect(normRect({ x: 0, y: 0.99, w: 0.001, h: 0.001 })).toEqual({ x: 0, y: 0.98, w: 0.02, h: 0.02 });
    expect(normRect({ x: -1, y: 0, w: 2, h: 1 })).toEqual({ x: 0, y: 0, w: 1, h: 1 });
  });

  it('sets a rectangle keyframe at the cursor held inside the item', () => {
    const it = item('r', 2 * S, 4 * S, { type: 'MARKER', label: 'x' });
    expect(keyTime(it, 9 * S)).toBe(4 * S);
    expect(keyTime(it, 0)).toBe(2 * S);
    const k = setRectAt({ x: [key(2 * S, 0.1)], y: [], w: [], h: [] }, 3 * S, { x: 0.5, y: 0.5, w: 0.2, h: 0.2 });
    expect(k.x.map((f) => f.at_ns)).toEqual([2 * S, 3 * S]);
    expect(rectAt({ x: [], y: [], w: [], h: [] }, 0)).toEqual({ x: 0, y: 0, w: 0.2, h: 0.2 });
  });

  it('keeps region keyframes where the validator accepts them', () => {
    const r = regionKeys({ x: [key(0, 1.2)], y: [key(0, -0.1)], w: [key(0, 0.001)], h: [key(0, 1.5)] });
    expect([r.x[0]!.value, r.y[0]!.value, r.w[0]!.value, r.h[0]!.value]).toEqual([1, 0, 0.005, 1]);
  });
});

describe('text limits', () => {
  const long = (n: number) => 'á'.repeat(n);
  it.each([
    ['CHAPTER', long(80), null, null],
    ['CHAPTER', long(81), null, TOO_LONG],
    ['CONTEXT_CARD_SIDE', '🧪'.repeat(80), null, null],
    ['CONTEXT_CARD', 'Dato', long(221), TOO_LONG],
    ['CONTEXT_CARD', 'Dato', long(220), null],
    ['CHAPTER_LABEL', '   ', null, 'Un capítulo necesita un título.'],
    ['CONTEXT_CARD', ' ', null, 'Una tarjeta de contexto necesita un título.'],
    ['TITLE', long(300), null, null],
  ])('%s «%s…»', (style, text, body, out) => {
    expect(titleProblem(style, text, body)).toBe(out);
  });

  it('emphasis: the first 12 of 15 words, entries over 60 refused', () => {
    const words = emphasisWords(Array.from({ length: 15 }, (_, i) => ` p${i} `).join(',') + ', ,');
    expect(words).toEqual(Array.from({ length: 12 }, (_, i) => `p${i}`));
    expect(emphasisProblem(words)).toBeNull();
    expect(emphasisProblem([long(60)])).toBeNull();
    expect(emphasisProblem([long(61)])).toBe(EMPHASIS_BAD);
    expect(emphasisProblem([])).toBe(EMPHASIS_BAD);
  });
});
