// Small pure helpers shared by the deck pages and the exporters: kind labels, colour arithmetic
// with the WCAG 2 contrast ratio, new elements and slides, the texts, sources and images of a
// deck, reference lines and conflict-of-interest lines.
import type {
  Deck,
  ElementContent,
  ElementKind,
  FontFamily,
  Frame,
  Slide,
  SlideElement,
  SlideFormat,
  TextStyle,
} from '../../slides/types';

export const ELEMENT_LABELS: Record<ElementKind, string> = {
  TITLE: 'Título',
  TEXT: 'Texto',
  BULLETS: 'Viñetas',
  FIGURE: 'Figura',
  TABLE: 'Tabla',
  QUOTE: 'Cita',
  CHART: 'Gráfico',
  CALLOUT: 'Llamada',
  BIBLIOGRAPHY: 'Bibliografía',
  COI: 'Conflictos de intereses',
  SHAPE: 'Forma',
};

export type CompositionId =
  | 'COVER'
  | 'TITLE_TEXT'
  | 'BULLETS'
  | 'FIGURE'
  | 'TABLE'
  | 'CHART'
  | 'QUOTE'
  | 'CALLOUT'
  | 'BIBLIOGRAPHY'
  | 'COI'
  | 'BLANK';

export const SLIDE_COMPOSITIONS: ReadonlyArray<{ id: CompositionId; label: string; hint: string }> = [
  { id: 'COVER', label: 'Portada', hint: 'Título grande y una línea de contexto' },
  { id: 'TITLE_TEXT', label: 'Título y texto', hint: 'Una idea explicada' },
  { id: 'BULLETS', label: 'Título y viñetas', hint: 'Lista breve de puntos' },
  { id: 'FIGURE', label: 'Figura con pie', hint: 'Imagen con licencia y pie' },
  { id: 'TABLE', label: 'Tabla', hint: 'Datos en filas y columnas' },
  { id: 'CHART', label: 'Gráfico', hint: 'Solo con datos que introduzcas tú' },
  { id: 'QUOTE', label: 'Cita', hint: 'Frase literal con su fuente' },
  { id: 'CALLOUT', label: 'Mensaje clave', hint: 'Texto y llamada destacada' },
  { id: 'BIBLIOGRAPHY', label: 'Bibliografía', hint: 'Referencias de tu biblioteca de fuentes' },
  { id: 'COI', label: 'Conflictos de intereses', hint: 'Declaración desde tu perfil' },
  { id: 'BLANK', label: 'En blanco', hint: 'Empieza desde cero' },
];

// ---- identifiers and colours ---------------------------------------------------------------

export function newId(): string {
  return crypto.randomUUID().toLowerCase();
}

const HEX = /^#[0-9a-fA-F]{6}$/;

export const isHexColor = (text: string): boolean => HEX.test(text);

export function parseHex(color: string): [number, number, number] {
  if (!isHexColor(color)) return [0, 0, 0];
  return [0, 2, 4].map((i) => parseInt(color.slice(1 + i, 3 + i), 16)) as [number, number, number];
}

export function toHex(r: number, g: number, b: number): string {
  const ch = (v: number) =>
    Math.round(Math.min(255, Math.max(0, v)))
      .toString(16)
      .padStart(2, '0');
  return `#${ch(r)}${ch(g)}${ch(b)}`.toUpperCase();
}

export function mixColor(a: string, b: string, t: number): string {
  const [ar, ag, ab] = parseHex(a);
  const [br, bg, bb] = parseHex(b);
  return toHex(ar + (br - ar) * t, ag + (bg - ag) * t, ab + (bb - ab) * t);
}

export function relativeLuminance(color: string): number {
  const [r, g, b] = parseHex(color).map((c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

export function contrastRatio(a: string, b: string): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

export const DARK_INK = '#16171A';
export const LIGHT_INK = '#F7F7F7';

export function readableInk(background: string): string {
  return contrastRatio(DARK_INK, background) >= contrastRatio(LIGHT_INK, background) ? DARK_INK : LIGHT_INK;
}

export function matchPlexFamily(name: string): FontFamily | null {
  if (/plex\s*serif/i.test(name)) return 'PLEX_SERIF';
  if (/plex\s*mono/i.test(name)) return 'PLEX_MONO';
  if (/plex\s*sans/i.test(name)) return 'PLEX_SANS';
  return null;
}

// ---- new content ---------------------------------------------------------------------------

export const formatScale = (format: Pick<SlideFormat, 'width' | 'height'>): number => Math.min(format.width, format.height) / 1080;

/** Smallest and largest body size a deck accepts. */
export const MIN_TEXT_SIZE = 6;
export const MAX_TEXT_SIZE = 600;

/**
 * A text style of the given size. The rounded size is kept within what a deck accepts, so that a
 * very small custom format still gives elements the back end takes.
 */
export function textStyle(size: number, overrides: Partial<TextStyle> = {}): TextStyle {
  const rounded = Math.min(MAX_TEXT_SIZE, Math.max(MIN_TEXT_SIZE, Math.round(size)));
  return { size: rounded, bold: false, align: 'LEFT', shrink: false, color: null, ...overrides };
}

export function safeFrame(format: SlideFormat): Frame {
  const s = format.safe;
  return { x: s.left, y: s.top, w: 1 - s.left - s.right, h: 1 - s.top - s.bottom };
}

export function defaultContent(kind: ElementKind, format: SlideFormat): ElementContent {
  const k = formatScale(format);
  switch (kind) {
    case 'TITLE':
      return { type: 'TITLE', text: '', style: textStyle(64 * k, { bold: true }) };
    case 'TEXT':
      return { type: 'TEXT', text: '', style: textStyle(36 * k) };
    case 'BULLETS':
      return { type: 'BULLETS', items: [''], ordered: false, style: textStyle(36 * k) };
    case 'FIGURE':
      return { type: 'FIGURE', image_id: null, image_path: null, alt: '', caption: '', fit: 'CONTAIN' };
    case 'TABLE':
      return { type: 'TABLE', header: true, rows: [0, 1, 2].map(() => ['', '', '']), caption: '', style: textStyle(28 * k) };
    case 'QUOTE':
      return { type: 'QUOTE', text: '', attribution: '', source_id: null, style: textStyle(44 * k) };
    case 'CHART':
      return {
        type: 'CHART',
        chart: 'BAR',
        title: '',
        categories: [],
        series: [],
        unit: '',
        data_source_note: '',
        source_id: null,
        style: textStyle(26 * k),
      };
    case 'CALLOUT':
      return { type: 'CALLOUT', label: '', text: '', tone: 'ACCENT', style: textStyle(34 * k) };
    case 'BIBLIOGRAPHY':
      return { type: 'BIBLIOGRAPHY', title: 'Referencias', source_ids: [], style: textStyle(24 * k, { shrink: true }) };
    case 'COI':
      return { type: 'COI', title: 'Conflictos de intereses', include_all: true, conflict_ids: [], style: textStyle(28 * k) };
    case 'SHAPE':
      return { type: 'SHAPE', shape: 'RECTANGLE', fill: null, stroke: null, stroke_width: 0 };
  }
}

// Default frames inside the safe frame: [x, y, w, h] as fractions of it.
const DEFAULT_FRAMES: Record<ElementKind, [number, number, number, number]> = {
  TITLE: [0, 0, 1, 0.2],
  TEXT: [0, 0.25, 1, 0.3],
  BULLETS: [0, 0.25, 1, 0.5],
  FIGURE: [0, 0.24, 1, 0.6],
  TABLE: [0, 0.25, 1, 0.5],
  QUOTE: [0, 0.2, 1, 0.5],
  CHART: [0, 0.24, 1, 0.62],
  CALLOUT: [0, 0.6, 1, 0.22],
  BIBLIOGRAPHY: [0, 0, 1, 0.9],
  COI: [0, 0, 1, 0.6],
  SHAPE: [0, 0.4, 0.3, 0.2],
};

export const round4 = (v: number): number => Math.round(v * 10000) / 10000;

function roundFrame(f: Frame): Frame {
  return { x: round4(f.x), y: round4(f.y), w: round4(f.w), h: round4(f.h) };
}

export function newElement(kind: ElementKind, format: SlideFormat, frame?: Frame): SlideElement {
  const s = safeFrame(format);
  const [fx, fy, fw, fh] = DEFAULT_FRAMES[kind];
  return {
    id: newId(),
    frame: frame ?? roundFrame({ x: s.x + fx * s.w, y: s.y + fy * s.h, w: fw * s.w, h: fh * s.h }),
    content: defaultContent(kind, format),
    locked: false,
  };
}

// Elements of each composition: kind and band (top, height) of the area above the footer.
const COMPOSITION_BANDS: Record<CompositionId, Array<[ElementKind, number, number]>> = {
  COVER: [
    ['TITLE', 0.28, 0.34],
    ['TEXT', 0.66, 0.2],
  ],
  TITLE_TEXT: [
    ['TITLE', 0, 0.2],
    ['TEXT', 0.24, 0.72],
  ],
  BULLETS: [
    ['TITLE', 0, 0.2],
    ['BULLETS', 0.24, 0.72],
  ],
  FIGURE: [
    ['TITLE', 0, 0.18],
    ['FIGURE', 0.21, 0.77],
  ],
  TABLE: [
    ['TITLE', 0, 0.18],
    ['TABLE', 0.22, 0.74],
  ],
  CHART: [
    ['TITLE', 0, 0.18],
    ['CHART', 0.21, 0.77],
  ],
  QUOTE: [['QUOTE', 0.14, 0.7]],
  CALLOUT: [
    ['TITLE', 0, 0.2],
    ['TEXT', 0.24, 0.4],
    ['CALLOUT', 0.7, 0.26],
  ],
  BIBLIOGRAPHY: [['BIBLIOGRAPHY', 0, 0.98]],
  COI: [['COI', 0, 0.8]],
  BLANK: [],
};

export function newSlide(composition: string, format: SlideFormat): Slide {
  const known = SLIDE_COMPOSITIONS.find((c) => c.id === composition);
  const area = safeFrame(format);
  area.h *= 0.93;
  const bands = known ? COMPOSITION_BANDS[known.id] : [];
  const elements = bands.map(([kind, top, height]) => {
    const el = newElement(kind, format, roundFrame({ x: area.x, y: area.y + top * area.h, w: area.w, h: height * area.h }));
    if (known?.id === 'COVER' && el.content.type === 'TITLE') {
      el.content = { ...el.content, style: textStyle(el.content.style.size * 1.3, { bold: true }) };
    }
    return el;
  });
  return { id: newId(), name: known?.label ?? 'Lámina', elements, background: null, notes: '', hidden: false };
}

export function duplicateSlide(slide: Slide): Slide {
  const copy = structuredClone(slide);
  return {
    ...copy,
    id: newId(),
    name: `${slide.name} (copia)`,
    elements: copy.elements.map((e) => ({ ...e, id: newId() })),
  };
}

// ---- deck texts and references ---------------------------------------------------------------

export function elementTexts(content: ElementContent): string[] {
  switch (content.type) {
    case 'TITLE':
    case 'TEXT':
      return [content.text];
    case 'BULLETS':
      return [...content.items];
    case 'FIGURE':
      return [content.caption, content.alt];
    case 'TABLE':
      return [...content.rows.flat(), content.caption];
    case 'QUOTE':
      return [content.text, content.attribution];
    case 'CHART':
      return [content.title, ...content.categories, ...content.series.map((s) => s.name), content.unit, content.data_source_note];
    case 'CALLOUT':
      return [content.label, content.text];
    case 'BIBLIOGRAPHY':
    case 'COI':
      return [content.title];
    case 'SHAPE':
      return [];
  }
}

/** One piece of the deck's plain text, where it comes from, in code points of that text. */
export interface DeckTextPart {
  start: number;
  end: number;
  text: string;
  /** 1-based position of the slide in the deck; null for the deck's own title and footer. */
  slide: number | null;
  slideName: string;
  /** "nombre", "notas", an element's label, or the deck's title or footer. */
  where: string;
}

/**
 * The deck's text as the privacy scan reads it (one line per text: the deck title, the footer, then
 * for each slide its name, its notes and its elements' texts), with the origin of every line.
 * The slide's name is there because it becomes a file name and a manifest entry.
 */
export function deckTextParts(deck: Deck): { text: string; parts: DeckTextPart[] } {
  const parts: DeckTextPart[] = [];
  let at = 0;
  const lines: string[] = [];
  const offer = (raw: string | null | undefined, slide: number | null, slideName: string, where: string) => {
    const text = (raw ?? '').trim();
    if (!text) return;
    if (lines.length) at += 1;
    const length = Array.from(text).length;
    parts.push({ start: at, end: at + length, text, slide, slideName, where });
    lines.push(text);
    at += length;
  };
  offer(deck.title, null, '', 'título del mazo');
  offer(deck.theme.footer_text, null, '', 'pie de página');
  deck.slides.forEach((slide, i) => {
    offer(slide.name, i + 1, slide.name, 'nombre');
    offer(slide.notes, i + 1, slide.name, 'notas');
    for (const el of slide.elements) {
      for (const t of elementTexts(el.content)) offer(t, i + 1, slide.name, ELEMENT_LABELS[el.content.type]);
    }
  });
  return { text: lines.join('\n'), parts };
}

export function deckPlainText(deck: Deck): string {
  return deckTextParts(deck).text;
}

/** Whether the slide's name says more than its number (and is not itself the place of the finding). */
const named = (p: DeckTextPart) => {
  const name = p.slideName.trim();
  return name !== '' && p.where !== 'nombre' && name !== `Lámina ${p.slide}`;
};

/** Up to this many characters of the line are shown on each side of a finding. */
const AROUND = 32;

/**
 * Where a finding of the deck's text lies, in words: "Lámina 3 «Resultados» · Gráfico: «… Placebo
 * ••• …»", the finding itself never repeated. Null when the range is outside the text.
 */
export function deckFindingPlace(parts: readonly DeckTextPart[], charStart: number, charEnd: number): string | null {
  const part = parts.find((p) => charStart >= p.start && charStart < p.end);
  if (!part) return null;
  const cps = Array.from(part.text);
  const from = charStart - part.start;
  const to = Math.min(charEnd - part.start, cps.length);
  const before = cps.slice(Math.max(0, from - AROUND), from).join('');
  const after = cps.slice(to, to + AROUND).join('');
  const around = `${from > AROUND ? '…' : ''}${before}•••${after}${to + AROUND < cps.length ? '…' : ''}`;
  const head =
    part.slide === null
      ? part.where.charAt(0).toUpperCase() + part.where.slice(1)
      : `Lámina ${part.slide}${named(part) ? ` «${part.slideName.trim()}»` : ''} · ${part.where === 'nombre' ? 'nombre de la lámina' : part.where}`;
  return `${head}: «${around}»`;
}

export const visibleSlides = (deck: Deck): Slide[] => deck.slides.filter((s) => !s.hidden);

function pushOnce(list: string[], seen: Set<string>, value: string | null | undefined): void {
  if (!value || seen.has(value)) return;
  seen.add(value);
  list.push(value);
}

export function citedSourceIds(deck: Deck, includeHidden = false): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const slide of includeHidden ? deck.slides : visibleSlides(deck)) {
    for (const { content: c } of slide.elements) {
      if (c.type === 'BIBLIOGRAPHY') c.source_ids.forEach((id) => pushOnce(out, seen, id));
      else if (c.type === 'QUOTE' || c.type === 'CHART') pushOnce(out, seen, c.source_id);
    }
  }
  return out;
}

export function deckImageRefs(deck: Deck): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  if (deck.theme.show_logo) pushOnce(out, seen, deck.theme.logo_path);
  for (const slide of deck.slides) {
    for (const { content: c } of slide.elements) if (c.type === 'FIGURE') pushOnce(out, seen, c.image_path);
  }
  return out;
}

export function initials(given: string): string {
  return given
    .split(/[ .-]+/)
    .filter(Boolean)
    .map((p) => [...p][0]!.toUpperCase())
    .join('');
}

/** The parts of a source record a reference line reads. */
export interface SourceLike {
  id: string;
  title?: string | null;
  journal?: string | null;
  year?: number | string | null;
  volume?: string | null;
  issue?: string | null;
  pages?: string | null;
  doi?: string | null;
  pmid?: string | null;
  canonical_url?: string | null;
  authors?: Array<{ family?: string | null; given?: string | null }> | null;
  notices?: Array<string | { kind?: string; type?: string }> | null;
  [key: string]: unknown;
}

const noTrailingStop = (text: string): string => text.trim().replace(/\.$/, '');
const str = (v: unknown): string => (v === null || v === undefined ? '' : String(v).trim());

function noticeKinds(source: SourceLike): string[] {
  return (source.notices ?? []).map((n) => (typeof n === 'string' ? n : str(n.kind ?? n.type)).toUpperCase());
}

export function formatReference(source: SourceLike): string {
  const parts: string[] = [];
  const authors = (source.authors ?? []).map((a) => [str(a.family), initials(str(a.given))].filter(Boolean).join(' '));
  if (authors.length) parts.push(`${authors.slice(0, 6).join(', ')}${authors.length > 6 ? ', et al' : ''}.`);
  const title = noTrailingStop(str(source.title));
  if (title) parts.push(`${title}.`);
  const journal = noTrailingStop(str(source.journal));
  if (journal) parts.push(`${journal}.`);
  let block = str(source.year);
  if (block && str(source.volume)) block += `;${str(source.volume)}`;
  if (str(source.issue)) block += `(${str(source.issue)})`;
  if (str(source.pages)) block += block ? `:${str(source.pages)}` : str(source.pages);
  if (block) parts.push(`${block}.`);
  const doi = str(source.doi);
  const pmid = str(source.pmid);
  if (doi) parts.push(`doi:${doi}`);
  if (pmid) parts.push(`PMID: ${pmid}`);
  if (!doi && !pmid && str(source.canonical_url)) parts.push(str(source.canonical_url));
  const notices = noticeKinds(source);
  if (notices.includes('RETRACTED') || notices.includes('WITHDRAWN')) parts.push('[Retractado]');
  if (notices.includes('PREPRINT')) parts.push('[Preprint]');
  return parts.join(' ');
}

export interface ConflictLike {
  id: string;
  statement?: string | null;
  relationship?: string | null;
  entity?: string | null;
  [key: string]: unknown;
}

export const NO_COI_TEXT = 'Sin conflictos de intereses declarados.';

export function coiLine(c: ConflictLike): string {
  return str(c.statement) || `${str(c.relationship)} · ${str(c.entity)}`;
}

export function coiStatements(conflicts: ConflictLike[], includeAll: boolean, ids: string[]): string[] {
  const wanted = new Set(ids);
  return conflicts
    .filter((c) => includeAll || wanted.has(c.id))
    .map(coiLine)
    .filter((line) => line.replace(/[·\s]/g, '') !== '');
}
