// The export of a session's pieces: settings, the single or batch request, the clearance notice,
// the state and validation lines of an export, and masking a finding of the exported-video re-scan.
import type { JobStatus } from '../../api/types';
import type { AspectPreset, EditDecisionList, Keyframe, MaskEffect, TimeRange } from '../../edl/records';
import { formatBytes, formatDate, formatDuration } from '../../events/format';
import { aspectInfo } from './model';
import { addItem } from './ops';

export interface ExportClearance {
  piece_id?: string;
  review_status: string;
  human_approved: boolean;
  blocking: string[];
  draft_only_reasons: string[];
}

export interface ExportFiles {
  burn_subtitles: boolean;
  write_srt: boolean;
  write_vtt: boolean;
  write_cover: boolean;
  write_companion_text: boolean;
}

export const DEFAULT_FILES: ExportFiles = {
  burn_subtitles: true,
  write_srt: true,
  write_vtt: false,
  write_cover: true,
  write_companion_text: true,
};

export const FILE_LABELS: Array<{ key: keyof ExportFiles; label: string }> = [
  { key: 'burn_subtitles', label: 'Subtítulos incrustados en el vídeo' },
  { key: 'write_srt', label: 'Subtítulos SRT' },
  { key: 'write_vtt', label: 'Subtítulos VTT' },
  { key: 'write_cover', label: 'Portada (JPG)' },
  { key: 'write_companion_text', label: 'Texto acompañante con referencias y conflictos de intereses' },
];

export interface ExportSettings extends ExportFiles {
  aspect: AspectPreset;
  width: number;
  height: number;
  fps: number;
  crf: number;
  audio_kbps: number;
  audio_sample_rate: number;
}

export function exportSettings(aspect: AspectPreset, files: ExportFiles): ExportSettings {
  const a = aspectInfo(aspect);
  return { aspect: a.value, width: a.width, height: a.height, fps: 30, crf: 20, audio_kbps: 192, audio_sample_rate: 48000, ...files };
}

export const isBlocked = (c: ExportClearance | null | undefined) => (c?.blocking.length ?? 0) > 0;
export const finalAllowed = (c: ExportClearance | null | undefined) =>
  !!c && c.blocking.length === 0 && c.human_approved && c.draft_only_reasons.length === 0;

export interface ClearanceNotice {
  tone: 'block' | 'warn' | 'ok';
  title: string;
  lines: string[];
  after: string;
}

/**
 * What the view says about the current piece's clearance; null while there is none. `finalBlockers`
 * are the page's own reasons against a final export (a screen shown and never read for patient data).
 */
export function clearanceNotice(c: ExportClearance | null | undefined, finalBlockers: readonly string[] = []): ClearanceNotice | null {
  if (!c) return null;
  if (isBlocked(c))
    return {
      tone: 'block',
      title: 'La pieza tiene bloqueos',
      lines: [...c.blocking, ...finalBlockers],
      after: 'Corrige o excluye lo señalado en Revisión y decide los avisos del reescaneo, aquí debajo. No existe exportación que lo omita.',
    };
  if (!finalAllowed(c) || finalBlockers.length > 0) {
    const mentions = c.draft_only_reasons.some((r) => r.toLowerCase().includes('aprobación humana'));
    const lines = [
      ...(!c.human_approved && !mentions ? ['Falta la aprobación humana vigente para el contenido actual.'] : []),
      ...c.draft_only_reasons,
      ...finalBlockers,
    ];
    return {
      tone: 'warn',
      title: 'Aún no puede exportarse como versión final',
      lines,
      after: 'Puedes exportar un borrador de trabajo: el archivo y su manifiesto quedan marcados como BORRADOR.',
    };
  }
  return { tone: 'ok', title: 'Revisión humana vigente', lines: [], after: 'La pieza puede exportarse como versión final.' };
}

// ---- starting an export -------------------------------------------------------------------------

export interface BatchRejected {
  edl_id: string;
  title: string;
  reason: string;
}

export interface BatchAnswer {
  jobs: unknown[];
  output_dir: string;
  rejected: BatchRejected[];
}

export interface ExportCalls {
  edlForPiece: (pieceId: string) => Promise<EditDecisionList | null>;
  exportPiece: (request: { edl_id: string; settings: ExportSettings; final_export: boolean }) => Promise<unknown>;
  exportBatch: (request: {
    name: string;
    items: Array<{ edl_id: string; aspects: AspectPreset[] }>;
    final_export: boolean;
    options: ExportSettings;
  }) => Promise<BatchAnswer>;
}

export interface ExportChoice {
  pieceIds: string[];
  formats: AspectPreset[];
  files: ExportFiles;
  batchName: string;
  final: boolean;
}

export interface ExportStarted {
  title: string;
  body: string;
  rejected: BatchRejected[];
}

export const NO_TIMELINE = 'Las piezas elegidas no tienen línea de tiempo.';

/** Starts one export, or a batch when more than one piece or format was chosen (a batch even when
 *  only one of the chosen pieces has a list: the user asked for a named batch). */
export async function startExport(calls: ExportCalls, choice: ExportChoice): Promise<ExportStarted> {
  const lists = await Promise.all(choice.pieceIds.map((id) => calls.edlForPiece(id)));
  const items = lists.filter((l): l is EditDecisionList => !!l).map((l) => ({ edl_id: l.id, aspects: [...choice.formats] }));
  if (items.length === 0 || choice.formats.length === 0) throw new Error(NO_TIMELINE);
  const settings = exportSettings(choice.formats[0]!, choice.files);
  if (choice.pieceIds.length === 1 && choice.formats.length === 1) {
    await calls.exportPiece({ edl_id: items[0]!.edl_id, settings, final_export: choice.final });
    return { title: 'Exportación en marcha', body: 'Sigue el progreso aquí o en la barra de estado.', rejected: [] };
  }
  const answer = await calls.exportBatch({
    name: choice.batchName.trim() || 'Lote',
    items,
    final_export: choice.final,
    options: settings,
  });
  return {
    title: `Lote en marcha: ${answer.jobs.length} exportación(es)`,
    body: answer.output_dir,
    rejected: answer.rejected ?? [],
  };
}

// ---- the exports list ---------------------------------------------------------------------------

export interface ExportValidation {
  passed: boolean;
  video_codec: string;
  pixel_format: string;
  audio_codec: string;
  audio_sample_rate: number;
  width: number;
  height: number;
  fps: number;
  duration_ms: number;
  expected_duration_ms: number;
  av_duration_delta_ms: number;
  faststart: boolean;
  black_frame_ranges: TimeRange[];
  max_true_peak_db?: number | null;
  sha256: string;
  size_bytes: number;
  failures: string[];
  warnings: string[];
}

export interface ExportJob {
  id: string;
  job_id: string;
  piece_id: string;
  edl_id: string;
  edl_revision: number;
  batch_id?: string | null;
  settings: ExportSettings;
  output_dir: string;
  output_file?: string | null;
  review_status_at_export: string;
  validation?: ExportValidation | null;
  completed: boolean;
  created_at: string;
  finished_at?: string | null;
  /** A final's privacy re-scan: it is valid only once CLEAR. A draft has none. */
  privacy_check?: ExportPrivacyCheck | null;
}

export type ExportPrivacyState = 'PENDING' | 'CLEAR' | 'BLOCKED' | 'UNCHECKED';

export interface ExportPrivacyCheck {
  state: ExportPrivacyState;
  scan_job_id?: string | null;
  findings: number;
  critical_pending: number;
  note?: string | null;
  checked_at?: string | null;
}

export type ExportState = 'completed' | 'running' | 'failed';

const ENDED = new Set(['SUCCEEDED', 'FAILED', 'CANCELLED', 'INTERRUPTED']);

/** Completed, running or failed; a record left open whose job has ended reads as failed. */
export function exportState(e: ExportJob, job?: JobStatus | null): ExportState {
  if (e.completed) return 'completed';
  if (e.finished_at) return 'failed';
  if (job && ENDED.has(job.state)) return 'failed';
  return 'running';
}

/**
 * The jobs to ask "jobs.get" about: those of records still open whose job the frame's list does
 * not hold (older than the list's window, or from an earlier run of the program).
 */
export function jobsToAsk(list: readonly ExportJob[], known: Readonly<Record<string, JobStatus>>): string[] {
  const ids = list.filter((e) => !e.completed && !e.finished_at && e.job_id && !known[e.job_id]).map((e) => e.job_id);
  return [...new Set(ids)].sort();
}

export const exportFileName = (e: ExportJob) => (e.output_file ? (e.output_file.split(/[\\/]/).pop() ?? '') : '');
export const isDraftExport = (e: ExportJob) => exportFileName(e).includes('-BORRADOR');

export function exportBadges(e: ExportJob, state: ExportState, step?: string | null): { kind: string | null; state: string } {
  const kind = isDraftExport(e) ? 'Borrador de trabajo' : state === 'completed' ? 'Versión final' : null;
  if (state === 'completed' && e.privacy_check && !isDraftExport(e)) {
    return { kind, state: PRIVACY_BADGES[e.privacy_check.state] ?? 'No válido' };
  }
  const text = state === 'completed' ? 'Validado' : state === 'running' ? step || 'En curso' : 'No válido: descartado';
  return { kind, state: text };
}

const PRIVACY_BADGES: Record<ExportPrivacyState, string> = {
  PENDING: 'Pendiente del reescaneo de privacidad',
  CLEAR: 'Validado',
  BLOCKED: 'No válido: datos personales en pantalla',
  UNCHECKED: 'No válido: sin reescaneo de privacidad',
};

/** Whether a completed export is valid; a final only once its re-scan found nothing critical pending. */
export function finalIsValid(e: ExportJob): boolean {
  return e.completed && (!e.privacy_check || e.privacy_check.state === 'CLEAR');
}

/** The line a final's privacy check adds under its entry; none for drafts and valid finals. */
export function privacyCheckLine(e: ExportJob): string | null {
  const c = e.privacy_check;
  if (!e.completed || !c || isDraftExport(e)) return null;
  switch (c.state) {
    case 'PENDING':
      return 'Se está leyendo el texto de sus fotogramas en este equipo. No es una versión final válida hasta que el reescaneo termine sin datos personales críticos pendientes.';
    case 'BLOCKED':
      return `El reescaneo ha encontrado ${c.critical_pending} posible(s) dato(s) personal(es) crítico(s) en pantalla: esta versión final no es válida. Enmascáralos en el montaje desde los avisos del reescaneo y vuelve a exportar.`;
    case 'UNCHECKED':
      return c.note || 'El reescaneo de privacidad no ha terminado: esta versión final no es válida. Vuelve a exportarla.';
    default:
      return null;
  }
}

const fps2 = new Intl.NumberFormat('es-ES', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const one = new Intl.NumberFormat('es-ES', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const msNs = (ms: number) => ms * 1_000_000;

/** The three summary lines of a validation; its failures, warnings and signature are shown apart. */
export function validationLines(v: ExportValidation): string[] {
  const black = v.black_frame_ranges.length === 0 ? 'ninguno' : `${v.black_frame_ranges.length} tramo(s)`;
  let third = `Fotogramas negros: ${black}`;
  if (v.max_true_peak_db !== undefined && v.max_true_peak_db !== null) third += ` · pico real ${one.format(v.max_true_peak_db)} dBTP`;
  third += ` · ${formatBytes(v.size_bytes)}`;
  return [
    `${v.video_codec}/${v.pixel_format} · ${v.audio_codec} ${v.audio_sample_rate} Hz · ${v.width}×${v.height} · ${fps2.format(v.fps)} fps`,
    `Duración ${formatDuration(msNs(v.duration_ms), { tenths: true })} (esperada ${formatDuration(msNs(v.expected_duration_ms), { tenths: true })}) · diferencia audio/vídeo ${Math.round(v.av_duration_delta_ms)} ms · arranque rápido ${v.faststart ? 'sí' : 'no'}`,
    third,
  ];
}

export const signatureLine = (e: ExportJob, v: ExportValidation) =>
  `SHA-256 ${v.sha256.slice(0, 16)}… · revisión de EDL ${e.edl_revision} · ${formatDate(e.finished_at ?? e.created_at, true)}`;

export const newestFirst = (list: readonly ExportJob[]) =>
  [...list].sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0));

// ---- masking a re-scan finding ------------------------------------------------------------------

export interface MaskProposal {
  finding_id: string;
  range: TimeRange;
  effect: MaskEffect;
  x: Keyframe[];
  y: Keyframe[];
  w: Keyframe[];
  h: Keyframe[];
}

export interface MaskCalls {
  maskProposals: (pieceId: string) => Promise<MaskProposal[]>;
  edlForPiece: (pieceId: string) => Promise<EditDecisionList | null>;
  edlSave: (edl: EditDecisionList, summary: string) => Promise<EditDecisionList>;
  resolve: (findingId: string, resolution: 'REDACTED', note: string) => Promise<unknown>;
}

export const NO_PROPOSAL = 'No hay una propuesta de máscara para este aviso.';
export const NO_MASKS_TRACK = 'El montaje no tiene pista de máscaras de privacidad.';

/** Adds the finding's proposed mask to the piece's list, saves it and marks the finding REDACTED. */
export async function maskFinding(calls: MaskCalls, pieceId: string, findingId: string): Promise<EditDecisionList> {
  const [proposals, list] = await Promise.all([calls.maskProposals(pieceId), calls.edlForPiece(pieceId)]);
  const p = proposals.find((x) => x.finding_id === findingId);
  if (!p || !list) throw new Error(NO_PROPOSAL);
  if (!list.tracks.some((t) => t.kind === 'MASKS')) throw new Error(NO_MASKS_TRACK);
  const range = { start_ns: Math.max(0, p.range.start_ns), end_ns: Math.min(list.duration_ns, p.range.end_ns) };
  const { list: next } = addItem(list, 'MASKS', range, {
    type: 'MASK',
    effect: p.effect,
    x: p.x,
    y: p.y,
    w: p.w,
    h: p.h,
    strength: 1,
    needs_manual_review: true,
    privacy_finding_id: findingId,
  });
  const saved = await calls.edlSave(next, 'Máscara de privacidad desde el reescaneo');
  await calls.resolve(findingId, 'REDACTED', `Máscara añadida al montaje (revisión ${saved.revision}).`);
  return saved;
}
