// The editor's draft of a publication: made from the stored publication, compared by its
// fingerprint, turned into the save arguments, and changed unit by unit.

import { unitLabel } from './compose';

export interface Unit {
  id: string;
  role: string;
  heading?: string | null;
  text: string;
  source_ids: string[];
}

export interface Rules {
  kind: string;
  kind_label?: string;
  platform: string;
  platform_label?: string;
  multi_unit?: boolean;
  supports_headings?: boolean;
  max_chars?: number;
  unit_max_chars?: number;
  heading_max_chars?: number;
  subject_max_chars?: number;
  preheader_max_chars?: number;
  max_units?: number;
  max_hashtags?: number;
  short_goal_chars?: number;
  references_inline?: boolean;
  limit_origin?: string;
  limit_note?: string | null;
}

export interface Publication {
  piece: { id: string; title: string; kind: string; status: string; project_id?: string | null; scheduled_for?: string | null };
  script_id: string;
  line_id?: string | null;
  audience: string;
  length_goal: string;
  brief: string;
  include_references: boolean;
  include_coi: boolean;
  number_units: boolean;
  rules: Rules;
  units: Unit[];
  origin?: { kind: string; id?: string | null; label?: string };
  deck_id?: string | null;
  variant_axis?: string | null;
}

export interface Draft {
  title: string;
  audience: string;
  line_id: string;
  platform: string;
  length_goal: string;
  brief: string;
  include_references: boolean;
  include_coi: boolean;
  number_units: boolean;
  scheduled_for: string;
  units: Unit[];
}

const copyUnit = (u: Unit): Unit => ({ ...u, source_ids: [...u.source_ids] });

export function draftOf(p: Publication): Draft {
  return {
    title: p.piece.title,
    audience: p.audience,
    line_id: p.line_id ?? '',
    platform: p.rules.platform,
    length_goal: p.length_goal,
    brief: p.brief,
    include_references: p.include_references,
    include_coi: p.include_coi,
    number_units: p.number_units,
    scheduled_for: p.piece.scheduled_for ?? '',
    units: p.units.map(copyUnit),
  };
}

/** What counts for saving; two drafts are equal when their fingerprints are. */
export function fingerprint(d: Draft): string {
  return JSON.stringify([
    d.title,
    d.audience,
    d.line_id,
    d.platform,
    d.length_goal,
    d.brief,
    d.include_references,
    d.include_coi,
    d.number_units,
    d.scheduled_for,
    d.units.map((u) => [u.id, u.role, u.heading ?? null, u.text, u.source_ids]),
  ]);
}

/** The arguments of "editorial.publication_save"; an empty line or date is left out. */
export function saveArgs(pieceId: string, d: Draft): Record<string, unknown> {
  return {
    piece_id: pieceId,
    title: d.title,
    audience: d.audience,
    line_id: d.line_id || undefined,
    platform: d.platform,
    length_goal: d.length_goal,
    brief: d.brief,
    include_references: d.include_references,
    include_coi: d.include_coi,
    number_units: d.number_units,
    scheduled_for: d.scheduled_for || undefined,
    units: d.units,
  };
}

export const fixedRoles: ReadonlySet<string> = new Set(['SUBJECT', 'PREHEADER']);
export const isFixed = (u: Unit): boolean => fixedRoles.has(u.role);
export const isBlank = (u: Unit): boolean => u.text.trim() === '' && (u.heading ?? '').trim() === '';

export function defaultRole(kind: string): string {
  switch (kind) {
    case 'THREAD':
      return 'ITEM';
    case 'CAROUSEL':
      return 'SLIDE';
    case 'NEWSLETTER':
    case 'RESEARCH_SUMMARY':
      return 'SECTION';
    default:
      return 'BODY';
  }
}

export function newUnit(kind: string, role?: string): Unit {
  const r = role ?? defaultRole(kind);
  const unit: Unit = { id: crypto.randomUUID(), role: r, text: '', source_ids: [] };
  if (r === 'SLIDE' || r === 'SECTION') unit.heading = '';
  return unit;
}

/** The units with the one at `index` moved by `delta` places, or null when it may not move. */
export function moveUnit(units: readonly Unit[], index: number, delta: -1 | 1): Unit[] | null {
  const target = index + delta;
  const unit = units[index];
  const other = units[target];
  if (!unit || !other || isFixed(unit) || isFixed(other)) return null;
  const next = [...units];
  next[index] = other;
  next[target] = unit;
  return next;
}

/** The units with the one at `index` split at `cursor`, or null when either part would be empty. */
export function splitUnit(units: readonly Unit[], index: number, cursor: number): Unit[] | null {
  const unit = units[index];
  if (!unit || isFixed(unit)) return null;
  const before = unit.text.slice(0, cursor).trimEnd();
  const after = unit.text.slice(cursor).trimStart();
  if (before === '' || after === '') return null;
  const added: Unit = { id: crypto.randomUUID(), role: unit.role, text: after, source_ids: [...unit.source_ids] };
  if (unit.role === 'SLIDE' || unit.role === 'SECTION') added.heading = '';
  const next = [...units];
  next.splice(index, 1, { ...unit, text: before }, added);
  return next;
}

/** The units with the one at `index` merged into the previous one, or null when the roles differ. */
export function mergeWithPrevious(units: readonly Unit[], index: number): Unit[] | null {
  const unit = units[index];
  const prev = units[index - 1];
  if (!unit || !prev || prev.role !== unit.role || isFixed(unit)) return null;
  const a = prev.text.trimEnd();
  const b = unit.text.trimStart();
  const merged: Unit = {
    ...prev,
    text: a !== '' && b !== '' ? `${a} ${b}` : a + b,
    source_ids: [...prev.source_ids, ...unit.source_ids.filter((id) => !prev.source_ids.includes(id))],
  };
  if (prev.heading === undefined || prev.heading === null) delete merged.heading;
  else merged.heading = prev.heading !== '' ? prev.heading : (unit.heading ?? '');
  const next = [...units];
  next.splice(index - 1, 2, merged);
  return next;
}

/** The units with a new one after `index` (its role, or the kind's default after a fixed unit). */
export function addAfter(units: readonly Unit[], index: number, kind: string): { units: Unit[]; added: Unit } {
  const unit = units[index];
  const added = newUnit(kind, unit && !isFixed(unit) ? unit.role : undefined);
  const next = [...units];
  next.splice(index + 1, 0, added);
  return { units: next, added };
}

export function addSubject(units: readonly Unit[], kind: string): { units: Unit[]; added: Unit } {
  const added = newUnit(kind, 'SUBJECT');
  return { units: [added, ...units], added };
}

export function addPreheader(units: readonly Unit[], kind: string): { units: Unit[]; added: Unit } {
  const added = newUnit(kind, 'PREHEADER');
  const at = units.findIndex((u) => u.role !== 'SUBJECT');
  const next = [...units];
  next.splice(at < 0 ? units.length : at, 0, added);
  return { units: next, added };
}

/** Whether the unit at `index` may be removed: a fixed one always, another while others remain. */
export function canRemove(units: readonly Unit[], index: number): boolean {
  const unit = units[index];
  if (!unit) return false;
  return isFixed(unit) || units.filter((u) => !isFixed(u)).length > 1;
}

/** The unit labels: "Texto", "Elemento n", "Lámina 1 · Portada", "Asunto", "Apartado n"… */
export function unitLabels(units: readonly Unit[], kind: string): string[] {
  const counts = new Map<string, number>();
  return units.map((u) => {
    const position = counts.get(u.role) ?? 0;
    counts.set(u.role, position + 1);
    return unitLabel(kind, u.role, position);
  });
}
