// A deck theme from the user's visual identity: colours and typefaces from the brand profile and,
// once a brand kit is saved, its footer, page numbering and logo mark (rasterised and imported as
// a deck image). Invalid colours and fonts that cannot be embedded keep the current theme's, and
// every adjustment is told to the user as a note.
import { callRpc, mediaUrl } from '../../events/rpc';
import { brandApi, type LogoArt } from '../api';
import { slidesApi } from '../../slides/api';
import type { Deck, DeckTheme } from '../../slides/types';
import { contrastRatio, isHexColor, matchPlexFamily, mixColor, readableInk } from './utils';
import { MSG_NO_CANVAS, MSG_NO_PNG } from './draw';

export const BRAND_THEME_ID = 'marca';

export interface ProfileVisual {
  logo_asset_id?: string | null;
  primary_color?: string;
  secondary_color?: string;
  text_color?: string;
  background_color?: string;
  heading_font?: string;
  body_font?: string;
  asset_licenses?: Array<{ resource: string; license: string; source_url?: string | null }>;
}

export interface ProfileForDecks {
  full_name?: string;
  specialty?: string;
  name_image_consent?: boolean;
  visual?: ProfileVisual | null;
  [key: string]: unknown;
}

export interface BrandLogoForDecks {
  path: string;
  svg: string | null;
  license: string;
  cropX: number;
  cropY: number;
}

export interface BrandForDecks {
  profile: ProfileForDecks;
  saved: boolean;
  footerText: string;
  showPageNumber: boolean;
  showLogo: boolean;
  logo: BrandLogoForDecks | null;
}

export interface ThemeResult {
  theme: DeckTheme;
  notes: string[];
}

export function themeFromProfile(
  profile: ProfileForDecks,
  base: DeckTheme,
  options: { footerText?: string; showPageNumber?: boolean; logoHandled?: boolean } = {},
): ThemeResult {
  const v: ProfileVisual = profile.visual ?? {};
  const notes: string[] = [];
  const color = (value: string | undefined, fallback: string, name: string) => {
    if (value && isHexColor(value)) return value.toUpperCase();
    notes.push(`El color de ${name} del perfil no es válido y se mantiene el del tema.`);
    return fallback;
  };
  const background = color(v.background_color, base.background, 'fondo');
  const text = color(v.text_color, base.text, 'texto');
  const accent = color(v.primary_color, base.accent, 'marca');
  const second = v.secondary_color && isHexColor(v.secondary_color) ? v.secondary_color.toUpperCase() : mixColor(background, text, 0.12);
  const footer =
    options.footerText !== undefined
      ? options.footerText.trim()
      : [profile.full_name, profile.specialty]
          .map((p) => (p ?? '').trim())
          .filter(Boolean)
          .join(' · ');
  if (v.logo_asset_id && !options.logoHandled) {
    notes.push('El logotipo del perfil no se enlaza automáticamente: impórtalo en «Tema» para usarlo en las láminas.');
  }
  const font = (name: string | undefined, fallback: DeckTheme['body_font'], role: string) => {
    const family = matchPlexFamily(name ?? '');
    if (family) return family;
    notes.push(`Las láminas usan IBM Plex por diseño: la tipografía de ${role} «${name ?? ''}» de tu marca no se aplica a los mazos.`);
    return fallback;
  };
  const heading_font = font(v.heading_font, base.heading_font, 'títulos');
  const body_font = font(v.body_font, base.body_font, 'texto');
  const consent = Boolean(profile.name_image_consent);
  if (footer && !consent) notes.push('No se añade tu nombre al pie porque el perfil no tiene el consentimiento de uso de nombre e imagen.');
  return {
    theme: {
      ...base,
      id: BRAND_THEME_ID,
      name: 'Marca del perfil',
      background,
      surface: contrastRatio(second, text) >= 3 ? second : mixColor(background, text, 0.12),
      text,
      muted: mixColor(text, background, 0.35),
      accent,
      accent_text: readableInk(accent),
      heading_font,
      body_font,
      show_page_number: options.showPageNumber ?? base.show_page_number,
      footer_text: consent ? footer : '',
    },
    notes,
  };
}

const unsaved = (profile: ProfileForDecks): BrandForDecks => ({
  profile,
  saved: false,
  footerText: '',
  showPageNumber: true,
  showLogo: false,
  logo: null,
});

/**
 * The brand as decks use it; none without a profile. A kit that cannot be read or derived counts
 * as not saved, so "Mi marca" is not offered on its strength.
 */
export async function loadBrandForDecks(): Promise<BrandForDecks | null> {
  let profile: ProfileForDecks | null;
  try {
    profile = await callRpc<ProfileForDecks | null>('store.brand_profile');
  } catch {
    return null;
  }
  if (!profile) return null;
  let snapshot;
  let derived;
  try {
    snapshot = await brandApi.get();
    if (!snapshot.saved) return unsaved(profile);
    derived = await brandApi.derive(snapshot.kit);
  } catch {
    return unsaved(profile);
  }
  let logoPath: string | null = null;
  if (profile.visual?.logo_asset_id) {
    try {
      const asset = await callRpc<{ path: string } | null>('editorial.logo');
      logoPath = asset?.path ?? null;
    } catch {
      logoPath = null;
    }
  }
  const mark: (LogoArt & { clear_space?: number }) | null = derived.logos?.mark ?? null;
  const profileLicense = profile.visual?.asset_licenses?.find((l) => l.resource.startsWith('Logotipo'))?.license;
  return {
    profile,
    saved: true,
    footerText: derived.footer_text,
    showPageNumber: snapshot.kit.slide.show_page_number,
    showLogo: snapshot.kit.slide.show_logo,
    logo: logoPath
      ? {
          path: logoPath,
          svg: mark?.svg || null,
          license: derived.imported_logo?.license || profileLicense || 'Logotipo de mi marca',
          cropX: mark && mark.width ? (mark.clear_space ?? 0) / mark.width : 0,
          cropY: mark && mark.height ? (mark.clear_space ?? 0) / mark.height : 0,
        }
      : null,
  };
}

export async function fetchProjectFile(path: string): Promise<Blob> {
  const res = await fetch(mediaUrl(path));
  if (!res.ok) throw new Error('El archivo ya no está disponible.');
  return res.blob();
}

/** Pixel size of the output of `rasterizeLogo` for an image of iw × ih. */
export function logoRasterSize(iw: number, ih: number, height: number, crop: { x: number; y: number }) {
  const fx = 1 - 2 * crop.x;
  const fy = 1 - 2 * crop.y;
  const H = Math.round(height);
  const s = H / (Math.max(1, ih) * fy);
  return { width: Math.max(1, Math.round(Math.max(1, iw) * fx * s)), height: H, scale: s };
}

export async function rasterizeLogo(image: Blob, height: number, crop: { x: number; y: number }) {
  const url = URL.createObjectURL(image);
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      img.onload = () => resolve();
      img.onerror = () => reject(new Error('No se ha podido leer el logotipo.'));
      img.src = url;
    });
    const iw = img.naturalWidth || 1;
    const ih = img.naturalHeight || 1;
    const size = logoRasterSize(iw, ih, height, crop);
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error(MSG_NO_CANVAS);
    ctx.drawImage(img, -iw * crop.x * size.scale, -ih * crop.y * size.scale, iw * size.scale, ih * size.scale);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
    if (!blob) throw new Error(MSG_NO_PNG);
    return { bytes: new Uint8Array(await blob.arrayBuffer()), width: size.width, height: size.height };
  } finally {
    URL.revokeObjectURL(url);
  }
}

export async function brandDeckTheme(deck: Deck, base: DeckTheme, brand: BrandForDecks): Promise<ThemeResult> {
  if (!brand.saved) return themeFromProfile(brand.profile, base);
  const result = themeFromProfile(brand.profile, base, {
    footerText: brand.footerText,
    showPageNumber: brand.showPageNumber,
    logoHandled: true,
  });
  const theme: DeckTheme = { ...result.theme, name: 'Mi marca', show_logo: false, logo_path: null };
  const notes = [...result.notes];
  if (brand.showLogo && brand.logo) {
    try {
      const logo = brand.logo;
      const source = logo.svg ? new Blob([logo.svg], { type: 'image/svg+xml' }) : await fetchProjectFile(logo.path);
      const svg = source.type.includes('svg') || logo.path.toLowerCase().endsWith('.svg');
      const typed = svg && !source.type.includes('svg') ? new Blob([source], { type: 'image/svg+xml' }) : source;
      const png = await rasterizeLogo(typed, 512, { x: logo.cropX, y: logo.cropY });
      const image = await slidesApi.importImage(deck.id, { name: 'logotipo-de-marca.png', bytes: png.bytes }, logo.license);
      theme.logo_path = image.path;
      theme.show_logo = true;
    } catch {
      notes.push('No se ha podido enlazar el logotipo de la marca; puedes importarlo a mano en «Tema».');
    }
  }
  return { theme, notes };
}
