// The ideas page's rules that draw nothing: number texts, local dates, the refresh notice, the
// link test for addresses that come from users and providers, and the fixed lists.
import { localIsoDate, type IdeasRefreshResult } from '../../library';
import type { JobStatus } from '../../api/types';

const oneDecimal = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 1 });
const fixed1 = new Intl.NumberFormat('es-ES', { minimumFractionDigits: 1, maximumFractionDigits: 1 });
const fixed2 = new Intl.NumberFormat('es-ES', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// Scores and points are 32-bit floats widened to 64 bits on the wire (0.35 arrives as
// 0.3499999940…); six significant digits give back the value that was meant before rounding.
const meant = (x: number) => Number(x.toPrecision(6));

/** Rounded to an integer, halves upwards. */
export const roundedScore = (score: number) => Math.round(meant(score)) + 0;

/** A contribution's points rounded to one decimal, halves upwards, never -0. */
export const roundedPoints = (points: number) => Math.round(meant(points * 10)) / 10 + 0;

/** A contribution's points: one decimal, halves upwards, a plus sign before positive values. */
export function contributionText(points: number): string {
  const rounded = roundedPoints(points);
  const text = oneDecimal.format(rounded);
  return rounded > 0 ? `+${text}` : text;
}

export const weightText = (w: number) => fixed2.format(w);
export const signalText = (v: number) => fixed1.format(v);

/** Today's local date plus `days`, as year-month-day. */
export function localDatePlus(days: number, now: Date = new Date()): string {
  return localIsoDate(new Date(now.getFullYear(), now.getMonth(), now.getDate() + days));
}

/**
 * Whether an address may be shown as a link: http or https in lower case, at least twelve bytes,
 * no white space. Anything else (javascript:, file:, free text) stays plain text.
 */
export function isHttpUrl(text: string): boolean {
  const t = text.trim();
  if (!(t.startsWith('https://') || t.startsWith('http://'))) return false;
  if (new TextEncoder().encode(t).length < 12) return false;
  return !/\s/u.test(t);
}

export type Outcome = { tone: 'ok' | 'warn'; title: string; body: string };

/** The notice after a refresh job ended: null when it did not succeed. */
export function refreshOutcome(job: JobStatus): Outcome | null {
  if (job.state !== 'SUCCEEDED') return null;
  const r = (job.result ?? {}) as Partial<IdeasRefreshResult>;
  const created = r.created ?? 0;
  const messages = r.messages ?? [];
  const n = `${created} ${created === 1 ? 'idea nueva' : 'ideas nuevas'} · ${r.duplicates_skipped ?? 0} ya conocidas`;
  if (r.offline) return { tone: 'warn', title: 'Sin conexión: solo se han revisado fuentes locales', body: messages.at(-1) ?? '' };
  if ((r.feeds_failed ?? 0) > 0) return { tone: 'warn', title: n, body: messages.join(' ') };
  return { tone: 'ok', title: 'Ideas actualizadas', body: [n, ...messages].join('. ') };
}

export const FEED_KIND_NAMES: Record<string, string> = {
  pubmed: 'PubMed',
  openalex: 'OpenAlex',
  crossref: 'Crossref',
  own: 'Publicaciones propias',
  health_day: 'Efemérides (OMS)',
};

export const feedKindName = (k: string) => (Object.prototype.hasOwnProperty.call(FEED_KIND_NAMES, k) ? FEED_KIND_NAMES[k]! : k);

const pad2 = (n: number) => String(n).padStart(2, '0');

export function healthDayDate(day: number, month: number, endDay: number | null): string {
  const start = `${pad2(day)}/${pad2(month)}`;
  return endDay ? `${start}–${pad2(endDay)}/${pad2(month)}` : start;
}

/** A year-month-day read as noon of that local day, so no time zone moves it to another day. */
export function localNoon(text: string): string {
  const [y, m, d] = text.split('-').map(Number);
  if (!y || !m || !d) return text;
  return new Date(y, m - 1, d, 12).toISOString();
}

export const DISCARD_REASONS = [
  'No encaja con mi audiencia',
  'Ya lo he tratado',
  'Evidencia insuficiente o dudosa',
  'Fuera de mi especialidad',
  'No me interesa ahora',
];

export interface OriginChoice {
  value: string;
  label: string;
  refLabel: string;
  refHint: string;
  required: boolean;
}

export const NEW_IDEA_ORIGINS: OriginChoice[] = [
  { value: 'MANUAL', label: 'Idea propia', refLabel: 'Referencia (opcional)', refHint: 'Un enlace, un DOI o una nota sobre de dónde sale.', required: false },
  {
    value: 'AUDIENCE_QUESTION',
    label: 'Duda de la audiencia',
    refLabel: 'Dónde te lo preguntaron (opcional)',
    refHint: 'Consulta, comentario, charla… sin datos que identifiquen a nadie.',
    required: false,
  },
  {
    value: 'VERIFIED_MISINFORMATION',
    label: 'Desinformación ya contrastada',
    refLabel: 'Enlace al verificador',
    refHint: 'Obligatorio: la dirección https:// de la verificación publicada. Lumivale no detecta ni inventa bulos.',
    required: true,
  },
  {
    value: 'GUIDELINE',
    label: 'Guía de un organismo o sociedad',
    refLabel: 'Enlace oficial de la guía',
    refHint: 'La dirección https:// en la web del organismo o sociedad que la publica.',
    required: true,
  },
  { value: 'REUSED_TALK', label: 'Charla que quiero reutilizar', refLabel: 'Charla de origen (opcional)', refHint: 'Título, congreso o fecha de la charla.', required: false },
];

export const PRIORITY_OPTIONS = [
  { value: '1', label: '1 · Muy baja' },
  { value: '2', label: '2 · Baja' },
  { value: '3', label: '3 · Normal' },
  { value: '4', label: '4 · Alta' },
  { value: '5', label: '5 · Muy alta' },
];

export const IDEA_STATUSES = ['NEW', 'ACCEPTED', 'POSTPONED', 'DISCARDED', 'CONVERTED'];

export const WARNING_NOTICES = new Set(['RETRACTED', 'WITHDRAWN', 'EXPRESSION_OF_CONCERN']);
export const INFO_NOTICES = new Set(['PREPRINT', 'CORRECTED', 'HAS_PUBLISHED_VERSION']);

/** The arguments of the board's list: filters left out when they do not apply; "tag" never sent. */
export function ideasArgs(status: string, lineId: string, origin: string): Record<string, unknown> {
  return {
    status: status === 'ALL' ? undefined : status,
    line_id: lineId || undefined,
    origin: origin || undefined,
  };
}
