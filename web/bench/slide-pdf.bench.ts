// The vector PDF of 20 and of 200 slides with the real faces: each face and the shared image are
// embedded once, so 200 slides must take at most 12 times the time and the bytes of 20.
import { it } from 'vitest';
import { buildPdf } from '../src/brand/slides/pdf';
import { emptyResources, layoutDeck } from '../src/brand/slides/layout';
import { newSlide, SLIDE_COMPOSITIONS } from '../src/brand/slides/utils';
import type { Deck } from '../src/slides/types';
import { FORMAT_16X9, realFonts, THEME } from '../tests/slides-fixtures';

const WORDS = 'la presión arterial elevada aumenta el riesgo de ictus infarto e insuficiencia renal medirla en casa ayuda a decidir el tratamiento'.split(' ');
const sentence = (seed: number, n: number) => Array.from({ length: n }, (_, i) => WORDS[(seed * 7 + i * 13) % WORDS.length]).join(' ') + ` ${seed}`;

function deckOf(count: number): Deck {
  const slides = Array.from({ length: count }, (_, i) => {
    const s = newSlide(SLIDE_COMPOSITIONS[i % 4]!.id, FORMAT_16X9);
    s.elements = s.elements.map((e, k) => {
      const c = e.content;
      if (c.type === 'TITLE' || c.type === 'TEXT') return { ...e, content: { ...c, text: sentence(i * 3 + k, c.type === 'TITLE' ? 6 : 40) } };
      if (c.type === 'BULLETS') return { ...e, content: { ...c, items: [0, 1, 2].map((j) => sentence(i + j, 12)) } };
      if (c.type === 'FIGURE') return { ...e, content: { ...c, image_path: 'img/a.png', alt: 'Figura' } };
      return e;
    });
    return s;
  });
  return { schema_version: 1, id: 'b', project_id: 'p', title: 'Banco', kind: 'SLIDES', format: FORMAT_16X9, theme: { ...THEME, footer_text: 'Dra. Ana Ruiz' }, slides, revision: 1, piece_id: null, created_at: '', updated_at: '' };
}

// A 1×1 PNG: the image is shared by every figure.
const PNG_1X1 = Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGP4z8AAAAMBAQDJ/pLvAAAAAElFTkSuQmCC'), (c) => c.charCodeAt(0));
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

it('PDF of 20 and 200 slides', async () => {
  const fonts = realFonts();
  const res = emptyResources();
  res.images.set('img/a.png', { width: 1, height: 1 });
  const images = new Map([['img/a.png', { bytes: PNG_1X1, mime: 'image/png' }]]);
  const measure = async (count: number) => {
    const deck = deckOf(count);
    const renders = layoutDeck(deck, res, fonts, 'export');
    const times: number[] = [];
    let size = 0;
    for (let turn = 0; turn < 5; turn += 1) {
      const t0 = performance.now();
      size = (await buildPdf(deck, renders, fonts, images)).length;
      times.push(performance.now() - t0);
    }
    return { ms: median(times), size };
  };
  await measure(20); // warm-up of the writer's code
  const small = await measure(20);
  const large = await measure(200);
  const timeRatio = large.ms / small.ms;
  const sizeRatio = large.size / small.size;
  process.stdout.write(`20 slides ${small.ms.toFixed(0)} ms ${small.size} bytes; 200 slides ${large.ms.toFixed(0)} ms ${large.size} bytes\n`);
  process.stdout.write(`verdict: slide_pdf_200_vs_20_time ${timeRatio.toFixed(2)}x (target <= 12.00x) ${timeRatio <= 12 ? 'met' : 'not met'}\n`);
  process.stdout.write(`verdict: slide_pdf_200_vs_20_size ${sizeRatio.toFixed(2)}x (target <= 12.00x) ${sizeRatio <= 12 ? 'met' : 'not met'}\n`);
});
