// Drawing a laid-out slide on a 2D canvas of the web view; PNG files are made the same way.
import { laminaFontFamily } from './fonts';
import type { DrawPrim, SlideRender } from './layout';

/** Loaded bitmaps by image path. */
export type Bitmaps = Map<string, CanvasImageSource & { naturalWidth?: number; naturalHeight?: number; width?: number | SVGAnimatedLength; height?: number | SVGAnimatedLength }>;

export const MSG_NO_PNG = 'El navegador no ha podido generar el PNG.';
export const MSG_NO_CANVAS = 'El navegador no ha podido preparar el lienzo.';

function naturalSize(img: CanvasImageSource): { w: number; h: number } {
  const any = img as { naturalWidth?: number; naturalHeight?: number; width?: unknown; height?: unknown };
  const w = any.naturalWidth || (typeof any.width === 'number' ? any.width : 0) || 1;
  const h = any.naturalHeight || (typeof any.height === 'number' ? any.height : 0) || 1;
  return { w, h };
}

function paint(ctx: CanvasRenderingContext2D, fill?: string, stroke?: string, strokeWidth?: number, dashed?: boolean) {
  if (fill) {
    ctx.fillStyle = fill;
    ctx.fill();
  }
  const width = strokeWidth ?? 1;
  if (stroke && width > 0) {
    ctx.strokeStyle = stroke;
    ctx.lineWidth = width;
    ctx.setLineDash(dashed ? [12, 10] : []);
    ctx.stroke();
    ctx.setLineDash([]);
  }
}

function drawPrim(ctx: CanvasRenderingContext2D, p: DrawPrim, bitmaps: Bitmaps) {
  switch (p.t) {
    case 'rect': {
      ctx.beginPath();
      if (p.radius) {
        const r = Math.max(0, Math.min(p.radius, p.w / 2, p.h / 2));
        ctx.moveTo(p.x + r, p.y);
        ctx.arcTo(p.x + p.w, p.y, p.x + p.w, p.y + p.h, r);
        ctx.arcTo(p.x + p.w, p.y + p.h, p.x, p.y + p.h, r);
        ctx.arcTo(p.x, p.y + p.h, p.x, p.y, r);
        ctx.arcTo(p.x, p.y, p.x + p.w, p.y, r);
        ctx.closePath();
      } else ctx.rect(p.x, p.y, p.w, p.h);
      paint(ctx, p.fill, p.stroke, p.strokeWidth, p.dashed);
      break;
    }
    case 'ellipse':
      ctx.beginPath();
      ctx.ellipse(p.cx, p.cy, Math.max(0.1, p.rx), Math.max(0.1, p.ry), 0, 0, Math.PI * 2);
      paint(ctx, p.fill, p.stroke, p.strokeWidth);
      break;
    case 'line':
      ctx.beginPath();
      ctx.moveTo(p.x1, p.y1);
      ctx.lineTo(p.x2, p.y2);
      ctx.strokeStyle = p.stroke;
      ctx.lineWidth = p.strokeWidth;
      ctx.stroke();
      break;
    case 'polyline': {
      ctx.beginPath();
      p.points.forEach(([x, y], i) => (i ? ctx.lineTo(x, y) : ctx.moveTo(x, y)));
      ctx.lineJoin = 'round';
      ctx.strokeStyle = p.stroke;
      ctx.lineWidth = p.strokeWidth;
      ctx.stroke();
      break;
    }
    case 'text':
      ctx.font = `${p.size}px "${laminaFontFamily(p.font)}"`;
      ctx.fillStyle = p.color;
      ctx.textBaseline = 'alphabetic';
      ctx.textAlign = 'left';
      ctx.fillText(p.text, p.x, p.y);
      break;
    case 'image': {
      const img = bitmaps.get(p.path);
      if (!img) break;
      const { w, h } = naturalSize(img);
      ctx.drawImage(img, p.sx * w, p.sy * h, p.sw * w, p.sh * h, p.x, p.y, p.w, p.h);
      break;
    }
  }
}

/** Draws the slide on the canvas at the scale (device pixels per slide pixel). */
export function drawSlide(canvas: HTMLCanvasElement, render: SlideRender, scale: number, bitmaps: Bitmaps = new Map()): void {
  canvas.width = Math.max(1, Math.round(render.width * scale));
  canvas.height = Math.max(1, Math.round(render.height * scale));
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(MSG_NO_CANVAS);
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  // Drawn lines must be as wide as measured ones; WebKitGTK has no such setting.
  if ('fontKerning' in ctx) (ctx as { fontKerning: string }).fontKerning = 'none';
  ctx.fillStyle = render.background;
  ctx.fillRect(0, 0, render.width, render.height);
  for (const p of render.prims) drawPrim(ctx, p, bitmaps);
}

/** The slide as PNG bytes at the scale (1, 2 or 3 for exports). */
export async function renderSlidePng(render: SlideRender, scale: number, bitmaps: Bitmaps = new Map()): Promise<Uint8Array> {
  const canvas = document.createElement('canvas');
  drawSlide(canvas, render, scale, bitmaps);
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error(MSG_NO_PNG);
  return new Uint8Array(await blob.arrayBuffer());
}
