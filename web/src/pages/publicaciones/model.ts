// The publications page's vocabulary and its pure rules: kind words of the address, the list
// filters, the table's meta lines and the AI availability line.
import { fold } from '../../app/nav';

export interface Piece {
  id: string;
  title: string;
  kind: string;
  status: string;
  review_status: string;
  audience: string;
  derived_from_piece_id?: string | null;
  scheduled_for?: string | null;
  updated_at: string;
}

export interface PublicationSummary {
  piece: Piece;
  script_id: string;
  line_id?: string | null;
  kind_label: string;
  platform: string;
  platform_label: string;
  units: number;
  chars: number;
  limit: number;
  over_limit: boolean;
  excerpt: string;
  variant_axis?: string | null;
  variants: number;
}

export interface KindRules {
  max_chars?: number;
  unit_max_chars?: number;
}

export interface KindInfo {
  kind: string;
  label?: string;
  description?: string;
  rules?: KindRules;
}

export interface EditorialLine {
  id: string;
  name: string;
  archived?: boolean;
}

/** The publication kinds in the page's order, with their long and short labels. */
export const publicationKindList: ReadonlyArray<readonly [kind: string, long: string, short: string]> = [
  ['POST_LINKEDIN', 'Post de LinkedIn', 'LinkedIn'],
  ['POST_INSTAGRAM', 'Post de Instagram', 'Instagram'],
  ['POST_X', 'Post de X', 'X'],
  ['POST_FACEBOOK', 'Post de Facebook', 'Facebook'],
  ['THREAD', 'Hilo', 'Hilo'],
  ['NEWSLETTER', 'Newsletter', 'Newsletter'],
  ['CAROUSEL', 'Copy de carrusel', 'Carrusel'],
  ['RESEARCH_SUMMARY', 'Resumen de investigación', 'Resumen'],
  ['VIDEO_CAPTION', 'Texto acompañante de vídeo', 'Texto de vídeo'],
];

export const kindLongLabels: Record<string, string> = Object.fromEntries(publicationKindList.map(([k, l]) => [k, l]));
export const kindShortLabels: Record<string, string> = Object.fromEntries(publicationKindList.map(([k, , s]) => [k, s]));

export const multiUnitKinds: ReadonlySet<string> = new Set(['THREAD', 'CAROUSEL', 'NEWSLETTER', 'RESEARCH_SUMMARY']);
export const postKinds = ['POST_LINKEDIN', 'POST_INSTAGRAM', 'POST_X', 'POST_FACEBOOK'] as const;

/** The groups of the creation bar. */
export const creationGroups: ReadonlyArray<{ label: string; kinds: readonly string[] }> = [
  { label: 'Post', kinds: postKinds },
  { label: 'Secuencia', kinds: ['THREAD', 'CAROUSEL'] },
  { label: 'Texto largo', kinds: ['NEWSLETTER', 'RESEARCH_SUMMARY'] },
  { label: 'Vídeo', kinds: ['VIDEO_CAPTION'] },
];

const statusLabels: Record<string, string> = {
  PROPOSAL: 'Propuesta',
  SCRIPT: 'Borrador',
  REVIEW: 'En revisión',
  APPROVED: 'Aprobada',
  EXPORTED: 'Exportada',
  ARCHIVED: 'Archivada',
};

/** A publication status's label; any status not known reads as a draft. */
export const statusLabel = (status: string): string => statusLabels[status] ?? 'Borrador';

export const publicationAudienceLabels: Record<string, string> = {
  GENERAL_PUBLIC: 'Público general',
  PATIENTS: 'Pacientes',
  RESIDENTS: 'Residentes (MIR)',
  SPECIALISTS: 'Especialistas',
  RESEARCHERS: 'Investigadores',
  PRESS: 'Prensa',
  CONGRESS: 'Congreso',
};

export const originKindLabels: Record<string, string> = {
  BLANK: 'En blanco',
  SOURCE: 'Desde una fuente',
  IDEA: 'Desde una idea',
  SCRIPT: 'Desde un guion',
  TRANSCRIPT: 'Desde una transcripción',
  VARIANT: 'Variante',
};

export const platformFilterOptions = [
  { value: 'linkedin', label: 'LinkedIn' },
  { value: 'instagram', label: 'Instagram' },
  { value: 'x', label: 'X' },
  { value: 'facebook', label: 'Facebook' },
  { value: 'newsletter', label: 'Newsletter' },
  { value: 'video_caption', label: 'Vídeo' },
  { value: 'document', label: 'Documento' },
];

export const statusFilterOptions = [
  { value: 'ACTIVE', label: 'Todas las activas' },
  { value: 'SCRIPT', label: 'Borradores' },
  { value: 'REVIEW', label: 'En revisión' },
  { value: 'APPROVED', label: 'Aprobadas' },
  { value: 'EXPORTED', label: 'Exportadas' },
  { value: 'ARCHIVED', label: 'Archivadas' },
];

/** A platform label without a trailing parenthesised part ("Instagram (pie de foto)" → "Instagram"). */
export const bareplatformLabel = (label: string): string => label.replace(/\s*\([^()]*\)$/, '');

const numberFormat = new Intl.NumberFormat('es-ES');
export const formatNumber = (n: number): string => numberFormat.format(n);

const kindWords: Record<string, string> = {
  linkedin: 'POST_LINKEDIN',
  post: 'POST_LINKEDIN',
  instagram: 'POST_INSTAGRAM',
  x: 'POST_X',
  facebook: 'POST_FACEBOOK',
  hilo: 'THREAD',
  thread: 'THREAD',
  newsletter: 'NEWSLETTER',
  carrusel: 'CAROUSEL',
  carousel: 'CAROUSEL',
  resumen: 'RESEARCH_SUMMARY',
  texto_video: 'VIDEO_CAPTION',
  video: 'VIDEO_CAPTION',
};

/** The kind a `nueva` word names, or null when it names none. */
export function kindOfWord(word: string): string | null {
  const w = word.trim().toLowerCase().replace(/-/g, '_');
  if (Object.prototype.hasOwnProperty.call(kindWords, w)) return kindWords[w] ?? null;
  const upper = w.toUpperCase();
  return publicationKindList.some(([k]) => k === upper) ? upper : null;
}

export interface CreationRequest {
  kind: string;
  origin_kind?: string;
  origin_id?: string;
}

/** The creation an address asks for: the kind, or the word that names none, and the origin. */
export function creationFromQuery(params: URLSearchParams): { request: CreationRequest } | { badWord: string } | null {
  const word = params.get('nueva');
  if (word === null || params.get('pieza') !== null) return null;
  const kind = kindOfWord(word);
  if (!kind) return { badWord: word };
  const request: CreationRequest = { kind };
  for (const [param, origin] of [
    ['fuente', 'SOURCE'],
    ['idea', 'IDEA'],
    ['guion', 'SCRIPT'],
    ['transcripcion', 'TRANSCRIPT'],
  ] as const) {
    const id = params.get(param);
    if (id) {
      request.origin_kind = origin;
      request.origin_id = id;
      break;
    }
  }
  return { request };
}

/** The tooltip of a creation button. */
export function creationTooltip(kind: string, info: KindInfo | undefined): string {
  const base = info?.description || kindLongLabels[kind] || kind;
  const max = info?.rules?.max_chars ?? 0;
  const unit = info?.rules?.unit_max_chars ?? 0;
  if (max > 0) return `${base} Hasta ${formatNumber(max)} caracteres.`;
  if (unit > 0) return `${base} Hasta ${formatNumber(unit)} caracteres por unidad.`;
  return base;
}

export interface Filters {
  search: string;
  status: string;
  kind: string;
  platform: string;
  line: string;
}

/** Line filter value for publications without a line. */
export const NO_LINE = '__none__';

export const defaultFilters: Filters = { search: '', status: 'ACTIVE', kind: '', platform: '', line: '' };

export const filtersDiffer = (f: Filters): boolean =>
  f.search.trim() !== '' || f.status !== 'ACTIVE' || f.kind !== '' || f.platform !== '' || f.line !== '';

function statusPasses(status: string, filter: string): boolean {
  switch (filter) {
    case 'ACTIVE':
      return status !== 'ARCHIVED';
    case 'SCRIPT':
      return status === 'SCRIPT' || status === 'PROPOSAL';
    default:
      return status === filter;
  }
}

/** The accent-free, case-free substring test of the page's search fields. */
export function matchesQuery(query: string, ...texts: string[]): boolean {
  const q = fold(query.trim());
  return q === '' || fold(texts.join(' ')).includes(q);
}

/** The publications passing every filter, in the list's order. */
export function filterPublications(list: readonly PublicationSummary[], f: Filters): PublicationSummary[] {
  return list.filter((p) => {
    if (!statusPasses(p.piece.status, f.status)) return false;
    if (f.kind && p.piece.kind !== f.kind) return false;
    if (f.platform) {
      const platform = p.platform === 'x_thread' ? 'x' : p.platform;
      if (platform !== f.platform) return false;
    }
    if (f.line === NO_LINE ? Boolean(p.line_id) : f.line && p.line_id !== f.line) return false;
    return matchesQuery(f.search, p.piece.title, p.excerpt);
  });
}

/** The meta line of a row: variant, variants, line and scheduled date, in that order. */
export function rowMeta(
  p: PublicationSummary,
  titles: ReadonlyMap<string, string>,
  lines: ReadonlyMap<string, string>,
  formatDate: (d: string) => string,
): string[] {
  const parts: string[] = [];
  if (p.piece.derived_from_piece_id) {
    let text = 'Variante';
    if (p.variant_axis === 'AUDIENCE') {
      text += ` para ${(publicationAudienceLabels[p.piece.audience] ?? p.piece.audience).toLowerCase()}`;
    } else {
      text += ' de formato';
    }
    const original = titles.get(p.piece.derived_from_piece_id);
    if (original !== undefined) text += ` de «${original}»`;
    parts.push(text);
  } else if (p.variants > 0) {
    parts.push(p.variants === 1 ? '1 variante' : `${formatNumber(p.variants)} variantes`);
  }
  if (p.line_id) {
    const name = lines.get(p.line_id);
    if (name) parts.push(name);
  }
  if (p.piece.scheduled_for) parts.push(`Prevista el ${formatDate(p.piece.scheduled_for)}`);
  return parts;
}

export interface AiStatus {
  available?: boolean;
  offline?: boolean;
  claude?: boolean;
  note?: string | null;
  tasks?: Array<{ kind?: string; available?: boolean; model?: string | null; provider_label?: string | null }>;
}

/** The AI availability line of the list page. */
export function aiLine(s: AiStatus): string {
  let text: string;
  if (s.available) {
    const task = s.tasks?.find((t) => t.available);
    text = s.claude ? 'Claude conectado' : `${task?.provider_label || 'IA'} conectada`;
    if (task?.model) text += ` (${task.model})`;
    text += '.';
  } else {
    text = 'Sin conexión: plantillas y reglas.';
  }
  return s.note ? `${text} ${s.note}` : text;
}
