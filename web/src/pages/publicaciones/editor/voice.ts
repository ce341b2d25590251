// The "Voz y claridad" tab's rules: what the text analysis shows, the hook labels, and where an
// opening goes in the draft.
import type { Unit } from './draft';
import { esNumber } from './tools';

export interface StyleFinding {
  rule: string;
  label: string;
  explanation: string;
  suggestion: string;
  matches: Array<{ excerpt: string; char_start: number }>;
}

export interface TextAnalysis {
  style: { level: string; findings: StyleFinding[]; disclaimer: string };
  readability?: {
    fernandez_huerta: number | null;
    inflesz_level: string | null;
    avg_sentence_words: number;
    max_sentence_words: number;
    term_density: number;
    long_sentences: Array<{ words: number; text: string; char_start: number }>;
    disclaimer: string;
  } | null;
  audience_notes: string[];
  memory_applied: boolean;
}

export const FORBIDDEN = 'FORBIDDEN_EXPRESSION';

/** The excerpts of the expressions the user's voice avoids, each as «…». */
export function forbiddenExcerpts(a: TextAnalysis): string[] {
  return a.style.findings.filter((f) => f.rule === FORBIDDEN).flatMap((f) => f.matches.map((m) => `«${m.excerpt}»`));
}

/** The style findings other than the forbidden expressions, each with at most four excerpts. */
export function genericFindings(a: TextAnalysis): StyleFinding[] {
  return a.style.findings.filter((f) => f.rule !== FORBIDDEN).map((f) => ({ ...f, matches: f.matches.slice(0, 4) }));
}

/** The four clarity figures, labelled as the tab shows them. */
export function clarityFigures(r: NonNullable<TextAnalysis['readability']>): Array<[string, string]> {
  return [
    ['Fernández-Huerta', esNumber(r.fernandez_huerta)],
    ['INFLESZ', r.inflesz_level || '—'],
    ['Palabras por frase', `${esNumber(r.avg_sentence_words, 1)} · máx. ${esNumber(r.max_sentence_words)}`],
    ['Términos técnicos', `${esNumber(r.term_density * 100)} %`],
  ];
}

export const longSentencesTitle = (n: number): string => (n === 1 ? '1 frase larga' : `${n} frases largas`);

export const hookOriginLabel = (origin: string): string =>
  origin === 'template' ? 'Plantilla local' : origin === 'user' ? 'Tuya' : origin;

export const clarityText = (clarity: number): string => `Claridad ${esNumber(clarity)}`;

const hasHeadingField = (u: Unit) => u.heading !== undefined && u.heading !== null;

/**
 * The units with the opening placed: the first subject takes it as its text; otherwise the first
 * unit that is not a subject or preheader takes it as its heading when it has one, else as its
 * text (before the existing text, a blank line between). Null when there is no such unit.
 */
export function placeOpening(units: readonly Unit[], opening: string): Unit[] | null {
  let at = units.findIndex((u) => u.role === 'SUBJECT');
  if (at < 0) at = units.findIndex((u) => u.role !== 'SUBJECT' && u.role !== 'PREHEADER');
  const target = units[at];
  if (!target) return null;
  let placed: Unit;
  if (target.role === 'SUBJECT') placed = { ...target, text: opening };
  else if (hasHeadingField(target)) placed = { ...target, heading: opening };
  else placed = { ...target, text: target.text.trim() === '' ? opening : `${opening}\n\n${target.text}` };
  return units.map((u, i) => (i === at ? placed : u));
}
