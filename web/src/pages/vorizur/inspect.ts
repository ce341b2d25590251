// The inspector's rules without a screen: item descriptions, committed numbers, rectangles, the
// emphasis words, and the limits the list's validator holds titles, bodies and regions to.
import type { EdlItem, EdlItemKind, Keyframe, NormRect, TransitionStyle } from '../../edl/records';
import { codePoints } from './model';
import { setKeyframeAt, valueAt } from './ops';

export const TITLE_STYLE_NAMES: Record<string, string> = {
  LOWER_THIRD: 'Rótulo inferior',
  END_CARD: 'Cartela final',
  CONTEXT_CARD: 'Tarjeta a pantalla completa',
  CONTEXT_CARD_SIDE: 'Tarjeta lateral',
  CHAPTER: 'Capítulo',
  CHAPTER_LABEL: 'Capítulo con rótulo',
};

export const TRANSITION_NAMES: Record<TransitionStyle, string> = {
  FADE: 'Fundido de entrada o salida',
  CROSSFADE: 'Fundido cruzado',
  DIP_TO_BLACK: 'Fundido a negro',
};

const MASK_EFFECT_WORDS = { BLUR: 'desenfoque', PIXELATE: 'pixelado', SOLID: 'bloque opaco' } as const;
const unreviewed = (needs: boolean) => (needs ? ' (sin revisar)' : '');

export const isChapterStyle = (style: string) => style === 'CHAPTER' || style === 'CHAPTER_LABEL';
export const isCardStyle = (style: string) => style === 'CONTEXT_CARD' || style === 'CONTEXT_CARD_SIDE';

export function describeItem(kind: EdlItemKind): string {
  switch (kind.type) {
    case 'MEDIA':
      return 'Tramo de medios';
    case 'SUBTITLE':
      return `Subtítulo: «${kind.text.replace(/\r?\n/g, ' ')}»`;
    case 'TITLE':
      return `${TITLE_STYLE_NAMES[kind.style] ?? 'Título'}: «${kind.text}»`;
    case 'CITATION':
      return `Rótulo bibliográfico: ${kind.label}`;
    case 'MASK':
      return `Máscara de ${MASK_EFFECT_WORDS[kind.effect]}${unreviewed(kind.needs_manual_review)}`;
    case 'ZOOM':
      return `${kind.auto ? 'Zoom automático' : 'Zoom'}${unreviewed(kind.needs_manual_review)}`;
    case 'TRANSITION':
      return TRANSITION_NAMES[kind.style];
    case 'SUBTITLE_EMPHASIS':
      return `Énfasis en subtítulos: ${kind.words.join(', ')}`;
    case 'REGION_HIGHLIGHT':
      return `${kind.focus ? 'Foco sobre una región' : 'Resaltado de región'}${unreviewed(kind.needs_manual_review)}`;
    case 'CURSOR_HIGHLIGHT':
      return 'Resaltado de clics';
    case 'IMAGE':
      return 'Imagen superpuesta';
    case 'MARKER':
      return `Marcador: ${kind.label}`;
  }
}

export const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The number a field commits when left: clamped, or null when it is not a number or no change. */
export function committedNumber(typed: string, current: number, lo = -Infinity, hi = Infinity): number | null {
  const text = typed.trim().replace(',', '.');
  if (text === '') return null;
  const v = Number(text);
  if (!Number.isFinite(v)) return null;
  const c = clamp(v, lo, hi);
  return Math.abs(c - current) > 0.000001 ? c : null;
}

export const MIN_RECT_SIDE = 0.02;

/** A rectangle inside the frame: sides of at least 0.02, the corner moved in to fit. */
export function normRect(r: NormRect): NormRect {
  const w = clamp(r.w, MIN_RECT_SIDE, 1);
  const h = clamp(r.h, MIN_RECT_SIDE, 1);
  return { x: clamp(r.x, 0, 1 - w), y: clamp(r.y, 0, 1 - h), w, h };
}

/** The emphasis field's words: split at commas, trimmed, empty ones dropped, the first 12. */
export const emphasisWords = (text: string) =>
  text
    .split(',')
    .map((w) => w.trim())
    .filter((w) => w !== '')
    .slice(0, 12);


export const TITLE_MAX = 80;
export const BODY_MAX = 220;
export const EMPHASIS_ENTRY_MAX = 60;
export const TOO_LONG = 'El texto es demasiado largo: el título admite 80 caracteres y el cuerpo de una tarjeta, 220.';
export const EMPHASIS_BAD = 'El énfasis de subtítulos necesita entre 1 y 12 palabras o expresiones breves.';

/** The validator's refusal of a title of `style`, or null when the list would pass. */
export function titleProblem(style: string, text: string, subtitle: string | null): string | null {
  if (!isChapterStyle(style) && !isCardStyle(style)) return null;
  if (text.trim() === '') return isChapterStyle(style) ? 'Un capítulo necesita un título.' : 'Una tarjeta de contexto necesita un título.';
  if (codePoints(text) > TITLE_MAX || codePoints(subtitle ?? '') > BODY_MAX) return TOO_LONG;
  return null;
}

export function emphasisProblem(words: readonly string[]): string | null {
  if (words.length < 1 || words.length > 12) return EMPHASIS_BAD;
  return words.some((w) => w.trim() === '' || codePoints(w) > EMPHASIS_ENTRY_MAX) ? EMPHASIS_BAD : null;
}

/** The keyframe time of the inspector: the cursor inside the item's range. */
export const keyTime = (item: EdlItem, cursor: number) => clamp(cursor, item.timeline.start_ns, item.timeline.end_ns);

export interface KeyedRect {
  x: Keyframe[];
  y: Keyframe[];
  w: Keyframe[];
  h: Keyframe[];
}

export const rectAt = (k: KeyedRect, t: number, size = 0.2): NormRect => ({
  x: valueAt(k.x, t),
  y: valueAt(k.y, t),
  w: valueAt(k.w, t, size),
  h: valueAt(k.h, t, size),
});

/** The four lists with a keyframe at `t` holding `r`. */
export function setRectAt<T extends KeyedRect>(k: T, t: number, r: NormRect): T {
  return { ...k, x: setKeyframeAt(k.x, t, r.x), y: setKeyframeAt(k.y, t, r.y), w: setKeyframeAt(k.w, t, r.w), h: setKeyframeAt(k.h, t, r.h) };
}

/** Region values the validator accepts: x and y in [0, 1], w and h in [0.005, 1]. */
export function regionKeys(k: KeyedRect): KeyedRect {
  const fit = (keys: Keyframe[], lo: number) => keys.map((f) => ({ ...f, value: clamp(f.value, lo, 1) }));
  return { x: fit(k.x, 0), y: fit(k.y, 0), w: fit(k.w, 0.005), h: fit(k.h, 0.005) };
}

export const percent = (v: number) => `${Math.round(v * 100)} %`;
export const gainText = (v: number) => (v > 0 ? `+${v} dB` : `${v} dB`);
export const noiseText = (v: number) => (v === 0 ? 'Desactivada' : percent(v));
export const radiusText = (v: number) => `${Math.round(v * 1000) / 10} % del lado corto`;
