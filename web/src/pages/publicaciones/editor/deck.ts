// The slide deck made from a carousel: one slide per filled unit and a closing slide with the
// references and the conflict-of-interest statement, laid out in the format's safe area. Slides
// and elements follow the JSON forms of the slide records.
import type { Unit } from './draft';

export interface DeckFormat {
  width: number;
  height: number;
  safe: { left: number; right: number; top: number; bottom: number };
}

export interface Frame {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TextStyle {
  size: number;
  bold: boolean;
  align: 'LEFT';
  color: null;
  shrink: boolean;
}

export type ElementContent =
  | { type: 'TITLE'; text: string; style: TextStyle }
  | { type: 'TEXT'; text: string; style: TextStyle }
  | { type: 'BIBLIOGRAPHY'; title: string; source_ids: string[]; style: TextStyle }
  | { type: 'COI'; title: string; include_all: boolean; conflict_ids: string[]; style: TextStyle };

export interface SlideElement {
  id: string;
  frame: Frame;
  content: ElementContent;
  locked: boolean;
}

export interface Slide {
  id: string;
  name: string;
  elements: SlideElement[];
  notes: string;
  hidden: boolean;
}

export interface DeckInput {
  units: readonly Unit[];
  /** References are included and the filled units cite sources. */
  includeReferences: boolean;
  /** The draft's statement switch is on and the last check has statements. */
  includeCoi: boolean;
}

export function carouselSlides(format: DeckFormat, input: DeckInput, newId: () => string = () => crypto.randomUUID()): Slide[] {
  const { left, right, top, bottom } = format.safe;
  const box = { x: left, y: top, w: 1 - left - right, h: (1 - top - bottom) * 0.93 };
  const band = (p: number, q: number): Frame => ({ x: box.x, y: box.y + box.h * p, w: box.w, h: box.h * q });
  const s = Math.min(format.width, format.height) / 1080;
  const style = (size: number, bold = false): TextStyle => ({ size: Math.round(size * s), bold, align: 'LEFT', color: null, shrink: true });
  const el = (frame: Frame, content: ElementContent): SlideElement => ({ id: newId(), frame, content, locked: false });

  const filled = input.units.filter((u) => u.text.trim() !== '' || (u.heading ?? '').trim() !== '');
  const slides: Slide[] = filled.map((u, i) => {
    const heading = (u.heading ?? '').trim();
    const text = u.text.trim();
    const elements: SlideElement[] = [];
    if (i === 0) {
      elements.push(el(band(0.28, 0.34), { type: 'TITLE', text: heading || text, style: style(84, true) }));
      if (heading && text) elements.push(el(band(0.66, 0.2), { type: 'TEXT', text, style: style(36) }));
      return { id: newId(), name: 'Portada', elements, notes: '', hidden: false };
    }
    if (heading) elements.push(el(band(0, 0.2), { type: 'TITLE', text: heading, style: style(64, true) }));
    if (text) {
      elements.push(
        heading
          ? el(band(0.24, 0.72), { type: 'TEXT', text, style: style(36) })
          : el(band(0.08, 0.84), { type: 'TEXT', text, style: style(44) }),
      );
    }
    return { id: newId(), name: heading || `Lámina ${i + 1}`, elements, notes: '', hidden: false };
  });

  const sources: string[] = [];
  for (const u of filled) for (const id of u.source_ids) if (!sources.includes(id)) sources.push(id);
  const withRefs = input.includeReferences && sources.length > 0;
  if (withRefs || input.includeCoi) {
    const elements: SlideElement[] = [];
    if (withRefs) {
      elements.push(
        el(input.includeCoi ? band(0, 0.62) : band(0, 0.98), {
          type: 'BIBLIOGRAPHY',
          title: 'Referencias',
          source_ids: sources,
          style: style(24),
        }),
      );
    }
    if (input.includeCoi) {
      elements.push(
        el(withRefs ? band(0.66, 0.32) : band(0, 0.8), {
          type: 'COI',
          title: 'Conflictos de intereses',
          include_all: true,
          conflict_ids: [],
          style: style(26),
        }),
      );
    }
    slides.push({ id: newId(), name: 'Referencias y conflictos de intereses', elements, notes: '', hidden: false });
  }
  return slides;
}
