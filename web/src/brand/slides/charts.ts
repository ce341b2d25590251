// Charts of the slides: only the data the user typed, as bars, horizontal bars or lines, with a
// legend for several series, value ticks, category labels and the note naming the data's origin.
// Missing values are gaps; nothing is filled in or interpolated.
import type { ChartContent, DeckTheme } from '../../slides/types';
import type { FontKey } from './fonts';
import { faces, inkOf, layoutText, newBlock, wrapText, type LayoutContext, type RenderBlock } from './layout';
import { mixColor } from './utils';

export function chartPalette(theme: DeckTheme, background: string): string[] {
  const six = [
    theme.accent,
    theme.muted,
    mixColor(theme.accent, background, 0.5),
    theme.text,
    mixColor(theme.muted, background, 0.5),
    mixColor(theme.accent, theme.text, 0.5),
  ];
  const unique = six.filter((c, i) => six.findIndex((d) => d.toUpperCase() === c.toUpperCase()) === i);
  return [...unique, ...six];
}

const round12 = (v: number): number => Number(v.toPrecision(12));

/**
 * The largest magnitude a chart draws: values beyond it (1e308, a typed "infinite" number) are
 * drawn at it, so that a span such as 1e308 − (−1e308) and the ticks over it stay finite numbers.
 */
export const CHART_LIMIT = 1e300;
export const chartValue = (v: number): number => (Number.isNaN(v) ? 0 : Math.max(-CHART_LIMIT, Math.min(CHART_LIMIT, v)));

export function chartTicks(low: number, high: number, count = 5): number[] {
  if (!(high > low)) return [low];
  const raw = (high - low) / count;
  const magnitude = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * magnitude).find((s) => s >= raw) ?? 10 * magnitude;
  const ticks: number[] = [];
  for (let v = Math.floor(low / step) * step, i = 0; v <= high + 0.999 * step && i < 1000; i += 1, v = Math.floor(low / step) * step + i * step) {
    ticks.push(round12(v));
  }
  return ticks;
}

const NUMBER = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 2 });
export const formatNumber = (value: number): string => NUMBER.format(value);

export const hasChartData = (c: ChartContent): boolean => c.categories.length > 0 && c.series.some((s) => s.values.some((v) => v !== null && v !== undefined));

type Anchor = 'start' | 'middle' | 'end';

export function layoutChart(
  ctx: LayoutContext,
  c: ChartContent,
  x: number,
  y: number,
  w: number,
  h: number,
  n: number,
  elementId: string | null = null,
): { block: RenderBlock; empty: boolean } {
  const block = newBlock();
  block.height = h;
  const { theme, fonts, background } = ctx;
  const f = faces(theme);
  const ink = inkOf(c.style, theme);
  const ls = 0.8 * n;
  const run = (o: Parameters<typeof layoutText>[2]) => layoutText(ctx, block, { elementId, ...o });
  let top = y;
  if (c.title.trim()) {
    top += run({ x, y: top, w, text: c.title, font: f.bodyBold, size: 1.15 * n, color: ink });
    top += 0.3 * n;
  }
  if (!hasChartData(c)) {
    if (ctx.mode === 'edit') {
      block.prims.push({ t: 'rect', x, y: top, w, h: Math.max(3 * n, y + h - top), stroke: theme.muted, strokeWidth: 2, dashed: true });
      run({
        x: x + n,
        y: top + n,
        w: w - 2 * n,
        text: 'Gráfico sin datos. Introduce tus datos y su procedencia en el panel.',
        font: f.body,
        size: n,
        color: theme.muted,
        record: false,
      });
    }
    return { block, empty: true };
  }
  const palette = chartPalette(theme, background);
  const grid = mixColor(theme.muted, background, 0.65);
  const { ascent } = fonts.metrics(f.body, ls);
  const label = (text: string, at: number, baseline: number, anchor: Anchor, color: string, font: FontKey = f.body) => {
    const width = fonts.measure(text, font, ls);
    const lx = anchor === 'middle' ? at - width / 2 : anchor === 'end' ? at - width : at;
    block.prims.push({ t: 'text', x: lx, y: baseline, text, font, size: ls, color, width });
  };

  // Legend.
  if (c.series.length > 1) {
    const rowH = 1.5 * ls;
    let left = x;
    let rowTop = top;
    let first = true;
    c.series.forEach((s, i) => {
      const name = s.name.trim() || `Serie ${i + 1}`;
      const itemW = 1.4 * ls + fonts.measure(name, f.body, ls) + ls;
      if (!first && left + itemW > x + w) {
        left = x;
        rowTop += rowH;
      }
      first = false;
      block.prims.push({ t: 'rect', x: left, y: rowTop + 0.25 * rowH, w: ls, h: 0.75 * ls, fill: palette[i] ?? ink });
      run({ x: left + 1.4 * ls, y: rowTop, w: itemW, text: name, font: f.body, size: ls, color: ink, lineHeight: 1.5 });
      left += itemW;
    });
    top = rowTop + rowH + 0.3 * ls;
  }

  // Source note.
  const note = c.data_source_note.trim() ? `Datos: ${c.data_source_note.trim()}` : '';
  const noteH = note ? wrapText(fonts, note, f.body, ls, w).length * 1.32 * ls + 0.4 * ls : 0;

  // Value range, on values held within ±CHART_LIMIT so that the span and every tick stay finite.
  const values = c.series.flatMap((s) => s.values.filter((v): v is number => v !== null && v !== undefined)).map(chartValue);
  const low = Math.min(0, ...values);
  const high = Math.max(0, ...values);
  const ticks = chartTicks(low, high === low ? low + 1 : high);
  const t0 = ticks[0]!;
  const t1 = ticks[ticks.length - 1]!;
  const pos = (v: number) => (chartValue(v) - t0) / (t1 === t0 ? 1 : t1 - t0);
  const unit = c.unit.trim();
  const tickLabel = (v: number) => (unit ? `${formatNumber(v)} ${unit}` : formatNumber(v));

  // Plot box.
  const horizontal = c.chart === 'HORIZONTAL_BAR';
  const catW = Math.max(0, ...c.categories.map((cat) => fonts.measure(cat, f.body, ls)));
  const valW = Math.max(0, ...ticks.map((t) => fonts.measure(tickLabel(t), f.body, ls)));
  const left = x + (horizontal ? Math.min(catW, 0.3 * w) : valW) + 0.6 * ls;
  const plotTop = top + 0.4 * ls;
  const bottom = y + h - noteH - 1.9 * ls;
  const right = x + w - (horizontal ? valW / 2 : 0.4 * ls);
  const pw = Math.max(10, right - left);
  const ph = Math.max(10, bottom - plotTop);
  const plotBottom = plotTop + ph;

  block.texts.push({
    text: [...c.categories, ...ticks.map(tickLabel)].join(' '),
    font: f.body,
    size: ls,
    color: ink,
    background,
    elementId,
  });

  const count = Math.max(1, c.categories.length);
  const seriesCount = Math.max(1, c.series.length);
  if (horizontal) {
    for (const t of ticks) {
      const gx = left + pos(t) * pw;
      block.prims.push({ t: 'line', x1: gx, y1: plotTop, x2: gx, y2: plotBottom, stroke: grid, strokeWidth: 1 });
      label(tickLabel(t), gx, plotBottom + 0.4 * ls + ascent, 'middle', theme.muted);
    }
    const band = ph / count;
    const thick = (0.7 * band) / seriesCount;
    c.categories.forEach((cat, i) => {
      const bandTop = plotTop + band * i + 0.15 * band;
      label(cat, left - 0.5 * ls, bandTop + 0.35 * band + ascent / 2.6, 'end', ink);
      c.series.forEach((s, si) => {
        const v = s.values[i];
        if (v === null || v === undefined) return;
        const x0 = left + pos(Math.min(0, v)) * pw;
        const x1 = left + pos(Math.max(0, v)) * pw;
        block.prims.push({ t: 'rect', x: x0, y: bandTop + thick * si, w: Math.max(1, x1 - x0), h: 0.92 * thick, fill: palette[si] ?? ink });
      });
    });
    const zx = left + pos(0) * pw;
    block.prims.push({ t: 'line', x1: zx, y1: plotTop, x2: zx, y2: plotBottom, stroke: ink, strokeWidth: 2 });
  } else {
    for (const t of ticks) {
      const gy = plotBottom - pos(t) * ph;
      block.prims.push({ t: 'line', x1: left, y1: gy, x2: left + pw, y2: gy, stroke: grid, strokeWidth: 1 });
      label(tickLabel(t), left - 0.5 * ls, gy + ascent / 2.6, 'end', theme.muted);
    }
    const slot = pw / count;
    c.categories.forEach((cat, i) => {
      let text = cat;
      if (fonts.measure(cat, f.body, ls) > slot) {
        const keep = Math.max(1, Math.floor((slot / ls) * 1.6));
        text = `${[...cat].slice(0, keep).join('')}…`;
      }
      label(text, left + slot * (i + 0.5), plotBottom + 0.4 * ls + ascent, 'middle', ink);
    });
    if (c.chart === 'BAR') {
      const barW = (0.7 * slot) / seriesCount;
      const showValues = c.categories.length * c.series.length <= 12;
      c.series.forEach((s, si) => {
        c.categories.forEach((_, a) => {
          const v = s.values[a];
          if (v === null || v === undefined) return;
          const bx = left + slot * a + 0.15 * slot + barW * si;
          const yTop = plotBottom - pos(Math.max(0, v)) * ph;
          const yBottom = plotBottom - pos(Math.min(0, v)) * ph;
          const bh = Math.max(1, yBottom - yTop);
          block.prims.push({ t: 'rect', x: bx, y: yTop, w: 0.92 * barW, h: bh, fill: palette[si] ?? ink });
          if (showValues) {
            const baseline = v >= 0 ? yTop - 0.25 * ls : yTop + bh + 1.1 * ls - 0.25 * ls;
            label(formatNumber(v), bx + (0.92 * barW) / 2, baseline, 'middle', ink);
          }
        });
      });
    } else {
      c.series.forEach((s, si) => {
        const color = palette[si] ?? ink;
        let runPts: Array<[number, number]> = [];
        const flush = () => {
          if (runPts.length >= 2) block.prims.push({ t: 'polyline', points: runPts, stroke: color, strokeWidth: Math.max(2, 0.12 * n) });
          runPts = [];
        };
        c.categories.forEach((_, a) => {
          const v = s.values[a];
          if (v === null || v === undefined) {
            flush();
            return;
          }
          const px = left + slot * (a + 0.5);
          const py = plotBottom - pos(v) * ph;
          block.prims.push({ t: 'ellipse', cx: px, cy: py, rx: 0.18 * n, ry: 0.18 * n, fill: color });
          runPts.push([px, py]);
        });
        flush();
      });
    }
    const zy = plotBottom - pos(0) * ph;
    block.prims.push({ t: 'line', x1: left, y1: zy, x2: left + pw, y2: zy, stroke: ink, strokeWidth: 2 });
  }

  if (note) run({ x, y: y + h - noteH + 0.4 * ls, w, text: note, font: f.body, size: ls, color: theme.muted });
  return { block, empty: false };
}
