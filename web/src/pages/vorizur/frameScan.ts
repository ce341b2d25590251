// Reading a recording's screen and camera for patient data: which tracks can be read, what the
// scheduler's jobs say of each (never read, reading, read), which screen tracks a list uses without
// ever having been read, and a mask proposal of the recording placed on a piece's timeline and frame.
import type { JobStatus } from '../../api/types';
import type { EditDecisionList, Keyframe, MaskEffect, NormRect, TimeRange } from '../../edl/records';
import { keyframeValue } from '../../edl/records';
import { addItem, isMedia } from './ops';
import { NO_PROPOSAL, type MaskCalls } from './exporting';

export const FRAME_SCAN_KIND = 'privacy.scan_frames';
export const FRAME_SUBJECT = 'session_frames';

/** The scheduler's subject of a track's scan. */
export const scanSubject = (sessionId: string, trackId: string) => `session:${sessionId}:${trackId}`;

export interface PictureTrack {
  id: string;
  kind: string;
  device_label?: string | null;
  width?: number | null;
  height?: number | null;
}

const KIND_LABELS: Record<string, string> = { SCREEN: 'Pantalla', CAMERA: 'Cámara' };

/** The screen and camera tracks of a session, screens first, in recording order otherwise. */
export function pictureTracks(tracks: readonly PictureTrack[]): PictureTrack[] {
  const screens = tracks.filter((t) => t.kind === 'SCREEN');
  const cameras = tracks.filter((t) => t.kind === 'CAMERA');
  return [...screens, ...cameras];
}

/** "Pantalla", "Cámara 2"…: numbered when the session has more than one of the kind. */
export function trackLabel(track: PictureTrack, all: readonly PictureTrack[]): string {
  const same = all.filter((t) => t.kind === track.kind);
  const base = KIND_LABELS[track.kind] ?? track.kind;
  return same.length > 1 ? `${base} ${same.indexOf(track) + 1}` : base;
}

export type ScanState = 'never' | 'queued' | 'running' | 'done' | 'failed' | 'cancelled';

export interface TrackScan {
  state: ScanState;
  /** The newest scan job of the track. */
  latest: JobStatus | null;
  /** The newest scan that ended well: the track counts as read. */
  lastDone: JobStatus | null;
}

const newest = (a: JobStatus, b: JobStatus) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0);

/** What the jobs known to the page say of one track's scan. */
export function trackScan(jobs: Iterable<JobStatus>, sessionId: string, trackId: string): TrackScan {
  const subject = scanSubject(sessionId, trackId);
  const mine = [...jobs].filter((j) => j.kind === FRAME_SCAN_KIND && j.subject === subject).sort(newest);
  const latest = mine[0] ?? null;
  const lastDone = mine.find((j) => j.state === 'SUCCEEDED') ?? null;
  let state: ScanState = 'never';
  if (latest) {
    if (latest.state === 'QUEUED') state = 'queued';
    else if (latest.state === 'RUNNING') state = 'running';
    else if (latest.state === 'SUCCEEDED') state = 'done';
    else if (latest.state === 'CANCELLED') state = lastDone ? 'done' : 'cancelled';
    else state = lastDone ? 'done' : 'failed';
  }
  return { state, latest, lastDone };
}

/** Jobs of two sources (a listing and the live updates) merged by id, the live one winning. */
export function mergeJobs(listed: readonly JobStatus[], live: Readonly<Record<string, JobStatus>>): JobStatus[] {
  const byId = new Map<string, JobStatus>();
  for (const j of listed) byId.set(j.id, j);
  for (const j of Object.values(live)) byId.set(j.id, j);
  return [...byId.values()];
}

export interface FrameScanResult {
  findings: number;
  critical: number;
  frames_analyzed: number;
  every_ms: number;
  note: string;
}

export function scanResult(job: JobStatus | null): FrameScanResult | null {
  const r = job?.result as Partial<FrameScanResult> | null | undefined;
  if (!r || typeof r !== 'object' || typeof r.findings !== 'number') return null;
  return {
    findings: r.findings,
    critical: typeof r.critical === 'number' ? r.critical : 0,
    frames_analyzed: typeof r.frames_analyzed === 'number' ? r.frames_analyzed : 0,
    every_ms: typeof r.every_ms === 'number' ? r.every_ms : 0,
    note: typeof r.note === 'string' ? r.note : '',
  };
}

/** "3 fotogramas leídos (1 por segundo) · 1 posible dato personal, 1 crítico". */
export function resultLine(r: FrameScanResult): string {
  const frames = r.frames_analyzed === 1 ? '1 fotograma leído' : `${r.frames_analyzed} fotogramas leídos`;
  const every = r.every_ms === 1000 ? '1 por segundo' : `1 cada ${(r.every_ms / 1000).toLocaleString('es-ES')} s`;
  const found =
    r.findings === 0
      ? 'ningún dato personal detectado'
      : `${r.findings === 1 ? '1 posible dato personal' : `${r.findings} posibles datos personales`}${r.critical > 0 ? `, ${r.critical} crítico(s)` : ''}`;
  return `${frames} (${every}) · ${found}`;
}

/** The screen tracks whose recording the list shows (enabled media items of the session). */
export function screenTracksUsed(list: EditDecisionList, tracks: readonly PictureTrack[]): string[] {
  const screens = new Set(tracks.filter((t) => t.kind === 'SCREEN').map((t) => t.id));
  const used: string[] = [];
  for (const track of list.tracks) {
    for (const item of track.items) {
      if (!item.enabled || !isMedia(item)) continue;
      if (item.kind.session_id !== list.session_id || !screens.has(item.kind.track_id)) continue;
      if (!used.includes(item.kind.track_id)) used.push(item.kind.track_id);
    }
  }
  return used;
}

/** The clearance line of a screen the list shows and that was never read for patient data. */
export function neverScannedLine(label: string): string {
  return `La grabación de «${label}» que usa el montaje no se ha analizado nunca en busca de datos personales en pantalla. Analízala en «Datos personales en pantalla» antes de exportar la versión final.`;
}

/** The lines that block a final export of `list`: one per screen track used and never read. */
export function unscannedLines(list: EditDecisionList | null | undefined, tracks: readonly PictureTrack[], jobs: readonly JobStatus[]): string[] {
  if (!list) return [];
  const pictures = pictureTracks(tracks);
  return screenTracksUsed(list, tracks)
    .filter((id) => !trackScan(jobs, list.session_id, id).lastDone)
    .map((id) => {
      const t = pictures.find((p) => p.id === id);
      return neverScannedLine(t ? trackLabel(t, pictures) : 'Pantalla');
    });
}

// ---- a proposal of the recording placed on a piece ----------------------------------------------

/** A mask proposal of a frame scan: times on the recording's clock, boxes on the track's picture. */
export interface SessionMaskProposal {
  finding_id: string;
  track_id: string;
  range: TimeRange;
  effect: MaskEffect;
  x: Keyframe[];
  y: Keyframe[];
  w: Keyframe[];
  h: Keyframe[];
  note?: string;
}

export interface PlacedMask {
  range: TimeRange;
  x: Keyframe[];
  y: Keyframe[];
  w: Keyframe[];
  h: Keyframe[];
}

const even = (v: number) => Math.max(2, 2 * Math.floor(v / 2));

/**
 * Where a box of the source picture lands on the piece's frame, as the render lays the layer out:
 * the placement (or the whole frame), the crop (or the centred crop of the frame's proportions).
 * Null when the box lies outside what the layer shows.
 */
export function placeBox(
  box: NormRect,
  source: { width: number; height: number },
  canvas: { width: number; height: number },
  crop: NormRect | null,
  placement: NormRect | null,
): NormRect | null {
  const W = canvas.width;
  const H = canvas.height;
  const posX = placement ? Math.round(placement.x * W) : 0;
  const posY = placement ? Math.round(placement.y * H) : 0;
  const outW = Math.min(W, even(Math.max(placement ? Math.round(placement.w * W) : W, 2)));
  const outH = Math.min(H, even(Math.max(placement ? Math.round(placement.h * H) : H, 2)));
  const sw = Math.max(source.width, 2);
  const sh = Math.max(source.height, 2);
  let cx = 0;
  let cy = 0;
  let cw = sw;
  let ch = sh;
  if (crop) {
    cx = crop.x * sw;
    cy = crop.y * sh;
    cw = crop.w * sw;
    ch = crop.h * sh;
  } else {
    const a = outW / outH;
    if (sw / sh > a) {
      cw = a * sh;
      cx = (sw - cw) / 2;
    } else {
      ch = sw / a;
      cy = (sh - ch) / 2;
    }
  }
  // The box in source pixels, cut to the crop.
  const x0 = Math.max(box.x * sw, cx);
  const y0 = Math.max(box.y * sh, cy);
  const x1 = Math.min((box.x + box.w) * sw, cx + cw);
  const y1 = Math.min((box.y + box.h) * sh, cy + ch);
  if (!(x1 > x0 && y1 > y0)) return null;
  const fx = (v: number) => (posX + ((v - cx) * outW) / cw) / W;
  const fy = (v: number) => (posY + ((v - cy) * outH) / ch) / H;
  const nx = Math.min(Math.max(fx(x0), 0), 1);
  const ny = Math.min(Math.max(fy(y0), 0), 1);
  return { x: nx, y: ny, w: Math.min(Math.max(fx(x1), 0), 1) - nx, h: Math.min(Math.max(fy(y1), 0), 1) - ny };
}

/**
 * The masks that cover the proposal in the piece: one per enabled media item of the proposal's
 * track whose recording overlaps the proposal's range, with times moved onto the timeline and
 * boxes onto the piece's frame. Keyframes at both ends of each stretch keep the box exact there.
 */
export function placeProposal(list: EditDecisionList, p: SessionMaskProposal, source: { width: number; height: number }): PlacedMask[] {
  const out: PlacedMask[] = [];
  for (const track of list.tracks) {
    for (const item of track.items) {
      if (!item.enabled || !isMedia(item) || item.kind.track_id !== p.track_id || item.kind.session_id !== list.session_id) continue;
      const src = item.kind.source;
      const a = Math.max(src.start_ns, p.range.start_ns);
      const b = Math.min(src.end_ns, p.range.end_ns);
      if (!(b > a)) continue;
      const toTimeline = (t: number) => Math.min(item.timeline.end_ns, item.timeline.start_ns + (t - src.start_ns));
      const times = [a, ...p.x.map((k) => k.at_ns).filter((t) => t > a && t < b), b];
      const x: Keyframe[] = [];
      const y: Keyframe[] = [];
      const w: Keyframe[] = [];
      const h: Keyframe[] = [];
      for (const t of [...new Set(times)].sort((m, n) => m - n)) {
        const box = { x: keyframeValue(p.x, t), y: keyframeValue(p.y, t), w: keyframeValue(p.w, t), h: keyframeValue(p.h, t) };
        const placed = placeBox(box, source, { width: list.width, height: list.height }, item.kind.crop, item.kind.placement);
        if (!placed) continue;
        const at_ns = toTimeline(t);
        x.push({ at_ns, value: placed.x, easing: 'LINEAR' });
        y.push({ at_ns, value: placed.y, easing: 'LINEAR' });
        w.push({ at_ns, value: placed.w, easing: 'LINEAR' });
        h.push({ at_ns, value: placed.h, easing: 'LINEAR' });
      }
      if (x.length === 0) continue;
      out.push({ range: { start_ns: toTimeline(a), end_ns: toTimeline(b) }, x, y, w, h });
    }
  }
  return out.sort((m, n) => m.range.start_ns - n.range.start_ns);
}

/** The list with one MASK item per placed mask of the finding, and how many were added. */
export function withSessionMasks(
  list: EditDecisionList,
  p: SessionMaskProposal,
  source: { width: number; height: number },
  newId?: () => string,
): { list: EditDecisionList; added: number } {
  let next = list;
  const placed = placeProposal(list, p, source);
  for (const m of placed) {
    next = addItem(
      next,
      'MASKS',
      m.range,
      {
        type: 'MASK',
        effect: p.effect,
        x: m.x,
        y: m.y,
        w: m.w,
        h: m.h,
        strength: 1,
        needs_manual_review: true,
        privacy_finding_id: p.finding_id,
      },
      newId,
    ).list;
  }
  return { list: next, added: placed.length };
}

// ---- masking a finding of the recording in the session's pieces -----------------------------------

/** The calls of the piece's masking, with the proposals of the whole recording. */
export type SessionMaskCalls = Omit<MaskCalls, 'maskProposals'> & {
  maskProposals: (sessionId: string) => Promise<SessionMaskProposal[]>;
};

export const NO_SESSION_PROPOSAL = NO_PROPOSAL;
export const NOT_IN_ANY_PIECE = 'Ninguna pieza de la sesión muestra este tramo de la grabación: no hay nada que enmascarar todavía.';
export const NO_SOURCE_SIZE = 'No se conoce el tamaño de la imagen de esta pista: añade la máscara a mano en el editor.';
export const NO_MASKS_TRACK_IN = (title: string) => `El montaje de «${title}» no tiene pista de máscaras de privacidad.`;
export const MASK_SUMMARY = 'Máscara de privacidad desde el análisis de la grabación';

/**
 * Adds the finding's proposed mask to every piece of the session whose list shows that stretch of
 * the recording, saves each list and then marks the finding REDACTED. Answers the titles of the
 * pieces masked. Nothing is marked when no piece shows it or a list cannot take the mask.
 */
export async function maskSessionFinding(
  calls: SessionMaskCalls,
  sessionId: string,
  pieces: ReadonlyArray<{ id: string; title: string }>,
  findingId: string,
  tracks: readonly PictureTrack[],
): Promise<string[]> {
  const proposals = await calls.maskProposals(sessionId);
  const p = proposals.find((x) => x.finding_id === findingId);
  if (!p) throw new Error(NO_SESSION_PROPOSAL);
  const track = tracks.find((t) => t.id === p.track_id);
  if (!track?.width || !track.height) throw new Error(NO_SOURCE_SIZE);
  const source = { width: track.width, height: track.height };
  const lists = await Promise.all(pieces.map((piece) => calls.edlForPiece(piece.id)));
  const changes: Array<{ title: string; list: EditDecisionList }> = [];
  pieces.forEach((piece, i) => {
    const list = lists[i];
    if (!list || placeProposal(list, p, source).length === 0) return;
    if (!list.tracks.some((t) => t.kind === 'MASKS')) throw new Error(NO_MASKS_TRACK_IN(piece.title));
    changes.push({ title: piece.title, list: withSessionMasks(list, p, source).list });
  });
  if (changes.length === 0) throw new Error(NOT_IN_ANY_PIECE);
  const saved: Array<{ title: string; revision: number }> = [];
  for (const c of changes) saved.push({ title: c.title, revision: (await calls.edlSave(c.list, MASK_SUMMARY)).revision });
  const where = saved.map((s) => `«${s.title}» (revisión ${s.revision})`).join(', ');
  await calls.resolve(findingId, 'REDACTED', `Máscara añadida al montaje de ${where}.`);
  return saved.map((s) => s.title);
}
