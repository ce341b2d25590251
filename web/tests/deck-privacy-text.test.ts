// The deck text the privacy scan reads, and findings located by slide, element and the words
// around them.
import { describe, expect, it } from 'vitest';
import { deckFindingPlace, deckPlainText, deckTextParts, newElement } from '../src/brand/slides/utils';
import { deckWith, FORMAT_16X9 } from './slides-fixtures';

function chartDeck() {
  const title = newElement('TITLE', FORMAT_16X9);
  if (title.content.type === 'TITLE') title.content = { ...title.content, text: 'Resultados del ensayo' };
  const chart = newElement('CHART', FORMAT_16X9);
  if (chart.content.type === 'CHART')
    chart.content = { ...chart.content, title: 'Respuesta', categories: ['Placebo', 'Juan Pérez García'], unit: '%', data_source_note: '' };
  const deck = deckWith([[title], [chart]]);
  deck.slides[1]!.name = 'Resultados';
  deck.slides[1]!.notes = 'Comentar la dosis de María López Ruiz';
  return deck;
}

/** The code point range of `needle` in the deck's text. */
function rangeOf(text: string, needle: string): [number, number] {
  const at = Array.from(text.slice(0, text.indexOf(needle))).length;
  return [at, at + Array.from(needle).length];
}

describe('deck text for the privacy scan', () => {
  it('holds every slide name, which becomes a file name and a manifest entry', () => {
    const deck = deckWith([[], []]);
    deck.slides[1]!.name = 'Paciente DNI 12345678Z';
    deck.slides[0]!.hidden = true;
    deck.slides[0]!.name = 'Oculta Ana Gil';
    const text = deckPlainText(deck);
    expect(text.split('\n')).toContain('Paciente DNI 12345678Z');
    expect(text.split('\n')).toContain('Oculta Ana Gil');
  });

  it('keeps one line per text with its origin, in code points', () => {
    const deck = chartDeck();
    const { text, parts } = deckTextParts(deck);
    for (const p of parts) expect(Array.from(text).slice(p.start, p.end).join('')).toBe(p.text);
    const name = parts.find((p) => p.text === 'Juan Pérez García')!;
    expect(name).toMatchObject({ slide: 2, slideName: 'Resultados', where: 'Gráfico' });
  });

  it('names the slide, the element or the notes and the words around a finding, never the finding', () => {
    const deck = chartDeck();
    const { text, parts } = deckTextParts(deck);
    const cases: Array<[string, string]> = [
      ['Juan Pérez García', 'Lámina 2 «Resultados» · Gráfico: «•••»'],
      ['María López Ruiz', 'Lámina 2 «Resultados» · notas: «Comentar la dosis de •••»'],
      ['ensayo', 'Lámina 1 · Título: «Resultados del •••»'],
      ['Resultados', 'Lámina 2 · nombre de la lámina: «•••»'],
      ['Mazo', 'Título del mazo: «•••»'],
    ];
    for (const [needle, place] of cases) {
      const [s, e] = rangeOf(text, needle === 'Resultados' ? 'Resultados\n' : needle);
      expect(deckFindingPlace(parts, s, needle === 'Resultados' ? e - 1 : e)).toBe(place);
    }
    expect(deckFindingPlace(parts, Array.from(text).length + 3, Array.from(text).length + 5)).toBeNull();
  });

  it('cuts long lines to the words next to the finding', () => {
    const deck = deckWith([[]]);
    deck.slides[0]!.notes = `${'a'.repeat(60)} 12345678Z ${'b'.repeat(60)}`;
    const { text, parts } = deckTextParts(deck);
    const [s, e] = rangeOf(text, '12345678Z');
    const place = deckFindingPlace(parts, s, e)!;
    expect(place).toBe(`Lámina 1 · notas: «…${'a'.repeat(31)} ••• ${'b'.repeat(31)}…»`);
    expect(place).not.toContain('12345678Z');
  });
});
