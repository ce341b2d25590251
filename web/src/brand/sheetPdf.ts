// The brand sheet as a PDF: one A4 page with the saved kit's name, palette, contrast checks,
// typefaces, logo and footer, drawn from its derivation alone. The kit's faces are embedded where
// their licences allow it (subset when allowed too), IBM Plex Sans otherwise. Loaded only when a
// sheet is exported.
import fontkit from '@pdf-lib/fontkit';
import { PDFDocument, rgb, type PDFFont, type PDFPage } from 'pdf-lib';
import { mediaUrl } from '../events/rpc';
import type { Derivation, FontFaceRef } from './api';
import { faceFor, FONT_URLS } from './slides/fonts';
import { pdfColor } from './slides/pdf';
import { plainText } from './slides/plainText';

const A4: [number, number] = [595.28, 841.89];
const MARGIN = 48;

async function fetchBytes(url: string): Promise<Uint8Array> {
  const res = await fetch(url);
  if (!res.ok) throw new Error('No se ha podido leer una tipografía de la marca.');
  return new Uint8Array(await res.arrayBuffer());
}

/** The bytes and subsetting of a face: its own file when the licence lets a PDF carry it. */
export function faceSource(face: FontFaceRef, bold: boolean): { url: string; subset: boolean } {
  if (face.builtin) return { url: FONT_URLS[faceFor(face.builtin, bold)], subset: true };
  if (face.path && face.pdf) return { url: mediaUrl(face.path), subset: face.subset };
  return { url: FONT_URLS[faceFor('PLEX_SANS', bold)], subset: true };
}

async function embed(doc: PDFDocument, face: FontFaceRef, bold: boolean): Promise<PDFFont> {
  const src = faceSource(face, bold);
  return doc.embedFont(await fetchBytes(src.url), { subset: src.subset });
}

/** Lines of at most `width` points, broken at blanks. */
export function wrap(text: string, font: PDFFont, size: number, width: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of plainText(text).split(/\s+/).filter(Boolean)) {
    const next = line ? `${line} ${word}` : word;
    if (line && font.widthOfTextAtSize(next, size) > width) {
      lines.push(line);
      line = word;
    } else {
      line = next;
    }
  }
  if (line) lines.push(line);
  return lines;
}

class Writer {
  y = A4[1] - MARGIN;
  constructor(
    readonly page: PDFPage,
    readonly body: PDFFont,
    readonly heading: PDFFont,
    readonly ink: string,
  ) {}
  text(text: string, size: number, font = this.body, gap = 4) {
    for (const line of wrap(text, font, size, A4[0] - 2 * MARGIN)) {
      this.y -= size;
      this.page.drawText(line, { x: MARGIN, y: this.y, size, font, color: pdfColor(this.ink) });
      this.y -= gap;
    }
  }
  section(title: string) {
    this.y -= 12;
    this.text(title, 14, this.heading, 8);
  }
}

/** The sheet; `logoPng` is the COLOR logo (or the imported one) already rasterised. */
export async function buildSheetPdf(d: Derivation, notice: string, logoPng: Uint8Array | null): Promise<Uint8Array> {
  const doc = await PDFDocument.create();
  doc.registerFontkit(fontkit);
  doc.setTitle(plainText(`Hoja de marca · ${d.kit.public_name}`));
  doc.setCreator('Lumivale');
  doc.setProducer('Lumivale · pdf-lib');
  doc.setLanguage('es-ES');
  doc.setCreationDate(new Date());
  const heading = await embed(doc, d.heading_font, true);
  const body = await embed(doc, d.body_font, false);
  const page = doc.addPage(A4);
  const w = new Writer(page, body, heading, '#1A1A1A');

  w.text(d.kit.public_name || 'Hoja de marca', 26, heading, 6);
  if (d.kit.tagline) w.text(d.kit.tagline, 13);
  if (logoPng) {
    const img = await doc.embedPng(logoPng);
    const h = 72;
    const width = (img.width / Math.max(1, img.height)) * h;
    page.drawImage(img, { x: A4[0] - MARGIN - width, y: A4[1] - MARGIN - h, width, height: h });
    w.y = Math.min(w.y, A4[1] - MARGIN - h - 8);
  }

  w.section('Paleta');
  const slots: Array<[string, string]> = [
    ['Primario', d.kit.palette.primary],
    ['Secundario', d.kit.palette.secondary],
    ['Acento', d.kit.palette.accent],
    ['Texto', d.kit.palette.text],
    ['Fondo', d.kit.palette.background],
  ];
  const sw = (A4[0] - 2 * MARGIN - 4 * 8) / 5;
  w.y -= 56;
  slots.forEach(([label, hex], i) => {
    const x = MARGIN + i * (sw + 8);
    page.drawRectangle({ x, y: w.y, width: sw, height: 52, color: pdfColor(hex), borderColor: rgb(0.8, 0.8, 0.8), borderWidth: 0.5 });
    page.drawText(label, { x, y: w.y - 12, size: 9, font: heading, color: pdfColor('#1A1A1A') });
    page.drawText(hex, { x, y: w.y - 23, size: 9, font: body, color: pdfColor('#1A1A1A') });
  });
  w.y -= 32;

  w.section('Contraste');
  for (const k of d.checks) {
    const ratio = `${k.ratio.toFixed(2).replace('.', ',')}:1 (mínimo ${k.required.toFixed(1).replace('.', ',')}:1)`;
    w.text(`${k.passes ? 'Cumple' : 'No cumple'} · ${k.label}: ${ratio}`, 9.5, body, 3);
  }

  w.section('Tipografías');
  w.text(`Títulos: ${d.heading_font.family}`, 11, heading);
  w.text(`Texto: ${d.body_font.family}`, 11, body);

  if (d.footer_text) {
    w.section('Pie de lámina');
    w.text(d.footer_text, 10);
  }
  w.section('Aviso');
  w.text(notice, 8.5, body, 2);
  return doc.save();
}
