// The vector PDF of a deck: one page per export layout, real text in the subset IBM Plex faces,
// shapes as paths and every image embedded once at its own resolution. Loaded only by an export
// that asks for a PDF.
import fontkit from '@pdf-lib/fontkit';
import {
  clip,
  endPath,
  PDFDocument,
  popGraphicsState,
  pushGraphicsState,
  rectangle,
  rgb,
  type PDFFont,
  type PDFImage,
  type RGB,
} from 'pdf-lib';
import type { Deck } from '../../slides/types';
import type { FontKey, SlideFonts } from './fonts';
import type { DrawPrim, SlideRender } from './layout';
import { plainText } from './plainText';
import { isHexColor, parseHex } from './utils';

export type ImageBytes = Map<string, { bytes: Uint8Array; mime: string }>;

const PT = 0.75;
const n3 = (v: number): string => String(Math.round(v * 1000) / 1000);

export function pdfColor(hex: string | null | undefined): RGB {
  if (!hex || !isHexColor(hex)) return rgb(0, 0, 0);
  const [r, g, b] = parseHex(hex);
  return rgb(r / 255, g / 255, b / 255);
}

/** SVG path of a rectangle in slide pixels, its corners rounded clockwise when asked. */
export function rectPath(x: number, y: number, w: number, h: number, radius?: number): string {
  const r = Math.max(0, Math.min(radius ?? 0, w / 2, h / 2));
  if (!r) return `M ${n3(x)} ${n3(y)} L ${n3(x + w)} ${n3(y)} L ${n3(x + w)} ${n3(y + h)} L ${n3(x)} ${n3(y + h)} Z`;
  const a = (ex: number, ey: number) => `A ${n3(r)} ${n3(r)} 0 0 1 ${n3(ex)} ${n3(ey)}`;
  return [
    `M ${n3(x + r)} ${n3(y)}`,
    `L ${n3(x + w - r)} ${n3(y)}`,
    a(x + w, y + r),
    `L ${n3(x + w)} ${n3(y + h - r)}`,
    a(x + w - r, y + h),
    `L ${n3(x + r)} ${n3(y + h)}`,
    a(x, y + h - r),
    `L ${n3(x)} ${n3(y + r)}`,
    a(x + r, y),
    'Z',
  ].join(' ');
}

// The path options with the width in slide pixels: the writer applies the 0.75 scale to it as well.
function paintOptions(fill?: string, stroke?: string, strokeWidth?: number) {
  const width = stroke ? (strokeWidth ?? 1) : 0;
  return {
    ...(fill ? { color: pdfColor(fill) } : {}),
    ...(stroke && width > 0 ? { borderColor: pdfColor(stroke) } : {}),
    borderWidth: width > 0 ? width : 0,
  };
}

export async function buildPdf(deck: Deck, renders: SlideRender[], fonts: SlideFonts, images: ImageBytes): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  doc.setTitle(plainText(deck.title));
  doc.setCreator('Lumivale');
  doc.setProducer('Lumivale · pdf-lib');
  doc.setLanguage('es-ES');
  doc.setCreationDate(new Date());

  const usedFaces = new Set<FontKey>();
  const usedImages = new Set<string>();
  for (const r of renders)
    for (const p of r.prims) {
      if (p.t === 'text' && p.text) usedFaces.add(p.font);
      if (p.t === 'image') usedImages.add(p.path);
    }
  const embeddedFaces = new Map<FontKey, PDFFont>();
  for (const key of usedFaces) embeddedFaces.set(key, await doc.embedFont(fonts.bytes(key), { subset: true }));
  const embeddedImages = new Map<string, PDFImage>();
  for (const path of usedImages) {
    const file = images.get(path);
    if (!file) continue;
    embeddedImages.set(path, file.mime === 'image/png' ? await doc.embedPng(file.bytes) : await doc.embedJpg(file.bytes));
  }

  for (const render of renders) {
    const { width: W, height: H } = render;
    const page = doc.addPage([W * PT, H * PT]);
    page.drawRectangle({ x: 0, y: 0, width: W * PT, height: H * PT, color: pdfColor(render.background), borderWidth: 0 });
    const top = H * PT;
    const path = (d: string, o: object) => page.drawSvgPath(d, { x: 0, y: top, scale: PT, ...o });
    for (const p of render.prims) drawPrim(p);

    function drawPrim(p: DrawPrim) {
      switch (p.t) {
        case 'rect':
          if (p.dashed) return;
          path(rectPath(p.x, p.y, p.w, p.h, p.radius), paintOptions(p.fill, p.stroke, p.strokeWidth));
          return;
        case 'ellipse': {
          const d = `M ${n3(p.cx - p.rx)} ${n3(p.cy)} A ${n3(p.rx)} ${n3(p.ry)} 0 1 0 ${n3(p.cx + p.rx)} ${n3(p.cy)} A ${n3(p.rx)} ${n3(p.ry)} 0 1 0 ${n3(p.cx - p.rx)} ${n3(p.cy)} Z`;
          path(d, paintOptions(p.fill, p.stroke, p.strokeWidth));
          return;
        }
        case 'line':
          page.drawLine({
            start: { x: p.x1 * PT, y: (H - p.y1) * PT },
            end: { x: p.x2 * PT, y: (H - p.y2) * PT },
            thickness: p.strokeWidth * PT,
            color: pdfColor(p.stroke),
          });
          return;
        case 'polyline': {
          if (p.points.length < 2) return;
          const d = p.points.map(([x, y], i) => `${i ? 'L' : 'M'} ${n3(x)} ${n3(y)}`).join(' ');
          path(d, { borderColor: pdfColor(p.stroke), borderWidth: p.strokeWidth });
          return;
        }
        case 'text': {
          const font = embeddedFaces.get(p.font);
          if (!font || !p.text) return;
          // The layout already had plain text (runDeckExport); a render made elsewhere gets it here.
          page.drawText(plainText(p.text), { x: p.x * PT, y: (H - p.y) * PT, size: p.size * PT, font, color: pdfColor(p.color) });
          return;
        }
        case 'image': {
          const image = embeddedImages.get(p.path);
          if (!image || p.sw <= 0 || p.sh <= 0) return;
          const fw = p.w / p.sw;
          const fh = p.h / p.sh;
          const ox = p.x - p.sx * fw;
          const oy = p.y - p.sy * fh;
          page.pushOperators(pushGraphicsState(), rectangle(p.x * PT, (H - p.y - p.h) * PT, p.w * PT, p.h * PT), clip(), endPath());
          page.drawImage(image, { x: ox * PT, y: (H - oy - fh) * PT, width: fw * PT, height: fh * PT });
          page.pushOperators(popGraphicsState());
          return;
        }
      }
    }
  }
  return doc.save({ useObjectStreams: false });
}
