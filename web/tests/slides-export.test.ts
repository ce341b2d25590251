// @vitest-environment node
// Export checks, the export run's steps and the two writers on the real IBM Plex faces; the PDF is
// read back with poppler, the PPTX with the tests' zip reader.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { deflateSync } from 'node:zlib';
import JSZip from 'jszip';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { emptyResources, layoutDeck, type DeckResources } from '../src/brand/slides/layout';
import { PRIVACY_NOT_RUN, ratioText, runPreflight, type PreflightItem, type PrivacyState } from '../src/brand/slides/preflight';
import { buildPdf, type ImageBytes } from '../src/brand/slides/pdf';
import { buildPptx } from '../src/brand/slides/pptx';
import { plainDeck, plainText } from '../src/brand/slides/plainText';
import { exportFileName, pngBase, runDeckExport, DEFAULT_EXPORT_OPTIONS } from '../src/brand/slides/exportRun';
import { newElement, textStyle } from '../src/brand/slides/utils';
import { slidesApi } from '../src/slides/api';
import type { Deck, ElementContent, Frame, SlideElement } from '../src/slides/types';
import { deckWith, FORMAT_16X9, FORMAT_4X5, realFonts, THEME } from './slides-fixtures';
import { unzip } from './zip';

const fonts = realFonts();

let seq = 0;
function el(content: ElementContent, frame: Frame = { x: 0.1, y: 0.1, w: 0.8, h: 0.2 }): SlideElement {
  const base = newElement(content.type, FORMAT_16X9, frame);
  return { ...base, id: `e${++seq}`, content };
}
const title = (text: string, size = 64, frame?: Frame) => el({ type: 'TITLE', text, style: textStyle(size, { bold: true }) }, frame);
const textEl = (text: string, over: Partial<ReturnType<typeof textStyle>> = {}, frame?: Frame) =>
  el({ type: 'TEXT', text, style: textStyle(32, over) }, frame);

function preflight(deck: Deck, res: DeckResources = emptyResources(), privacy: PrivacyState = PRIVACY_NOT_RUN) {
  return runPreflight(deck, layoutDeck(deck, res, fonts, 'export'), res, fonts, privacy);
}
const messages = (items: PreflightItem[], check?: string) => items.filter((i) => !check || i.check === check).map((i) => i.message);

// A solid-colour RGB PNG of w × h pixels.
function png(w: number, h: number, rgb: [number, number, number]): Uint8Array {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (b: Buffer) => {
    let c = 0xffffffff;
    for (const x of b) c = crcTable[(c ^ x) & 0xff]! ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type: string, data: Buffer) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: w }, () => rgb).flat())]);
  const raw = Buffer.concat(Array.from({ length: h }, () => row));
  return new Uint8Array(Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]));
}

describe('export checks', () => {
  it('a deck whose only slide is hidden reports only that it has no visible slide', () => {
    const deck = deckWith([[textEl('x', { color: '#111111' }, { x: -0.2, y: 0, w: 0.5, h: 0.1 })]]);
    deck.slides[0]!.hidden = true;
    const r = preflight(deck);
    expect(messages(r.items)).toEqual(['El mazo no tiene láminas visibles.']);
    expect(r.items[0]!.slideIndex).toBeUndefined();
    expect(r.summary.checks.find((c) => c.id === 'structure')!.outcome).toBe('ERROR');
  });

  it('reports a low-contrast pair once per element, with the ratio cut to one decimal', () => {
    const grey = '#333333';
    const bullets = el({ type: 'BULLETS', items: ['uno', 'dos'], ordered: false, style: textStyle(32, { color: grey }) }, { x: 0.1, y: 0.3, w: 0.8, h: 0.3 });
    const r = preflight(deckWith([[bullets, textEl('otro', { color: grey }, { x: 0.1, y: 0.65, w: 0.8, h: 0.1 })]]));
    const contrast = r.items.filter((i) => i.check === 'contrast');
    expect(contrast.map((i) => i.elementId)).toEqual([bullets.id, expect.any(String)]);
    expect(contrast[0]!.message).toMatch(/^Contraste insuficiente \(1\.\d:1; se recomienda 4\.5:1\) en «viñetas»\.$/);
    expect(contrast[0]!.severity).toBe('ERROR');
    expect(ratioText(2.96)).toBe('2.9');
  });

  it.each([
    [48, 3],
    [32, 4.5],
  ])('a %i px text on a 1080-high slide needs %s:1', (size, required) => {
    // #6B6B6B on #101114 is about 3.5:1: enough for large text only.
    const t = el({ type: 'TEXT', text: 'Texto', style: textStyle(size, { color: '#6B6B6B' }) });
    const found = messages(preflight(deckWith([[t]])).items, 'contrast');
    expect(found).toEqual(required === 3 ? [] : [expect.stringContaining('se recomienda 4.5:1')]);
  });

  it('an emoji in the footer gives one fonts error per visible slide, tied to no element', () => {
    const deck = deckWith([[title('Uno')], [title('Dos')], [title('Tres')]], { theme: { ...THEME, footer_text: 'Hospital 🩺' } });
    deck.slides[1]!.hidden = true;
    const fontsItems = preflight(deck).items.filter((i) => i.check === 'fonts');
    expect(fontsItems.map((i) => [i.slideIndex, i.elementId])).toEqual([
      [0, undefined],
      [2, undefined],
    ]);
    expect(fontsItems[0]!.message).toBe('La tipografía no incluye estos caracteres y no se pueden incrustar: 🩺');
  });

  it('checks a source cited twice once, on the first slide citing it, and asks for a bibliography', () => {
    const quote = () => el({ type: 'QUOTE', text: 'Cita', attribution: '', source_id: 'src1', style: textStyle(40) });
    const res = emptyResources();
    res.sources.set('src1', { id: 'src1', title: 'Ensayo', validation_status: 'PENDING', notices: [] });
    const r = preflight(deckWith([[title('a')], [quote()], [title('c')], [title('d')], [quote()]]), res);
    const refs = r.items.filter((i) => i.check === 'references');
    expect(refs.map((i) => [i.slideIndex, i.message])).toEqual([
      [1, 'La fuente «Ensayo» aún no se ha validado contra su proveedor.'],
      [undefined, 'Hay citas o gráficos con fuente, pero el mazo no incluye bibliografía.'],
    ]);
  });

  it('counts title sizes from the second visible slide on', () => {
    const deck = deckWith([[title('a', 90)], [title('b', 64)], [title('c', 60)], [title('d', 56)]]);
    expect(messages(preflight(deck).items, 'structure')).toEqual(['Los títulos usan 3 tamaños distintos entre láminas.']);
    deck.slides[1]!.elements[0] = title('b', 60);
    expect(messages(preflight(deck).items, 'structure')).toEqual([]);
  });

  it('leaves shapes and figures off the slide and before the title alone', () => {
    const shape = el({ type: 'SHAPE', shape: 'RECTANGLE', fill: '#333333', stroke: null, stroke_width: 0 }, { x: -0.1, y: -0.1, w: 0.5, h: 0.5 });
    const r = preflight(deckWith([[shape, title('T', 64, { x: 0.1, y: 0.1, w: 0.8, h: 0.2 })]]));
    expect(r.items.filter((i) => i.check === 'margins' || i.check === 'structure')).toEqual([]);
    const late = preflight(deckWith([[textEl('antes', {}, { x: 0.1, y: 0.5, w: 0.8, h: 0.1 }), title('T')]]));
    expect(messages(late.items, 'structure')).toEqual(['El título no es el primer elemento en el orden de lectura.']);
  });

  it.each<[PrivacyState, string[], boolean, string]>([
    [{ status: 'not_run', criticalPending: 3, otherPending: 2 }, [], false, 'NOT_AVAILABLE'],
    [{ status: 'unavailable', criticalPending: 3, otherPending: 2 }, [], false, 'NOT_AVAILABLE'],
    [
      { status: 'ok', criticalPending: 1, otherPending: 2 },
      ['1 posible(s) dato(s) personal(es) crítico(s) sin revisar. No se puede exportar.', '2 posible(s) dato(s) personal(es) de menor riesgo.'],
      true,
      'ERROR',
    ],
    [{ status: 'ok', criticalPending: 0, otherPending: 0 }, [], false, 'OK'],
  ])('privacy %j', (privacy, found, block, outcome) => {
    const r = preflight(deckWith([[title('T')]]), emptyResources(), privacy);
    expect(messages(r.items, 'privacy')).toEqual(found);
    expect(r.hardBlock).toBe(block);
    expect(r.summary.checks.map((c) => c.id)).toEqual(['fonts', 'overflow', 'references', 'contrast', 'margins', 'figures', 'charts', 'structure', 'coi', 'privacy']);
    expect(r.summary.checks.at(-1)!.outcome).toBe(outcome);
  });
});

describe('export run', () => {
  afterEach(() => vi.restoreAllMocks());

  it('with only the PPTX reports the steps 0, 1/2, 1/2 and 2/2 and sends the name with its extension', async () => {
    const deck = deckWith([[title('Uno')], [title('Dos')]], { title: 'Guía 2.0' });
    const steps: string[] = [];
    const sent: string[] = [];
    vi.spyOn(slidesApi, 'exportBegin').mockResolvedValue({ batch_id: 'b1' } as never);
    vi.spyOn(slidesApi, 'exportFile').mockImplementation(async (_b, format, name) => {
      sent.push(`${format} ${name}`);
      return {} as never;
    });
    const finish = vi.spyOn(slidesApi, 'exportFinish').mockResolvedValue({ manifest: {}, manifest_file: {} } as never);
    const report = preflight(deck);
    await runDeckExport({
      deck,
      fonts,
      res: emptyResources(),
      bitmaps: new Map(),
      images: [],
      report,
      acknowledged: true,
      options: { ...DEFAULT_EXPORT_OPTIONS, png: false, pdf: false },
      finalExport: false,
      onProgress: (label, step, total) => steps.push(`${label} ${step}/${total}`),
    });
    expect(steps).toEqual([
      'Abriendo el lote de exportación 0/2',
      'Componiendo el PPTX editable 1/2',
      'Verificando archivos y escribiendo el manifiesto 1/2',
      'Exportación verificada 2/2',
    ]);
    expect(sent).toEqual(['PPTX Guía 2.0.pptx']);
    expect(finish.mock.calls[0]![1]).toMatchObject({ acknowledged: true, errors: report.summary.errors });
  });

  it.each([
    [3, 9, 'Portada', '03 Portada'],
    [7, 120, 'Métodos', '007 Métodos'],
  ])('numbers slide %i of %i', (i, count, name, base) => expect(pngBase(i, count, name)).toBe(base));

  it('turns path separators into dashes', () => expect(exportFileName('03 A/B\\C', 'png')).toBe('03 A-B-C.png'));
});

// Two slides: a title, a COVER figure of a wide image used twice (figure and logo), bullets.
function writerDeck(): { deck: Deck; res: DeckResources; images: ImageBytes } {
  const figure = el({ type: 'FIGURE', image_path: 'img/foto.png', image_id: 'i1', alt: 'Foto', caption: 'Pie de la foto', fit: 'COVER' }, { x: 0.1, y: 0.3, w: 0.3, h: 0.5 });
  const bullets = el({ type: 'BULLETS', items: ['Primero', 'Segundo'], ordered: false, style: textStyle(36) }, { x: 0.5, y: 0.3, w: 0.4, h: 0.5 });
  const chart = el(
    { type: 'CHART', chart: 'BAR', title: 'Casos', categories: ['2023', '2024'], series: [{ name: 'A', values: [3, null] }], unit: 'casos', data_source_note: 'Registro propio', source_id: null, style: textStyle(28) },
    { x: 0.1, y: 0.3, w: 0.8, h: 0.55 },
  );
  const shrunk = el({ type: 'TITLE', text: 'Un título muy largo que no cabe en su caja sin reducirse de tamaño', style: textStyle(40, { bold: true, shrink: true }) }, { x: 0.1, y: 0.05, w: 0.3, h: 0.12 });
  const deck = deckWith([[title('Portada del mazo'), figure], [title('Lista'), bullets], [title('Oculta')], [shrunk, textEl('Datos'), chart]], {
    title: 'Mazo de prueba',
    theme: { ...THEME, show_logo: true, logo_path: 'img/foto.png', footer_text: 'Pie común' },
  });
  deck.slides[2]!.hidden = true;
  deck.slides[1]!.notes = 'Notas del ponente';
  const res = emptyResources();
  res.images.set('img/foto.png', { width: 400, height: 100 });
  return { deck, res, images: new Map([['img/foto.png', { bytes: png(400, 100, [200, 30, 30]), mime: 'image/png' }]]) };
}

const tool = (cmd: string, ...args: string[]) => execFileSync(cmd, args, { encoding: 'utf8' });

describe('PDF writer', () => {
  it('writes one page per visible slide with real text, used faces only and each image once', async () => {
    const { deck, res, images } = writerDeck();
    const bytes = await buildPdf(deck, layoutDeck(deck, res, fonts, 'export'), fonts, images);
    const file = join(mkdtempSync(join(tmpdir(), 'pdf-')), 'mazo.pdf');
    writeFileSync(file, bytes);
    const info = tool('pdfinfo', file);
    expect(info).toMatch(/Pages:\s+3/);
    expect(info).toMatch(/Page size:\s+1440 x 810 pts/);
    expect(info).toMatch(/Title:\s+Mazo de prueba/);
    const text = tool('pdftotext', file, '-');
    for (const t of ['Portada del mazo', 'Primero', 'Pie común', 'Registro propio']) expect(text).toContain(t);
    expect(text).not.toContain('Oculta');
    expect(text).not.toContain('Importa una imagen');
    const faces = tool('pdffonts', file)
      .split('\n')
      .slice(2)
      .filter(Boolean)
      .map((l) => l.split(/\s+/));
    // Name (without the subset tag and the writer's suffix), then embedded and subset flags.
    expect(new Set(faces.map((f) => f[0]!.replace(/^[A-Z]{6}\+/, '').replace(/-\d+$/, '')))).toEqual(new Set(['IBMPlexSans-Regular', 'IBMPlexSans-SemiBold']));
    expect(faces).toHaveLength(2);
    for (const f of faces) expect(f.at(-5)).toBe('yes');
    // Subset: far smaller than the two whole faces it draws from.
    expect(bytes.length).toBeLessThan((fonts.bytes('sans').length + fonts.bytes('sansBold').length) / 4);
    const raw = Buffer.from(bytes).toString('latin1');
    expect(raw.match(/\/Subtype \/Image/g)).toHaveLength(1);
    expect(raw).not.toContain('/ObjStm');
  });

  it('gives an 810 × 1012.5 pt page for a 1080 × 1350 slide', async () => {
    const deck = deckWith([[title('Carrusel')]], { format: FORMAT_4X5 });
    const file = join(mkdtempSync(join(tmpdir(), 'pdf-')), 'c.pdf');
    writeFileSync(file, await buildPdf(deck, layoutDeck(deck, emptyResources(), fonts, 'export'), fonts, new Map()));
    expect(tool('pdfinfo', file)).toMatch(/Page size:\s+810 x 1012.5 pts/);
  });
});

describe('PPTX writer', () => {
  it('writes native, named objects at the export sizes, leaving hidden slides out', async () => {
    const { deck, res, images } = writerDeck();
    const files = unzip(await buildPptx(deck, res, fonts, images));
    const slides = [...files.keys()].filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n)).sort();
    expect(slides).toHaveLength(3);
    expect(files.get('ppt/presentation.xml')).toContain('<p:sldSz cx="12192000" cy="6858000"');
    const [s1, s2, s3] = slides.map((n) => files.get(n)!) as [string, string, string];
    expect(s1).toContain('lang="es-ES"');
    expect(s1).toMatch(/<a:srcRect l="\d+" r="\d+" t="0" b="0"\/>/);
    expect(s1).toContain('descr="Logotipo"');
    expect(s1).toContain('<a:fld');
    expect(s1).toContain('type="slidenum"');
    expect(s2).toContain(`<a:buClr><a:srgbClr val="F4C542"/></a:buClr><a:buSzPct`);
    expect(s3).toContain('name="Gráfico 3"');
    expect(s3).not.toContain('Oculta');
    // The shrunk title keeps fit "shrink" and is written at the layout's smaller size.
    const shrunk = deck.slides[3]!.elements[0]!;
    const laidOut = layoutDeck(deck, res, fonts, 'export')[2]!.sizes[shrunk.id]!;
    expect(laidOut).toBeLessThan(40);
    const size = Number(/<a:rPr[^>]*sz="(\d+)"[^>]*>[^]*?Un título muy largo/.exec(s3)![1]!);
    expect(size).toBe(Math.round(((laidOut * 72) / 144) * 10) * 10);
    expect(s3).toContain('<a:normAutofit');
    const chart = [...files.keys()].find((n) => /^ppt\/charts\/chart\d+\.xml$/.test(n))!;
    expect(files.get(chart)).toContain('<c:dispBlanksAs val="gap"/>');
    const notes = [...files.entries()].filter(([n]) => n.startsWith('ppt/notesSlides/')).map(([, x]) => x);
    expect(notes.some((x) => x.includes('Notas del ponente'))).toBe(true);
  });
});

// ---- hostile text and numbers -------------------------------------------------------------------

// What office programs paste: a vertical tab for a manual line break, and other C0 controls.
const VT = '\u000B';
const CTRL = '\u0001\u0007\u001B';

function hostileDeck(): Deck {
  const chart = el(
    { type: 'CHART', chart: 'BAR', title: `Extremos${CTRL}`, categories: [`Máx${VT}imo`, `Mín${CTRL}imo`], series: [{ name: `Serie${VT}A`, values: [1e308, -1e308] }], unit: `u${CTRL}`, data_source_note: `Nota${VT}aparte`, source_id: null, style: textStyle(28) },
    { x: 0.1, y: 0.3, w: 0.8, h: 0.55 },
  );
  const table = el({ type: 'TABLE', rows: [[`Celda${VT}uno`, `dos${CTRL}`]], header: true, caption: `Pie${CTRL}`, style: textStyle(24) } as ElementContent, { x: 0.1, y: 0.3, w: 0.8, h: 0.3 });
  const bullets = el({ type: 'BULLETS', items: [`Uno${VT}dos`, `tres${CTRL}`], ordered: false, style: textStyle(36) }, { x: 0.1, y: 0.3, w: 0.8, h: 0.5 });
  const deck = deckWith([[title(`Primera${VT}Segunda`), textEl(`Texto${CTRL}pegado`)], [title('Gráfico'), chart], [title('Tabla'), table], [title('Lista'), bullets]], {
    title: `Mazo${VT}pegado${CTRL}`,
    theme: { ...THEME, footer_text: `Pie${VT}común` },
  });
  deck.slides[0]!.notes = `Notas${VT}del ponente${CTRL}`;
  return deck;
}

const xmlDir = mkdtempSync(join(tmpdir(), 'pptx-xml-'));
/** Whether an XML text parses, by xmllint (strict XML 1.0). */
function xmlParses(text: string): boolean {
  const file = join(xmlDir, 'parte.xml');
  writeFileSync(file, text);
  try {
    execFileSync('xmllint', ['--noout', '--nonet', file], { stdio: 'pipe' });
    return true;
  } catch {
    return false;
  }
}

/** The values of one attribute on every element of a name (the package parts are plain XML). */
function attributes(xml: string, element: string, name: string): string[] {
  return [...xml.matchAll(new RegExp(`<${element}\\b[^>]*>`, 'g'))].map((m) => new RegExp(`\\b${name}="([^"]*)"`).exec(m[0])?.[1] ?? '');
}

/**
 * Every fault of an Open XML package: an XML part that does not parse, a relationship whose target
 * is missing, an override for a missing part, a part without a content type. Embedded packages
 * (the charts' workbooks) are checked the same way.
 */
async function packageFaults(bytes: Uint8Array, label = ''): Promise<string[]> {
  const zip = await JSZip.loadAsync(bytes);
  const parts = Object.keys(zip.files).filter((n) => !zip.files[n]!.dir);
  const faults: string[] = [];
  const texts = new Map<string, string>();
  for (const name of parts.filter((n) => /\.(xml|rels)$/.test(n))) {
    const text = await zip.file(name)!.async('string');
    texts.set(name, text);
    if (!xmlParses(text)) faults.push(`${label}${name}: XML no válido`);
  }
  for (const rels of parts.filter((n) => n.endsWith('.rels'))) {
    const folder = rels.replace(/_rels\/[^/]*\.rels$/, '');
    const xml = texts.get(rels)!;
    const targets = attributes(xml, 'Relationship', 'Target');
    const modes = attributes(xml, 'Relationship', 'TargetMode');
    targets.forEach((target, i) => {
      if (modes[i] === 'External') return;
      const segments = (target.startsWith('/') ? target.slice(1) : folder + target).split('/');
      const resolved: string[] = [];
      for (const s of segments) (s === '..' ? resolved.pop() : s !== '.' && resolved.push(s));
      if (!parts.includes(resolved.join('/'))) faults.push(`${label}${rels}: ${target} no existe`);
    });
  }
  const types = texts.get('[Content_Types].xml')!;
  const defaults = new Set(attributes(types, 'Default', 'Extension').map((e) => e.toLowerCase()));
  const overrides = new Set(attributes(types, 'Override', 'PartName').map((p) => p.slice(1)));
  for (const o of overrides) if (!parts.includes(o)) faults.push(`${label}[Content_Types].xml: ${o} no existe`);
  for (const p of parts) {
    if (p === '[Content_Types].xml' || overrides.has(p)) continue;
    if (!defaults.has(p.split('.').pop()!.toLowerCase())) faults.push(`${label}${p}: sin tipo de contenido`);
  }
  for (const inner of parts.filter((n) => n.endsWith('.xlsx'))) faults.push(...(await packageFaults(await zip.file(inner)!.async('uint8array'), `${inner} › `)));
  return faults;
}

describe('writers and hostile input', () => {
  it('makes text plain: a vertical tab or form feed breaks the line, other controls go, nothing else changes', () => {
    const cases: [string, string][] = [
      [`a${VT}b`, 'a\nb'],
      ['a\u000Cb', 'a\nb'],
      [`a${CTRL}b`, 'ab'],
      ['\u0000x\u001F', 'x'],
      ['tab\tlf\ncr\r', 'tab\tlf\ncr\r'],
      ['ñ · “cita” 😀', 'ñ · “cita” 😀'],
      ['\uFFFE\uFFFF\uD800x\uDC00', 'x'],
    ];
    for (const [given, plain] of cases) expect(plainText(given)).toBe(plain);
    const deck = hostileDeck();
    const copy = plainDeck(deck);
    expect(copy.title).toBe('Mazo\npegado');
    expect(deck.title).toBe(`Mazo${VT}pegado${CTRL}`);
  });

  it('writes a PPTX whose every part parses and every relationship and content type resolves', async () => {
    const deck = hostileDeck();
    const bytes = await buildPptx(deck, emptyResources(), fonts, new Map());
    expect(await packageFaults(bytes)).toEqual([]);
    const files = unzip(bytes);
    // Four slides, one master: the package declares only the master it has.
    expect([...files.keys()].filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n))).toHaveLength(4);
    expect(files.get('[Content_Types].xml')).not.toContain('slideMaster2.xml');
    const all = [...files.entries()].filter(([n]) => /\.(xml|rels)$/.test(n)).map(([, x]) => x).join('');
    expect(/[\u0000-\u0008\u000B\u000C\u000E-\u001F]/.test(all)).toBe(false);
    // The vertical tab became a line break, the other controls are gone, the words stay.
    expect(files.get('docProps/core.xml')).toContain('Mazo\npegado</dc:title>');
    const slide1 = files.get('ppt/slides/slide1.xml')!;
    expect(slide1).toMatch(/Primera<\/a:t>[^]*?(<a:br|<\/a:p>)[^]*?Segunda/);
    expect(slide1).toContain('Textopegado');
    const notes = [...files.entries()].filter(([n]) => n.startsWith('ppt/notesSlides/notesSlide')).map(([, x]) => x).join('');
    expect(notes).toMatch(/Notas[^]*?del ponente/);
  });

  it('draws a chart of [1e308, -1e308] with finite axis ranges in the PDF', async () => {
    const deck = hostileDeck();
    const renders = layoutDeck(plainDeck(deck), emptyResources(), fonts, 'export');
    const numbers = renders.flatMap((r) => r.prims.flatMap((p) => Object.values(p).flat(2).filter((v): v is number => typeof v === 'number')));
    expect(numbers.every(Number.isFinite)).toBe(true);
    const bytes = await buildPdf(deck, renders, fonts, new Map());
    const file = join(mkdtempSync(join(tmpdir(), 'pdf-')), 'extremos.pdf');
    writeFileSync(file, bytes);
    expect(tool('pdfinfo', file)).toMatch(/Pages:\s+4/);
    const text = tool('pdftotext', file, '-');
    for (const t of ['Primera', 'Segunda', 'Textopegado', 'Extremos']) expect(text).toContain(t);
  });
});
