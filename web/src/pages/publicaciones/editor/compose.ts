// The composition of a publication, computed in the page after every keystroke so the measures
// never wait for the back end: the units become the items that are posted, with references, the
// conflict-of-interest statement and a thread's numbering added. It gives the same items as the
// back end's composition for the same inputs.
import type { Unit } from './draft';

export interface ComposedItem {
  label: string;
  kind: 'CONTENT' | 'CLOSING';
  unit_id?: string;
  heading?: string;
  text: string;
  chars: number;
  limit: number;
  over: boolean;
}

export interface ComposeRules {
  max_chars?: number;
  unit_max_chars?: number;
  subject_max_chars?: number;
  preheader_max_chars?: number;
  references_inline?: boolean;
}

export interface Switches {
  include_references: boolean;
  include_coi: boolean;
  number_units: boolean;
}

/** Unicode scalar values, carriage returns not counted. */
export function countChars(text: string): number {
  let n = 0;
  for (const c of text) if (c !== '\r') n++;
  return n;
}

export function item(label: string, unitId: string | undefined, heading: string | null | undefined, text: string, limit: number): ComposedItem {
  const chars = countChars(text);
  const out: ComposedItem = { label, kind: 'CONTENT', text, chars, limit, over: limit !== 0 && chars > limit };
  if (unitId !== undefined) out.unit_id = unitId;
  const h = heading?.trim();
  if (h) out.heading = h;
  return out;
}

const closing = (label: string, text: string, limit: number): ComposedItem => {
  const chars = countChars(text);
  return { label, kind: 'CLOSING', text, chars, limit, over: limit !== 0 && chars > limit };
};

/** The label of a unit by kind, role and 0-based position among the units it is counted with. */
export function unitLabel(kind: string, role: string, position: number): string {
  const n = position + 1;
  switch (role) {
    case 'ITEM':
      return `Elemento ${n}`;
    case 'SLIDE':
      return position === 0 ? 'Lámina 1 · Portada' : `Lámina ${n}`;
    case 'SUBJECT':
      return 'Asunto';
    case 'PREHEADER':
      return 'Preencabezado';
    case 'SECTION':
      return kind === 'RESEARCH_SUMMARY' ? `Apartado ${n}` : `Sección ${n}`;
    default:
      return 'Texto';
  }
}

/** A text cut at line ends into chunks of at most `limit` characters; a longer line stays whole. */
export function splitLines(text: string, limit: number): string[] {
  if (limit === 0 || text === '' || countChars(text) <= limit) return [text];
  const lines = text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
  if (text.endsWith('\n')) lines.pop();
  const out: string[] = [];
  let chunk = '';
  for (const line of lines) {
    if (chunk !== '') {
      if (countChars(chunk) + 1 + countChars(line) > limit) {
        out.push(chunk);
        chunk = '';
      } else {
        chunk += '\n';
      }
    }
    chunk += line;
  }
  if (chunk !== '') out.push(chunk);
  return out.length ? out : [text];
}

const blank = (u: Unit) => u.text.trim() === '' && (u.heading ?? '').trim() === '';

export function compose(
  kind: string,
  rules: ComposeRules,
  units: readonly Unit[],
  references: readonly string[],
  coi: readonly string[],
  s: Switches,
): ComposedItem[] {
  const refs =
    s.include_references && references.length
      ? `Referencias:${references.map((r, i) => `\n${i + 1}. ${r}`).join('')}`
      : null;
  const statement = s.include_coi && coi.length ? `Conflictos de intereses: ${coi.join(' ')}` : null;
  const items: ComposedItem[] = [];

  if (kind === 'THREAD') {
    const L = rules.unit_max_chars ?? 0;
    let pos = 0;
    for (const u of units) {
      if (blank(u)) continue;
      items.push(item(unitLabel(kind, u.role, pos++), u.id, null, u.text.trim(), L));
    }
    const S = s.number_units ? Math.max(0, L - 7) : L;
    for (const block of [refs, statement]) {
      if (block === null) continue;
      for (const piece of splitLines(block, S)) items.push(closing('Cierre', piece, L));
    }
    if (s.number_units && items.length >= 2) {
      const total = items.length;
      return items.map((it, i) => {
        const text = `${it.text} ${i + 1}/${total}`;
        const chars = countChars(text);
        return { ...it, text, chars, over: it.limit !== 0 && chars > it.limit };
      });
    }
    return items;
  }

  if (kind === 'NEWSLETTER' || kind === 'CAROUSEL' || kind === 'RESEARCH_SUMMARY') {
    const counters = new Map<string, number>();
    for (const u of units) {
      if (blank(u)) continue;
      const pos = counters.get(u.role) ?? 0;
      counters.set(u.role, pos + 1);
      const limit =
        u.role === 'ITEM' || u.role === 'SLIDE'
          ? (rules.unit_max_chars ?? 0)
          : u.role === 'SUBJECT'
            ? (rules.subject_max_chars ?? 0)
            : u.role === 'PREHEADER'
              ? (rules.preheader_max_chars ?? 0)
              : 0;
      items.push(item(unitLabel(kind, u.role, pos), u.id, u.heading, u.text.trim(), limit));
    }
    const label = kind === 'CAROUSEL' ? 'Lámina final' : 'Cierre';
    for (const block of [refs, statement]) if (block !== null) items.push(closing(label, block, 0));
    return items;
  }

  const first = units[0];
  const max = rules.max_chars ?? 0;
  const inline = rules.references_inline ?? true;
  let text = first ? first.text.trim() : '';
  for (const block of [inline ? refs : null, statement]) {
    if (block === null) continue;
    text = text === '' ? block : `${text}\n\n${block}`;
  }
  items.push(item('Texto', first?.id, null, text, max));
  if (!inline && refs !== null) {
    for (const piece of splitLines(refs, max)) items.push(closing('Respuesta con las referencias', piece, max));
  }
  return items;
}

/** The distinct hashtags of a text, lower-cased and without "#", in first-seen order. */
export function hashtags(text: string): string[] {
  const chars = [...text];
  const word = /[\p{L}\p{N}_]/u;
  const out: string[] = [];
  for (let i = 0; i < chars.length; i++) {
    if (chars[i] !== '#' || (i > 0 && word.test(chars[i - 1]!))) continue;
    let j = i + 1;
    let body = '';
    while (j < chars.length && word.test(chars[j]!)) body += chars[j++];
    if (/\p{L}/u.test(body)) {
      const tag = body.toLowerCase();
      if (!out.includes(tag)) out.push(tag);
    }
    i = j - 1;
  }
  return out;
}
