// The stage's slide, drawn by the slide layout in edit mode and fitted into the free space, with a
// transparent focusable box over each element to select, move and resize it with the pointer or
// the keyboard; and the thumbnails of the slide strip.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { Deck, Frame, Slide, SlideElement } from '../../slides/types';
import { drawSlide, type Bitmaps } from '../../brand/slides/draw';
import { layoutSlide, type DeckResources } from '../../brand/slides/layout';
import type { SlideFonts } from '../../brand/slides/fonts';
import { ELEMENT_LABELS, elementTexts } from '../../brand/slides/utils';
import { moveFrame, nudgeFrame, resizeFrame, type Corner } from './geometry';
import c from './laminas.module.css';

export function elementLabel(el: SlideElement, i: number): string {
  const base = `${ELEMENT_LABELS[el.content.type]} ${i + 1}`;
  const first = elementTexts(el.content).find((t) => t.trim())?.trim();
  if (!first) return base;
  const chars = [...first];
  return `${base}: ${chars.length > 60 ? `${chars.slice(0, 60).join('')}…` : first}`;
}

interface Drag {
  id: string;
  corner: Corner | null;
  px: number;
  py: number;
  start: Frame;
}

export function SlideCanvas({
  deck,
  slide,
  index,
  fonts,
  res,
  bitmaps,
  selectedId,
  showSafe,
  onSelect,
  onFrame,
  onDelete,
}: {
  deck: Deck;
  slide: Slide;
  index: number;
  fonts: SlideFonts;
  res: DeckResources;
  bitmaps: Bitmaps;
  selectedId: string | null;
  showSafe: boolean;
  onSelect: (id: string | null) => void;
  onFrame: (id: string, frame: Frame) => void;
  onDelete: (id: string) => void;
}) {
  const viewport = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [view, setView] = useState({ w: 0, h: 0 });
  const drag = useRef<Drag | null>(null);
  const { width: W, height: H, safe } = deck.format;
  const count = deck.slides.length;

  useLayoutEffect(() => {
    const el = viewport.current;
    if (!el) return;
    const measure = () => setView({ w: Math.max(0, el.clientWidth - 32), h: Math.max(0, el.clientHeight - 32) });
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const k = view.w > 0 && view.h > 0 ? Math.min(view.w / W, view.h / H) : 0;
  const render = useMemo(() => layoutSlide(deck, slide, index, count, res, fonts, 'edit'), [deck, slide, index, count, res, fonts]);
  const dpr = Math.min(2, (typeof window !== 'undefined' && window.devicePixelRatio) || 1);

  useEffect(() => {
    if (!canvas.current || k <= 0) return;
    drawSlide(canvas.current, render, k * dpr, bitmaps);
  }, [render, k, dpr, bitmaps]);

  const down = (e: ReactPointerEvent, el: SlideElement, corner: Corner | null) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    onSelect(el.id);
    if (el.locked) return;
    drag.current = { id: el.id, corner, px: e.clientX, py: e.clientY, start: el.frame };
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d || k <= 0) return;
    const dx = (e.clientX - d.px) / (W * k);
    const dy = (e.clientY - d.py) / (H * k);
    onFrame(d.id, d.corner ? resizeFrame(d.start, d.corner, dx, dy) : moveFrame(d.start, dx, dy, safe));
  };
  const up = () => {
    drag.current = null;
  };

  return (
    <div className={c.viewport} ref={viewport} onPointerDown={() => onSelect(null)} data-testid="lamina-viewport">
      {k > 0 ? (
        <div
          className={c.sheet}
          role="group"
          aria-label={`Lámina ${index + 1} de ${count}: ${slide.name}`}
          style={{ width: W * k, height: H * k }}
        >
          <canvas ref={canvas} aria-hidden="true" style={{ width: W * k, height: H * k }} data-testid="lamina-canvas" />
          {showSafe ? (
            <div
              className={c.safe}
              aria-hidden="true"
              style={{ left: `${safe.left * 100}%`, top: `${safe.top * 100}%`, right: `${safe.right * 100}%`, bottom: `${safe.bottom * 100}%` }}
            />
          ) : null}
          {slide.elements.map((el, i) => {
            const selected = el.id === selectedId;
            return (
              <button
                key={el.id}
                type="button"
                className={c.box}
                data-selected={selected || undefined}
                data-locked={el.locked || undefined}
                aria-pressed={selected}
                aria-label={elementLabel(el, i)}
                aria-keyshortcuts="ArrowLeft ArrowRight ArrowUp ArrowDown Delete"
                style={{ left: `${el.frame.x * 100}%`, top: `${el.frame.y * 100}%`, width: `${el.frame.w * 100}%`, height: `${el.frame.h * 100}%` }}
                onPointerDown={(e) => down(e, el, null)}
                onPointerMove={move}
                onPointerUp={up}
                onPointerCancel={up}
                onKeyDown={(e) => {
                  if (e.key === 'Escape') {
                    e.preventDefault();
                    onSelect(null);
                    return;
                  }
                  if (el.locked) return;
                  if (e.key === 'Delete' || e.key === 'Backspace') {
                    e.preventDefault();
                    onDelete(el.id);
                    return;
                  }
                  const next = nudgeFrame(el.frame, e.key, e.shiftKey, e.altKey);
                  if (next) {
                    e.preventDefault();
                    onFrame(el.id, next);
                  }
                }}
              >
                {selected && !el.locked
                  ? (['nw', 'ne', 'sw', 'se'] as Corner[]).map((corner) => (
                      <span
                        key={corner}
                        className={c.handle}
                        data-corner={corner}
                        aria-hidden="true"
                        onPointerDown={(e) => down(e, el, corner)}
                        onPointerMove={move}
                        onPointerUp={up}
                        onPointerCancel={up}
                      />
                    ))
                  : null}
              </button>
            );
          })}
        </div>
      ) : null}
    </div>
  );
}

export function Thumbnail({
  deck,
  slide,
  index,
  fonts,
  res,
  bitmaps,
}: {
  deck: Deck;
  slide: Slide;
  index: number;
  fonts: SlideFonts;
  res: DeckResources;
  bitmaps: Bitmaps;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const count = deck.slides.length;
  const render = useMemo(() => layoutSlide(deck, slide, index, count, res, fonts, 'edit'), [deck, slide, index, count, res, fonts]);
  useEffect(() => {
    if (canvas.current) drawSlide(canvas.current, render, 320 / deck.format.width, bitmaps);
  }, [render, bitmaps, deck.format.width]);
  return <canvas ref={canvas} className={c.thumb} aria-hidden="true" style={{ opacity: slide.hidden ? 0.35 : 1 }} />;
}
