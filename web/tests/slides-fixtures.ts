// The real slide faces read from the fonts the set-up installs, and small decks for the tests.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { createSlideFonts, FONT_KEYS, type FontKey, type MeasureStats, type SlideFonts } from '../src/brand/slides/fonts';
import type { Deck, DeckTheme, SlideElement, SlideFormat } from '../src/slides/types';

// Vitest runs in web/; the fonts are the set-up's, beside it.
const ROOT = resolve(process.cwd(), '../fonts/node_modules/@expo-google-fonts') + '/';
const FILES: Record<FontKey, string> = {
  sans: 'ibm-plex-sans/400Regular/IBMPlexSans_400Regular.ttf',
  sansBold: 'ibm-plex-sans/600SemiBold/IBMPlexSans_600SemiBold.ttf',
  sansItalic: 'ibm-plex-sans/400Regular_Italic/IBMPlexSans_400Regular_Italic.ttf',
  serif: 'ibm-plex-serif/400Regular/IBMPlexSerif_400Regular.ttf',
  serifBold: 'ibm-plex-serif/600SemiBold/IBMPlexSerif_600SemiBold.ttf',
  mono: 'ibm-plex-mono/400Regular/IBMPlexMono_400Regular.ttf',
};

export const fontFiles = (): Record<FontKey, Uint8Array> =>
  Object.fromEntries(FONT_KEYS.map((k) => [k, new Uint8Array(readFileSync(ROOT + FILES[k]))])) as Record<FontKey, Uint8Array>;

let shared: SlideFonts | null = null;
export function realFonts(stats?: MeasureStats): SlideFonts {
  if (stats) return createSlideFonts(fontFiles(), stats);
  shared ??= createSlideFonts(fontFiles());
  return shared;
}

export const FORMAT_16X9: SlideFormat = {
  id: 'SLIDES_16X9',
  label: 'Diapositivas 16:9 · 1920 × 1080',
  kind: 'SLIDES',
  width: 1920,
  height: 1080,
  safe: { top: 0.05, right: 0.05, bottom: 0.05, left: 0.05 },
  safe_note: 'Margen prudente para proyectores y pantallas que recortan los bordes.',
};

export const FORMAT_4X5: SlideFormat = {
  id: 'CAROUSEL_4X5',
  label: 'Carrusel 4:5 · 1080 × 1350',
  kind: 'CAROUSEL',
  width: 1080,
  height: 1350,
  safe: { top: 0.06, right: 0.06, bottom: 0.08, left: 0.06 },
  safe_note: 'Carrusel',
};

export const THEME: DeckTheme = {
  id: 'estudio',
  name: 'Estudio (oscuro)',
  background: '#101114',
  surface: '#24272B',
  text: '#F4F4F2',
  muted: '#B6BAC1',
  accent: '#F4C542',
  accent_text: '#1B1600',
  heading_font: 'PLEX_SANS',
  body_font: 'PLEX_SANS',
  logo_path: null,
  show_logo: false,
  show_page_number: true,
  footer_text: '',
};

export function deckWith(elements: SlideElement[][], over: Partial<Deck> = {}): Deck {
  return {
    schema_version: 1,
    id: 'd1',
    project_id: 'p1',
    title: 'Mazo',
    kind: 'SLIDES',
    format: FORMAT_16X9,
    theme: THEME,
    slides: elements.map((els, i) => ({ id: `s${i + 1}`, name: `Lámina ${i + 1}`, elements: els, background: null, notes: '', hidden: false })),
    revision: 1,
    piece_id: null,
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
    ...over,
  };
}
