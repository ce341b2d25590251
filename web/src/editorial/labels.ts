// Spanish vocabulary of the scripts area: block kinds and their guidance, audiences, piece kinds,
// script statuses and review personas, and the duration formatter.

const blockKinds: Array<[string, string, string]> = [
  ['HOOK', 'Gancho', 'Una sola idea, clara, que anuncie de qué va. Sin promesas.'],
  ['CONTEXT', 'Contexto', 'Por qué importa ahora y a quién afecta.'],
  ['THESIS', 'Tesis', 'La afirmación principal. Enlaza la fuente que la respalda.'],
  ['EXPLANATION', 'Explicación', 'Cómo lo sabemos: población, comparación, magnitud.'],
  ['EVIDENCE_LIMITS', 'Límites', 'Qué no se sabe, a quién no aplica, qué tipo de estudio es.'],
  ['CLOSING', 'Cierre', 'La idea que debe quedar, con la misma cautela que la tesis.'],
  ['CALL_TO_ACTION', 'Llamada a la acción', 'Qué puede hacer la audiencia: consultar, leer la fuente.'],
  ['NOTE', 'Nota', 'Nota para improvisar. No se lee en el teleprompter.'],
  ['FREE', 'Texto', 'Escribe aquí.'],
];

export const blockKindLabels: Record<string, string> = Object.fromEntries(blockKinds.map(([k, l]) => [k, l]));
export const blockKindHints: Record<string, string> = Object.fromEntries(blockKinds.map(([k, , h]) => [k, h]));
export const blockKindOptions = blockKinds.map(([value, label]) => ({ value, label }));

const audiences: Array<[string, string]> = [
  ['GENERAL_PUBLIC', 'Público general'],
  ['PATIENTS', 'Pacientes'],
  ['RESIDENTS', 'Residentes (MIR)'],
  ['SPECIALISTS', 'Especialistas'],
  ['RESEARCHERS', 'Investigadores'],
  ['PRESS', 'Prensa'],
  ['CONGRESS', 'Congreso'],
];

export const audienceLabels: Record<string, string> = Object.fromEntries(audiences);
export const audienceOptions = audiences.map(([value, label]) => ({ value, label }));

export const pieceKindLabels: Record<string, string> = {
  SHORT_VIDEO_VERTICAL: 'Vídeo corto vertical',
  LONG_VIDEO_HORIZONTAL: 'Vídeo largo horizontal',
  SCREEN_TUTORIAL: 'Tutorial de pantalla',
  POST_LINKEDIN: 'Post de LinkedIn',
  POST_INSTAGRAM: 'Post de Instagram',
  POST_X: 'Post de X',
  POST_FACEBOOK: 'Post de Facebook',
  THREAD: 'Hilo',
  NEWSLETTER: 'Newsletter',
  CAROUSEL: 'Carrusel',
  SLIDE_DECK: 'Diapositivas',
  RESEARCH_SUMMARY: 'Resumen de investigación',
  VIDEO_CAPTION: 'Texto de vídeo',
  SCRIPT: 'Guion',
};

export const scriptStatusLabels: Record<string, string> = {
  DRAFT: 'Borrador',
  APPROVED: 'Aprobado',
  ARCHIVED: 'Archivado',
};

export const personaLabels: Record<string, string> = {
  PATIENT: 'Paciente',
  CRITIC: 'Crítico',
  COLLEAGUE: 'Colega',
  JOURNALIST: 'Periodista',
  SCIENTIFIC_COMMITTEE: 'Comité científico',
};

/** A label from a table, or the code itself when the table has none. */
export function labelOf(table: Record<string, string>, code: string): string {
  return Object.prototype.hasOwnProperty.call(table, code) ? table[code]! : code;
}

/** "{s} s" under a minute, else "{m} min" or "{m} min {s} s"; minutes are never carried into hours. */
export function formatDuration(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  if (total < 60) return `${total} s`;
  const m = Math.floor(total / 60);
  const s = total % 60;
  return s === 0 ? `${m} min` : `${m} min ${s} s`;
}
