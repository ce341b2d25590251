// Spanish vocabulary of patient-data findings, shared by every panel that shows them.
import type { IconName } from '../events/icons';
import type { FindingLocation, PrivacyFinding } from '../api/privacy';
import { formatDuration } from '../events/format';

export const privacyCategoryLabels: Record<string, string> = {
  NIF_NIE: 'DNI / NIE',
  PHONE: 'Teléfono',
  EMAIL: 'Correo electrónico',
  ADDRESS: 'Dirección',
  PERSON_NAME: 'Nombre de persona',
  AGE_OR_DATE: 'Fecha o edad',
  MEDICAL_RECORD_NUMBER: 'Número de historia clínica',
  HOSPITAL_ID: 'Identificador hospitalario',
  HEALTH_CARD_NUMBER: 'Tarjeta sanitaria',
  COMBINATION: 'Combinación identificativa',
  OTHER: 'Otro dato personal',
};

export const privacySeverityLabels: Record<string, { label: string; icon: IconName }> = {
  CRITICAL: { label: 'Crítico', icon: 'octagon' },
  MEDIUM: { label: 'Aviso', icon: 'eye' },
  LOW: { label: 'Informativo', icon: 'info' },
};

export const privacyResolutionLabels: Record<string, string> = {
  PENDING: 'Pendiente',
  DISMISSED_FALSE_POSITIVE: 'No es un dato personal',
  REDACTED: 'Redactado',
  ACCEPTED_RISK: 'Riesgo asumido',
};

export const detectorLabels: Record<string, string> = {
  regex: 'patrón',
  heuristic: 'heurística de contexto',
  ocr: 'OCR local',
  'ner-local': 'modelo local',
};

/** The shorter table of the export re-scan review. */
export const exportDetectorLabels: Record<string, string> = {
  ocr: 'OCR local',
  regex: 'patrón',
  heuristic: 'heurística de contexto',
};

export const privacyDisclaimer =
  'La comprobación es automática: puede pasar por alto datos personales o marcar texto que no lo es. No garantiza el anonimato; revisa siempre el contenido antes de compartirlo.';

/** A label from one of the tables, or the code itself when the table does not know it. */
export function labelOf(table: Record<string, string>, code: string): string {
  return Object.prototype.hasOwnProperty.call(table, code) ? table[code]! : code;
}

export function severityInfo(severity: string): { label: string; icon: IconName } {
  return Object.prototype.hasOwnProperty.call(privacySeverityLabels, severity)
    ? privacySeverityLabels[severity]!
    : { label: severity, icon: 'info' };
}

export function criticalPendingCount(findings: readonly PrivacyFinding[]): number {
  return findings.filter((f) => f.severity === 'CRITICAL' && f.resolution === 'PENDING').length;
}

export function pendingCount(findings: readonly PrivacyFinding[]): number {
  return findings.filter((f) => f.resolution === 'PENDING').length;
}

/** Where a finding was seen, in words. */
export function findingPlace(location: FindingLocation): string {
  switch (location.type) {
    case 'TEXT':
      return `Texto, caracteres ${location.char_start + 1}–${location.char_end}`;
    case 'FRAME':
      return `En pantalla, ${formatDuration(location.range.start_ns, { tenths: true })}–${formatDuration(location.range.end_ns, { tenths: true })}`;
    case 'TRANSCRIPT':
      // A text of an edit list: a subtitle or title of the piece, at its time on the timeline.
      if (location.item_id) return `Subtítulo o rótulo del montaje, ${formatDuration(location.range.start_ns)}–${formatDuration(location.range.end_ns)}`;
      return `Transcripción, ${formatDuration(location.range.start_ns)}–${formatDuration(location.range.end_ns)}`;
    default:
      return '';
  }
}

/** The last part of a path, after the last "/" or "\". */
export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function formatLabel(format: string | null | undefined, width?: number | null, height?: number | null): string {
  if (!format) return '';
  return typeof width === 'number' && typeof height === 'number'
    ? `formato ${format} (${width}×${height})`
    : `formato ${format}`;
}
