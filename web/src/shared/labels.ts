// Spanish vocabulary of the evidence area (sources, claims, findings, guardian alerts), the short
// citation of a source and the rewriting of ISO dates inside finding messages.
import type { IconName } from '../events/icons';
import { formatDate } from '../events/format';
import type {
  ClaimKind,
  EvidenceRelation,
  EvidenceType,
  FindingSeverity,
  GuardianAlertKind,
  SourceNotice,
  SourceProvider,
  SourceRecord,
  SourceValidationStatus,
  SpanLocation,
  TextAvailability,
  ValidationLevel,
} from './records';

export const providerLabels: Record<SourceProvider, string> = {
  PUBMED: 'PubMed',
  CROSSREF: 'Crossref',
  OPENALEX: 'OpenAlex',
  ORCID: 'ORCID',
  MANUAL: 'Manual',
};

export const validationStatusInfo: Record<SourceValidationStatus, { label: string; icon: IconName; help: string }> = {
  VALIDATED: {
    label: 'Existe en el proveedor',
    icon: 'check',
    help: 'El identificador existe y los metadatos proceden de un proveedor oficial.',
  },
  PENDING: {
    label: 'Sin comprobar',
    icon: 'circle',
    help: 'Referencia manual que no se ha podido contrastar con un proveedor.',
  },
  NOT_FOUND: { label: 'No existe', icon: 'octagon', help: 'Ningún proveedor oficial conoce este identificador.' },
  MISMATCH: {
    label: 'El identificador no coincide',
    icon: 'octagon',
    help: 'El identificador existe, pero corresponde a otro artículo.',
  },
  UNREACHABLE: {
    label: 'No se pudo comprobar',
    icon: 'wifiOff',
    help: 'No hubo conexión con el proveedor. No equivale a validada.',
  },
};

export const textAvailabilityLabels: Record<TextAvailability, string> = {
  METADATA_ONLY: 'Solo metadatos',
  ABSTRACT: 'Solo título y resumen',
  FULL_TEXT: 'Texto completo aportado',
};

export const noticeLabels: Record<SourceNotice, string> = {
  RETRACTED: 'Retractado',
  WITHDRAWN: 'Retirado',
  EXPRESSION_OF_CONCERN: 'Expresión de preocupación',
  CORRECTED: 'Con corrección',
  PREPRINT: 'Preprint',
  HAS_PUBLISHED_VERSION: 'Tiene versión publicada',
};

export const validationLevelLabels: Record<ValidationLevel, string> = {
  NONE: 'Sin comprobar',
  EXISTENCE_METADATA: 'Existencia y metadatos',
  TITLE_ABSTRACT: 'Título y resumen (no es texto completo)',
  FULL_TEXT: 'Texto completo',
  HUMAN_EDITORIAL: 'Revisión editorial humana',
};

export const claimKindLabels: Record<ClaimKind, string> = {
  FACTUAL: 'Hecho',
  INTERPRETATION: 'Interpretación',
  OPINION: 'Opinión',
  RECOMMENDATION: 'Recomendación',
};

/** The relations in the order of the relation select. */
export const relationOrder: readonly EvidenceRelation[] = ['SUPPORTS', 'PARTIALLY_SUPPORTS', 'CONTRADICTS', 'CONTEXT'];

export const relationLabels: Record<EvidenceRelation, string> = {
  SUPPORTS: 'Respalda',
  PARTIALLY_SUPPORTS: 'Respalda parcialmente',
  CONTRADICTS: 'Contradice',
  CONTEXT: 'Contexto',
};

export const spanLocationLabels: Record<SpanLocation, string> = {
  TITLE: 'título',
  ABSTRACT: 'resumen',
  FULL_TEXT: 'texto completo',
};

export const evidenceTypeLabels: Record<EvidenceType, string> = {
  GUIDELINE: 'Guía',
  SYSTEMATIC_REVIEW: 'Revisión sistemática',
  META_ANALYSIS: 'Metaanálisis',
  RANDOMIZED_TRIAL: 'Ensayo aleatorizado',
  OBSERVATIONAL: 'Observacional',
  CASE_REPORT: 'Caso clínico',
  NARRATIVE_REVIEW: 'Revisión narrativa',
  PREPRINT: 'Preprint',
  EDITORIAL: 'Editorial',
  OTHER: 'Otro',
  UNKNOWN: 'Diseño no identificado',
};

export const alertKindInfo: Record<GuardianAlertKind, { label: string; icon: IconName; blocking: boolean }> = {
  RETRACTION: { label: 'Retractación', icon: 'octagon', blocking: true },
  CORRECTION: { label: 'Corrección publicada', icon: 'info', blocking: false },
  EXPRESSION_OF_CONCERN: { label: 'Expresión de preocupación', icon: 'triangle', blocking: false },
  PUBLISHED_VERSION_OF_PREPRINT: { label: 'Preprint ya publicado', icon: 'info', blocking: false },
  NEW_POTENTIALLY_RELEVANT_ARTICLE: { label: 'Nuevo artículo potencialmente relevante', icon: 'bell', blocking: false },
  DEMONSTRATED_CONSENSUS_CHANGE: {
    label: 'Cambio demostrado de consenso (marcado por ti)',
    icon: 'flag',
    blocking: true,
  },
};

/** The label of each finding rule the rules engine and the piece review raise. */
export const ruleLabels: Record<string, string> = {
  SOURCE_NOT_FOUND: 'Fuente inexistente',
  SOURCE_ID_MISMATCH: 'El identificador no coincide',
  SOURCE_UNVERIFIED: 'Fuente sin comprobar',
  RETRACTED_SOURCE: 'Fuente retractada',
  EXPRESSION_OF_CONCERN: 'Expresión de preocupación',
  CORRECTED_SOURCE: 'Fuente con corrección',
  PREPRINT_SOURCE: 'Preprint sin revisión por pares',
  CONTRADICTING_SOURCE: 'Evidencia que contradice',
  QUOTE_NOT_IN_SOURCE: 'La cita no está en la fuente',
  NO_EVIDENCE: 'Sin evidencia enlazada',
  NO_VERIFICABLE_CON_EL_TEXTO_DISPONIBLE: 'No verificable con el texto disponible',
  FIGURE_MISMATCH: 'La cifra no coincide con la fuente',
  FIGURE_NOT_IN_AVAILABLE_TEXT: 'La cifra no está en el resumen',
  RELATIVE_AS_ABSOLUTE: 'Cambio relativo presentado como absoluto',
  EFFECT_MEASURE_UNSPECIFIED: '¿Relativo o absoluto?',
  CAUSAL_LANGUAGE: 'Asociación presentada como causa',
  OVERCERTAINTY: 'Certeza excesiva',
  OFF_LABEL: 'Uso fuera de indicación sin contexto',
  REGULATORY_CLAIM: 'Afirmación regulatoria',
  NULL_RESULT_AS_EFFECT: 'Resultado no significativo presentado como efecto',
  EXTRAPOLATION: 'Extrapolación desde datos preclínicos',
  POPULATION_EXTRAPOLATION: 'Extrapolación a otra población',
  LOW_CONCORDANCE: 'La fuente no parece tratar de esto',
  ABSTRACT_ONLY: 'Comprobado solo con el resumen',
  COI_DISCLOSURE_REQUIRED: 'Conflicto de intereses por declarar',
  SPONSORED_CONTENT: 'Contenido patrocinado',
  DEPENDENCY_CHANGED: 'Ha cambiado desde tu confirmación',
  CLAIM_TEXT_CHANGED: 'La frase ya no está en el guion',
  HUMAN_CONFIRMATION_PENDING: 'Falta tu confirmación',
  PERSONAL_DATA: 'Posibles datos personales críticos',
  PERSONAL_DATA_REVIEW: 'Posibles datos personales',
};

export const severityIcons: Record<FindingSeverity, IconName> = {
  INFO: 'info',
  REVIEW: 'triangle',
  BLOCKING: 'octagon',
};

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

/** The label of a code in one of the tables, or the code itself when the table does not know it. */
export function labelFor(table: Readonly<Record<string, string>>, code: string): string {
  return has(table, code) ? table[code]! : code;
}

export function ruleLabel(rule: string): string {
  return labelFor(ruleLabels, rule);
}

export function severityIcon(severity: string): IconName {
  return has(severityIcons, severity) ? severityIcons[severity as FindingSeverity] : 'info';
}

/** "Family et al., Journal 2021": the parts a source has, an empty text when it has none. */
export function shortCitation(source: Pick<SourceRecord, 'authors' | 'journal' | 'year'>): string {
  const authors = source.authors ?? [];
  const first = authors.length ? `${authors[0]!.family}${authors.length > 1 ? ' et al.' : ''}` : '';
  const year = source.year === null || source.year === undefined ? '' : String(source.year);
  const place = [source.journal ?? '', year].filter((p) => p !== '').join(' ');
  return [first, place].filter((p) => p !== '').join(', ');
}

const ISO_DATE = /\b\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?(?:Z|[+-]\d{2}:\d{2})?)?(?![\d-])/g;

/**
 * The text with every ISO date or date-time in the date formatter. A bare date is read at local
 * noon, so that it shows the same day in every time zone.
 */
export function localizeDates(text: string): string {
  return text.replace(ISO_DATE, (match: string, time: string | undefined) =>
    time ? formatDate(match, true) : formatDate(`${match}T12:00:00`),
  );
}
