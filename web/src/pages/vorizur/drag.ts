// Drags on the timeline: the draft list for a pointer movement, and the step label on release.
import type { EditDecisionList } from '../../edl/records';
import { findItem, moveItem, reorderSegment, segments, trimEdge } from './ops';
import { S, snapToFrame } from './model';

export type DragKind = 'reorder' | 'move' | 'start' | 'end';

export interface Drag {
  kind: DragKind;
  itemId: string;
  base: EditDecisionList;
  /** Segment index of a reorder drag. */
  from: number;
  /** Pointer x at the press. */
  x0: number;
}

export const REORDER_THRESHOLD_PX = 6;
export const MOVE_THRESHOLD_PX = 2;

/** The reorder target: how many other segments have their midpoint before the dragged one's. */
export function reorderTarget(base: EditDecisionList, from: number, dtNs: number): number {
  const segs = segments(base);
  const me = segs[from];
  if (!me) return from;
  const m = (me.start_ns + me.end_ns) / 2 + dtNs;
  return segs.filter((s, i) => i !== from && (s.start_ns + s.end_ns) / 2 < m).length;
}

/**
 * The draft for a pointer at `x`: null while within the threshold (nothing to show yet), else the
 * base with the drag applied (the base itself when the drag changes nothing).
 */
export function dragDraft(d: Drag, x: number, scale: number, frame: number, sessionEnd: number): { list: EditDecisionList; to: number } | null {
  const dx = x - d.x0;
  const dt = (dx / scale) * S;
  if (d.kind === 'reorder') {
    if (Math.abs(dx) < REORDER_THRESHOLD_PX) return null;
    const to = reorderTarget(d.base, d.from, dt);
    return { list: reorderSegment(d.base, d.from, to), to };
  }
  if (Math.abs(dx) <= MOVE_THRESHOLD_PX) return null;
  const it = findItem(d.base, d.itemId)?.item;
  if (!it) return null;
  if (d.kind === 'move') return { list: moveItem(d.base, d.itemId, snapToFrame(it.timeline.start_ns + dt, frame)), to: -1 };
  const edge = d.kind === 'start' ? it.timeline.start_ns : it.timeline.end_ns;
  return { list: trimEdge(d.base, d.itemId, d.kind, snapToFrame(edge + dt, frame), sessionEnd), to: -1 };
}

export function reorderLabel(from: number, to: number, n: number): string {
  return `Tramo ${from + 1} movido a la posición ${to + 1} de ${n}`;
}

export function dragLabel(d: Drag, to: number): string {
  if (d.kind === 'reorder') return reorderLabel(d.from, to, segments(d.base).length);
  return d.kind === 'move' ? 'Elemento desplazado' : 'Recorte';
}
