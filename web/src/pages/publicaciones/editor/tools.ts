// What the side tools of the editor share: the full text of the draft, the active unit, the cited
// sources, the engine name and the Spanish number format. Pure functions of the draft.
import type { Unit } from './draft';
import type { CheckAnswer } from './platform';

/** A hook as scored by the text tools or proposed by the AI. */
export interface Hook {
  text: string;
  clarity: number;
  origin: string;
  misleading: boolean;
  reasons: string[];
}

/** The editor's last check, with the parts the side tools read. */
export interface ToolCheck extends CheckAnswer {
  opening?: Hook | null;
  sponsorship_notice?: string | null;
}

/** The units' trimmed headings and texts, blank ones left out, joined by a blank line. */
export function fullText(units: readonly Unit[]): string {
  return units
    .flatMap((u) => [(u.heading ?? '').trim(), u.text.trim()])
    .filter((t) => t !== '')
    .join('\n\n');
}

const fixedRole = (u: Unit) => u.role === 'SUBJECT' || u.role === 'PREHEADER';

/** The last focused unit that is not a subject or preheader, else the first such unit. */
export function activeUnit(units: readonly Unit[], lastFocused: string | null): Unit | undefined {
  const focused = lastFocused === null ? undefined : units.find((u) => u.id === lastFocused && !fixedRole(u));
  return focused ?? units.find((u) => !fixedRole(u));
}

/** The source ids cited by the units, unit by unit, each id once at its first appearance. */
export function citedSourceIds(units: readonly Unit[]): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const u of units) {
    for (const id of u.source_ids) {
      if (seen.has(id)) continue;
      seen.add(id);
      out.push(id);
    }
  }
  return out;
}

export const engineName = (claude: boolean | undefined): string => (claude ? 'Claude' : 'IA');

/** A number in the Spanish format with `digits` decimals, or "—" when there is none. */
export function esNumber(value: number | null | undefined, digits = 0): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return value.toLocaleString('es-ES', { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: false });
}
