// The pure parts of the "Plataforma" tab: the live measure of the draft and the limit form.
import { compose, countChars, hashtags, type ComposedItem } from './compose';
import type { Draft, Rules, Unit } from './draft';

export interface CheckAnswer {
  items?: ComposedItem[];
  warnings?: Array<{ code: string; message: string; unit_id?: string | null; blocking?: boolean }>;
  references?: string[];
  coi_statements?: string[];
}

export interface LiveMeasure {
  items: ComposedItem[];
  bodyChars: number;
  words: number;
  hashtags: string[];
  overLimit: boolean;
  filled: number;
}

const unitText = (units: readonly Unit[]) =>
  units
    .flatMap((u) => [(u.heading ?? '').trim(), u.text.trim()])
    .filter((t) => t !== '')
    .join('\n\n');

/** Words: runs of letters and digits, optionally joined to further runs by ".", "," or "'". */
export function countWords(text: string): number {
  return text.match(/[\p{L}\p{N}]+(?:[.,'][\p{L}\p{N}]+)*/gu)?.length ?? 0;
}

export function liveMeasure(kind: string, rules: Rules, draft: Draft, check: CheckAnswer | null): LiveMeasure {
  const items = compose(kind, rules, draft.units, check?.references ?? [], check?.coi_statements ?? [], draft);
  const full = unitText(draft.units);
  return {
    items,
    bodyChars: draft.units.reduce((n, u) => n + countChars(u.text.trim()) + countChars((u.heading ?? '').trim()), 0),
    words: countWords(full),
    hashtags: hashtags(full),
    overLimit: items.some((i) => i.over),
    filled: draft.units.filter((u) => u.text.trim() !== '' || (u.heading ?? '').trim() !== '').length,
  };
}

/** A limit field's value: one to six digits once trimmed, else null. */
export function limitValue(text: string): number | null {
  const t = text.trim();
  return /^\d{1,6}$/.test(t) ? Number(t) : null;
}

export function limitErrors(chars: string, tags: string): { chars: string | null; tags: string | null } {
  const c = limitValue(chars);
  return {
    chars: c === null || c === 0 ? 'Escribe un número mayor que cero.' : null,
    tags: limitValue(tags) === null ? 'Escribe un número.' : null,
  };
}

export interface PlatformSpec {
  id: string;
  label: string;
  max_chars: number;
  threaded: boolean;
  max_hashtags: number;
  include_references: boolean;
  notes: string;
  reviewed_on: string;
}

/**
 * The user's platform list with the new limits in the spec of the rules' platform. A list without
 * that spec gets one appended, made from the rules, so the saved limit is really there.
 */
export function applyLimit(specs: readonly PlatformSpec[], rules: Rules, maxChars: number, maxHashtags: number): PlatformSpec[] {
  if (specs.some((s) => s.id === rules.platform)) {
    return specs.map((s) => (s.id === rules.platform ? { ...s, max_chars: maxChars, max_hashtags: maxHashtags } : s));
  }
  return [
    ...specs,
    {
      id: rules.platform,
      label: rules.platform_label ?? rules.platform,
      max_chars: maxChars,
      threaded: rules.kind === 'THREAD',
      max_hashtags: maxHashtags,
      include_references: true,
      notes: rules.limit_note ?? '',
      reviewed_on: '',
    },
  ];
}
