// The records of the novelties view and the pure decisions of the novelties page: the texts of
// the empty lists, the alert titles, a card's meta line and the notice after a search.
import type { MeshStatus, NetOutcome, StrategyView } from '../../library/areas';
import { OUTCOME_LABELS, countLabel } from '../../library/areas';
import type { JobStatus } from '../../api/types';

export interface Author {
  family: string;
  given?: string | null;
}
export interface NoveltySource {
  id: string;
  provider: string;
  title: string;
  authors: Author[];
  journal: string | null;
  year: number | null;
  doi: string | null;
  pmid: string | null;
  canonical_url: string;
  abstract_text: string | null;
  publication_types: string[];
  text_availability: 'METADATA_ONLY' | 'ABSTRACT' | 'FULL_TEXT';
  notices: string[];
  retrieved_at: string;
  last_checked_at: string;
  language: string | null;
}
export interface NoveltyReason {
  strategy_id: string;
  focus_area_id: string;
  area_label: string;
  provider: string;
  provider_label: string;
  purpose: 'ARTICLES' | 'GUIDELINES';
  explanation: string;
  query: string;
  first_seen_at: string;
  last_seen_at: string;
}
export interface NoveltyItem {
  source: NoveltySource;
  reasons: NoveltyReason[];
  first_seen_at: string;
  idea_id: string | null;
}
export interface NoveltyAlert {
  provider: string;
  provider_label: string;
  outcome: NetOutcome;
  message: string;
  next_attempt_at: string | null;
  strategies: number;
}
export interface NoveltiesView {
  offline_mode: boolean;
  auto_refresh: boolean;
  note: string;
  last_success_at: string | null;
  areas: Array<{ id: string; label: string; mesh_status: MeshStatus }>;
  articles: NoveltyItem[];
  guidelines: NoveltyItem[];
  strategies: StrategyView[];
  alerts: NoveltyAlert[];
}
export interface NoveltiesRefreshResult {
  ok: number;
  failed: number;
  skipped: number;
  rate_limited: number;
  offline: boolean;
  new_items: number;
  messages: string[];
}

export const SEARCH_WAIT_MS = 600_000;

export const AVAILABILITY_LABELS: Record<string, string> = {
  METADATA_ONLY: 'Solo se han consultado los metadatos',
  ABSTRACT: 'Solo se han consultado título y resumen',
  FULL_TEXT: 'Texto completo disponible',
};

export const FORMATS: Array<{ value: string; label: string }> = [
  { value: 'POST_LINKEDIN', label: 'Post de LinkedIn' },
  { value: 'POST_INSTAGRAM', label: 'Post de Instagram' },
  { value: 'POST_X', label: 'Post de X' },
  { value: 'POST_FACEBOOK', label: 'Post de Facebook' },
  { value: 'THREAD', label: 'Hilo' },
  { value: 'NEWSLETTER', label: 'Newsletter' },
  { value: 'RESEARCH_SUMMARY', label: 'Resumen de investigación' },
  { value: 'VIDEO_CAPTION', label: 'Texto acompañante de vídeo' },
];

export const enabledCount = (v: NoveltiesView): number => v.strategies.filter((s) => s.strategy.enabled).length;

/** The text of an empty list of novelties. */
export function emptyText(v: NoveltiesView): string {
  if (v.offline_mode)
    return 'Sin conexión no se consulta ninguna fuente. Aquí aparecerá lo que traigan tus estrategias cuando vuelvas a conectarte.';
  if (enabledCount(v) > 0 && v.strategies.every((s) => !s.strategy.last_run_at))
    return 'Tus estrategias aún no se han ejecutado. Pulsa «Buscar ahora».';
  return 'Tus estrategias no han traído nada en su ventana de fechas. No significa que no haya nueva evidencia: revisa la consulta en la pestaña «Estrategias» o amplía la ventana.';
}

export function guidelinesEmptyText(v: NoveltiesView): string {
  if (v.strategies.some((s) => s.strategy.purpose === 'GUIDELINES')) return emptyText(v);
  return 'Ninguna de tus áreas vigila guías. Actívalo al editar un área en «Mis áreas».';
}

export function alertTitle(a: NoveltyAlert): string {
  const outcome = (OUTCOME_LABELS[a.outcome] ?? a.outcome).toLocaleLowerCase('es');
  return `${a.provider_label}: ${outcome} (${countLabel(a.strategies, 'estrategia', 'estrategias')})`;
}

/** "Ortega et al. · Med Clin · 2024", or the text for a record without any of them. */
export function metaLine(s: NoveltySource): string {
  const parts: string[] = [];
  const first = s.authors[0];
  if (first) parts.push(first.family + (s.authors.length > 1 ? ' et al.' : ''));
  if (s.journal) parts.push(s.journal);
  if (s.year !== null && s.year !== undefined) parts.push(String(s.year));
  return parts.length ? parts.join(' · ') : 'Sin autores ni revista declarados';
}

/**
 * Spanish names of the publication types PubMed (and OpenAlex, in lower case) give a record, by
 * the type's lower-cased name. The labels of the designs match those of Revisión.
 */
const PUBLICATION_TYPE_LABELS: Record<string, string> = {
  'systematic review': 'Revisión sistemática',
  'meta-analysis': 'Metaanálisis',
  'network meta-analysis': 'Metaanálisis en red',
  'randomized controlled trial': 'Ensayo aleatorizado',
  'randomized controlled trial, veterinary': 'Ensayo aleatorizado veterinario',
  'controlled clinical trial': 'Ensayo clínico controlado',
  'clinical trial': 'Ensayo clínico',
  'clinical trial, phase i': 'Ensayo clínico de fase I',
  'clinical trial, phase ii': 'Ensayo clínico de fase II',
  'clinical trial, phase iii': 'Ensayo clínico de fase III',
  'clinical trial, phase iv': 'Ensayo clínico de fase IV',
  'clinical trial protocol': 'Protocolo de ensayo clínico',
  'pragmatic clinical trial': 'Ensayo clínico pragmático',
  'equivalence trial': 'Ensayo de equivalencia',
  'adaptive clinical trial': 'Ensayo clínico adaptativo',
  'clinical study': 'Estudio clínico',
  'observational study': 'Observacional',
  'comparative study': 'Estudio comparativo',
  'multicenter study': 'Estudio multicéntrico',
  'evaluation study': 'Estudio de evaluación',
  'validation study': 'Estudio de validación',
  'twin study': 'Estudio de gemelos',
  'practice guideline': 'Guía',
  guideline: 'Guía',
  'consensus development conference': 'Conferencia de consenso',
  'consensus development conference, nih': 'Conferencia de consenso',
  review: 'Revisión',
  'scoping review': 'Revisión de alcance',
  'systematic review protocol': 'Protocolo de revisión sistemática',
  'case reports': 'Caso clínico',
  editorial: 'Editorial',
  letter: 'Carta',
  comment: 'Comentario',
  news: 'Noticia',
  'newspaper article': 'Artículo de prensa',
  interview: 'Entrevista',
  lecture: 'Conferencia',
  biography: 'Biografía',
  'historical article': 'Artículo histórico',
  'published erratum': 'Fe de erratas',
  erratum: 'Fe de erratas',
  'retracted publication': 'Publicación retractada',
  'retraction of publication': 'Retractación',
  retraction: 'Retractación',
  'expression of concern': 'Expresión de preocupación',
  preprint: 'Preprint',
  posted_content: 'Preprint',
  'posted-content': 'Preprint',
  dataset: 'Conjunto de datos',
  'book-chapter': 'Capítulo de libro',
  book: 'Libro',
  dissertation: 'Tesis',
  'technical report': 'Informe técnico',
  report: 'Informe',
  congress: 'Congreso',
  'introductory journal article': 'Artículo introductorio',
  'video-audio media': 'Material audiovisual',
  'patient education handout': 'Material para pacientes',
};

/** Types that say nothing of the design: the plain article and the funding notes. */
const QUIET_TYPE = (t: string): boolean => {
  const lower = t.trim().toLowerCase();
  return lower === 'journal article' || lower === 'article' || lower.startsWith('research support');
};

/** The Spanish label of a publication type; a type without one is shown as the source gives it. */
export function publicationTypeLabel(type: string): string {
  const lower = type.trim().toLowerCase();
  return Object.prototype.hasOwnProperty.call(PUBLICATION_TYPE_LABELS, lower) ? PUBLICATION_TYPE_LABELS[lower]! : type.trim();
}

/** Up to three labels of the record's types, each once, in the record's order. */
export const shownTypes = (s: NoveltySource): string[] =>
  [...new Set(s.publication_types.filter((t) => t.trim() && !QUIET_TYPE(t)).map(publicationTypeLabel))].slice(0, 3);

export interface SearchNotice {
  tone: 'ok' | 'warn' | 'error';
  title: string;
  body?: string;
}

/** What a finished search tells the user; none for a quiet automatic search. */
export function searchNotice(job: JobStatus, forced: boolean): SearchNotice | null {
  if (job.state === 'FAILED' && job.error) return { tone: 'error', title: 'No se han podido buscar novedades', body: job.error.message };
  if (!forced || job.state !== 'SUCCEEDED' || !job.result) return null;
  const r = job.result as NoveltiesRefreshResult;
  if (r.offline) return { tone: 'warn', title: 'Sin conexión', body: 'No se ha consultado ninguna fuente. Se muestra lo último guardado.' };
  if (r.ok === 0)
    return {
      tone: 'warn',
      title: 'No se ha podido consultar ninguna fuente',
      body: 'Mira los avisos de esta pantalla. Se muestra lo último guardado.',
    };
  const missed = r.rate_limited + r.failed;
  const title =
    r.new_items > 0
      ? countLabel(r.new_items, 'novedad nueva', 'novedades nuevas')
      : missed > 0
        ? 'Sin novedades nuevas en las fuentes que han respondido'
        : 'Sin novedades nuevas desde la última consulta';
  let body = countLabel(r.ok, 'estrategia consultada', 'estrategias consultadas');
  if (missed > 0)
    body += `; ${countLabel(missed, 'estrategia no obtuvo respuesta', 'estrategias no obtuvieron respuesta')} (mira los avisos)`;
  return { tone: 'ok', title, body: `${body}.` };
}
