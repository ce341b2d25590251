// The archive page's rules that do not draw anything: its address, the tree's project list, tag
// texts, batch notices, the board's arrow moves, the calendar grid and the search request.
import { localIsoDate } from '../../library';
import type { BatchResult, LibraryTree, ProjectNode } from '../../library';
import { manualPieceStatuses, pieceStatusOrder, visibleTags } from '../../labels';

export const ARCHIVE_VIEWS = [
  { value: 'carpetas', label: 'Carpetas' },
  { value: 'kanban', label: 'Tablero' },
  { value: 'calendario', label: 'Calendario' },
  { value: 'buscar', label: 'Buscar' },
  { value: 'mantenimiento', label: 'Mantenimiento' },
] as const;

export type ArchiveView = (typeof ARCHIVE_VIEWS)[number]['value'];

export function viewOf(value: string | null): ArchiveView {
  return (ARCHIVE_VIEWS.find((v) => v.value === value)?.value ?? 'carpetas') as ArchiveView;
}

/** The query parameters after `changes`: null or empty removes a parameter, others set it. */
export function changedParams(current: URLSearchParams, changes: Record<string, string | null | undefined>): URLSearchParams {
  const next = new URLSearchParams(current);
  for (const [k, v] of Object.entries(changes)) {
    if (v === null || v === undefined || v === '') next.delete(k);
    else next.set(k, v);
  }
  return next;
}

/** Every project of the tree: the unassigned ones, then per line its own and its series' projects. */
export function treeProjects(tree: LibraryTree): ProjectNode[] {
  const out: ProjectNode[] = [...tree.unassigned];
  for (const line of tree.lines) {
    out.push(...line.projects);
    for (const s of line.series) out.push(...s.projects);
  }
  return out;
}

const collator = new Intl.Collator('es');

export function byProjectName(nodes: ProjectNode[]): ProjectNode[] {
  return [...nodes].sort((a, b) => collator.compare(a.project.name, b.project.name));
}

/** A comma-separated tag text as a list: each part trimmed, empty parts dropped. */
export function parseTagText(text: string): string[] {
  return text
    .split(',')
    .map((t) => t.trim())
    .filter((t) => t !== '');
}

export function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

const isHiddenTag = (t: string) => visibleTags([t]).length === 0;

/**
 * The tags a piece stores after its tags field reads `text`: the typed tags followed by the
 * hidden ones in their stored order; null when the typed tags equal the visible ones.
 */
export function pieceTagsToSave(text: string, stored: readonly string[]): string[] | null {
  const typed = parseTagText(text);
  const visible = visibleTags(stored);
  if (sameList(typed, visible)) return null;
  return [...typed, ...stored.filter(isHiddenTag)];
}

export const NO_CHANGE_REASON = 'Sin cambios';

/** The notice after a batch action: a warning when some entry failed for another reason. */
export function batchNotice(result: BatchResult): { tone: 'ok' | 'warn'; title: string; body?: string } {
  const failures = result.skipped.filter((s) => s.reason !== NO_CHANGE_REASON);
  if (failures.length) {
    return { tone: 'warn', title: `${result.changed} cambiadas, ${failures.length} sin cambiar`, body: failures[0]!.reason };
  }
  return {
    tone: 'ok',
    title: result.changed === 1 ? '1 pieza actualizada' : `${result.changed} piezas actualizadas`,
  };
}

/** Whether a typed confirmation matches, compared after trimming. */
export const confirms = (typed: string, expected: string) => typed.trim() === expected;

/** The status an arrow moves a board card to: the next settable one that is not ARCHIVED. */
export function neighbourStatus(status: string, direction: 1 | -1): string | null {
  const order: readonly string[] = pieceStatusOrder;
  let i = order.indexOf(status);
  if (i < 0) return null;
  for (i += direction; i >= 0 && i < order.length; i += direction) {
    const s = order[i]!;
    if (s !== 'ARCHIVED' && (manualPieceStatuses as readonly string[]).includes(s)) return s;
  }
  return null;
}

export const acceptsDrop = (status: string) => (manualPieceStatuses as readonly string[]).includes(status);

export const PIECE_DRAG_TYPE = 'text/x-lumivale-piece';

/** The 42 days shown for a month (0-based), from the Monday on or before its first day. */
export function calendarDays(year: number, month: number): Date[] {
  const first = new Date(year, month, 1);
  const offset = (first.getDay() + 6) % 7;
  return Array.from({ length: 42 }, (_, i) => new Date(year, month, 1 - offset + i));
}

export function calendarRange(year: number, month: number): { from: string; to: string } {
  const days = calendarDays(year, month);
  return { from: localIsoDate(days[0]), to: localIsoDate(days[41]) };
}

const monthFmt = new Intl.DateTimeFormat('es-ES', { month: 'long', year: 'numeric' });
const longDayFmt = new Intl.DateTimeFormat('es-ES', { weekday: 'long', day: 'numeric', month: 'long' });

export function monthHeading(year: number, month: number): string {
  const text = monthFmt.format(new Date(year, month, 1));
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function dayName(date: Date, entries: number): string {
  const base = longDayFmt.format(date);
  if (!entries) return base;
  return `${base}: ${entries} ${entries === 1 ? 'entrada' : 'entradas'}`;
}

export const SEARCH_TYPES = ['project', 'piece', 'script', 'session', 'transcript', 'source', 'idea', 'claim'] as const;

export const SEARCH_LIMIT = 60;
export const SEARCH_DEBOUNCE_MS = 150;

/** The arguments of a search, or null when the query is too short to send. */
export function searchArgs(query: string, types: readonly string[], status: string, tag: string): Record<string, unknown> | null {
  if ([...query.trim()].length < 2) return null;
  return {
    query,
    entity_types: types.length ? [...types].sort() : undefined,
    status: status || undefined,
    tag: tag || undefined,
    limit: SEARCH_LIMIT,
  };
}

/** The snippet cut at the marks "‹" and "›": odd-numbered parts are the matched words. */
export function snippetParts(snippet: string): Array<{ text: string; hit: boolean }> {
  return snippet.split(/[‹›]/).map((text, i) => ({ text, hit: i % 2 === 1 }));
}

/** Tags worth showing as filters and on hits: marker tags hold a ":". */
export const plainTags = (tags: readonly string[]) => tags.filter((t) => !t.includes(':'));
