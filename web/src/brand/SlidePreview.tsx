// The kit's styles on two slides, laid out and drawn by the slide renderer the decks use.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { BrandKit, Derivation } from './api';
import type { Deck, DeckTheme, SlideFormat } from '../slides/types';
import { loadSlideFonts, type SlideFonts } from './slides/fonts';
import { emptyResources, layoutSlide } from './slides/layout';
import { drawSlide, type Bitmaps } from './slides/draw';
import { mediaUrl } from '../events/rpc';
import { themeFromProfile, type ProfileVisual } from './slides/theme';
import { newSlide } from './slides/utils';
import c from './brand.module.css';

const FORMATS: Array<{ format: SlideFormat; label: string }> = [
  {
    format: { id: 'CAROUSEL_4X5', label: '4:5', kind: 'CAROUSEL', width: 1080, height: 1350, safe: { top: 0.06, right: 0.06, bottom: 0.06, left: 0.06 }, safe_note: '' },
    label: 'Carrusel 4:5',
  },
  {
    format: { id: 'SLIDES_16X9', label: '16:9', kind: 'SLIDES', width: 1920, height: 1080, safe: { top: 0.05, right: 0.05, bottom: 0.05, left: 0.05 }, safe_note: '' },
    label: 'Diapositiva 16:9',
  },
];

/**
 * The deck theme the kit gives (the profile's colours and fonts, the kit's footer and numbering)
 * and what of the kit does not reach the slides (a font other than IBM Plex).
 */
export function kitDeckTheme(kit: BrandKit, d: Derivation): { theme: DeckTheme; notes: string[] } {
  const base: DeckTheme = {
    id: 'marca',
    name: 'Mi marca',
    background: kit.palette.background,
    surface: kit.palette.secondary,
    text: kit.palette.text,
    muted: d.colors.muted,
    accent: kit.palette.primary,
    accent_text: d.colors.on_primary,
    heading_font: 'PLEX_SANS',
    body_font: 'PLEX_SANS',
    logo_path: null,
    show_logo: false,
    show_page_number: kit.slide.show_page_number,
    footer_text: '',
  };
  const visual = d.visual as ProfileVisual;
  const { theme, notes } = themeFromProfile({ visual, name_image_consent: true }, base, {
    footerText: d.footer_text,
    showPageNumber: kit.slide.show_page_number,
    logoHandled: true,
  });
  return { theme, notes: notes.filter((n) => n.startsWith('Las láminas usan IBM Plex')) };
}

function previewDeck(format: SlideFormat, theme: DeckTheme, title: string): Deck {
  const slide = newSlide('COVER', format);
  slide.elements = slide.elements.map((e) =>
    e.content.type === 'TITLE' ? { ...e, content: { ...e.content, text: title } } : e.content.type === 'TEXT' ? { ...e, content: { ...e.content, text: 'Así se verán tus láminas' } } : e,
  );
  return {
    schema_version: 1,
    id: 'vista-previa',
    project_id: '',
    title,
    kind: format.kind,
    format,
    theme,
    slides: [slide],
    revision: 0,
    created_at: '',
    updated_at: '',
  };
}

/** The key under which the preview's logo bitmap travels through the layout. */
export const PREVIEW_LOGO = 'marca:logotipo';

/** Where the kit's logo is drawn from: its imported file, else its generated mark; none when slides hide it. */
export function kitLogoSource(kit: BrandKit, d: Derivation): string | null {
  if (!kit.slide.show_logo) return null;
  if (d.imported_logo?.present && d.imported_logo.path) return mediaUrl(d.imported_logo.path);
  const svg = d.logos?.mark.svg;
  return svg ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}` : null;
}

function useLogoBitmap(src: string | null): HTMLImageElement | null {
  const [img, setImg] = useState<HTMLImageElement | null>(null);
  useEffect(() => {
    setImg(null);
    if (!src) return;
    let live = true;
    const im = new Image();
    im.crossOrigin = 'anonymous';
    im.onload = () => live && setImg(im);
    im.src = src;
    return () => {
      live = false;
    };
  }, [src]);
  return img;
}

function Sheet({ deck, fonts, label, logo }: { deck: Deck; fonts: SlideFonts; label: string; logo: HTMLImageElement | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [render, bitmaps] = useMemo(() => {
    const res = emptyResources();
    const maps: Bitmaps = new Map();
    let theme = deck.theme;
    if (logo) {
      res.images.set(PREVIEW_LOGO, { width: logo.naturalWidth || 1, height: logo.naturalHeight || 1 });
      maps.set(PREVIEW_LOGO, logo);
      theme = { ...theme, logo_path: PREVIEW_LOGO, show_logo: true };
    }
    const withLogo = { ...deck, theme };
    return [layoutSlide(withLogo, withLogo.slides[0]!, 0, 1, res, fonts, 'export'), maps] as const;
  }, [deck, fonts, logo]);
  useEffect(() => {
    if (canvas.current) drawSlide(canvas.current, render, 240 / deck.format.width, bitmaps);
  }, [render, bitmaps, deck.format.width]);
  return (
    <figure>
      <canvas ref={canvas} role="img" aria-label={label} style={{ width: 240, height: (240 * deck.format.height) / deck.format.width }} />
      <figcaption className="muted">{label}</figcaption>
    </figure>
  );
}

export function SlidePreview({ kit, derivation }: { kit: BrandKit; derivation: Derivation }) {
  const [fonts, setFonts] = useState<SlideFonts | null>(null);
  useEffect(() => {
    let live = true;
    loadSlideFonts().then(
      (f) => live && setFonts(f),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const { theme, notes } = useMemo(() => kitDeckTheme(kit, derivation), [kit, derivation]);
  const logo = useLogoBitmap(kitLogoSource(kit, derivation));
  if (!fonts) return null;
  const title = kit.public_name.trim() || 'Tu marca';
  return (
    <>
      <div className={c.frames}>
        {FORMATS.map(({ format, label }) => (
          <Sheet key={format.id} deck={previewDeck(format, theme, title)} fonts={fonts} label={`${label} con tu marca`} logo={logo} />
        ))}
      </div>
      {notes.map((n) => (
        <p key={n} className="muted">
          {n}
        </p>
      ))}
    </>
  );
}
