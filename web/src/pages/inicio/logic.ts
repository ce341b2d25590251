// What the home page and the derived-pieces dialog compute from the records they read.
import type { IconName } from '../../events/icons';
import { formatDuration } from '../../events/format';
import { fold } from '../../app/nav';
import { textPieceKinds, videoPieceKinds } from '../../labels';
import type { CalendarEntry, PieceCard, ScriptCard, SessionCard } from '../../library';

export interface HomeOverview {
  scripts: ScriptCard[];
  sessions: SessionCard[];
  recoverable: SessionCard[];
  in_progress: PieceCard[];
  upcoming: CalendarEntry[];
  counts: { scripts: number; sessions: number; pieces: number; sources: number; ideas_new: number };
}

export interface HomeNovelties {
  areas: Array<{ id?: string; label: string }>;
  articles: unknown[];
  guidelines: unknown[];
  last_success_at: string | null;
  offline_mode: boolean;
}

export interface PipelineStatus {
  running: boolean;
  steps: Array<{ state: string; label: string }>;
}

export interface RecoveryNotice {
  id: string;
  title: string;
  /** Set for the sessions the home data knows, with what was recorded. */
  duration_ns: number | null;
}

export const createShortcuts: Array<{ label: string; route: string; icon: IconName; hint: string }> = [
  { label: 'Publicación', route: '/publicaciones', icon: 'send', hint: 'Post, hilo, newsletter o resumen' },
  { label: 'Carrusel', route: '/laminas', icon: 'slides', hint: 'Vazirud y diapositivas con tu marca' },
  { label: 'Guion', route: '/escritorio', icon: 'pen', hint: 'Texto por escenas, con sus referencias' },
  { label: 'Vídeo', route: '/plato', icon: 'camera', hint: 'Graba con teleprompter y monta los clips' },
];

/** Script matching: no accents, lower case (the palette's folding). */
export const foldForSearch = fold;

const countFmt = new Intl.NumberFormat('es-ES');

/** "1 área", "3 áreas", "12.345 áreas" (es-ES groups from five digits on). */
export function formatCount(n: number, singular: string, plural: string): string {
  return `${countFmt.format(n)} ${n === 1 ? singular : plural}`;
}

export const PUBLICATION_KINDS = new Set(textPieceKinds);

/** The scripts offered for recording: those backing a publication are left out. */
export function recordableScripts(scripts: readonly ScriptCard[], publicationScripts: ReadonlySet<string>): ScriptCard[] {
  return scripts.filter((s) => !(PUBLICATION_KINDS.has(s.kind) && publicationScripts.has(s.id)));
}

export const SEARCH_ABOVE = 6;

export function matchScripts(scripts: readonly ScriptCard[], query: string): ScriptCard[] {
  const q = foldForSearch(query.trim());
  if (!q) return [...scripts];
  return scripts.filter((s) => foldForSearch(s.title).includes(q));
}

/** One notice per session: the home data's (with its recorded duration) wins over the capture list. */
export function recoveryNotices(
  capture: ReadonlyArray<{ id: string; title: string }>,
  home: readonly SessionCard[],
): RecoveryNotice[] {
  const known = new Set(home.map((s) => s.id));
  return [
    ...capture.filter((s) => !known.has(s.id)).map((s) => ({ id: s.id, title: s.title, duration_ns: null })),
    ...home.map((s) => ({ id: s.id, title: s.title, duration_ns: s.duration_ns })),
  ];
}

/** The step a running pipeline is at; none when it is not running. */
export function pipelineStepLabel(status: PipelineStatus | null | undefined): string | null {
  if (!status || !status.running) return null;
  const steps = status.steps ?? [];
  const at = steps.find((s) => s.state === 'RUNNING') ?? steps.find((s) => s.state === 'PENDING');
  return at ? at.label : 'Procesando';
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function sessionSummary(s: Pick<SessionCard, 'has_transcript' | 'clip_candidates' | 'pieces'>): string {
  const parts = [s.has_transcript ? 'con transcripción' : 'sin transcripción'];
  if (s.clip_candidates > 0) parts.push(plural(s.clip_candidates, 'propuesta de clip', 'propuestas de clip'));
  if (s.pieces > 0) parts.push(plural(s.pieces, 'pieza', 'piezas'));
  return parts.join(' · ');
}

export function noveltiesLine(n: HomeNovelties): string {
  let line = `${formatCount(n.areas.length, 'área', 'áreas')}: ${n.areas.map((a) => a.label).join(' · ')}.`;
  if (n.offline_mode) line += ' Modo sin conexión activado: no se consultan las fuentes.';
  return line;
}

export function agendaIcon(entryType: string): IconName {
  if (entryType === 'piece') return 'clapper';
  if (entryType === 'idea') return 'bulb';
  return 'calendar';
}

// ---- derived pieces -----------------------------------------------------------------------------

export interface DerivedProposal {
  id: string;
  status: string;
  kind: string;
  title: string;
  provenance: Array<{ range: { start_ns: number; end_ns: number } }>;
  source_ids: string[];
  claim_ids: string[];
  char_limit?: number | null;
  coi_statements: string[];
  body: string[];
  rationale: string;
  uncertainty_statements: string[];
  warnings: string[];
  piece_id?: string | null;
}

export interface OneTakePlan {
  session_title: string;
  notes: string[];
  has_transcript: boolean;
  proposals: DerivedProposal[];
}

export const BODY_SHOWN = 4;

export function provenanceText(p: Pick<DerivedProposal, 'provenance'>): string {
  return (p.provenance ?? [])
    .map((e) => `${formatDuration(e.range.start_ns)}–${formatDuration(e.range.end_ns)}`)
    .join(', ');
}

export function proposalCounts(p: DerivedProposal): string[] {
  const out = [
    plural(p.source_ids.length, 'fuente', 'fuentes'),
    plural(p.claim_ids.length, 'afirmación', 'afirmaciones'),
  ];
  if (p.char_limit != null) out.push(`límite ${p.char_limit} caracteres`);
  return out;
}

export function createLabel(selected: number): string {
  if (selected === 0) return 'Elige propuestas';
  return selected === 1 ? 'Crear 1 pieza' : `Crear ${selected} piezas`;
}

export function createdTitle(n: number): string {
  return n === 1 ? 'Pieza creada' : `${n} piezas creadas`;
}

export function createdPieceRoute(kind: string, pieceId: string): string {
  const id = encodeURIComponent(pieceId);
  return videoPieceKinds.includes(kind) ? `/vorizur?pieza=${id}` : `/publicaciones?pieza=${id}`;
}
