// The session's cut suggestions as the transcript view lists them: names of their kinds, the
// times shown, the checks of a moved or added range, and the words of a segment that accepted
// cuts take away.
import type { CutSuggestion, Range, TranscriptSegment } from '../../analysis';
import { formatDuration } from '../../events';

export const CUT_REASONS: Record<string, string> = {
  SILENCE: 'Silencio',
  FILLER: 'Muletilla',
  REPETITION: 'Repetición',
  BAD_TAKE: 'Toma repetida',
  MANUAL: 'Corte a mano',
  OFF_TOPIC: 'Fuera de tema',
};

export const cutReason = (reason: string) => CUT_REASONS[reason] ?? reason;

const seconds2 = new Intl.NumberFormat('es-ES', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** "00:03.2 · 0,35 s": where the cut starts (with tenths) and how long it is. */
export function cutTime(r: Range): string {
  return `${formatDuration(r.start_ns, { tenths: true })} · ${seconds2.format(Math.max(0, r.end_ns - r.start_ns) / 1e9)} s`;
}

/** What the cut takes away, in words: its text, or the silence's length. */
export function cutText(c: CutSuggestion): string {
  const t = (c.text ?? '').trim();
  if (t) return t;
  if (c.reason === 'SILENCE') return `Pausa de ${seconds2.format((c.range.end_ns - c.range.start_ns) / 1e9)} s`;
  return 'Sin texto';
}

/** The cuts in time order (the command answers them so; a stable sort keeps equal starts). */
export const sortedCuts = (cuts: readonly CutSuggestion[]) => [...cuts].sort((a, b) => a.range.start_ns - b.range.start_ns);

/** Seconds typed in a field as nanoseconds; null when it is no number. */
export function secondsField(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  const v = Number(t);
  return Number.isFinite(v) ? Math.round(v * 1e9) : null;
}

/** The error of a typed range, or null when the back end would take it. */
export function rangeError(start: number | null, end: number | null, sessionEnd: number): string | null {
  if (start === null || end === null) return 'Escribe el inicio y el fin en segundos.';
  if (start < 0) return 'El inicio no puede ser negativo.';
  if (end <= start) return 'El fin debe ser posterior al inicio.';
  if (sessionEnd > 0 && start >= sessionEnd) return 'El corte empieza después del final de la sesión.';
  return null;
}

/** Nanoseconds as the text of a seconds field, in hundredths. */
export const nsField = (ns: number) => (Math.round(ns / 1e7) / 100).toFixed(2);

const overlaps = (a: Range, b: Range) => a.start_ns < b.end_ns && b.start_ns < a.end_ns;

/** The accepted cuts that fall in a segment. */
export function acceptedIn(seg: Pick<TranscriptSegment, 'start_ns' | 'end_ns'>, cuts: readonly CutSuggestion[]): CutSuggestion[] {
  return cuts.filter((c) => c.accepted && overlaps(c.range, seg));
}

export interface MarkedWord {
  text: string;
  cut: boolean;
}

/** The segment's words, each marked when an accepted cut holds its midpoint; none without words. */
export function markedWords(seg: Pick<TranscriptSegment, 'words'>, cuts: readonly CutSuggestion[]): MarkedWord[] {
  const accepted = cuts.filter((c) => c.accepted);
  return (seg.words ?? []).map((w) => {
    const mid = w.start_ns + (w.end_ns - w.start_ns) / 2;
    return { text: w.text, cut: accepted.some((c) => c.range.start_ns <= mid && mid < c.range.end_ns) };
  });
}
