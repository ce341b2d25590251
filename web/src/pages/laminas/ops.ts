// Deck edits as pure functions, each answering a new deck (or the same one for no change), with
// the limits a deck must keep so that autosave never sends a deck the back end refuses.
import type { Deck, DeckTheme, ElementContent, Slide, SlideElement } from '../../slides/types';
import { duplicateSlide, newElement, newId, newSlide, round4 } from '../../brand/slides/utils';

export const MAX_ITEMS = 100;
export const MAX_CELLS = 400;
export const MAX_COLUMNS = 8;
export const MAX_CATEGORIES = 24;
export const MAX_SERIES = 6;
export const MAX_TEXT = 20000;
export const MAX_TITLE = 200;

export function mapSlide(deck: Deck, slideId: string, f: (s: Slide) => Slide): Deck {
  let changed = false;
  const slides = deck.slides.map((s) => {
    if (s.id !== slideId) return s;
    const next = f(s);
    if (next !== s) changed = true;
    return next;
  });
  return changed ? { ...deck, slides } : deck;
}

export function mapElement(deck: Deck, slideId: string, elementId: string, f: (e: SlideElement) => SlideElement): Deck {
  return mapSlide(deck, slideId, (s) => {
    let changed = false;
    const elements = s.elements.map((e) => {
      if (e.id !== elementId) return e;
      const next = f(e);
      if (next !== e) changed = true;
      return next;
    });
    return changed ? { ...s, elements } : s;
  });
}

/** Replaces an element's content, only while its kind still matches. */
export function setContent(deck: Deck, slideId: string, elementId: string, content: ElementContent): Deck {
  return mapElement(deck, slideId, elementId, (e) => (e.content.type === content.type ? { ...e, content } : e));
}

export function insertSlideAfter(deck: Deck, afterId: string | null, slide: Slide, maxSlides: number): Deck {
  if (deck.slides.length >= maxSlides) return deck;
  const at = afterId ? deck.slides.findIndex((s) => s.id === afterId) + 1 : deck.slides.length;
  const slides = [...deck.slides];
  slides.splice(at <= 0 ? deck.slides.length : at, 0, slide);
  return { ...deck, slides };
}

export const addSlide = (deck: Deck, afterId: string | null, composition: string, maxSlides: number) =>
  insertSlideAfter(deck, afterId, newSlide(composition, deck.format), maxSlides);

export function duplicateSlideIn(deck: Deck, slideId: string, maxSlides: number): { deck: Deck; id: string | null } {
  const slide = deck.slides.find((s) => s.id === slideId);
  if (!slide) return { deck, id: null };
  const copy = duplicateSlide(slide);
  const next = insertSlideAfter(deck, slideId, copy, maxSlides);
  return { deck: next, id: next === deck ? null : copy.id };
}

export function moveInList<T>(list: T[], index: number, delta: number): T[] {
  const to = index + delta;
  if (index < 0 || to < 0 || to >= list.length) return list;
  const next = [...list];
  [next[index], next[to]] = [next[to]!, next[index]!];
  return next;
}

export function moveSlide(deck: Deck, slideId: string, delta: number): Deck {
  const i = deck.slides.findIndex((s) => s.id === slideId);
  const slides = moveInList(deck.slides, i, delta);
  return slides === deck.slides ? deck : { ...deck, slides };
}

export function deleteSlide(deck: Deck, slideId: string): Deck {
  if (!deck.slides.some((s) => s.id === slideId)) return deck;
  return { ...deck, slides: deck.slides.filter((s) => s.id !== slideId) };
}

export function addElement(deck: Deck, slideId: string, kind: SlideElement['content']['type'], maxElements: number): { deck: Deck; id: string | null } {
  const el = newElement(kind, deck.format);
  const next = mapSlide(deck, slideId, (s) => (s.elements.length >= maxElements ? s : { ...s, elements: [...s.elements, el] }));
  return { deck: next, id: next === deck ? null : el.id };
}

export function duplicateElement(deck: Deck, slideId: string, elementId: string, maxElements: number): { deck: Deck; id: string | null } {
  const slide = deck.slides.find((s) => s.id === slideId);
  const el = slide?.elements.find((e) => e.id === elementId);
  if (!slide || !el || slide.elements.length >= maxElements) return { deck, id: null };
  const copy: SlideElement = {
    ...structuredClone(el),
    id: newId(),
    frame: { ...el.frame, x: round4(Math.min(2, el.frame.x + 0.02)), y: round4(Math.min(2, el.frame.y + 0.02)) },
  };
  return { deck: mapSlide(deck, slideId, (s) => ({ ...s, elements: [...s.elements, copy] })), id: copy.id };
}

export const deleteElement = (deck: Deck, slideId: string, elementId: string): Deck =>
  mapSlide(deck, slideId, (s) => (s.elements.some((e) => e.id === elementId) ? { ...s, elements: s.elements.filter((e) => e.id !== elementId) } : s));

export function moveElement(deck: Deck, slideId: string, elementId: string, delta: number): Deck {
  return mapSlide(deck, slideId, (s) => {
    const elements = moveInList(s.elements, s.elements.findIndex((e) => e.id === elementId), delta);
    return elements === s.elements ? s : { ...s, elements };
  });
}

export function setTheme(deck: Deck, patch: Partial<DeckTheme>): Deck {
  return { ...deck, theme: { ...deck.theme, ...patch } };
}

/** A preset theme in place of the current one, keeping the deck's logo, footer and numbering. */
export function choosePresetTheme(deck: Deck, preset: DeckTheme): Deck {
  const t = deck.theme;
  return { ...deck, theme: { ...preset, logo_path: t.logo_path ?? null, show_logo: t.show_logo, footer_text: t.footer_text, show_page_number: t.show_page_number } };
}

export const clip = (text: string, max = MAX_TEXT): string => ([...text].length > max ? [...text].slice(0, max).join('') : text);

/** A value typed in a chart cell: trimmed, the first comma read as the decimal point. */
export function parseChartValue(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (!t) return null;
  const v = Number(t);
  return Number.isFinite(v) ? v : null;
}

export const tableCells = (rows: string[][]): number => rows.reduce((n, r) => n + r.length, 0);

export function addTableRow(rows: string[][]): string[][] {
  const columns = Math.max(1, rows[0]?.length ?? 0);
  if (tableCells(rows) + columns > MAX_CELLS) return rows;
  return [...rows, Array.from({ length: columns }, () => '')];
}

export function addTableColumn(rows: string[][]): string[][] {
  const columns = rows[0]?.length ?? 0;
  if (columns >= MAX_COLUMNS || tableCells(rows) + rows.length > MAX_CELLS) return rows;
  return rows.map((r) => [...r, '']);
}
