// What a unit editor shows besides its text: the limits of its role, its counter and the guidance
// placeholders.
import { formatNumber } from '../model';
import type { Rules } from './draft';

/** The editor's limits of a unit by role; 0 is no limit. */
export function unitLimits(role: string, rules: Rules): { text: number; heading: number } {
  switch (role) {
    case 'ITEM':
    case 'SLIDE':
      return { text: rules.unit_max_chars ?? 0, heading: rules.heading_max_chars ?? 0 };
    case 'SUBJECT':
      return { text: rules.subject_max_chars ?? 0, heading: 0 };
    case 'PREHEADER':
      return { text: rules.preheader_max_chars ?? 0, heading: 0 };
    default:
      return { text: 0, heading: 0 };
  }
}

/** "{chars} / {limit} caracteres", without the limit when 0, with " · sobran {n}" when over. */
export function counterText(chars: number, limit: number, suffix = ''): string {
  const noun = chars === 1 && limit === 0 ? 'carácter' : 'caracteres';
  let text = limit > 0 ? `${formatNumber(chars)} / ${formatNumber(limit)} ${noun}` : `${formatNumber(chars)} ${noun}`;
  if (suffix) text += ` ${suffix}`;
  if (limit > 0 && chars > limit) text += ` · sobran ${formatNumber(chars - limit)}`;
  return text;
}

const nth = (list: readonly string[], n: number, fallback: string) => list[n - 1] ?? fallback;

const itemTexts = [
  'Abre con la idea principal: de qué va el hilo y por qué importa.',
  'Contexto: a quién afecta y qué se sabía hasta ahora.',
  'Qué dice la evidencia: población, comparación y magnitud.',
  'Límites: qué no se sabe, a quién no aplica, qué tipo de estudio es.',
  'Cierre: la idea que debe quedar y qué puede hacer quien lo lee.',
];
const slideTexts = [
  'Una línea de contexto bajo el titular, o nada.',
  'Por qué importa ahora y a quién afecta.',
  'La idea principal, en una frase que se entienda sola.',
  'Cómo lo sabemos: tipo de estudio, población, magnitud.',
  'Límites de la evidencia: qué no se puede concluir.',
  'Cierre: qué puede hacer quien lo lee.',
];
const newsletterTexts = [
  'Entradilla: qué vas a contar y por qué ahora.',
  'Desarrollo: qué dice la evidencia, con sus condiciones.',
  'Límites de la evidencia y qué puede hacer quien lo lee.',
];
const summaryTexts = [
  'La pregunta del estudio, la población y la comparación.',
  'El resultado principal con su magnitud y su incertidumbre, tal como lo da la fuente.',
  'Limitaciones del diseño, a quién no aplica, qué queda por saber.',
  'Qué cambia (o no) en la práctica, sin ir más allá de los datos.',
];
const sectionFallback = 'Una idea por sección, con su subtítulo.';

/** The guidance placeholder of the n-th unit (counted per role from 1) of a role. */
export function textPlaceholder(role: string, kind: string, n: number): string {
  switch (role) {
    case 'ITEM':
      return nth(itemTexts, n, 'Una idea por elemento.');
    case 'SLIDE':
      return nth(slideTexts, n, 'Una idea por lámina.');
    case 'SECTION':
      return kind === 'RESEARCH_SUMMARY' ? nth(summaryTexts, n, sectionFallback) : nth(newsletterTexts, n, sectionFallback);
    case 'SUBJECT':
      return 'Di de qué va, sin promesas ni mayúsculas.';
    case 'PREHEADER':
      return 'La frase que acompaña al asunto en la bandeja de entrada.';
    default:
      return kind === 'VIDEO_CAPTION'
        ? 'De qué trata el vídeo, para quién es y qué límites tiene lo que cuenta.'
        : 'Abre con la idea principal. Explica qué se sabe, con qué certeza y a quién aplica. Cierra con lo que puede hacer quien lo lee.';
  }
}

export function headingPlaceholder(role: string, kind: string, n: number): string {
  if (role === 'SLIDE') return n === 1 ? 'Titular de portada' : 'Titular de la lámina';
  return kind === 'RESEARCH_SUMMARY' ? 'Título del apartado' : 'Subtítulo de la sección';
}
