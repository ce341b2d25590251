// The "Referencias" tab's rules: linking and unlinking sources on units, inserting a short
// citation into a unit's text, and where the starting point of a publication opens.
import type { Unit } from './draft';

/** The units with `sourceId` added to the unit `unitId` unless it already cites it. */
export function linkSource(units: readonly Unit[], unitId: string, sourceId: string): Unit[] {
  return units.map((u) => (u.id === unitId && !u.source_ids.includes(sourceId) ? { ...u, source_ids: [...u.source_ids, sourceId] } : u));
}

/** The units with `sourceId` taken from the unit `unitId`, or from every unit when `unitId` is null. */
export function unlinkSource(units: readonly Unit[], unitId: string | null, sourceId: string): Unit[] {
  return units.map((u) =>
    (unitId === null || u.id === unitId) && u.source_ids.includes(sourceId) ? { ...u, source_ids: u.source_ids.filter((id) => id !== sourceId) } : u,
  );
}

/** The labels of the units that cite `sourceId`, in order. */
export function citingLabels(units: readonly Unit[], labels: readonly string[], sourceId: string): string[] {
  return units.flatMap((u, i) => (u.source_ids.includes(sourceId) ? [labels[i] ?? ''] : []));
}

/**
 * The text with "({citation})" inserted after the selection (`at` its end), or at the end when the
 * text area was never focused (`at` null). A space goes before it when the text before it does not
 * end in white space; nothing goes before it at the very start of the text.
 */
export function insertCitation(text: string, at: number | null, citation: string): { text: string; caret: number } {
  const pos = at === null ? text.length : Math.max(0, Math.min(at, text.length));
  const before = text.slice(0, pos);
  const inserted = `${before === '' || /\s$/u.test(before) ? '' : ' '}(${citation})`;
  return { text: before + inserted + text.slice(pos), caret: pos + inserted.length };
}

/** Where the starting point opens: the page address, or null when it has no page of its own. */
export function originLink(origin: { kind: string; id?: string | null } | undefined): string | null {
  if (!origin?.id) return null;
  const id = encodeURIComponent(origin.id);
  switch (origin.kind) {
    case 'SOURCE':
      return `/revision?fuente=${id}`;
    case 'SCRIPT':
      return `/escritorio?guion=${id}`;
    case 'IDEA':
      return `/ideas?idea=${id}`;
    default:
      return null;
  }
}
