// What the studio decides without the back end: when two kits are the same, when a seed is a
// colour, what the status line says.
import { formatDate } from '../events/format';
import type { BrandKit, BrandSnapshot, PaletteSlot } from './api';

/** Waits before asking for proposals after the seed changes, and for a derivation after an edit. */
export const PROPOSALS_DELAY_MS = 120;
export const DERIVE_DELAY_MS = 90;
/** The exact frame runs FFmpeg: asked only once the edits pause. */
export const FRAME_DELAY_MS = 400;

/**
 * The kit's canonical text: object keys sorted, every number narrowed to 32-bit float first. The
 * back end keeps the kit's fractions as 32-bit floats and widens them in its answers, so 0.045 may
 * come back as 0.04500000178813934; both name the same kit.
 */
export function kitKey(value: unknown): string {
  return JSON.stringify(canonical(value));
}

function canonical(value: unknown): unknown {
  if (typeof value === 'number') return Math.fround(value);
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const k of Object.keys(value).sort()) {
      const v = (value as Record<string, unknown>)[k];
      if (v !== undefined) out[k] = canonical(v);
    }
    return out;
  }
  return value;
}

export const sameKit = (a: BrandKit, b: BrandKit) => kitKey(a) === kitKey(b);

/** A seed worth asking proposals for: "#RRGGBB", white space around it allowed. */
export function isSeed(text: string): boolean {
  return /^#[0-9A-Fa-f]{6}$/.test(text.trim());
}

/** Unsaved: never saved, or the edited kit is not the saved one. */
export function hasUnsaved(snap: BrandSnapshot, edited: BrandKit): boolean {
  return !snap.saved || !sameKit(snap.kit, edited);
}

export function statusLine(snap: BrandSnapshot, edited: BrandKit): string {
  if (!snap.saved) return 'Aún no has guardado la marca: lo que ves parte de la identidad de tu perfil.';
  if (!sameKit(snap.kit, edited)) return 'Tienes cambios sin guardar.';
  return `Guardada el ${formatDate(snap.updated_at, true)} · revisión ${snap.revision}.`;
}

/** The palette slot a contrast fix names. */
export const slotOfToken: Record<string, PaletteSlot> = {
  PRIMARY: 'primary',
  SECONDARY: 'secondary',
  ACCENT: 'accent',
  TEXT: 'text',
  BACKGROUND: 'background',
};

/** An SVG document as an image address; an <img> never runs what the document holds. */
export const svgDataUrl = (svg: string) => `data:image/svg+xml;charset=utf-8,${encodeURIComponent(svg)}`;

/** A ratio as the studio writes it: "4,52:1". */
export const ratioText = (r: number) => `${r.toLocaleString('es-ES', { minimumFractionDigits: 2, maximumFractionDigits: 2 })}:1`;
