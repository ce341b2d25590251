// Browser test of the slides page against the development host (lumivale-dev), with Debian's
// chromium under the page freeze script: a deck of a small custom format is created from the
// sidebar's "Vazirud", a cover slide is added and its title typed and read back from the host; the
// canvas is drawn in the deck's colours and a shape dragged near the safe margin snaps onto it; a
// named version is saved, the title changed and the version restored; a template is saved; a save
// from outside stops the autosave with the conflict; back in the list, the deck is duplicated,
// archived, restored and deleted, and the template deleted.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/laminas.e2e.mjs
//
// Then the export: a 3-slide deck (one hidden, one figure) to PNG, PDF and PPTX, checked on disk
// with its manifest; a PDF page rendered by poppler against the PNG at scale 1; the carousel's
// deck, linked to an unsigned publication, gives only a draft; a DNI on a slide blocks the export.
//
// Screenshots go to e2e/artifacts/laminas/.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import JSZip from 'jszip';
import pixelmatch from 'pixelmatch';
import { PNG } from 'pngjs';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'laminas');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e laminas: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e laminas: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));

const { context, watch, step, finish } = await startBrowser('e2e laminas');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const TITLE = `Mazo de prueba ${process.pid}`;
const HEADLINE = 'Hipertensión arterial';
const saveState = page.getByTestId('deck-save-state');
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
let deckId = null;

async function savedDeck() {
  await page.waitForFunction(() => document.querySelector('[data-testid="deck-save-state"]')?.getAttribute('data-status') === 'saved');
  return rpc('slides.deck_get', { id: deckId });
}

await step('la página abre desde «Vazirud» de la barra lateral', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Vazirud' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/laminas');
  await page.getByRole('heading', { level: 1, name: 'Vazirud' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'lista-vacia.png') });
});

await step('se crea un mazo de formato propio 320 × 240 y se abre el editor', async () => {
  await page.getByRole('button', { name: 'Nuevo mazo' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nuevo mazo de láminas' });
  await dialog.getByRole('button', { name: 'Crear mazo' }).click();
  await dialog.getByText('Ponle un título al mazo.').waitFor();
  await dialog.getByLabel('Título').fill(TITLE);
  await dialog.getByLabel('Formato').selectOption('CUSTOM');
  await dialog.getByLabel('Ancho (px)').fill('320');
  await dialog.getByLabel('Alto (px)').fill('240');
  await dialog.getByRole('button', { name: 'Crear mazo' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('mazo'));
  deckId = new URL(page.url()).searchParams.get('mazo');
  await page.getByText('Este mazo aún no tiene láminas').waitFor();
  const deck = await rpc('slides.deck_get', { id: deckId });
  check(deck.format.id === 'CUSTOM' && deck.format.width === 320 && deck.kind === 'SLIDES', `formato guardado: ${JSON.stringify(deck.format)}`);
});

await step('una portada añadida recibe su título, que se guarda solo y el anfitrión devuelve', async () => {
  await page.getByRole('button', { name: 'Añadir la primera lámina' }).click();
  await page.getByRole('dialog', { name: 'Nueva lámina' }).getByRole('button', { name: /^Portada · / }).click();
  await page.getByTestId('lamina-viewport').getByRole('button', { name: 'Título 1', exact: true }).click();
  await page.getByRole('tabpanel').getByLabel('Título', { exact: true }).fill(HEADLINE);
  const deck = await savedDeck();
  const title = deck.slides[0].elements.find((e) => e.content.type === 'TITLE');
  check(title?.content.text === HEADLINE, `título guardado: ${JSON.stringify(title?.content)}`);
  check(deck.revision >= 2, `revisión ${deck.revision}`);
  await page.screenshot({ path: join(ARTIFACTS, 'portada.png') });
});

await step('el lienzo se dibuja al tamaño ajustado, con el fondo del tema en las esquinas y el texto encima', async () => {
  const deck = await rpc('slides.deck_get', { id: deckId });
  const info = await page.getByTestId('lamina-canvas').evaluate((canvas) => {
    const ctx = canvas.getContext('2d');
    const px = (x, y) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3));
    const all = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
    const colours = new Set();
    for (let i = 0; i < all.length; i += 4 * 97) colours.add(`${all[i]},${all[i + 1]},${all[i + 2]}`);
    return { w: canvas.width, h: canvas.height, corners: [px(0, 0), px(canvas.width - 1, 0), px(0, canvas.height - 1), px(canvas.width - 1, canvas.height - 1)], colours: colours.size };
  });
  const bg = [1, 3, 5].map((i) => parseInt(deck.theme.background.slice(i, i + 2), 16));
  check(Math.abs(info.w / info.h - 320 / 240) < 0.02, `lienzo ${info.w} × ${info.h}`);
  for (const c of info.corners) check(c.every((v, i) => Math.abs(v - bg[i]) <= 2), `esquina ${c} frente a ${bg}`);
  check(info.colours > 3, `colores distintos: ${info.colours}`);
});

await step('la miniatura se dibuja a escala 1 (320 px de ancho) y su PNG mide 320 × 240 con el fondo en las esquinas', async () => {
  const deck = await rpc('slides.deck_get', { id: deckId });
  const thumb = page.getByRole('navigation', { name: 'Vazirud del mazo' }).locator('canvas').first();
  const png = await thumb.evaluate((canvas) => canvas.toDataURL('image/png'));
  const bytes = Buffer.from(png.split(',')[1], 'base64');
  check(bytes.readUInt32BE(16) === 320 && bytes.readUInt32BE(20) === 240, `PNG de ${bytes.readUInt32BE(16)} × ${bytes.readUInt32BE(20)}`);
  const corners = await thumb.evaluate((canvas) => {
    const ctx = canvas.getContext('2d');
    return [[0, 0], [319, 0], [0, 239], [319, 239]].map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)));
  });
  const bg = [1, 3, 5].map((i) => parseInt(deck.theme.background.slice(i, i + 2), 16));
  for (const c of corners) check(c.every((v, i) => Math.abs(v - bg[i]) <= 2), `esquina ${c} frente a ${bg}`);
});

await step('el texto dibujado mide lo mismo que el medido con las tipografías de las láminas', async () => {
  const widths = await page.evaluate(async () => {
    await document.fonts.ready;
    const ctx = document.createElement('canvas').getContext('2d');
    if ('fontKerning' in ctx) ctx.fontKerning = 'none';
    ctx.font = '100px "LumivaleLaminas-sans"';
    return [ctx.measureText('Hipertensión').width, ctx.measureText('AVAVAV').width, ctx.measureText('A').width, ctx.measureText('V').width];
  });
  // 578.6 is the width the renderer measures for these files (see the unit tests).
  check(Math.abs(widths[0] - 578.6) < 0.5, `anchura dibujada ${widths[0]}`);
  check(Math.abs(widths[1] - 3 * (widths[2] + widths[3])) < 0.5, `con interletraje: ${widths[1]}`);
});

await step('una forma arrastrada cerca del margen seguro se ajusta a él', async () => {
  await page.getByRole('toolbar', { name: 'Añadir componentes' }).getByRole('button', { name: 'Forma' }).click();
  const box = page.getByTestId('lamina-viewport').getByRole('button', { name: 'Forma 3', exact: true });
  await box.waitFor();
  const sheet = await page.getByTestId('lamina-canvas').boundingBox();
  const b = await box.boundingBox();
  const deck = await savedDeck();
  const shape = deck.slides[0].elements.find((e) => e.content.type === 'SHAPE');
  // From its x to 0.053 of the slide: within 0.006 of the 0.05 margin.
  const dx = (0.053 - shape.frame.x) * sheet.width;
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2 + dx / 2, b.y + b.height / 2 + 5, { steps: 4 });
  await page.mouse.move(b.x + b.width / 2 + dx, b.y + b.height / 2 + 10, { steps: 4 });
  await page.mouse.up();
  const after = await savedDeck();
  const moved = after.slides[0].elements.find((e) => e.content.type === 'SHAPE');
  // Frames are stored as 32-bit floats.
  check(Math.abs(moved.frame.x - 0.05) < 1e-6, `x tras arrastrar: ${moved.frame.x}`);
  check(moved.frame.y !== shape.frame.y, 'la y no ha cambiado');
  await page.screenshot({ path: join(ARTIFACTS, 'arrastre.png') });
});

await step('una versión guardada con nombre se restaura después de cambiar el título', async () => {
  await page.getByRole('button', { name: 'Versiones' }).click();
  const dialog = page.getByRole('dialog', { name: 'Versiones del mazo' });
  await dialog.getByLabel('Guardar la versión actual como').fill('Antes de la sesión clínica');
  await dialog.getByRole('button', { name: 'Guardar versión' }).click();
  await dialog.getByText(/^Versión \d+ · Antes de la sesión clínica/).waitFor();
  await dialog.getByRole('button', { name: 'Cerrar' }).last().click();
  await page.getByLabel('Título del mazo').fill(`${TITLE} cambiado`);
  await savedDeck();
  await page.getByRole('button', { name: 'Versiones' }).click();
  const entry = dialog.locator('li', { hasText: 'Antes de la sesión clínica' });
  await entry.getByRole('button', { name: 'Restaurar' }).click();
  await page.locator('.lv-toast').getByText(/Versión \d+ restaurada/).waitFor();
  const deck = await rpc('slides.deck_get', { id: deckId });
  check(deck.title === TITLE, `título tras restaurar: ${deck.title}`);
  check((await page.getByLabel('Título del mazo').inputValue()) === TITLE, 'el editor no muestra el título restaurado');
  await page.screenshot({ path: join(ARTIFACTS, 'restaurada.png') });
});

await step('el mazo se guarda como plantilla', async () => {
  await page.getByRole('button', { name: 'Guardar como plantilla' }).click();
  const dialog = page.getByRole('dialog', { name: 'Guardar como plantilla' });
  await dialog.getByLabel('Nombre de la plantilla').fill(`Plantilla ${process.pid}`);
  await dialog.getByRole('button', { name: 'Guardar plantilla' }).click();
  await toast('Plantilla guardada').waitFor();
  const templates = await rpc('slides.templates', null);
  check(templates.some((t) => t.name === `Plantilla ${process.pid}` && t.slide_count === 1), `plantillas: ${JSON.stringify(templates)}`);
});

await step('un guardado desde fuera detiene el guardado automático con «Conflicto de versiones»', async () => {
  const deck = await savedDeck();
  await rpc('slides.deck_save', { deck: { ...deck, title: `${TITLE} (otra ventana)` } });
  await page.getByLabel('Título del mazo').fill(`${TITLE} local`);
  await saveState.getByText('Conflicto de versiones').waitFor();
  await page.getByText('No se han guardado los últimos cambios').waitFor();
  const stored = await rpc('slides.deck_get', { id: deckId });
  check(stored.title === `${TITLE} (otra ventana)`, `título guardado: ${stored.title}`);
  await page.screenshot({ path: join(ARTIFACTS, 'conflicto.png') });
});

await step('en la lista el mazo se duplica, se archiva, se restaura y se elimina; la plantilla se elimina', async () => {
  await page.getByRole('link', { name: 'Volver a todos los mazos' }).click();
  await page.getByRole('heading', { level: 1, name: 'Vazirud' }).waitFor();
  const name = `${TITLE} (otra ventana)`;
  await page.getByRole('button', { name: `Duplicar ${name}`, exact: true }).click();
  await page.getByRole('button', { name: `Duplicar ${name} (copia)`, exact: true }).waitFor();
  await page.getByRole('button', { name: `Archivar ${name}`, exact: true }).click();
  await page.getByRole('button', { name: `Archivar ${name}`, exact: true }).waitFor({ state: 'detached' });
  await page.getByLabel('Mostrar también los archivados').check();
  await page.getByRole('button', { name: `Restaurar ${name}`, exact: true }).click();
  await page.getByRole('button', { name: `Archivar ${name}`, exact: true }).waitFor();
  await page.getByRole('button', { name: `Eliminar ${name}`, exact: true }).click();
  await page.getByRole('dialog', { name: 'Eliminar mazo' }).getByRole('button', { name: 'Eliminar mazo' }).click();
  await page.getByRole('button', { name: `Eliminar ${name}`, exact: true }).waitFor({ state: 'detached' });
  const decks = await rpc('slides.decks', { include_archived: true });
  check(!decks.some((d) => d.id === deckId), 'el mazo sigue en la lista');
  check(decks.some((d) => d.title === `${name} (copia)`), 'falta la copia');
  await page.getByRole('button', { name: `Eliminar la plantilla Plantilla ${process.pid}` }).click();
  await page.getByRole('button', { name: `Eliminar la plantilla Plantilla ${process.pid}` }).waitFor({ state: 'detached' });
  await page.screenshot({ path: join(ARTIFACTS, 'lista.png') });
});

await step('«Crear mazo en Vazirud» de un carrusel crea su mazo, que se abre en el editor', async () => {
  await page.goto(new URL('/publicaciones', url.origin).toString());
  await page.getByRole('button', { name: 'Nueva publicación: Copy de carrusel' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('pieza'));
  await page.locator('textarea[data-unit-text]').first().fill('La tensión se mide sentado y en reposo.');
  await page.getByTestId('save-state').getByText('Guardado').waitFor();
  await page.getByRole('tab', { name: 'Plataforma' }).click();
  await page.getByRole('button', { name: 'Crear mazo en Vazirud' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/laminas' && new URL(u).searchParams.has('mazo'));
  const id = new URL(page.url()).searchParams.get('mazo');
  await page.getByLabel('Título del mazo').waitFor();
  const deck = await rpc('slides.deck_get', { id });
  check(deck.kind === 'CAROUSEL' && deck.slides.length >= 1, `mazo del carrusel: ${deck.kind}, ${deck.slides.length} láminas`);
  await page.getByTestId('lamina-canvas').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'carrusel.png') });
});

await step('una dirección con un mazo desconocido muestra el mensaje del anfitrión y cómo volver', async () => {
  await page.goto(new URL('/laminas?mazo=no-existe', url.origin).toString());
  await page.getByText('No se ha encontrado: mazo de láminas').waitFor();
  await page.getByText('Vuelve a la lista de mazos y ábrelo de nuevo.').waitFor();
});

// ---- Export ----

const SIDE = { width: 320, height: 240 };
const style = (size, bold = false) => ({ size, bold, color: null, shrink: false, align: 'LEFT' });
const element = (id, frame, content) => ({ id, frame, content, locked: false });
const slideOf = (id, name, elements, hidden = false) => ({ id, name, elements, background: null, notes: '', hidden });

function solidPng(w, h, rgb) {
  const png = new PNG({ width: w, height: h });
  for (let i = 0; i < w * h; i++) png.data.set([...rgb, 255], i * 4);
  return PNG.sync.write(png);
}

async function importImage(id, bytes) {
  const begun = await rpc('slides.image_begin', { deck_id: id, original_name: 'muestra.png', license: 'Propia', source_url: null });
  await rpc('slides.upload_chunk', { upload_id: begun.upload_id, index: 0, data_b64: bytes.toString('base64') });
  return rpc('slides.image_commit', { upload_id: begun.upload_id, sha256: createHash('sha256').update(bytes).digest('hex') });
}

async function openDeck(id) {
  await page.goto(new URL(`/laminas?mazo=${encodeURIComponent(id)}`, url.origin).toString());
  await page.getByTestId('lamina-canvas').waitFor();
}

async function openExport() {
  await page.getByRole('button', { name: 'Exportar', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Exportar láminas' });
  await dialog.getByTestId('preflight-report').waitFor();
  await dialog.getByText('Guardando y revisando el mazo…').waitFor({ state: 'detached' });
  return dialog;
}

// The footer's button: toasts shown over the dialog have their own "Cerrar".
async function closeDialog(dialog) {
  await dialog.locator('footer').getByRole('button', { name: 'Cerrar' }).click();
  await dialog.waitFor({ state: 'hidden' });
}

async function acknowledge(dialog) {
  const tick = dialog.getByLabel(/^He revisado/);
  if (await tick.count()) await tick.check();
}

const batchFiles = async (id, batch) => (await rpc('slides.exports', { id })).filter((f) => f.batch_id === batch);
const hex = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));
const pdfText = (file) => execFileSync('pdftotext', [file, '-'], { encoding: 'utf8' });

let exportDeck = null;
await step('un mazo de 3 láminas (una oculta, una con figura) se exporta a PNG, PDF y PPTX, verificados en disco', async () => {
  const created = await rpc('slides.deck_create', {
    title: `Exportación ${process.pid}`,
    format_id: 'CUSTOM',
    custom_format: { id: 'CUSTOM', label: 'Personalizado · 320 × 240', kind: 'SLIDES', ...SIDE, safe: { top: 0.05, right: 0.05, bottom: 0.05, left: 0.05 }, safe_note: 'Margen prudente del 5 %.' },
  });
  const image = await importImage(created.id, solidPng(64, 32, [30, 120, 200]));
  const frame = { x: 0.1, y: 0.1, w: 0.8, h: 0.2 };
  exportDeck = await rpc('slides.deck_save', {
    deck: {
      ...created,
      slides: [
        slideOf('x1', 'Portada', [
          element('t1', frame, { type: 'TITLE', text: 'Presión arterial', style: style(28, true) }),
          element('f1', { x: 0.1, y: 0.4, w: 0.5, h: 0.45 }, { type: 'FIGURE', image_id: image.id, image_path: image.path, alt: 'Muestra azul', caption: '', fit: 'COVER' }),
        ]),
        slideOf('x2', 'Oculta', [element('t2', frame, { type: 'TITLE', text: 'No se exporta', style: style(28, true) })], true),
        slideOf('x3', 'Cierre', [element('t3', frame, { type: 'TEXT', text: 'Gracias por la atención', style: style(18) })]),
      ],
    },
  });
  await openDeck(exportDeck.id);
  const dialog = await openExport();
  await acknowledge(dialog);
  await page.screenshot({ path: join(ARTIFACTS, 'exportar.png') });
  await dialog.getByRole('button', { name: 'Exportar 2 láminas' }).click();
  await dialog.getByTestId('export-result').waitFor({ timeout: 60000 });
  await toast('Vazirud exportadas y verificadas').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'exportado.png') });

  const exported = await rpc('slides.exports', { id: exportDeck.id });
  const batch = exported.find((f) => f.format === 'MANIFEST').batch_id;
  const files = await batchFiles(exportDeck.id, batch);
  const byFormat = (f) => files.filter((x) => x.format === f).sort((a, b) => a.file_name.localeCompare(b.file_name));
  check(byFormat('PNG').map((f) => f.file_name).join('|') === '01 Portada.png|02 Cierre.png', `PNG: ${byFormat('PNG').map((f) => f.file_name)}`);
  const png = PNG.sync.read(readFileSync(byFormat('PNG')[0].path));
  check(png.width === 640 && png.height === 480, `PNG de ${png.width} × ${png.height}`);
  const bg = hex(exportDeck.theme.background);
  check([0, 1, 2].every((i) => Math.abs(png.data[i] - bg[i]) <= 2), `esquina ${Array.from(png.data.slice(0, 3))} frente a ${bg}`);
  const pdf = byFormat('PDF')[0].path;
  check(/Pages:\s+2\b/.test(execFileSync('pdfinfo', [pdf], { encoding: 'utf8' })), 'el PDF no tiene 2 páginas');
  const text = pdfText(pdf);
  check(text.includes('Presión arterial') && text.includes('Gracias por la atención') && !text.includes('No se exporta'), `texto del PDF: ${text}`);
  const zip = await JSZip.loadAsync(readFileSync(byFormat('PPTX')[0].path));
  const slides = Object.keys(zip.files).filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n));
  check(slides.length === 2, `PPTX con ${slides.length} láminas`);
  const manifestFile = byFormat('MANIFEST')[0];
  const manifest = JSON.parse(readFileSync(manifestFile.path, 'utf8'));
  check(manifest.slide_count === 2 && manifest.files.length === 4 && manifest.draft === false, `manifiesto: ${manifest.slide_count}, ${manifest.files.length}`);
  for (const f of manifest.files) {
    const sum = createHash('sha256').update(readFileSync(f.path)).digest('hex');
    check(sum === f.sha256, `hash de ${f.file_name}`);
  }
  check(manifest.preflight.checks.length === 10, 'resumen de comprobaciones');
  await closeDialog(dialog);

});

await step('una página del PDF rasterizada a 96 ppp coincide con el PNG a escala 1', async () => {
  const dialog = await openExport();
  await dialog.getByLabel('Resolución del PNG').selectOption('1');
  await dialog.getByLabel('PPTX editable').uncheck();
  await acknowledge(dialog);
  await dialog.getByRole('button', { name: 'Exportar 2 láminas' }).click();
  await dialog.getByTestId('export-result').waitFor({ timeout: 60000 });
  const exported = await rpc('slides.exports', { id: exportDeck.id });
  const manifests = exported.filter((f) => f.format === 'MANIFEST').sort((a, b) => a.created_at.localeCompare(b.created_at));
  const files = await batchFiles(exportDeck.id, manifests.at(-1).batch_id);
  const pngFile = files.find((f) => f.format === 'PNG' && f.file_name.startsWith('01 '));
  const pdfFile = files.find((f) => f.format === 'PDF');
  const out = join(mkdtempSync(join(tmpdir(), 'laminas-')), 'pagina');
  execFileSync('pdftoppm', ['-r', '96', '-f', '1', '-l', '1', '-png', '-singlefile', pdfFile.path, out]);
  const fromPdf = PNG.sync.read(readFileSync(`${out}.png`));
  const fromCanvas = PNG.sync.read(readFileSync(pngFile.path));
  check(fromPdf.width === fromCanvas.width && fromPdf.height === fromCanvas.height, `tamaños ${fromPdf.width} × ${fromPdf.height} y ${fromCanvas.width} × ${fromCanvas.height}`);
  const diff = new PNG({ width: fromPdf.width, height: fromPdf.height });
  const changed = pixelmatch(fromPdf.data, fromCanvas.data, diff.data, fromPdf.width, fromPdf.height, { threshold: 0.2 });
  execFileSync('cp', [`${out}.png`, join(ARTIFACTS, 'pdf-pagina-1.png')]);
  // Only the antialiasing of glyph edges may differ between the two rasterisers.
  console.log(`        PDF frente a PNG: ${changed} de ${fromPdf.width * fromPdf.height} píxeles distintos`);
  check(changed / (fromPdf.width * fromPdf.height) < 0.02, `${changed} píxeles distintos`);
  await closeDialog(dialog);
});

await step('el mazo de un carrusel sin firma de revisión solo se exporta como BORRADOR', async () => {
  const decks = await rpc('slides.decks', {});
  const summary = decks.find((d) => d.kind === 'CAROUSEL');
  const deck = await rpc('slides.deck_get', { id: summary.id });
  check(!!deck.piece_id, 'el mazo del carrusel no está vinculado a su pieza');
  await openDeck(deck.id);
  const dialog = await openExport();
  await dialog.getByText('Solo se puede exportar un borrador de trabajo').waitFor();
  check(await dialog.getByRole('button', { name: 'Exportar versión final' }).isDisabled(), 'la versión final está habilitada');
  await dialog.getByLabel('PDF vectorial').uncheck();
  await dialog.getByLabel('PPTX editable').uncheck();
  await dialog.getByLabel('Resolución del PNG').selectOption('1');
  await acknowledge(dialog);
  await dialog.getByRole('button', { name: 'Exportar borrador' }).click();
  await dialog.getByText('Borrador de trabajo exportado: no apto para publicar').waitFor({ timeout: 60000 });
  await toast('Borrador de láminas exportado').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'borrador.png') });
  const files = await rpc('slides.exports', { id: deck.id });
  check(files.length > 1 && files.every((f) => f.format === 'MANIFEST' || f.file_name.includes('BORRADOR')), `archivos: ${files.map((f) => f.file_name)}`);
  await closeDialog(dialog);
});

await step('un DNI en una lámina bloquea la exportación', async () => {
  const deck = await rpc('slides.deck_get', { id: exportDeck.id });
  const slides = structuredClone(deck.slides);
  slides[2].elements[0].content.text = 'Paciente con DNI 12345678Z';
  await rpc('slides.deck_save', { deck: { ...deck, slides } });
  await openDeck(deck.id);
  const dialog = await openExport();
  await dialog.getByText('No se puede exportar con datos personales críticos sin revisar').waitFor();
  check(await dialog.getByRole('button', { name: 'Exportar 2 láminas' }).isDisabled(), 'la exportación está habilitada');
  await dialog.getByText(/posible\(s\) dato\(s\) personal\(es\) crítico\(s\) sin revisar/).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'bloqueo-dni.png') });
  const before = (await rpc('slides.exports', { id: deck.id })).length;
  await expectRefused(() => rpc('slides.export_begin', { deck_id: deck.id, revision: deck.revision + 1, final_export: false }));
  check((await rpc('slides.exports', { id: deck.id })).length === before, 'se ha exportado algo');
});

await step('un DNI en el nombre de una lámina también bloquea; el aviso dice dónde está y «No es un dato personal» desbloquea al momento', async () => {
  const deck = await rpc('slides.deck_get', { id: exportDeck.id });
  const slides = structuredClone(deck.slides);
  slides[2].elements[0].content.text = 'Resultados';
  slides[1].name = 'Paciente DNI 12345678Z';
  await rpc('slides.deck_save', { deck: { ...deck, slides } });
  await openDeck(deck.id);
  const dialog = await openExport();
  await dialog.getByText('No se puede exportar con datos personales críticos sin revisar').waitFor();
  const row = dialog.locator('.lv-finding').filter({ hasText: 'Lámina 2 · nombre de la lámina: «Paciente DNI •••»' });
  await row.waitFor();
  check(!(await dialog.innerText()).includes('12345678Z'), 'el diálogo repite el DNI');
  await page.screenshot({ path: join(ARTIFACTS, 'bloqueo-nombre.png') });
  await row.getByRole('button', { name: 'No es un dato personal' }).click();
  await dialog.getByText('No se puede exportar con datos personales críticos sin revisar').waitFor({ state: 'detached' });
  await page.screenshot({ path: join(ARTIFACTS, 'desbloqueo-nombre.png') });
  // What is left are warnings: the tick that acknowledges them, as for any deck with warnings.
  const tick = dialog.getByLabel(/^He revisado/);
  if (await tick.count()) await tick.check();
  const go = dialog.getByRole('button', { name: 'Exportar 2 láminas' });
  for (let i = 0; i < 50 && (await go.isDisabled()); i++) await page.waitForTimeout(100);
  check(await go.isEnabled(), 'la exportación sigue deshabilitada tras «No es un dato personal»');
});

async function expectRefused(call) {
  let refused = false;
  try {
    await call();
  } catch {
    refused = true;
  }
  check(refused, 'el anfitrión ha abierto un lote con un dato crítico pendiente');
}

await finish();
