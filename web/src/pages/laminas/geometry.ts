// Frame arithmetic of the slide canvas and the inspector: drags that snap to the safe margins and
// the centre, corner resizes with a 2 % minimum, keyboard nudges. Fractions of the slide, rounded
// to four decimals.
import type { Frame, Insets } from '../../slides/types';
import { round4 } from '../../brand/slides/utils';

export const MIN_SIZE = 0.02;
export const SNAP = 0.006;
/** Positions a deck accepts. */
export const POS_MIN = -1;
export const POS_MAX = 2;

export type Corner = 'nw' | 'ne' | 'sw' | 'se';

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function snap(value: number, candidates: number[]): number {
  let out = value;
  for (const c of candidates) if (Math.abs(out - c) <= SNAP + 1e-9) out = c;
  return out;
}

export function moveFrame(start: Frame, dx: number, dy: number, safe: Insets): Frame {
  let x = round4(clamp(start.x + dx, -0.5, 1.4));
  let y = round4(clamp(start.y + dy, -0.5, 1.4));
  x = snap(x, [safe.left, 1 - safe.right - start.w, 0.5 - start.w / 2].map(round4));
  y = snap(y, [safe.top, 1 - safe.bottom - start.h, 0.5 - start.h / 2].map(round4));
  return { ...start, x, y };
}

export function resizeFrame(start: Frame, corner: Corner, dx: number, dy: number): Frame {
  let { x, y, w, h } = start;
  if (corner === 'nw' || corner === 'sw') {
    x = Math.min(start.x + dx, start.x + start.w - MIN_SIZE);
    w = start.w - (x - start.x);
  } else w = Math.max(MIN_SIZE, start.w + dx);
  if (corner === 'nw' || corner === 'ne') {
    y = Math.min(start.y + dy, start.y + start.h - MIN_SIZE);
    h = start.h - (y - start.y);
  } else h = Math.max(MIN_SIZE, start.h + dy);
  return { x: round4(x), y: round4(y), w: round4(Math.min(2, w)), h: round4(Math.min(2, h)) };
}

/**
 * An arrow key on an element: a move by the step, or with Alt a resize. Positions stay where a
 * deck accepts them, so one keystroke cannot make every later save fail.
 */
export function nudgeFrame(f: Frame, key: string, shift: boolean, alt: boolean): Frame | null {
  const step = shift ? 0.025 : 0.005;
  const d: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
  const v = d[key];
  if (!v) return null;
  if (alt) {
    return { ...f, w: round4(clamp(f.w + v[0] * step, MIN_SIZE, 2)), h: round4(clamp(f.h + v[1] * step, MIN_SIZE, 2)) };
  }
  return { ...f, x: round4(clamp(f.x + v[0] * step, POS_MIN, POS_MAX)), y: round4(clamp(f.y + v[1] * step, POS_MIN, POS_MAX)) };
}

/** A frame field typed in percent in the inspector. */
export function frameFromPercent(f: Frame, field: keyof Frame, percent: number): Frame | null {
  if (!Number.isFinite(percent)) return null;
  const v = percent / 100;
  if (field === 'w' || field === 'h') return { ...f, [field]: round4(clamp(v, MIN_SIZE, 2)) };
  return { ...f, [field]: round4(clamp(v, POS_MIN, POS_MAX)) };
}

export const percentOf = (v: number): number => Math.round(v * 1000) / 10;
