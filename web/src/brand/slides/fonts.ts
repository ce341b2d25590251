// The six IBM Plex faces of the slides: loaded once per page session, measured with the TrueType
// reader (the same widths drive wrapping, shrinking and alignment) and registered as web fonts so
// that the canvas draws them. Kerning is off in both, so drawn lines are as wide as measured ones.
import type { FontFamily } from '../../slides/types';
import { parseTrueType, type TrueTypeFace } from './ttf';
import sansUrl from '../../../../fonts/node_modules/@expo-google-fonts/ibm-plex-sans/400Regular/IBMPlexSans_400Regular.ttf?url';
import sansBoldUrl from '../../../../fonts/node_modules/@expo-google-fonts/ibm-plex-sans/600SemiBold/IBMPlexSans_600SemiBold.ttf?url';
import sansItalicUrl from '../../../../fonts/node_modules/@expo-google-fonts/ibm-plex-sans/400Regular_Italic/IBMPlexSans_400Regular_Italic.ttf?url';
import serifUrl from '../../../../fonts/node_modules/@expo-google-fonts/ibm-plex-serif/400Regular/IBMPlexSerif_400Regular.ttf?url';
import serifBoldUrl from '../../../../fonts/node_modules/@expo-google-fonts/ibm-plex-serif/600SemiBold/IBMPlexSerif_600SemiBold.ttf?url';
import monoUrl from '../../../../fonts/node_modules/@expo-google-fonts/ibm-plex-mono/400Regular/IBMPlexMono_400Regular.ttf?url';

export type FontKey = 'sans' | 'sansBold' | 'sansItalic' | 'serif' | 'serifBold' | 'mono';

export const FONT_KEYS: readonly FontKey[] = ['sans', 'sansBold', 'sansItalic', 'serif', 'serifBold', 'mono'];

/** Family name and style of each face, as the PPTX names them. */
export const FONT_FACES: Record<FontKey, { face: string; bold: boolean; italic: boolean }> = {
  sans: { face: 'IBM Plex Sans', bold: false, italic: false },
  sansBold: { face: 'IBM Plex Sans', bold: true, italic: false },
  sansItalic: { face: 'IBM Plex Sans', bold: false, italic: true },
  serif: { face: 'IBM Plex Serif', bold: false, italic: false },
  serifBold: { face: 'IBM Plex Serif', bold: true, italic: false },
  mono: { face: 'IBM Plex Mono', bold: false, italic: false },
};

export const FAMILY_NAMES: Record<FontFamily, string> = {
  PLEX_SANS: 'IBM Plex Sans',
  PLEX_SERIF: 'IBM Plex Serif',
  PLEX_MONO: 'IBM Plex Mono',
};

/** Where each face's file is among the front end's assets. */
export const FONT_URLS: Record<FontKey, string> = {
  sans: sansUrl,
  sansBold: sansBoldUrl,
  sansItalic: sansItalicUrl,
  serif: serifUrl,
  serifBold: serifBoldUrl,
  mono: monoUrl,
};

export const laminaFontFamily = (key: FontKey): string => `LumivaleLaminas-${key}`;

export function faceFor(family: FontFamily | string, bold: boolean, italic = false): FontKey {
  if (family === 'PLEX_MONO') return 'mono';
  if (family === 'PLEX_SERIF') return bold ? 'serifBold' : 'serif';
  if (italic && !bold) return 'sansItalic';
  return bold ? 'sansBold' : 'sans';
}

export interface SlideFonts {
  bytes(key: FontKey): Uint8Array;
  measure(text: string, key: FontKey, size: number): number;
  metrics(key: FontKey, size: number): { ascent: number; descent: number };
  missingGlyphs(text: string, key: FontKey): string[];
}

/** Entries kept in the measure cache before it is emptied. */
export const MEASURE_CACHE_LIMIT = 20000;

export interface MeasureStats {
  /** Texts shaped so far (cache misses). */
  shaped: number;
}

/** The measurer over the six parsed faces. */
export function createSlideFonts(files: Record<FontKey, Uint8Array>, stats?: MeasureStats): SlideFonts {
  const faces = {} as Record<FontKey, TrueTypeFace>;
  for (const key of FONT_KEYS) faces[key] = parseTrueType(files[key]);
  const cache = new Map<string, number>();
  const face = (key: FontKey): TrueTypeFace => {
    const f = faces[key];
    if (!f) throw new Error(`Tipografía desconocida: ${key}`);
    return f;
  };
  return {
    bytes: (key) => files[key],
    measure(text, key, size) {
      if (!text) return 0;
      const cacheKey = `${key}\u0000${text}`;
      let perPx = cache.get(cacheKey);
      if (perPx === undefined) {
        const f = face(key);
        let units = 0;
        for (const ch of text) units += f.advanceOf(f.glyphOf(ch.codePointAt(0)!));
        perPx = units / f.unitsPerEm;
        if (stats) stats.shaped += 1;
        if (cache.size > MEASURE_CACHE_LIMIT) cache.clear();
        cache.set(cacheKey, perPx);
      }
      return perPx * size;
    },
    metrics(key, size) {
      const f = face(key);
      return { ascent: (f.ascent / f.unitsPerEm) * size, descent: (Math.abs(f.descent) / f.unitsPerEm) * size };
    },
    missingGlyphs(text, key) {
      const f = face(key);
      const out: string[] = [];
      const seen = new Set<string>();
      for (const ch of text) {
        const cp = ch.codePointAt(0)!;
        if (cp < 0x20 || cp === 0xa0 || seen.has(ch)) continue;
        if (f.glyphOf(cp) === 0) {
          seen.add(ch);
          out.push(ch);
        }
      }
      return out;
    },
  };
}

let loading: Promise<SlideFonts> | null = null;

async function fetchFace(key: FontKey): Promise<Uint8Array> {
  const res = await fetch(FONT_URLS[key]);
  if (!res.ok) throw new Error(`No se ha podido cargar la fuente ${key}`);
  return new Uint8Array(await res.arrayBuffer());
}

async function registerWebFont(key: FontKey, bytes: Uint8Array): Promise<void> {
  if (typeof document === 'undefined' || typeof FontFace === 'undefined' || !document.fonts) return;
  const font = new FontFace(laminaFontFamily(key), bytes.slice().buffer, { featureSettings: '"kern" 0' });
  await font.load();
  document.fonts.add(font);
}

async function loadOnce(): Promise<SlideFonts> {
  const files = await Promise.all(
    FONT_KEYS.map(async (key) => {
      const bytes = await fetchFace(key);
      await registerWebFont(key, bytes);
      return [key, bytes] as const;
    }),
  );
  return createSlideFonts(Object.fromEntries(files) as Record<FontKey, Uint8Array>);
}

/** The slide fonts of this page session; a failed load is forgotten so the next call retries. */
export function loadSlideFonts(): Promise<SlideFonts> {
  if (!loading) {
    loading = loadOnce();
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}
