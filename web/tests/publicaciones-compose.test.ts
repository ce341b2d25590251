import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { compose, countChars, hashtags, splitLines } from '../src/pages/publicaciones/editor/compose';

interface Case {
  name: string;
  kind: string;
  rules: Record<string, unknown>;
  units: Array<{ id: string; role: string; heading?: string; text: string; source_ids: string[] }>;
  references: string[];
  coi: string[];
  include_references: boolean;
  include_coi: boolean;
  number_units: boolean;
  items: unknown[];
}

// The cases the back end's composition is tested on: the page must give the same items.
const cases: Case[] = JSON.parse(
  readFileSync(resolve(process.cwd(), '../editorial/tests/fixtures/publication_composition.json'), 'utf8'),
);

describe('live composition', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const items = compose(c.kind, c.rules, c.units, c.references, c.coi, {
      include_references: c.include_references,
      include_coi: c.include_coi,
      number_units: c.number_units,
    });
    expect(JSON.parse(JSON.stringify(items))).toEqual(c.items);
  });

  it('numbers a thread item at 276 characters to 280, not over', () => {
    const text = 'a'.repeat(276);
    const units = [0, 1, 2, 3].map((i) => ({ id: `u${i}`, role: 'ITEM', text, source_ids: [] }));
    const items = compose('THREAD', { unit_max_chars: 280 }, units, [], [], {
      include_references: true,
      include_coi: true,
      number_units: true,
    });
    expect(items.map((i) => [i.chars, i.over])).toEqual([
      [280, false],
      [280, false],
      [280, false],
      [280, false],
    ]);
  });

  it('counts scalar values without carriage returns', () => {
    expect(countChars('a\r\nb😀é')).toBe(5);
  });

  it('cuts at line ends, keeping a long line whole', () => {
    expect(splitLines('aaaa\r\nbbbb\r\ncccccccccccc', 10)).toEqual(['aaaa\nbbbb', 'cccccccccccc']);
    expect(splitLines('abc', 0)).toEqual(['abc']);
  });

  it('finds distinct hashtags with a letter, after a non-word character', () => {
    expect(hashtags('#Salud y #salud, #COVID19 #2024 a#b #_x')).toEqual(['salud', 'covid19', '_x']);
  });
});
