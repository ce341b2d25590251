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
// Screenshots go to e2e/artifacts/laminas/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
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

await finish();
