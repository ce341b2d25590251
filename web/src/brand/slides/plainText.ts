// Text as the deck writers may put it in a file. Office programs paste a vertical tab (U+000B)
// for a manual line break; it and a form feed become a line break, every other C0 control but
// tab, line feed and carriage return is dropped, and so are the code points XML cannot hold
// (U+FFFE, U+FFFF, unpaired surrogates). Nothing the user typed is refused.
import type { Deck } from '../../slides/types';
import type { DeckResources } from './layout';

const BREAKS = /[\u000B\u000C]/g;
const DROPPED = /[\u0000-\u0008\u000E-\u001F\uFFFE\uFFFF]|[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

export function plainText(text: string): string {
  return text.replace(BREAKS, '\n').replace(DROPPED, '');
}

function plainValue<T>(value: T): T {
  if (typeof value === 'string') return plainText(value) as T;
  if (Array.isArray(value)) return value.map(plainValue) as T;
  if (value instanceof Map) return new Map([...value].map(([k, v]) => [k, plainValue(v)])) as T;
  if (value && typeof value === 'object' && !(value instanceof Uint8Array)) {
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(value)) out[k] = plainValue(v);
    return out as T;
  }
  return value;
}

/** A copy of the deck with every text made plain (titles, notes, cells, chart names, theme texts). */
export const plainDeck = (deck: Deck): Deck => plainValue(deck);

/** A copy of the resources with the sources' and conflicts' texts made plain. */
export const plainResources = (res: DeckResources): DeckResources => plainValue(res);

/** The control characters XML 1.0 cannot hold, for a last pass over a written part. */
export const XML_FORBIDDEN = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\uFFFE\uFFFF]/g;
