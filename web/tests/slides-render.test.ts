// The slide renderer with the real IBM Plex faces: measuring, wrapping, shrinking, charts,
// utilities and the brand theme.
import { describe, expect, it } from 'vitest';
import { faceFor, type MeasureStats } from '../src/brand/slides/fonts';
import { emptyResources, fitElement, layoutDeck, layoutSlide, wrapText, type LayoutContext } from '../src/brand/slides/layout';
import { chartTicks, formatNumber, layoutChart } from '../src/brand/slides/charts';
import {
  coiStatements,
  contrastRatio,
  deckPlainText,
  citedSourceIds,
  formatReference,
  matchPlexFamily,
  newElement,
  newSlide,
  parseHex,
  readableInk,
  textStyle,
  toHex,
} from '../src/brand/slides/utils';
import { logoRasterSize, themeFromProfile } from '../src/brand/slides/theme';
import type { ChartContent, SlideElement, SlideFormat } from '../src/slides/types';
import { deckWith, FORMAT_16X9, FORMAT_4X5, realFonts, THEME } from './slides-fixtures';

const fonts = realFonts();

const ctxFor = (mode: 'edit' | 'export' = 'export'): LayoutContext => ({
  W: 1920,
  H: 1080,
  theme: THEME,
  fonts,
  res: emptyResources(),
  mode,
  background: THEME.background,
});

const text = (t: string, frame = { x: 0.1, y: 0.1, w: 0.3, h: 0.1 }, style = textStyle(40)): SlideElement => ({
  id: 'e1',
  frame,
  content: { type: 'TEXT', text: t, style },
  locked: false,
});

describe('slide fonts', () => {
  it('measures advances of these files without kerning, pinned', () => {
    // Pinned from the IBM Plex files the set-up installs; "AV" would be narrower with kerning.
    expect(fonts.measure('AV', 'sans', 100)).toBeCloseTo(fonts.measure('A', 'sans', 100) + fonts.measure('V', 'sans', 100), 6);
    expect(fonts.measure('Hipertensión', 'sans', 100)).toBeCloseTo(PINNED.sansHipertension, 3);
    expect(fonts.measure('Hipertensión', 'sansBold', 100)).toBeCloseTo(PINNED.boldHipertension, 3);
    expect(fonts.measure('mmm', 'mono', 10)).toBeCloseTo(18, 3);
    expect(fonts.metrics('sans', 100).ascent).toBeCloseTo(PINNED.sansAscent, 3);
    expect(fonts.metrics('sans', 100).descent).toBeCloseTo(PINNED.sansDescent, 3);
  });

  it('shapes a text once for every size', () => {
    const stats: MeasureStats = { shaped: 0 };
    const f = realFonts(stats);
    const a = f.measure('Tensión arterial', 'serif', 10);
    const b = f.measure('Tensión arterial', 'serif', 30);
    expect(b).toBeCloseTo(3 * a, 9);
    expect(stats.shaped).toBe(1);
    expect(f.measure('', 'serif', 30)).toBe(0);
  });

  it('reports missing glyphs once each, never control characters or the no-break space', () => {
    expect(fonts.missingGlyphs('Hola\n\t\u00a0mundo 😀 y 😀', 'sans')).toEqual(['😀']);
    expect(fonts.missingGlyphs('ñandú «¿qué?» — 5 %', 'sans')).toEqual([]);
  });

  it.each([
    ['PLEX_MONO', true, true, 'mono'],
    ['PLEX_SERIF', true, false, 'serifBold'],
    ['PLEX_SERIF', false, true, 'serif'],
    ['PLEX_SANS', false, true, 'sansItalic'],
    ['PLEX_SANS', true, true, 'sansBold'],
    ['PLEX_SANS', false, false, 'sans'],
  ] as const)('faceFor(%s, bold %s, italic %s) is %s', (family, bold, italic, key) => {
    expect(faceFor(family, bold, italic)).toBe(key);
  });
});

describe('wrapText and text runs', () => {
  it('breaks a word wider than its box by characters and lets the next word join the last piece', () => {
    const w = fonts.measure('abcdefg', 'sans', 20);
    expect(wrapText(fonts, 'abcdefghij x', 'sans', 20, w)).toEqual(['abcdefg', 'hij x']);
  });

  it('ends lines at \\r\\n and \\r; a line of spaces still takes a line', () => {
    expect(wrapText(fonts, 'uno\r\ndos\rtres\n   \ncuatro', 'sans', 20, 1000)).toEqual(['uno', 'dos', 'tres', '', 'cuatro']);
  });

  it('shrinks in 4 % steps to exactly 60 % at most thirteen times, then reports overflow', () => {
    const el = text('palabra '.repeat(400), { x: 0.1, y: 0.1, w: 0.3, h: 0.1 }, textStyle(50, { shrink: true }));
    const fit = fitElement(ctxFor(), el);
    expect(fit.shrunk).toBe(true);
    expect(fit.size).toBeCloseTo(30, 9);
    const slide = layoutSlide(deckWith([[el]]), deckWith([[el]]).slides[0]!, 0, 1, emptyResources(), fonts, 'export');
    expect(slide.issues.map((i) => i.kind)).toEqual(['SHRUNK', 'OVERFLOW']);
    expect(slide.sizes.e1).toBeCloseTo(30, 9);
    let steps = 0;
    for (let s = 50; s > 30 + 1e-9; s = Math.max(30, 0.96 * s)) steps += 1;
    expect(steps).toBeLessThanOrEqual(13);
  });

  it('reports an overflow in whole pixels', () => {
    const el = text('a\nb\nc', { x: 0, y: 0, w: 0.5, h: 0.1 });
    const deck = deckWith([[el]]);
    const r = layoutSlide(deck, deck.slides[0]!, 0, 1, emptyResources(), fonts, 'export');
    const excess = 3 * 40 * 1.32 - 108;
    expect(r.issues).toEqual([{ elementId: 'e1', kind: 'OVERFLOW', detail: `${Math.round(excess)} px` }]);
  });
});

describe('slide layout', () => {
  const kinds = ['TITLE', 'TEXT', 'BULLETS', 'QUOTE', 'TABLE', 'CALLOUT', 'BIBLIOGRAPHY'] as const;

  it.each(kinds)('an empty %s draws nothing in export mode and a placeholder in edit mode', (kind) => {
    const el = newElement(kind, FORMAT_16X9);
    const deck = deckWith([[el]], { theme: { ...THEME, show_page_number: false } });
    const exp = layoutSlide(deck, deck.slides[0]!, 0, 1, emptyResources(), fonts, 'export');
    const edit = layoutSlide(deck, deck.slides[0]!, 0, 1, emptyResources(), fonts, 'edit');
    expect(exp.prims).toEqual([]);
    expect(exp.issues.map((i) => i.kind)).toContain('EMPTY');
    expect(edit.prims.length).toBeGreaterThan(0);
    // Placeholders and hints are never recorded; a bibliography's own title is.
    expect(edit.texts.map((t) => t.text)).toEqual(kind === 'BIBLIOGRAPHY' ? ['Referencias'] : []);
  });

  it('counts only visible slides in export mode and every slide in edit mode', () => {
    const deck = deckWith([[], [], [], []]);
    deck.slides[1]!.hidden = true;
    const label = (r: { prims: Array<{ t: string; text?: string }> }) => r.prims.find((p) => p.t === 'text')?.text;
    expect(layoutDeck(deck, emptyResources(), fonts, 'export').map(label)).toEqual(['1 / 3', '2 / 3', '3 / 3']);
    expect(layoutDeck(deck, emptyResources(), fonts, 'edit').map(label)).toEqual(['1 / 4', '2 / 4', '3 / 4', '4 / 4']);
  });

  it('cuts a long footer to its first line and leaves an unloaded logo out', () => {
    const deck = deckWith([[]], { theme: { ...THEME, footer_text: 'pie '.repeat(300), logo_path: 'a.png', show_logo: true } });
    const r = layoutSlide(deck, deck.slides[0]!, 0, 1, emptyResources(), fonts, 'export');
    expect(r.prims.filter((p) => p.t === 'text')).toHaveLength(2);
    expect(r.prims.some((p) => p.t === 'image')).toBe(false);
  });

  it('draws the no-declaration line of a COI slide in both modes, recorded', () => {
    const el = newElement('COI', FORMAT_16X9);
    const deck = deckWith([[el]]);
    for (const mode of ['edit', 'export'] as const) {
      const r = layoutSlide(deck, deck.slides[0]!, 0, 1, emptyResources(), fonts, mode);
      expect(r.texts.map((t) => t.text)).toContain('Sin conflictos de intereses declarados.');
      expect(r.issues.map((i) => i.kind)).toContain('NO_COI_DECLARED');
    }
  });

  it('gives FIGURE and SHAPE a size of 0', () => {
    const deck = deckWith([[newElement('FIGURE', FORMAT_16X9), newElement('SHAPE', FORMAT_16X9)]]);
    const r = layoutSlide(deck, deck.slides[0]!, 0, 1, emptyResources(), fonts, 'edit');
    expect(Object.values(r.sizes)).toEqual([0, 0]);
  });
});

describe('charts', () => {
  it.each([
    [0, 7, [0, 2, 4, 6, 8]],
    [0, 1, [0, 0.2, 0.4, 0.6, 0.8, 1]],
    [-7, 0, [-8, -6, -4, -2, 0]],
    [5, 5, [5]],
  ])('chartTicks(%s, %s)', (low, high, ticks) => {
    expect(chartTicks(low, high)).toEqual(ticks);
  });

  it('formats numbers in Spanish with at most two decimals', () => {
    expect(formatNumber(12.5)).toBe('12,5');
    expect(formatNumber(1234.567)).toBe('1234,57');
  });

  const chart = (over: Partial<ChartContent>): ChartContent => ({
    type: 'CHART',
    chart: 'BAR',
    title: 'Título',
    categories: ['a', 'b'],
    series: [{ name: '', values: [1, 2] }],
    unit: '',
    data_source_note: '',
    source_id: null,
    style: textStyle(26),
    ...over,
  });
  const texts = (c: ChartContent, mode: 'edit' | 'export' = 'export') =>
    layoutChart(ctxFor(mode), c, 0, 0, 1200, 800, 26).block.prims.flatMap((p) => (p.t === 'text' ? [p.text] : []));

  it('shows value labels up to 12 bars', () => {
    const series = (n: number, cats: number) => Array.from({ length: n }, () => ({ name: 's', values: Array.from({ length: cats }, () => 7) }));
    const cats = (n: number) => Array.from({ length: n }, (_, i) => `c${i}`);
    expect(texts(chart({ categories: cats(4), series: series(3, 4) })).filter((t) => t === '7')).toHaveLength(12);
    expect(texts(chart({ categories: cats(5), series: series(3, 5) })).filter((t) => t === '7')).toHaveLength(0);
  });

  it('treats categories with only missing values as empty, drawing only the title on export', () => {
    const c = chart({ series: [{ name: '', values: [null, null] }] });
    const out = layoutChart(ctxFor(), c, 0, 0, 1200, 800, 26);
    expect(out.empty).toBe(true);
    expect(texts(c)).toEqual(['Título']);
  });

  it('splits a line at a missing value and keeps the isolated point as a dot', () => {
    const c = chart({ chart: 'LINE', categories: ['a', 'b', 'c', 'd'], series: [{ name: '', values: [1, 2, null, 3] }] });
    const prims = layoutChart(ctxFor(), c, 0, 0, 1200, 800, 26).block.prims;
    expect(prims.filter((p) => p.t === 'polyline')).toHaveLength(1);
    expect(prims.filter((p) => p.t === 'ellipse')).toHaveLength(3);
  });

  it('labels ticks with the unit and cuts long category labels only on vertical charts', () => {
    const long = 'Categoría con un nombre larguísimo';
    const c = chart({ unit: '%', categories: [long, 'b', 'c', 'd', 'e', 'f'], series: [{ name: '', values: [11, 12, 1, 2, 3, 4] }] });
    expect(texts(c)).toContain('12,5 %');
    expect(texts(c).some((t) => t.endsWith('…'))).toBe(true);
    expect(texts({ ...c, chart: 'HORIZONTAL_BAR' })).toContain(long);
  });

  it('has no legend for one series; its colour is the accent', () => {
    const prims = layoutChart(ctxFor(), chart({}), 0, 0, 1200, 800, 26).block.prims;
    const bars = prims.filter((p) => p.t === 'rect');
    expect(bars).toHaveLength(2);
    expect(bars.every((b) => b.t === 'rect' && b.fill === THEME.accent)).toBe(true);
  });
});

describe('slide utilities', () => {
  it('does colour arithmetic and contrast', () => {
    expect(parseHex('#abc')).toEqual([0, 0, 0]);
    expect(toHex(300, -4, 127.5)).toBe('#FF0080');
    expect(readableInk('#F4C542')).toBe('#16171A');
    expect(contrastRatio('#000000', '#FFFFFF')).toBeCloseTo(21, 6);
    expect(matchPlexFamily('IBM Plex Serif Text')).toBe('PLEX_SERIF');
    expect(matchPlexFamily('Helvetica')).toBeNull();
  });

  const custom = (w: number, h: number): SlideFormat => ({ ...FORMAT_16X9, id: 'CUSTOM', width: w, height: h });
  it.each([
    [FORMAT_4X5, 64],
    [FORMAT_16X9, 64],
    [custom(1440, 1080), 64],
    [custom(64, 64), 6],
  ])('a new title on %o has size %s (never below what a deck accepts)', (format, size) => {
    const el = newElement('TITLE', format);
    expect(el.content.type === 'TITLE' && el.content.style.size).toBe(size);
  });

  it('gives a cover title 1.3 times its size', () => {
    const s = newSlide('COVER', custom(1920, 1080));
    const title = s.elements[0]!.content;
    expect(title.type === 'TITLE' && title.style.size).toBe(83);
    expect(newSlide('nada', FORMAT_16X9).name).toBe('Lámina');
  });

  it('formats references Vancouver-like', () => {
    const authors = Array.from({ length: 7 }, (_, i) => ({ family: `Autor${i}`, given: 'Juan Pablo' }));
    expect(formatReference({ id: 's', title: 'Un estudio.', journal: 'Rev Esp', year: 2021, volume: '74', issue: '3', pages: '200-8', doi: '10.1/x', pmid: '123', authors, notices: [] })).toBe(
      'Autor0 JP, Autor1 JP, Autor2 JP, Autor3 JP, Autor4 JP, Autor5 JP, et al. Un estudio. Rev Esp. 2021;74(3):200-8. doi:10.1/x PMID: 123',
    );
    expect(formatReference({ id: 's', title: 'T', canonical_url: 'https://x.org/a', authors: [{ family: 'Pérez', given: 'J.-P.' }], notices: ['RETRACTED', 'PREPRINT'] })).toBe(
      'Pérez JP. T. https://x.org/a [Retractado] [Preprint]',
    );
  });

  it('drops an empty disclosure and keeps profile order', () => {
    const conflicts = [
      { id: 'a', statement: '', relationship: '', entity: '' },
      { id: 'b', statement: '', relationship: 'Ponente', entity: 'Lab' },
      { id: 'c', statement: ' Beca X ', relationship: '', entity: '' },
    ];
    expect(coiStatements(conflicts, true, [])).toEqual(['Ponente · Lab', 'Beca X']);
    expect(coiStatements(conflicts, false, ['c'])).toEqual(['Beca X']);
  });

  it('reads hidden slides and notes for the plain text but not for cited sources', () => {
    const q = newElement('QUOTE', FORMAT_16X9);
    if (q.content.type === 'QUOTE') q.content = { ...q.content, text: 'cita', source_id: 'src1' };
    const deck = deckWith([[q]]);
    deck.slides[0]!.hidden = true;
    deck.slides[0]!.notes = 'nota oculta';
    expect(deckPlainText(deck)).toContain('nota oculta');
    expect(citedSourceIds(deck)).toEqual([]);
  });
});

describe('theme from the brand profile', () => {
  const profile = (visual: Record<string, unknown>, consent = true) => ({
    full_name: 'Ana Ruiz',
    specialty: 'Cardiología',
    name_image_consent: consent,
    visual: { primary_color: '#3366CC', secondary_color: '#FFFFFF', text_color: '#111111', background_color: '#FAFAFA', heading_font: 'IBM Plex Sans', body_font: 'IBM Plex Sans', ...visual },
  });

  it('keeps the theme colour and names it when a profile colour is invalid', () => {
    const { theme, notes } = themeFromProfile(profile({ background_color: '#12345' }), THEME);
    expect(theme.background).toBe(THEME.background);
    expect(notes[0]).toBe('El color de fondo del perfil no es válido y se mantiene el del tema.');
  });

  it('maps Plex fonts and keeps the theme font for others, with a note', () => {
    const { theme, notes } = themeFromProfile(profile({ body_font: 'IBM Plex Serif Text', heading_font: 'Helvetica' }), THEME);
    expect(theme.body_font).toBe('PLEX_SERIF');
    expect(theme.heading_font).toBe(THEME.heading_font);
    expect(notes).toContain('Las láminas usan IBM Plex por diseño: la tipografía de títulos «Helvetica» de tu marca no se aplica a los mazos.');
  });

  it('replaces a secondary colour of low contrast by the 12 % mix', () => {
    const { theme } = themeFromProfile(profile({ secondary_color: '#222222' }), THEME);
    expect(theme.surface).toBe('#DEDEDE');
  });

  it('leaves the name out of the footer without consent, and says so only when there was one', () => {
    const without = themeFromProfile(profile({}, false), THEME);
    expect(without.theme.footer_text).toBe('');
    expect(without.notes.at(-1)).toBe('No se añade tu nombre al pie porque el perfil no tiene el consentimiento de uso de nombre e imagen.');
    const blank = themeFromProfile({ ...profile({}, false), full_name: ' ', specialty: '' }, THEME);
    expect(blank.notes).toEqual([]);
    expect(themeFromProfile(profile({}), THEME).theme.footer_text).toBe('Ana Ruiz · Cardiología');
  });

  it('crops a 100 × 50 mark with clear space 10 by 10 % and 20 % before rasterising at 512', () => {
    const size = logoRasterSize(100, 50, 512, { x: 10 / 100, y: 10 / 50 });
    expect(size).toEqual({ width: 1365, height: 512, scale: 512 / 30 });
  });
});

// Widths and metrics pinned from the installed IBM Plex files (per 100 px).
const PINNED = {
  sansHipertension: 578.6,
  boldHipertension: 599,
  sansAscent: 102.5,
  sansDescent: 27.5,
};
