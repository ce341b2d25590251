// Spanish names, icons and places of the catalogue's records (pieces, ideas, sources, sessions).
import type { IconName } from '../events/icons';

export const pieceStatusOrder = [
  'PROPOSAL',
  'RESEARCHING',
  'SCRIPT',
  'READY_TO_RECORD',
  'RECORDED',
  'EDITING',
  'REVIEW',
  'APPROVED',
  'EXPORTED',
  'ARCHIVED',
] as const;

export const pieceStatusLabels: Record<string, string> = {
  PROPOSAL: 'Propuesta',
  RESEARCHING: 'En investigación',
  SCRIPT: 'Guion',
  READY_TO_RECORD: 'Lista para grabar',
  RECORDED: 'Grabada',
  EDITING: 'Montando',
  REVIEW: 'Revisión',
  APPROVED: 'Aprobada',
  EXPORTED: 'Exportada',
  ARCHIVED: 'Archivada',
};

export const manualPieceStatuses = pieceStatusOrder.filter((s) => s !== 'APPROVED' && s !== 'EXPORTED');

const pieceKinds: Array<[string, string, IconName]> = [
  ['SHORT_VIDEO_VERTICAL', 'Vídeo corto vertical', 'clapper'],
  ['LONG_VIDEO_HORIZONTAL', 'Vídeo largo horizontal', 'clapper'],
  ['SCREEN_TUTORIAL', 'Tutorial de pantalla', 'monitor'],
  ['POST_LINKEDIN', 'Post de LinkedIn', 'text'],
  ['POST_INSTAGRAM', 'Post de Instagram', 'text'],
  ['POST_X', 'Post de X', 'text'],
  ['POST_FACEBOOK', 'Post de Facebook', 'text'],
  ['THREAD', 'Hilo', 'list'],
  ['NEWSLETTER', 'Newsletter', 'send'],
  ['CAROUSEL', 'Carrusel', 'slides'],
  ['SLIDE_DECK', 'Diapositivas', 'slides'],
  ['RESEARCH_SUMMARY', 'Resumen de investigación', 'book'],
  ['VIDEO_CAPTION', 'Texto del vídeo', 'text'],
  ['SCRIPT', 'Guion', 'pen'],
];

export const pieceKindLabels: Record<string, string> = Object.fromEntries(pieceKinds.map(([k, l]) => [k, l]));
export const pieceKindIcons: Record<string, IconName> = Object.fromEntries(pieceKinds.map(([k, , i]) => [k, i]));
export const pieceKindOptions = pieceKinds.map(([value, label]) => ({ value, label }));

export const videoPieceKinds = ['SHORT_VIDEO_VERTICAL', 'LONG_VIDEO_HORIZONTAL', 'SCREEN_TUTORIAL'];
export const textPieceKinds = [
  'POST_LINKEDIN',
  'POST_INSTAGRAM',
  'POST_X',
  'POST_FACEBOOK',
  'THREAD',
  'NEWSLETTER',
  'CAROUSEL',
  'RESEARCH_SUMMARY',
  'VIDEO_CAPTION',
];

export const audienceLabels: Record<string, string> = {
  GENERAL_PUBLIC: 'Público general',
  PATIENTS: 'Pacientes',
  RESIDENTS: 'Residentes (MIR)',
  SPECIALISTS: 'Especialistas',
  RESEARCHERS: 'Investigadores',
  PRESS: 'Prensa',
  CONGRESS: 'Congreso',
};

export const ideaOriginLabels: Record<string, string> = {
  OWN_PUBLICATION: 'Publicación propia',
  PUBMED_QUERY: 'PubMed',
  OPENALEX: 'OpenAlex',
  CROSSREF: 'Crossref',
  GUIDELINE: 'Guía',
  HEALTH_DAY: 'Efeméride sanitaria',
  AUDIENCE_QUESTION: 'Duda de la audiencia',
  VERIFIED_MISINFORMATION: 'Desinformación contrastada',
  MANUAL: 'Idea propia',
  REUSED_TALK: 'Charla reutilizada',
};

export const ideaStateTabLabels: Record<string, string> = {
  NEW: 'Nuevas',
  ACCEPTED: 'Aceptadas',
  POSTPONED: 'Pospuestas',
  DISCARDED: 'Descartadas',
  CONVERTED: 'Con guion',
};

export const sourceFlagLabels: Record<string, string> = {
  RETRACTED: 'Retractado',
  EXPRESSION_OF_CONCERN: 'Expresión de preocupación',
  CORRECTED: 'Corregido',
  PREPRINT: 'Preprint',
  HAS_PUBLISHED_VERSION: 'Tiene versión publicada',
  WITHDRAWN: 'Retirado',
};

export const sessionStateLabels: Record<string, string> = {
  IDLE: 'Sin iniciar',
  PREFLIGHT: 'Preparando',
  READY: 'Lista para grabar',
  RECORDING: 'Grabando',
  PAUSED: 'En pausa',
  FINALIZING: 'Finalizando',
  RECOVERABLE: 'Recuperable',
  READY_TO_EDIT: 'Lista para montar',
  FAILED: 'Con error',
};

export const entityLabels: Record<string, string> = {
  project: 'Proyecto',
  piece: 'Pieza',
  script: 'Guion',
  session: 'Sesión',
  transcript: 'Transcripción',
  source: 'Fuente',
  idea: 'Idea',
  claim: 'Afirmación',
  edl: 'Edición',
  export: 'Exportación',
  line: 'Línea editorial',
  series: 'Serie',
};

export const entityIcons: Record<string, IconName> = {
  project: 'folder',
  piece: 'clapper',
  script: 'pen',
  session: 'camera',
  transcript: 'text',
  source: 'book',
  idea: 'bulb',
  claim: 'shieldCheck',
  edl: 'scissors',
  export: 'download',
};

const otherStatusLabels: Record<string, string> = {
  DRAFT: 'Borrador',
  NEW: 'Nueva',
  ACCEPTED: 'Aceptada',
  POSTPONED: 'Pospuesta',
  DISCARDED: 'Descartada',
  CONVERTED: 'Con guion',
  PENDING: 'Pendiente de validar',
  VALIDATED: 'Validada',
  NOT_FOUND: 'No encontrada en el proveedor',
  MISMATCH: 'Metadatos discordantes',
  UNREACHABLE: 'No se pudo comprobar',
  VERIFICADO: 'Verificado',
  REVISAR: 'Revisar',
  BLOQUEADO: 'Bloqueado',
  EVIDENCIA_INSUFICIENTE: 'Evidencia insuficiente',
  NO_EVALUADO: 'No evaluado',
};

const statusLabels: Record<string, string> = { ...pieceStatusLabels, ...sessionStateLabels, ...otherStatusLabels };

export function statusLabel(code: string): string {
  return Object.prototype.hasOwnProperty.call(statusLabels, code) ? statusLabels[code]! : code;
}

export interface PieceLike {
  id: string;
  kind: string;
  status: string;
  script_id?: string | null;
  session_id?: string | null;
}

export function pieceStatusLabel(piece: Pick<PieceLike, 'kind' | 'status'>): string {
  if (piece.status === 'SCRIPT' && textPieceKinds.includes(piece.kind)) return 'Borrador';
  return pieceStatusLabels[piece.status] ?? piece.status;
}

export function pieceOpenTarget(piece: PieceLike): { to: string; label: string } {
  const id = encodeURIComponent(piece.id);
  const script = piece.script_id ? encodeURIComponent(piece.script_id) : null;
  if (textPieceKinds.includes(piece.kind) && script) {
    return { to: `/publicaciones?pieza=${id}`, label: 'Abrir en Publicaciones' };
  }
  if (piece.status === 'REVIEW' || piece.status === 'APPROVED') {
    return { to: `/revision?pieza=${id}`, label: 'Abrir en Revisión' };
  }
  if (videoPieceKinds.includes(piece.kind)) {
    if (piece.session_id) return { to: `/vorizur?pieza=${id}`, label: 'Abrir en Vorizur' };
    if (script) return { to: `/plato?guion=${script}&preparar=1`, label: 'Grabar en Plató' };
    return { to: `/archivo?pieza=${id}`, label: 'Ver en Archivo' };
  }
  if (script) return { to: `/escritorio?guion=${script}`, label: 'Abrir en Escritorio' };
  if (piece.kind === 'CAROUSEL' || piece.kind === 'SLIDE_DECK') return { to: '/laminas', label: 'Abrir en Vazirud' };
  return { to: `/archivo?pieza=${id}`, label: 'Ver en Archivo' };
}

const entityRoutePrefixes: Record<string, string> = {
  project: '/archivo?proyecto=',
  piece: '/archivo?pieza=',
  script: '/escritorio?guion=',
  session: '/vorizur?sesion=',
  transcript: '/vorizur?sesion=',
  source: '/revision?fuente=',
  idea: '/ideas?idea=',
  claim: '/revision?afirmacion=',
};

export function entityRoute(entity: string, id: string): string | null {
  const prefix = Object.prototype.hasOwnProperty.call(entityRoutePrefixes, entity) ? entityRoutePrefixes[entity] : undefined;
  return prefix ? prefix + encodeURIComponent(id) : null;
}

const HIDDEN_TAG_PREFIXES = ['estado-previo:', 'efeméride:', 'clip:'];

export function visibleTags(tags: readonly string[] | null | undefined): string[] {
  return (tags ?? []).filter((t) => !HIDDEN_TAG_PREFIXES.some((p) => t.startsWith(p)));
}

const dayShortFmt = new Intl.DateTimeFormat('es-ES', { weekday: 'short', day: 'numeric', month: 'short' });

export function formatDayShort(text: string): string {
  const [y, m, d] = text.split('-').map((p) => Number(p));
  if (!y || !m || !d) return text;
  return dayShortFmt.format(new Date(y, m - 1, d));
}

export function formatSeconds(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return '—';
  const total = Math.round(seconds);
  const m = Math.floor(total / 60);
  const s = total % 60;
  return m > 0 ? `${m} min ${String(s).padStart(2, '0')} s` : `${s} s`;
}
