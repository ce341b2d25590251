// The records of the focus-area and strategy commands, and the pure helpers of their editor.

export type MeshStatus = 'CONFIRMED' | 'PENDING' | 'KEYWORDS_ONLY';
export type NetOutcome = 'OK' | 'OFFLINE' | 'RATE_LIMITED' | 'ERROR';

export interface MeshTerm {
  ui: string;
  name: string;
  retrieved_at: string;
}
export interface FocusArea {
  id: string;
  label: string;
  kind: 'SPECIALTY' | 'TOPIC';
  mesh_terms: MeshTerm[];
  keywords: string[];
  include_guidelines: boolean;
  audience: string | null;
  line_id: string | null;
  created_at: string;
  updated_at: string;
}
export interface MeshDescriptor {
  ui: string;
  name: string;
  scope_note: string | null;
  entry_terms: string[];
  tree_numbers: string[];
  retrieved_at: string;
}
export interface SearchStrategy {
  id: string;
  focus_area_id: string;
  provider: string;
  purpose: 'ARTICLES' | 'GUIDELINES';
  query: string;
  explanation: string;
  origin: 'RULES' | 'USER_EDITED' | 'AI_PROPOSED';
  enabled: boolean;
  recency_days: number;
  last_run_at: string | null;
  last_outcome: string | null;
  last_result_count: number | null;
  created_at: string;
  updated_at: string;
}
export interface StrategyView {
  strategy: SearchStrategy;
  provider_label: string;
  resolved_query: string;
  matches_rules: boolean;
  next_attempt_at: string | null;
  last_error: string | null;
  last_success_at: string | null;
  last_total: number | null;
  last_translation: string | null;
  warnings: string[];
}
export interface FocusAreaView {
  area: FocusArea;
  mesh_status: MeshStatus;
  mesh_details: MeshDescriptor[];
  strategies: StrategyView[];
}
export interface FocusAreasState {
  occupation: string;
  onboarding_completed_at: string | null;
  areas: FocusAreaView[];
  offline_mode: boolean;
}
export interface SpecialtySuggestion {
  slug: string;
  label: string;
  search_terms: string[];
}
export interface MeshCandidateGroup {
  term: string;
  from_catalog: boolean;
  total: number;
  descriptors: MeshDescriptor[];
  not_found: string[];
  query_translation: string | null;
}
export interface AreaLookup {
  label: string;
  kind: 'SPECIALTY' | 'TOPIC';
  specialty: SpecialtySuggestion | null;
  outcome: NetOutcome;
  message: string | null;
  groups: MeshCandidateGroup[];
  retrieved_at: string;
}
export interface StrategyCheck {
  outcome: NetOutcome;
  total: number | null;
  sent: string;
  translation: string | null;
  warnings: string[];
  message: string | null;
  checked_at: string;
}
export interface StrategyProposal {
  strategy_id: string;
  query: string;
  rationale: string;
}
export interface StrategyAiAvailability {
  available: boolean;
  note: string;
}

export const KIND_LABELS: Record<string, string> = { SPECIALTY: 'Especialidad', TOPIC: 'Tema' };
export const MESH_STATUS: Record<MeshStatus, { label: string; icon: 'check' | 'clock' | 'text'; help: string }> = {
  CONFIRMED: { label: 'MeSH confirmado', icon: 'check', help: 'Descriptores devueltos por la NLM y confirmados por ti.' },
  PENDING: {
    label: 'MeSH pendiente',
    icon: 'clock',
    help: 'Aún no se ha podido consultar la NLM. Mientras tanto se busca solo por palabras clave.',
  },
  KEYWORDS_ONLY: {
    label: 'Solo palabras clave',
    icon: 'text',
    help: 'Viste los descriptores de la NLM y preferiste no usar ninguno.',
  },
};
export const PURPOSE_LABELS: Record<string, string> = { ARTICLES: 'Artículos', GUIDELINES: 'Guías y consensos' };
export const ORIGIN_LABELS: Record<string, string> = {
  RULES: 'Generada por reglas',
  USER_EDITED: 'Editada por ti',
  AI_PROPOSED: 'Propuesta por IA, aceptada por ti',
};
export const OUTCOME_LABELS: Record<string, string> = {
  OK: 'Correcta',
  OFFLINE: 'Sin conexión',
  RATE_LIMITED: 'Cuota agotada',
  ERROR: 'Error del proveedor',
};

// "always": es-ES alone leaves four-digit numbers ungrouped (1234 instead of 1.234).
const counter = new Intl.NumberFormat('es-ES', { useGrouping: 'always' } as unknown as Intl.NumberFormatOptions);

/** "1 área", "1.234 áreas". */
export function countLabel(n: number, singular: string, plural: string): string {
  return `${counter.format(n)} ${n === 1 ? singular : plural}`;
}

/** Keywords split at commas, semicolons and line breaks, blanks collapsed, repeats (any case) dropped. */
export function parseKeywords(text: string): string[] {
  const out: string[] = [];
  for (const piece of text.split(/[,;\n\r]/)) {
    const k = piece.trim().replace(/\s+/g, ' ');
    if (!k) continue;
    const lower = k.toLocaleLowerCase('es');
    if (out.some((o) => o.toLocaleLowerCase('es') === lower)) continue;
    out.push(k);
  }
  return out;
}

/** The label as saved: trimmed, inner blanks collapsed. */
export function workingLabel(text: string): string {
  return text.trim().replace(/\s+/g, ' ');
}

/** The kept suggestions still fit the typed label: one is a prefix of the other. */
export function chipsFor(label: string, asked: { label: string; list: SpecialtySuggestion[] } | null): SpecialtySuggestion[] {
  if (!asked) return [];
  const now = workingLabel(label).toLocaleLowerCase('es');
  const then = asked.label.toLocaleLowerCase('es');
  if (!now.startsWith(then) && !then.startsWith(now)) return [];
  return asked.list.filter((s) => s.label.toLocaleLowerCase('es') !== now);
}

/** What the area dialog's save button reads. */
export function saveLabel(uis: number, lookupOk: boolean, editedStatus: MeshStatus | null): string {
  if (uis > 0) return `Guardar con ${countLabel(uis, 'descriptor', 'descriptores')}`;
  if (lookupOk || editedStatus === 'KEYWORDS_ONLY') return 'Guardar solo con palabras clave';
  return 'Guardar con MeSH pendiente';
}

/** A window in days: a whole number from 1 to 3650, else null. */
export function parseWindow(text: string): number | null {
  if (!/^\d+$/.test(text.trim())) return null;
  const n = Number(text.trim());
  return n >= 1 && n <= 3650 ? n : null;
}

export const strategyKey = (v: StrategyView): string => `${v.strategy.id}:${v.strategy.updated_at}`;

export function outcomeText(outcome: string | null): string {
  if (!outcome) return 'Aún no se ha ejecutado';
  return OUTCOME_LABELS[outcome] ?? outcome;
}
