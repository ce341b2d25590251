// The editable PPTX of a deck: native text boxes, lists, tables, charts and shapes placed at the
// element frames, with the font sizes of the export layout so a shrunk text stays shrunk. Fonts
// are named, not embedded. Loaded only by an export that asks for a PPTX.
import PptxGenJS from 'pptxgenjs';
import JSZip from 'jszip';
import { bytesToBase64 } from '../../editorial/api';
import type { Deck, SlideElement } from '../../slides/types';
import { shortCitation } from '../../shared/labels';
import { chartPalette, hasChartData } from './charts';
import { faceFor, FAMILY_NAMES, FONT_FACES, type FontKey, type SlideFonts } from './fonts';
import { fitElement, layoutSlide, wrapText, type DeckResources, type LayoutContext } from './layout';
import type { ImageBytes } from './pdf';
import { plainDeck, plainResources, XML_FORBIDDEN } from './plainText';
import { coiStatements, ELEMENT_LABELS, formatReference, mixColor, NO_COI_TEXT, visibleSlides } from './utils';

type Slide = ReturnType<PptxGenJS['addSlide']>;
type Run = { text: string; options?: Record<string, unknown> };

const IN = 144;
const pt = (px: number): number => Math.round(((px * 72) / IN) * 10) / 10;
const inch = (px: number): number => px / IN;
export const pptxColor = (hex: string): string => hex.replace('#', '').toUpperCase();

const face = (key: FontKey) => ({ fontFace: FONT_FACES[key].face, bold: FONT_FACES[key].bold, italic: FONT_FACES[key].italic });

export async function buildPptx(given: Deck, givenRes: DeckResources, fonts: SlideFonts, images: ImageBytes): Promise<Uint8Array> {
  // Every text goes into an XML part (slides, notes, charts and their workbooks, core.xml).
  const deck = plainDeck(given);
  const res = plainResources(givenRes);
  const { width: W, height: H, safe } = deck.format;
  const theme = deck.theme;
  const pptx = new PptxGenJS();
  pptx.defineLayout({ name: 'LUMIVALE', width: W / IN, height: H / IN });
  pptx.layout = 'LUMIVALE';
  pptx.title = deck.title;
  pptx.subject = deck.title;
  pptx.company = '';
  pptx.author = '';
  pptx.theme = { headFontFace: FAMILY_NAMES[theme.heading_font], bodyFontFace: FAMILY_NAMES[theme.body_font] };
  const heading = faceFor(theme.heading_font, true);
  const body = faceFor(theme.body_font, false);
  const bodyBold = faceFor(theme.body_font, true);

  const visible = visibleSlides(deck);
  visible.forEach((s, l) => {
    const slide = pptx.addSlide();
    const background = s.background || theme.background;
    slide.background = { color: pptxColor(background) };
    const T = layoutSlide(deck, s, l, visible.length, res, fonts, 'export');
    const ctx: LayoutContext = { W, H, theme, fonts, res, mode: 'export', background };
    const sizeOf = (el: SlideElement): number => T.sizes[el.id] || (el.content as { style?: { size: number } }).style?.size || 0;
    s.elements.forEach((el, i) => writeElement(slide, el, i, sizeOf(el), ctx));
    writeFurniture(slide, T.prims.at(-1));
    if (s.notes.trim()) slide.addNotes(s.notes);
  });

  function textBox(slide: Slide, runs: Run[], box: { x: number; y: number; w: number; h: number }, key: FontKey, sizePx: number, color: string, extra: Record<string, unknown> = {}) {
    if (!runs.length) return;
    slide.addText(runs as never, {
      x: inch(box.x),
      y: inch(box.y),
      w: inch(box.w),
      h: inch(box.h),
      ...face(key),
      fontSize: pt(sizePx),
      color: pptxColor(color),
      valign: 'top',
      margin: 0,
      lang: 'es-ES',
      ...extra,
    } as never);
  }

  function writeElement(slide: Slide, el: SlideElement, i: number, size: number, ctx: LayoutContext) {
    const c = el.content;
    const box = { x: el.frame.x * W, y: el.frame.y * H, w: el.frame.w * W, h: el.frame.h * H };
    const objectName = `${ELEMENT_LABELS[c.type]} ${i + 1}`;
    const style = 'style' in c ? c.style : undefined;
    const ink = style?.color || theme.text;
    const common = (fallback = theme.text) => ({
      objectName,
      align: (style?.align ?? 'LEFT').toLowerCase(),
      fit: style?.shrink ? 'shrink' : 'none',
      color: pptxColor(style?.color || fallback),
    });
    switch (c.type) {
      case 'TITLE':
        if (c.text.trim()) textBox(slide, [{ text: c.text }], box, heading, size, ink, { ...common(), lineSpacingMultiple: 0.95 });
        return;
      case 'TEXT':
        if (c.text.trim()) textBox(slide, [{ text: c.text }], box, c.style.bold ? bodyBold : body, size, ink, common());
        return;
      case 'BULLETS': {
        const items = c.items.map((t) => t.trim()).filter(Boolean);
        const runs = items.map((text) => ({
          text,
          options: { bullet: c.ordered ? { type: 'number' } : { code: '2022' }, paraSpaceAfter: 0.4 * pt(c.style.size), breakLine: true },
        }));
        textBox(slide, runs, box, c.style.bold ? bodyBold : body, size, ink, common());
        return;
      }
      case 'FIGURE': {
        const prim = fitElement(ctx, el).built.block.prims.find((p) => p.t === 'image');
        const file = c.image_path ? images.get(c.image_path) : undefined;
        if (prim && prim.t === 'image' && file) {
          const fw = prim.w / prim.sw;
          const fh = prim.h / prim.sh;
          const cropped = prim.sw < 1 || prim.sh < 1;
          slide.addImage({
            data: `${file.mime};base64,${bytesToBase64(file.bytes)}`,
            x: inch(prim.x),
            y: inch(prim.y),
            w: inch(cropped ? fw : prim.w),
            h: inch(cropped ? fh : prim.h),
            ...(cropped ? { sizing: { type: 'cover', w: inch(prim.w), h: inch(prim.h) } } : {}),
            altText: c.alt.trim() || c.caption.trim() || 'Figura',
            objectName,
          } as never);
        }
        if (c.caption.trim()) {
          const cs = Math.max(14, 0.024 * Math.min(W, H));
          const ch = wrapText(fonts, c.caption, body, cs, box.w).length * cs * 1.32;
          textBox(slide, [{ text: c.caption }], { x: box.x, y: box.y + box.h - ch, w: box.w, h: ch }, body, cs, theme.muted, { objectName: `Pie de figura ${i + 1}` });
        }
        return;
      }
      case 'TABLE': {
        const cols = Math.max(0, ...c.rows.map((r) => r.length));
        if (!cols || !c.rows.some((r) => r.some((cell) => cell.trim()))) return;
        const rule = pptxColor(mixColor(theme.muted, ctx.background, 0.5));
        const rows = c.rows.map((r, ri) => {
          const head = c.header && ri === 0;
          return Array.from({ length: cols }, (_, ci) => ({
            text: r[ci] ?? '',
            options: {
              bold: head,
              color: pptxColor(ink),
              ...(head ? { fill: { color: pptxColor(theme.surface) } } : {}),
              border: [{ type: 'none' }, { type: 'none' }, { type: 'solid', pt: head ? 1.5 : 0.75, color: rule }, { type: 'none' }],
            },
          }));
        });
        slide.addTable(rows as never, {
          x: inch(box.x),
          y: inch(box.y),
          w: inch(box.w),
          colW: Array.from({ length: cols }, () => inch(box.w / cols)),
          fontFace: FAMILY_NAMES[theme.body_font],
          fontSize: pt(size),
          margin: 0.45 * pt(size),
          valign: 'top',
          objectName,
        } as never);
        if (c.caption.trim())
          textBox(slide, [{ text: c.caption }], { x: box.x, y: box.y + box.h, w: box.w, h: 1.4 * size }, body, 0.8 * size, theme.muted);
        return;
      }
      case 'QUOTE': {
        if (!c.text.trim()) return;
        const source = c.source_id ? res.sources.get(c.source_id) : undefined;
        const attribution = [c.attribution.trim(), source ? shortCitation(source as never) : ''].filter(Boolean).join('. ');
        const runs: Run[] = [{ text: `“${c.text.trim()}”`, options: { paraSpaceAfter: 0.5 * pt(c.style.size), breakLine: !!attribution } }];
        if (attribution) runs.push({ text: `— ${attribution}`, options: { ...face(body), italic: false, fontSize: pt(0.6 * size), color: pptxColor(theme.muted) } });
        textBox(slide, runs, box, theme.body_font === 'PLEX_SANS' ? 'sansItalic' : body, size, ink, common());
        return;
      }
      case 'CHART': {
        if (!hasChartData(c)) return;
        const ls = 0.8 * size;
        const note = c.data_source_note.trim() ? `Datos: ${c.data_source_note.trim()}` : '';
        const noteH = note ? wrapText(fonts, note, body, ls, box.w).length * 1.32 * ls + 0.4 * ls : 0;
        const data = c.series.map((sr, si) => ({ name: sr.name.trim() || `Serie ${si + 1}`, labels: c.categories, values: sr.values }));
        const unit = c.unit.replace(/"/g, '').trim();
        const small = { fontFace: FAMILY_NAMES[theme.body_font], fontSize: pt(ls) };
        const bars = c.chart !== 'LINE';
        const valueLabels = c.chart === 'BAR' && c.categories.length * c.series.length <= 12;
        const alt = [c.title.trim(), note].filter(Boolean).join('. ') || 'Gráfico';
        slide.addChart((c.chart === 'LINE' ? 'line' : 'bar') as never, data as never, {
          x: inch(box.x),
          y: inch(box.y),
          w: inch(box.w),
          h: inch(Math.max(1, box.h - noteH)),
          ...(bars ? { barDir: c.chart === 'HORIZONTAL_BAR' ? 'bar' : 'col', barGrouping: 'clustered' } : {}),
          chartColors: chartPalette(theme, ctx.background).slice(0, Math.max(1, c.series.length)).map(pptxColor),
          displayBlanksAs: 'gap',
          showTitle: !!c.title.trim(),
          title: c.title.trim() || undefined,
          titleFontFace: FAMILY_NAMES[theme.body_font],
          titleBold: true,
          titleFontSize: pt(1.15 * size),
          titleColor: pptxColor(ink),
          showLegend: c.series.length > 1,
          legendPos: 't',
          legendFontFace: small.fontFace,
          legendFontSize: small.fontSize,
          legendColor: pptxColor(ink),
          catAxisLabelFontFace: small.fontFace,
          catAxisLabelFontSize: small.fontSize,
          catAxisLabelColor: pptxColor(ink),
          valAxisLabelFontFace: small.fontFace,
          valAxisLabelFontSize: small.fontSize,
          valAxisLabelColor: pptxColor(theme.muted),
          valAxisLabelFormatCode: unit ? `General" ${unit}"` : 'General',
          valGridLine: { color: pptxColor(mixColor(theme.muted, ctx.background, 0.65)), size: 0.75 },
          catGridLine: { style: 'none' },
          showValue: valueLabels,
          ...(valueLabels ? { dataLabelFormatCode: 'General', dataLabelColor: pptxColor(ink), dataLabelFontFace: small.fontFace, dataLabelFontSize: small.fontSize } : {}),
          altText: alt,
          objectName,
        } as never);
        if (note)
          textBox(slide, [{ text: note }], { x: box.x, y: box.y + box.h - noteH + 0.4 * ls, w: box.w, h: noteH }, body, ls, theme.muted, { objectName: `Procedencia de los datos ${i + 1}` });
        return;
      }
      case 'CALLOUT': {
        const label = c.label.trim();
        const text = c.text.trim();
        if (!label && !text) return;
        const accent = c.tone === 'ACCENT';
        const calloutInk = c.style.color || (accent ? theme.accent_text : theme.text);
        const runs: Run[] = [];
        if (label) runs.push({ text: label, options: { bold: true, fontSize: pt(0.78 * size), paraSpaceAfter: 0.25 * pt(size), breakLine: !!text } });
        if (text) runs.push({ text });
        const radius = inch(0.35 * size) / Math.max(1e-6, Math.min(inch(box.w), inch(box.h)) / 2);
        textBox(slide, runs, box, c.style.bold ? bodyBold : body, size, calloutInk, {
          ...common(),
          color: pptxColor(calloutInk),
          shape: pptx.ShapeType.roundRect,
          rectRadius: Math.min(1, radius),
          fill: { color: pptxColor(accent ? theme.accent : theme.surface) },
          margin: 0.7 * pt(size),
        });
        return;
      }
      case 'BIBLIOGRAPHY': {
        const refs = c.source_ids.map((id) => res.sources.get(id)).filter((s) => !!s).map((s) => formatReference(s!));
        if (!refs.length) return;
        const runs: Run[] = [];
        if (c.title.trim()) runs.push({ text: c.title, options: { ...face(heading), fontSize: pt(1.5 * size), paraSpaceAfter: 0.6 * pt(size), breakLine: true } });
        refs.forEach((text) => runs.push({ text, options: { bullet: { type: 'number' }, paraSpaceAfter: 0.4 * pt(size), breakLine: true } }));
        textBox(slide, runs, box, body, size, ink, common());
        return;
      }
      case 'COI': {
        const lines = coiStatements(res.conflicts, c.include_all, c.conflict_ids);
        const runs: Run[] = [{ text: c.title, options: { ...face(heading), fontSize: pt(1.4 * size), paraSpaceAfter: 0.6 * pt(size), breakLine: true } }];
        (lines.length ? lines : [NO_COI_TEXT]).forEach((text) => runs.push({ text, options: { paraSpaceAfter: 0.5 * pt(size), breakLine: true } }));
        textBox(slide, runs, box, body, size, ink, common());
        return;
      }
      case 'SHAPE': {
        const fill = c.fill || undefined;
        const stroke = c.stroke || undefined;
        if (c.shape === 'LINE') {
          slide.addShape(pptx.ShapeType.line, {
            x: inch(box.x),
            y: inch(box.y + box.h / 2),
            w: inch(box.w),
            h: 0,
            line: { color: pptxColor(stroke || fill || theme.muted), width: Math.max(1, c.stroke_width || 3) },
            objectName,
          } as never);
          return;
        }
        slide.addShape(c.shape === 'ELLIPSE' ? pptx.ShapeType.ellipse : pptx.ShapeType.rect, {
          x: inch(box.x),
          y: inch(box.y),
          w: inch(box.w),
          h: inch(box.h),
          ...(fill ? { fill: { color: pptxColor(fill) } } : { fill: { type: 'none' } }),
          ...(stroke && c.stroke_width > 0 ? { line: { color: pptxColor(stroke), width: c.stroke_width } } : { line: { type: 'none' } }),
          objectName,
        } as never);
        return;
      }
    }
  }

  function writeFurniture(slide: Slide, last: ReturnType<typeof layoutSlide>['prims'][number] | undefined) {
    const fs = Math.max(14, 0.021 * Math.min(W, H));
    const top = H * (1 - safe.bottom) - 1.4 * fs;
    if (theme.footer_text.trim())
      textBox(slide, [{ text: theme.footer_text }], { x: W * safe.left, y: top, w: 0.8 * W * (1 - safe.left - safe.right), h: 1.4 * fs }, body, fs, theme.muted, {
        valign: 'bottom',
        objectName: 'Pie',
      });
    if (theme.show_page_number)
      slide.slideNumber = {
        x: inch(W * (1 - safe.right) - 4 * fs),
        y: inch(top),
        w: inch(4 * fs),
        h: inch(1.4 * fs),
        fontFace: FAMILY_NAMES[theme.body_font],
        fontSize: pt(fs),
        color: pptxColor(theme.muted),
        align: 'right',
      } as never;
    const logo = theme.logo_path ? images.get(theme.logo_path) : undefined;
    if (theme.show_logo && logo && last && last.t === 'image' && last.path === theme.logo_path)
      slide.addImage({ data: `${logo.mime};base64,${bytesToBase64(logo.bytes)}`, x: inch(last.x), y: inch(last.y), w: inch(last.w), h: inch(last.h), altText: 'Logotipo', objectName: 'Logotipo' } as never);
  }

  const bytes = (await pptx.write({ outputType: 'uint8array' })) as Uint8Array;
  return finishPackage(bytes, pptxColor(theme.accent));
}

/**
 * The writer's package made sound: the list bullets of every slide get the accent colour (which
 * the writer cannot set itself), no XML part keeps a character XML cannot hold, and
 * "[Content_Types].xml" names only the parts that exist (the writer declares one slide master
 * per slide, and writes one).
 */
export async function finishPackage(bytes: Uint8Array, accent: string): Promise<Uint8Array> {
  const zip = await JSZip.loadAsync(bytes);
  const parts = Object.keys(zip.files).filter((n) => !zip.files[n]!.dir);
  for (const name of parts.filter((n) => /\.(xml|rels)$/.test(n))) {
    const xml = await zip.file(name)!.async('string');
    let fixed = xml.replace(XML_FORBIDDEN, '');
    if (/^ppt\/slides\/slide\d+\.xml$/.test(name))
      fixed = fixed.replace(/<a:buSzPct /g, `<a:buClr><a:srgbClr val="${accent}"/></a:buClr><a:buSzPct `);
    if (name === '[Content_Types].xml')
      fixed = fixed.replace(/\s*<Override PartName="\/([^"]+)"[^>]*\/>/g, (override, part: string) => (parts.includes(part) ? override : ''));
    if (fixed !== xml) zip.file(name, fixed);
  }
  return zip.generateAsync({ type: 'uint8array', compression: 'DEFLATE' });
}
