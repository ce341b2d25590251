// The slide layout: one slide of a deck turned into drawing primitives in slide pixels, plus the
// texts it placed and the problems it met. The editor canvas, thumbnails, PNG, PDF, PPTX and the
// export checks all read this one layout, so what the user sees is what is exported.
import type { Deck, DeckTheme, Slide, SlideElement, TextAlign, TextStyle } from '../../slides/types';
import { faceFor, MEASURE_CACHE_LIMIT, type FontKey, type SlideFonts } from './fonts';
import { layoutChart } from './charts';
import { coiStatements, formatReference, mixColor, visibleSlides, type ConflictLike, type SourceLike } from './utils';
import { shortCitation } from '../../shared/labels';

export type LayoutMode = 'edit' | 'export';

export type DrawPrim =
  | { t: 'rect'; x: number; y: number; w: number; h: number; fill?: string; stroke?: string; strokeWidth?: number; dashed?: boolean; radius?: number }
  | { t: 'ellipse'; cx: number; cy: number; rx: number; ry: number; fill?: string; stroke?: string; strokeWidth?: number }
  | { t: 'line'; x1: number; y1: number; x2: number; y2: number; stroke: string; strokeWidth: number }
  | { t: 'polyline'; points: Array<[number, number]>; stroke: string; strokeWidth: number }
  | { t: 'text'; x: number; y: number; text: string; font: FontKey; size: number; color: string; width: number }
  | { t: 'image'; x: number; y: number; w: number; h: number; path: string; sx: number; sy: number; sw: number; sh: number };

export interface TextRecord {
  text: string;
  font: FontKey;
  size: number;
  color: string;
  background: string;
  elementId: string | null;
}

export type IssueKind =
  | 'EMPTY'
  | 'MISSING_IMAGE'
  | 'MISSING_SOURCE'
  | 'EMPTY_CHART'
  | 'NO_COI_DECLARED'
  | 'SHRUNK'
  | 'OVERFLOW'
  | 'REFERENCES_CUT';

export interface LayoutIssue {
  elementId: string;
  kind: IssueKind;
  detail?: string;
}

export interface DeckResources {
  sources: Map<string, SourceLike>;
  conflicts: ConflictLike[];
  images: Map<string, { width: number; height: number }>;
}

export const emptyResources = (): DeckResources => ({ sources: new Map(), conflicts: [], images: new Map() });

export interface LayoutContext {
  W: number;
  H: number;
  theme: DeckTheme;
  fonts: SlideFonts;
  res: DeckResources;
  mode: LayoutMode;
  background: string;
}

export interface RenderBlock {
  prims: DrawPrim[];
  height: number;
  texts: TextRecord[];
}

export interface SlideRender {
  width: number;
  height: number;
  background: string;
  prims: DrawPrim[];
  issues: LayoutIssue[];
  texts: TextRecord[];
  sizes: Record<string, number>;
}

export const newBlock = (): RenderBlock => ({ prims: [], height: 0, texts: [] });

const FIT_SLACK = 0.01;

// Wrapped lines per measurer, face, size, width and text: every edit lays the slide and its
// thumbnails out again, almost always with the same texts.
const wrapCaches = new WeakMap<SlideFonts, Map<string, string[]>>();

/** Lines of the text at that face and size within the width. */
export function wrapText(fonts: SlideFonts, text: string, font: FontKey, size: number, width: number): string[] {
  let cache = wrapCaches.get(fonts);
  if (!cache) wrapCaches.set(fonts, (cache = new Map()));
  const key = `${font}\u0000${size}\u0000${width}\u0000${text}`;
  const hit = cache.get(key);
  if (hit) return hit;
  const lines = wrapUncached(fonts, text, font, size, width);
  if (cache.size > MEASURE_CACHE_LIMIT) cache.clear();
  cache.set(key, lines);
  return lines;
}

function wrapUncached(fonts: SlideFonts, text: string, font: FontKey, size: number, width: number): string[] {
  const fits = (s: string) => fonts.measure(s, font, size) <= width + FIT_SLACK;
  const lines: string[] = [];
  for (const paragraph of text.replace(/\r\n?/g, '\n').split('\n')) {
    const words = paragraph.split(/[ \t]+/).filter(Boolean);
    if (!words.length) {
      lines.push('');
      continue;
    }
    let line = '';
    for (const word of words) {
      const candidate = line ? `${line} ${word}` : word;
      if (fits(candidate)) {
        line = candidate;
        continue;
      }
      if (line) lines.push(line);
      if (fits(word)) {
        line = word;
        continue;
      }
      let piece = '';
      for (const ch of word) {
        if (piece && !fits(piece + ch)) {
          lines.push(piece);
          piece = ch;
        } else piece += ch;
      }
      line = piece;
    }
    lines.push(line);
  }
  return lines;
}

export interface TextRun {
  x: number;
  y: number;
  w: number;
  text: string;
  font: FontKey;
  size: number;
  color: string;
  align?: TextAlign;
  lineHeight?: number;
  background?: string;
  /** Placeholders and hints are drawn but never recorded. */
  record?: boolean;
  elementId?: string | null;
}

/** Lays a text run into the block; answers the height used. */
export function layoutText(ctx: LayoutContext, block: RenderBlock, o: TextRun): number {
  const step = o.size * (o.lineHeight ?? 1.32);
  const lines = wrapText(ctx.fonts, o.text, o.font, o.size, o.w);
  const { ascent, descent } = ctx.fonts.metrics(o.font, o.size);
  lines.forEach((line, i) => {
    if (!line) return;
    const width = ctx.fonts.measure(line, o.font, o.size);
    const x = o.align === 'CENTER' ? o.x + (o.w - width) / 2 : o.align === 'RIGHT' ? o.x + o.w - width : o.x;
    const y = o.y + i * step + (step - (ascent + descent)) / 2 + ascent;
    block.prims.push({ t: 'text', x, y, text: line, font: o.font, size: o.size, color: o.color, width });
  });
  if (o.record !== false && o.text.trim()) {
    block.texts.push({
      text: o.text,
      font: o.font,
      size: o.size,
      color: o.color,
      background: o.background ?? ctx.background,
      elementId: o.elementId ?? null,
    });
  }
  return lines.length * step;
}

export interface ElementLayout {
  block: RenderBlock;
  issues: LayoutIssue[];
  flows: boolean;
}

export const FLOWING_KINDS = new Set(['TITLE', 'TEXT', 'BULLETS', 'TABLE', 'QUOTE', 'CALLOUT', 'BIBLIOGRAPHY', 'COI']);

export function faces(theme: DeckTheme) {
  return {
    body: faceFor(theme.body_font, false),
    bodyBold: faceFor(theme.body_font, true),
    heading: faceFor(theme.heading_font, true),
  };
}

export const inkOf = (style: TextStyle | undefined, theme: DeckTheme): string => style?.color || theme.text;

/** The layout of one element at the font size n. */
export function layoutElement(ctx: LayoutContext, element: SlideElement, n: number): ElementLayout {
  const block = newBlock();
  const issues: LayoutIssue[] = [];
  const { theme, W, H, mode } = ctx;
  const f = faces(theme);
  const c = element.content;
  const x = element.frame.x * W;
  const y = element.frame.y * H;
  const w = element.frame.w * W;
  const h = element.frame.h * H;
  const id = element.id;
  const issue = (kind: IssueKind, detail?: string) => issues.push(detail === undefined ? { elementId: id, kind } : { elementId: id, kind, detail });
  const run = (o: Omit<TextRun, 'elementId'>) => layoutText(ctx, block, { ...o, elementId: id });
  const placeholder = (text: string, font: FontKey) => {
    issue('EMPTY');
    if (mode === 'edit') {
      run({ x, y, w, text, font, size: n, color: mixColor(theme.muted, ctx.background, 0.35), record: false });
    }
  };
  const flows = FLOWING_KINDS.has(c.type);

  switch (c.type) {
    case 'TITLE':
      if (c.text.trim()) {
        block.height = run({ x, y, w, text: c.text, font: f.heading, size: n, color: inkOf(c.style, theme), align: c.style.align, lineHeight: 1.15 });
      } else placeholder('Escribe el título', f.heading);
      break;
    case 'TEXT': {
      const font = c.style.bold ? f.bodyBold : f.body;
      if (c.text.trim()) {
        block.height = run({ x, y, w, text: c.text, font, size: n, color: inkOf(c.style, theme), align: c.style.align });
      } else placeholder('Escribe el texto', font);
      break;
    }
    case 'BULLETS': {
      const items = c.items.map((i) => i.trim()).filter(Boolean);
      const font = c.style.bold ? f.bodyBold : f.body;
      if (!items.length) {
        placeholder('• Escribe los puntos de la lista', font);
        break;
      }
      const indent = c.ordered ? ctx.fonts.measure(`${items.length}. `, f.bodyBold, n) + 0.2 * n : 1.1 * n;
      let top = y;
      items.forEach((item, k) => {
        const marker = c.ordered ? `${k + 1}.` : '•';
        run({ x, y: top, w: indent, text: marker, font: c.ordered ? f.bodyBold : f.body, size: n, color: theme.accent });
        // A marker wider than its column must not wrap: keep it on the first line.
        const markerPrim = block.prims[block.prims.length - 1];
        if (markerPrim && markerPrim.t === 'text') markerPrim.x = x;
        top += run({ x: x + indent, y: top, w: w - indent, text: item, font, size: n, color: inkOf(c.style, theme) });
        if (k < items.length - 1) top += 0.4 * n;
      });
      block.height = top - y;
      break;
    }
    case 'FIGURE': {
      const cs = Math.max(14, 0.024 * Math.min(W, H));
      const caption = c.caption.trim();
      const captionH = caption ? wrapText(ctx.fonts, c.caption, f.body, cs, w).length * cs * 1.32 + 0.5 * cs : 0;
      const boxH = Math.max(1, h - captionH);
      const img = c.image_path ? ctx.res.images.get(c.image_path) : undefined;
      if (!c.image_path || !img) {
        issue('MISSING_IMAGE', c.image_path ? 'El archivo de la imagen ya no está disponible.' : undefined);
        if (mode === 'edit') {
          block.prims.push({ t: 'rect', x, y, w, h: boxH, stroke: theme.muted, strokeWidth: 2, dashed: true });
          run({
            x: x + cs,
            y: y + cs,
            w: w - 2 * cs,
            text: c.image_path ? 'Imagen no disponible' : 'Importa una imagen (con su licencia) desde el panel',
            font: f.body,
            size: 1.2 * cs,
            color: theme.muted,
            record: false,
          });
        }
      } else {
        const a = img.width / Math.max(1, img.height);
        const b = w / boxH;
        if (c.fit === 'COVER') {
          const sw = a > b ? b / a : 1;
          const sh = a > b ? 1 : a / b;
          block.prims.push({ t: 'image', x, y, w, h: boxH, path: c.image_path, sx: (1 - sw) / 2, sy: (1 - sh) / 2, sw, sh });
        } else {
          const dw = a > b ? w : boxH * a;
          const dh = a > b ? w / a : boxH;
          block.prims.push({ t: 'image', x: x + (w - dw) / 2, y: y + (boxH - dh) / 2, w: dw, h: dh, path: c.image_path, sx: 0, sy: 0, sw: 1, sh: 1 });
        }
      }
      if (caption) run({ x, y: y + boxH + 0.5 * cs, w, text: c.caption, font: f.body, size: cs, color: theme.muted });
      block.height = h;
      break;
    }
    case 'TABLE': {
      const columns = c.rows[0]?.length ?? 0;
      const filled = c.rows.some((r) => r.some((cell) => cell.trim()));
      if (!columns || !filled) {
        issue('EMPTY');
        if (mode === 'export' || !columns) break;
      }
      const p = 0.45 * n;
      const cw = w / Math.max(1, columns);
      const rule = mixColor(theme.muted, ctx.background, 0.5);
      const ink = inkOf(c.style, theme);
      let top = y;
      c.rows.forEach((row, r) => {
        const isHeader = c.header && r === 0;
        const font = isHeader ? f.bodyBold : f.body;
        const lines = Math.max(1, ...row.map((cell) => wrapText(ctx.fonts, cell, font, n, cw - 2 * p).length));
        const rowH = lines * 1.3 * n + 2 * p;
        if (isHeader) block.prims.push({ t: 'rect', x, y: top, w, h: rowH, fill: theme.surface });
        row.forEach((cell, col) => {
          run({
            x: x + cw * col + p,
            y: top + p,
            w: cw - 2 * p,
            text: cell,
            font,
            size: n,
            color: ink,
            lineHeight: 1.3,
            background: isHeader ? theme.surface : ctx.background,
          });
        });
        top += rowH;
        const ruleW = isHeader ? 2 : 1;
        block.prims.push({ t: 'rect', x, y: top, w, h: ruleW, fill: rule });
        top += ruleW;
      });
      if (c.caption.trim()) {
        top += 0.4 * n;
        top += run({ x, y: top, w, text: c.caption, font: f.body, size: 0.8 * n, color: theme.muted });
      }
      block.height = top - y;
      break;
    }
    case 'QUOTE': {
      if (c.source_id && !ctx.res.sources.has(c.source_id)) issue('MISSING_SOURCE', c.source_id);
      const quoteFace: FontKey = theme.body_font === 'PLEX_SANS' ? 'sansItalic' : faceFor(theme.body_font, false);
      if (!c.text.trim()) {
        placeholder('Escribe la cita literal', quoteFace);
        break;
      }
      const markSize = 2.4 * n;
      const markAscent = ctx.fonts.metrics(f.heading, markSize).ascent;
      block.prims.push({
        t: 'text',
        x,
        y: y + 0.82 * markAscent,
        text: '“',
        font: f.heading,
        size: markSize,
        color: theme.accent,
        width: ctx.fonts.measure('“', f.heading, markSize),
      });
      let top = y + 0.62 * markSize;
      top += run({ x, y: top, w, text: c.text, font: quoteFace, size: n, color: inkOf(c.style, theme), align: c.style.align, lineHeight: 1.3 });
      const source = c.source_id ? ctx.res.sources.get(c.source_id) : undefined;
      const cite = source ? shortCitation(source as never) : '';
      const attribution = [c.attribution.trim(), cite].filter(Boolean).join('. ');
      if (attribution) {
        top += 0.5 * n;
        top += run({ x, y: top, w, text: `— ${attribution}`, font: f.body, size: 0.6 * n, color: theme.muted, align: c.style.align });
      }
      block.height = top - y;
      break;
    }
    case 'CHART': {
      if (c.source_id && !ctx.res.sources.has(c.source_id)) issue('MISSING_SOURCE', c.source_id);
      const chart = layoutChart(ctx, c, x, y, w, h, n, id);
      if (chart.empty) issues.unshift({ elementId: id, kind: 'EMPTY_CHART' });
      block.prims.push(...chart.block.prims);
      block.texts.push(...chart.block.texts);
      block.height = h;
      break;
    }
    case 'CALLOUT': {
      const accent = c.tone === 'ACCENT';
      const fill = accent ? theme.accent : theme.surface;
      const ink = c.style.color || (accent ? theme.accent_text : theme.text);
      const p = 0.7 * n;
      const radius = 0.35 * n;
      if (!c.label.trim() && !c.text.trim()) {
        issue('EMPTY');
        if (mode === 'export') break;
        block.prims.push({ t: 'rect', x, y, w, h, fill, radius });
        const used = layoutText(ctx, block, {
          x: x + p,
          y: y + p,
          w: w - 2 * p,
          text: 'Escribe el mensaje destacado',
          font: f.body,
          size: n,
          color: mixColor(ink, fill, 0.4),
          record: false,
        });
        block.height = p + used + p;
        break;
      }
      block.prims.push({ t: 'rect', x, y, w, h, fill, radius });
      let top = y + p;
      if (c.label.trim()) {
        top += run({ x: x + p, y: top, w: w - 2 * p, text: c.label, font: f.bodyBold, size: 0.78 * n, color: ink, align: c.style.align, background: fill });
        top += 0.25 * n;
      }
      if (c.text.trim()) {
        top += run({ x: x + p, y: top, w: w - 2 * p, text: c.text, font: c.style.bold ? f.bodyBold : f.body, size: n, color: ink, align: c.style.align, background: fill });
      }
      block.height = top - y + p;
      break;
    }
    case 'BIBLIOGRAPHY': {
      const ink = inkOf(c.style, theme);
      let top = y;
      if (c.title.trim()) {
        top += run({ x, y: top, w, text: c.title, font: f.heading, size: 1.5 * n, color: ink, lineHeight: 1.2 });
        top += 0.6 * n;
      }
      if (!c.source_ids.length) {
        issue('EMPTY');
        if (mode === 'export') {
          block.prims.length = 0;
          block.texts.length = 0;
          break;
        }
        top += run({ x, y: top, w, text: 'Añade referencias de tu biblioteca de fuentes desde el panel.', font: f.body, size: n, color: theme.muted, record: false });
        block.height = top - y;
        break;
      }
      const column = ctx.fonts.measure(`${c.source_ids.length}. `, f.body, n) + 0.2 * n;
      let k = 0;
      for (const sid of c.source_ids) {
        const source = ctx.res.sources.get(sid);
        if (!source) {
          issue('MISSING_SOURCE', sid);
          if (mode === 'edit') {
            top += run({ x, y: top, w, text: '[Fuente no disponible en la biblioteca: no se exportará]', font: f.body, size: n, color: theme.muted, record: false });
            top += 0.4 * n;
          }
          continue;
        }
        k += 1;
        run({ x, y: top, w: column, text: `${k}.`, font: f.body, size: n, color: theme.muted, record: false });
        const numberPrim = block.prims[block.prims.length - 1];
        if (numberPrim && numberPrim.t === 'text') numberPrim.x = x;
        top += run({ x: x + column, y: top, w: w - column, text: formatReference(source), font: f.body, size: n, color: ink });
        top += 0.4 * n;
      }
      block.height = top - y;
      break;
    }
    case 'COI': {
      const ink = inkOf(c.style, theme);
      let top = y;
      if (c.title.trim()) {
        top += run({ x, y: top, w, text: c.title, font: f.heading, size: 1.4 * n, color: ink, lineHeight: 1.2 });
        top += 0.6 * n;
      }
      const lines = coiStatements(ctx.res.conflicts, c.include_all, c.conflict_ids);
      if (!lines.length) {
        issue('NO_COI_DECLARED');
        top += run({ x, y: top, w, text: 'Sin conflictos de intereses declarados.', font: f.body, size: n, color: ink });
      }
      for (const line of lines) {
        top += run({ x, y: top, w, text: line, font: f.body, size: n, color: ink });
        top += 0.5 * n;
      }
      block.height = top - y;
      break;
    }
    case 'SHAPE': {
      const stroke = c.stroke || undefined;
      const sw = c.stroke_width > 0 ? c.stroke_width : stroke ? 2 : 0;
      const fill = c.fill || (stroke ? undefined : theme.surface);
      const paint = { ...(fill ? { fill } : {}), ...(stroke ? { stroke, strokeWidth: sw } : {}) };
      if (c.shape === 'RECTANGLE') block.prims.push({ t: 'rect', x, y, w, h, ...paint });
      else if (c.shape === 'ELLIPSE') block.prims.push({ t: 'ellipse', cx: x + w / 2, cy: y + h / 2, rx: w / 2, ry: h / 2, ...paint });
      else {
        block.prims.push({
          t: 'line',
          x1: x,
          y1: y + h / 2,
          x2: x + w,
          y2: y + h / 2,
          stroke: c.stroke || c.fill || theme.muted,
          strokeWidth: Math.max(1, c.stroke_width || 3),
        });
      }
      block.height = h;
      break;
    }
  }
  return { block, issues, flows };
}

const styleOf = (el: SlideElement): TextStyle | undefined => ('style' in el.content ? el.content.style : undefined);

type Fitted = { built: ElementLayout; size: number; shrunk: boolean };

// The last fit of each element object with the context it was made in. Decks are edited by
// replacing what changes, so an element that did not change keeps its object and its layout.
const fitCache = new WeakMap<SlideElement, { ctx: LayoutContext; fitted: Fitted }>();

const sameContext = (a: LayoutContext, b: LayoutContext) =>
  a.W === b.W && a.H === b.H && a.theme === b.theme && a.fonts === b.fonts && a.res === b.res && a.mode === b.mode && a.background === b.background;

/** Lays the element out, shrinking its text in 4 % steps down to 60 % while it overflows. */
export function fitElement(ctx: LayoutContext, element: SlideElement): Fitted {
  const cached = fitCache.get(element);
  if (cached && sameContext(cached.ctx, ctx)) return cached.fitted;
  const fitted = fitUncached(ctx, element);
  fitCache.set(element, { ctx, fitted });
  return fitted;
}

function fitUncached(ctx: LayoutContext, element: SlideElement): Fitted {
  const style = styleOf(element);
  const base = style?.size ?? 0;
  let size = base;
  let built = layoutElement(ctx, element, size);
  let shrunk = false;
  if (!style?.shrink || !built.flows) return { built, size, shrunk };
  const limit = element.frame.h * ctx.H + 0.5;
  const floor = 0.6 * base;
  while (built.block.height > limit && size > floor + 1e-9) {
    size = Math.max(floor, 0.96 * size);
    built = layoutElement(ctx, element, size);
    shrunk = true;
  }
  return { built, size, shrunk };
}

export function layoutSlide(
  deck: Deck,
  slide: Slide,
  index: number,
  count: number,
  res: DeckResources,
  fonts: SlideFonts,
  mode: LayoutMode,
): SlideRender {
  const { width: W, height: H, safe } = deck.format;
  const theme = deck.theme;
  const background = slide.background || theme.background;
  const ctx: LayoutContext = { W, H, theme, fonts, res, mode, background };
  const out: SlideRender = { width: W, height: H, background, prims: [], issues: [], texts: [], sizes: {} };
  for (const el of slide.elements) {
    const { built, size, shrunk } = fitElement(ctx, el);
    out.sizes[el.id] = styleOf(el) ? size : 0;
    out.prims.push(...built.block.prims);
    out.texts.push(...built.block.texts.map((t) => ({ ...t, elementId: el.id })));
    out.issues.push(...built.issues.map((i) => ({ ...i, elementId: el.id })));
    if (shrunk) out.issues.push({ elementId: el.id, kind: 'SHRUNK' });
    const excess = built.block.height - el.frame.h * H;
    if (built.flows && excess > 0.5) {
      out.issues.push({ elementId: el.id, kind: el.content.type === 'BIBLIOGRAPHY' ? 'REFERENCES_CUT' : 'OVERFLOW', detail: `${Math.round(excess)} px` });
    }
  }

  // Furniture over the elements: footer, page label, logo.
  const f = faces(theme);
  const fs = Math.max(14, 0.021 * Math.min(W, H));
  const baseline = H * (1 - safe.bottom) - fonts.metrics(f.body, fs).descent;
  const furniture = (text: string, x: number) => {
    const width = fonts.measure(text, f.body, fs);
    out.prims.push({ t: 'text', x, y: baseline, text, font: f.body, size: fs, color: theme.muted, width });
    out.texts.push({ text, font: f.body, size: fs, color: theme.muted, background, elementId: null });
    return width;
  };
  const label = theme.show_page_number ? `${index + 1} / ${count}` : '';
  const labelWidth = label ? fonts.measure(label, f.body, fs) : 0;
  if (theme.footer_text.trim()) {
    const room = W * (1 - safe.left - safe.right) - labelWidth - fs;
    const first = wrapText(fonts, theme.footer_text.trim(), f.body, fs, room)[0] ?? '';
    if (first) furniture(first, W * safe.left);
  }
  if (label) furniture(label, W * (1 - safe.right) - labelWidth);
  const logo = theme.show_logo && theme.logo_path ? res.images.get(theme.logo_path) : undefined;
  if (logo && theme.logo_path) {
    const lh = 0.06 * Math.min(W, H);
    const lw = lh * (logo.width / Math.max(1, logo.height));
    out.prims.push({ t: 'image', x: W * (1 - safe.right) - lw, y: H * safe.top, w: lw, h: lh, path: theme.logo_path, sx: 0, sy: 0, sw: 1, sh: 1 });
  }
  return out;
}

export function layoutDeck(deck: Deck, res: DeckResources, fonts: SlideFonts, mode: LayoutMode): SlideRender[] {
  const slides = mode === 'export' ? visibleSlides(deck) : deck.slides;
  return slides.map((s, i) => layoutSlide(deck, s, i, slides.length, res, fonts, mode));
}
