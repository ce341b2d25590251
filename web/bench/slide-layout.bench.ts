// Laying out a 200-slide deck with the real faces: laid out again with warm caches, as after an
// edit, it must take at most 0.2 times the first (cold) layout. The copy of the deck, with only
// the measurer's caches warm, is printed for information.
import { it } from 'vitest';
import { createSlideFonts, FONT_KEYS, type FontKey } from '../src/brand/slides/fonts';
import { emptyResources, layoutDeck } from '../src/brand/slides/layout';
import { newSlide, SLIDE_COMPOSITIONS } from '../src/brand/slides/utils';
import type { Deck } from '../src/slides/types';
import { fontFiles, FORMAT_16X9, THEME } from '../tests/slides-fixtures';

const WORDS =
  'la presión arterial elevada aumenta el riesgo de ictus infarto e insuficiencia renal medirla en casa con un aparato validado ayuda a decidir el tratamiento junto a tu médico'.split(
    ' ',
  );

function sentence(seed: number, n: number): string {
  return Array.from({ length: n }, (_, i) => WORDS[(seed * 7 + i * 13) % WORDS.length]).join(' ') + ` ${seed}`;
}

function bigDeck(): Deck {
  const slides = Array.from({ length: 200 }, (_, i) => {
    const s = newSlide(SLIDE_COMPOSITIONS[i % 3]!.id, FORMAT_16X9);
    s.elements = s.elements.map((e, k) => {
      const c = e.content;
      if (c.type === 'TITLE' || c.type === 'TEXT') return { ...e, content: { ...c, text: sentence(i * 3 + k, c.type === 'TITLE' ? 6 : 40) } };
      if (c.type === 'BULLETS') return { ...e, content: { ...c, items: [0, 1, 2, 3].map((j) => sentence(i + j, 12)) } };
      return e;
    });
    return s;
  });
  return {
    schema_version: 1,
    id: 'bench',
    project_id: 'p',
    title: 'Banco',
    kind: 'SLIDES',
    format: FORMAT_16X9,
    theme: { ...THEME, footer_text: 'Dra. Ana Ruiz · Cardiología' },
    slides,
    revision: 1,
    piece_id: null,
    created_at: '',
    updated_at: '',
  };
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

it('slide layout with a warm measure cache', () => {
  const files: Record<FontKey, Uint8Array> = fontFiles();
  const deck = bigDeck();
  const res = emptyResources();
  const cold: number[] = [];
  const warm: number[] = [];
  const copied: number[] = [];
  for (let turn = 0; turn < 7; turn += 1) {
    const fonts = createSlideFonts(Object.fromEntries(FONT_KEYS.map((k) => [k, files[k]])) as Record<FontKey, Uint8Array>);
    let t0 = performance.now();
    layoutDeck(deck, res, fonts, 'export');
    cold.push(performance.now() - t0);
    t0 = performance.now();
    layoutDeck(deck, res, fonts, 'export');
    warm.push(performance.now() - t0);
    // A copy: new element objects, so only the measured widths and wrapped lines are reused.
    const copy = structuredClone(deck);
    t0 = performance.now();
    layoutDeck(copy, res, fonts, 'export');
    copied.push(performance.now() - t0);
  }
  const ratio = median(warm) / median(cold);
  const target = 0.2;
  process.stdout.write(
    `cold ${median(cold).toFixed(1)} ms, warm ${median(warm).toFixed(1)} ms, copy with warm measures ${median(copied).toFixed(1)} ms (${(median(copied) / median(cold)).toFixed(2)}x)\n`,
  );
  process.stdout.write(`verdict: slide_layout_200_warm_vs_cold ${ratio.toFixed(2)}x (target <= ${target.toFixed(2)}x) ${ratio <= target ? 'met' : 'not met'}\n`);
});
