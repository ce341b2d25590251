import { describe, expect, it } from 'vitest';
import { carouselSlides, type DeckFormat } from '../src/pages/publicaciones/editor/deck';
import type { Unit } from '../src/pages/publicaciones/editor/draft';

// A 4:5 format of 1080 × 1350 with safe margins of 10 % left and right and 5 % top and bottom:
// the content box is x 0.1, y 0.05, w 0.8, h 0.9 × 0.93 = 0.837, and the scale is 1.
const format: DeckFormat = { width: 1080, height: 1350, safe: { left: 0.1, right: 0.1, top: 0.05, bottom: 0.05 } };
const H = 0.9 * 0.93;

const slide = (id: string, heading: string | undefined, text: string, source_ids: string[] = []): Unit => ({
  id,
  role: 'SLIDE',
  heading,
  text,
  source_ids,
});

let n = 0;
const ids = () => `e${++n}`;

const frameOf = (p: number, q: number) => ({ x: 0.1, y: 0.05 + H * p, w: 0.8, h: H * q });

describe('carousel deck', () => {
  it('makes a cover with the heading only and a closing slide with the statement alone', () => {
    const slides = carouselSlides(format, { units: [slide('a', 'Titular', '', ['f1'])], includeReferences: false, includeCoi: true }, ids);
    expect(slides.map((s) => s.name)).toEqual(['Portada', 'Referencias y conflictos de intereses']);
    expect(slides[0]!.elements.map((e) => e.content.type)).toEqual(['TITLE']);
    expect(slides[0]!.elements[0]!.content).toMatchObject({ text: 'Titular', style: { size: 84, bold: true, align: 'LEFT', shrink: true } });
    const closing = slides[1]!.elements;
    expect(closing.map((e) => e.content.type)).toEqual(['COI']);
    expect(closing[0]!.frame.y).toBeCloseTo(frameOf(0, 0.8).y);
    expect(closing[0]!.frame.h).toBeCloseTo(frameOf(0, 0.8).h);
    expect(closing[0]!.content).toMatchObject({ include_all: true, conflict_ids: [], style: { size: 26 } });
  });

  it('lays out content slides by heading and text, skips blank units and cites sources once', () => {
    const units = [
      slide('a', 'Portada', 'Sub', ['f1']),
      slide('b', '', '   '),
      slide('c', 'Idea', 'Texto', ['f2', 'f1']),
      slide('d', '', 'Solo texto'),
    ];
    const slides = carouselSlides(format, { units, includeReferences: true, includeCoi: true }, ids);
    expect(slides.map((s) => s.name)).toEqual(['Portada', 'Idea', 'Lámina 3', 'Referencias y conflictos de intereses']);
    const cover = slides[0]!.elements;
    expect(cover.map((e) => e.content.type)).toEqual(['TITLE', 'TEXT']);
    expect(cover[0]!.frame.y).toBeCloseTo(frameOf(0.28, 0.34).y);
    expect(cover[1]!.frame.y).toBeCloseTo(frameOf(0.66, 0.2).y);
    const idea = slides[1]!.elements;
    expect(idea.map((e) => e.content.type)).toEqual(['TITLE', 'TEXT']);
    expect(idea[1]!.frame.h).toBeCloseTo(H * 0.72);
    expect(idea[1]!.content).toMatchObject({ style: { size: 36, bold: false } });
    const lone = slides[2]!.elements;
    expect(lone).toHaveLength(1);
    expect(lone[0]!.frame.y).toBeCloseTo(frameOf(0.08, 0.84).y);
    expect(lone[0]!.content).toMatchObject({ style: { size: 44 } });
    const [bib, coi] = slides[3]!.elements;
    expect(bib!.content).toMatchObject({ type: 'BIBLIOGRAPHY', title: 'Referencias', source_ids: ['f1', 'f2'], style: { size: 24 } });
    expect(bib!.frame.h).toBeCloseTo(H * 0.62);
    expect(coi!.frame.y).toBeCloseTo(frameOf(0.66, 0.32).y);
    expect(new Set(slides.flatMap((s) => [s.id, ...s.elements.map((e) => e.id)])).size).toBe(4 + 7);
  });

  it('scales the text sizes by the shorter side and leaves out a closing slide with nothing to close', () => {
    const square: DeckFormat = { width: 540, height: 540, safe: { left: 0, right: 0, top: 0, bottom: 0 } };
    const slides = carouselSlides(square, { units: [slide('a', 'T', 'x')], includeReferences: true, includeCoi: false }, ids);
    expect(slides).toHaveLength(1);
    expect(slides[0]!.elements.map((e) => (e.content as { style: { size: number } }).style.size)).toEqual([42, 18]);
  });
});
