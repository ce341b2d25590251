// Label tables and small formulas of the profile page.

export const profileSections = [
  { value: 'perfil', label: 'Perfil profesional' },
  { value: 'voz', label: 'Voz de marca' },
  { value: 'identidad', label: 'Tu marca' },
  { value: 'lineas', label: 'Líneas editoriales' },
  { value: 'conflictos', label: 'Conflictos de intereses' },
  { value: 'memoria', label: 'Memoria editorial' },
  { value: 'audiencias', label: 'Audiencias' },
] as const;

export type ProfileSection = (typeof profileSections)[number]['value'];

/** The section named by the address, "perfil" when absent or unknown. */
export function sectionFor(value: string | null): ProfileSection {
  return profileSections.find((s) => s.value === value)?.value ?? 'perfil';
}

export const formalityLabels = ['Coloquial', 'Cercana', 'Neutra', 'Formal', 'Muy formal'];
export const technicalLevelLabels = ['Público general', 'Divulgativa', 'Intermedia', 'Profesional', 'Especialista'];

export const affiliationOriginLabels: Record<string, string> = {
  MANUAL: 'Escrita por ti',
  ORCID: 'De ORCID',
};

export const grammaticalPersonOptions = [
  { value: 'FIRST', label: 'Primera («os cuento»)' },
  { value: 'THIRD', label: 'Tercera («se recomienda»)' },
];

const evidenceTypes: Array<[string, string]> = [
  ['GUIDELINE', 'Guías de práctica clínica'],
  ['SYSTEMATIC_REVIEW', 'Revisiones sistemáticas'],
  ['META_ANALYSIS', 'Metaanálisis'],
  ['RANDOMIZED_TRIAL', 'Ensayos aleatorizados'],
  ['OBSERVATIONAL', 'Estudios observacionales'],
  ['CASE_REPORT', 'Casos clínicos'],
  ['NARRATIVE_REVIEW', 'Revisiones narrativas'],
  ['PREPRINT', 'Preprints'],
];

export const evidenceTypeLabels: Record<string, string> = {
  ...Object.fromEntries(evidenceTypes),
  EDITORIAL: 'Editoriales',
  OTHER: 'Otros',
  UNKNOWN: 'Sin clasificar',
};

/** The evidence types a line may prioritise, in the order offered. */
export const offeredEvidenceTypes = evidenceTypes.map(([value, label]) => ({ value, label }));

export const memoryKindOrder = [
  'FORBIDDEN_PHRASE',
  'PREFERRED_PHRASE',
  'TERM',
  'ACCEPTED_CHANGE',
  'REJECTED_CHANGE',
  'LENGTH',
  'AUDIENCE',
  'MONTAGE',
  'TOPIC',
] as const;

export const memoryKindLabels: Record<string, string> = {
  FORBIDDEN_PHRASE: 'Expresiones que evitas',
  PREFERRED_PHRASE: 'Expresiones que prefieres',
  TERM: 'Glosario de términos',
  ACCEPTED_CHANGE: 'Propuestas que aceptaste',
  REJECTED_CHANGE: 'Propuestas que rechazaste',
  LENGTH: 'Longitudes preferidas',
  AUDIENCE: 'Preferencias por audiencia',
  MONTAGE: 'Preferencias de montaje',
  TOPIC: 'Temas recurrentes',
};

/** The kinds a user may add by hand (the two change kinds are only learnt). */
export const manualMemoryKinds = ['FORBIDDEN_PHRASE', 'PREFERRED_PHRASE', 'TERM', 'LENGTH', 'AUDIENCE', 'MONTAGE', 'TOPIC'];

export const builtinFontFamilies: Record<string, string> = {
  PLEX_SANS: 'IBM Plex Sans',
  PLEX_SERIF: 'IBM Plex Serif',
  PLEX_MONO: 'IBM Plex Mono',
};

/** Seconds a script of `words` words takes at `pace` words per minute (paces under 80 count as 80). */
export function secondsAtPace(words: number, pace: number): number {
  return Math.round((words * 60) / Math.max(80, pace));
}

/** The preferred script length as typed: whole words, never under 20; anything else is 20. */
export function preferredLength(text: string): number {
  const n = Number(text);
  if (text.trim() === '' || !Number.isFinite(n)) return 20;
  return Math.max(20, Math.round(n));
}

/** Days between pieces as typed: rounded and held between 0 and 365. */
export function cadenceDays(text: string): number {
  const n = Number(text);
  if (!Number.isFinite(n)) return 0;
  return Math.min(365, Math.max(0, Math.round(n)));
}

const dayFmt = new Intl.DateTimeFormat('es-ES', { day: 'numeric', month: 'short', year: 'numeric' });

/** A calendar date ("2024-05-01") or a timestamp for display; a calendar date is not shifted by the time zone. */
export function formatDay(text: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  const d = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : new Date(text);
  return Number.isNaN(d.getTime()) ? text : dayFmt.format(d);
}
