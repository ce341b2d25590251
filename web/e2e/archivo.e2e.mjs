// Browser test of the archive page against a development host (lumivale-dev) on a data directory
// of a new user, with Debian's chromium under the page freeze script. Outside the page one project
// gets three pieces (one planned for today); in the page the project is chosen in the folders
// view, its pieces get a tag in one batch, a card moves on the board, a search hit opens the piece
// dialog with its history, and the calendar counts the planned piece; last, the maintenance view
// makes a library backup, trashes the project and brings it back. Then a piece of every kind made
// with «Nueva pieza» opens in its editor from its dialog, and a deck made from inside the project
// is filed there and tied to one of its pieces in the export dialog.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/archivo.e2e.mjs
//
// Screenshots go to e2e/artifacts/archivo/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'archivo');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e archivo: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e archivo: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

const pad2 = (n) => String(n).padStart(2, '0');
const now = new Date();
const today = `${now.getFullYear()}-${pad2(now.getMonth() + 1)}-${pad2(now.getDate())}`;
const PROJECT = `Vacunación de adultos ${process.pid}`;
const TITLES = ['Gripe en mayores', 'Tétanos y heridas', 'Neumococo explicado'];

const { context, watch, step, finish } = await startBrowser('e2e archivo');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
const tab = (name) => page.getByRole('tablist', { name: 'Vistas del archivo' }).getByRole('tab', { name });
let project = null;
const pieces = [];

await step('un proyecto con tres piezas, una planificada para hoy', async () => {
  project = await rpc('projects.create', { name: PROJECT, description: 'Campaña de otoño' });
  for (const [i, title] of TITLES.entries()) {
    pieces.push(
      await rpc('library.piece_create', {
        project_id: project.id,
        kind: 'SHORT_VIDEO_VERTICAL',
        title,
        tags: [],
        ...(i === 0 ? { scheduled_for: today } : {}),
      }),
    );
  }
});

await step('el archivo abre desde la navegación y muestra el proyecto', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Archivo' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/archivo');
  await page.getByRole('heading', { name: 'Archivo', level: 1 }).waitFor();
  await page.getByRole('navigation', { name: 'Proyectos por línea editorial' }).getByRole('button', { name: new RegExp(PROJECT) }).click();
  await page.waitForURL((u) => new URL(u).searchParams.get('proyecto') === project.id);
  await page.getByRole('heading', { name: `Piezas (${TITLES.length})` }).waitFor();
});

await step('una etiqueta por lote en todas las piezas del proyecto', async () => {
  await page.getByRole('checkbox', { name: 'Seleccionar todas las piezas' }).check();
  const bar = page.getByRole('toolbar', { name: 'Acciones por lote' });
  await bar.getByText(`${TITLES.length} seleccionadas`).waitFor();
  await bar.getByLabel('Etiqueta').fill('vacunas');
  await bar.getByRole('button', { name: 'Añadir etiqueta' }).click();
  await toast(`${TITLES.length} piezas actualizadas`).waitFor();
  await bar.waitFor({ state: 'detached' });
  await page.locator('table .lv-badge', { hasText: 'vacunas' }).nth(TITLES.length - 1).waitFor();
  for (const p of pieces) {
    const stored = await rpc('store.piece', { id: p.id });
    check(stored.tags.includes('vacunas'), `«${p.title}» no tiene la etiqueta: ${JSON.stringify(stored.tags)}`);
  }
  await page.screenshot({ path: join(ARTIFACTS, 'proyecto.png'), fullPage: true });
});

await step('en el tablero, una pieza pasa a la columna siguiente con su flecha', async () => {
  await tab('Tablero').click();
  await page.waitForURL((u) => new URL(u).searchParams.get('vista') === 'kanban');
  const title = TITLES[1];
  await page.getByRole('button', { name: `Mover «${title}» a En investigación` }).click();
  await toast(`«${title}» pasa a En investigación`).waitFor();
  await page.getByRole('region', { name: 'En investigación: 1' }).getByRole('button', { name: title, exact: true }).waitFor();
  const stored = await rpc('store.piece', { id: pieces[1].id });
  check(stored.status === 'RESEARCHING', `la pieza ha quedado en ${stored.status}`);
  await page.screenshot({ path: join(ARTIFACTS, 'tablero.png'), fullPage: true });
});

await step('una búsqueda encuentra la pieza y abre su ficha con el historial', async () => {
  await tab('Buscar').click();
  await page.getByLabel('Buscar en tu biblioteca').fill('tétanos');
  const hits = page.getByRole('list', { name: /resultados$/ });
  await hits.getByRole('button', { name: TITLES[1] }).click();
  await page.waitForURL((u) => new URL(u).searchParams.get('pieza') === pieces[1].id);
  const dialog = page.getByRole('dialog', { name: TITLES[1] });
  await dialog.getByRole('heading', { name: 'Historial de cambios' }).waitFor();
  await dialog.getByText('Pieza creada', { exact: true }).waitFor();
  await dialog.getByText('Cambios: estado', { exact: true }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'pieza.png'), fullPage: true });
  await dialog.getByRole('button', { name: 'Cerrar', exact: true }).click();
  await page.waitForURL((u) => !new URL(u).searchParams.has('pieza'));
});

await step('el calendario cuenta la pieza planificada para hoy', async () => {
  await tab('Calendario').click();
  await page.getByTestId('calendar-count').getByText(/^1 pieza planificada a la vista\./).waitFor();
  const cell = page.locator(`[data-date="${today}"]`);
  await cell.getByRole('button', { name: TITLES[0] }).waitFor();
  check(/: 1 entrada$/.test((await cell.getAttribute('aria-label')) ?? ''), 'el día de hoy no dice su entrada');
  await page.screenshot({ path: join(ARTIFACTS, 'calendario.png'), fullPage: true });
});

await step('mantenimiento: copia de la biblioteca, papelera y restauración del proyecto', async () => {
  await tab('Mantenimiento').click();
  await page.getByRole('button', { name: 'Copiar la biblioteca' }).click();
  await toast('Copia de seguridad terminada').waitFor({ timeout: 120000 });
  await page.getByRole('button', { name: 'Verificar', exact: true }).first().click();
  await page.getByText('Copia íntegra', { exact: true }).waitFor({ timeout: 60000 });
  await rpc('library.project_delete', { id: project.id, confirm_name: PROJECT });
  const row = page.locator('.lv-list__item', { hasText: PROJECT });
  await row.waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'mantenimiento.png'), fullPage: true });
  await row.getByRole('button', { name: 'Restaurar', exact: true }).click();
  await toast('Proyecto restaurado').waitFor();
  await row.waitFor({ state: 'detached' });
});

// Every kind, the button of its dialog that opens its editor and where that leads.
const KINDS = [
  ['SHORT_VIDEO_VERTICAL', 'Vídeo corto vertical', 'Abrir el guion en Escritorio', 'script'],
  ['LONG_VIDEO_HORIZONTAL', 'Vídeo largo horizontal', 'Abrir el guion en Escritorio', 'script'],
  ['SCREEN_TUTORIAL', 'Tutorial de pantalla', 'Abrir el guion en Escritorio', 'script'],
  ['POST_LINKEDIN', 'Post de LinkedIn', 'Abrir en Publicaciones', 'publication'],
  ['POST_INSTAGRAM', 'Post de Instagram', 'Abrir en Publicaciones', 'publication'],
  ['POST_X', 'Post de X', 'Abrir en Publicaciones', 'publication'],
  ['POST_FACEBOOK', 'Post de Facebook', 'Abrir en Publicaciones', 'publication'],
  ['THREAD', 'Hilo', 'Abrir en Publicaciones', 'publication'],
  ['NEWSLETTER', 'Newsletter', 'Abrir en Publicaciones', 'publication'],
  ['CAROUSEL', 'Carrusel', 'Abrir en Publicaciones', 'publication'],
  ['CAROUSEL', 'Carrusel', 'Abrir en Vazirud', 'deck'],
  ['SLIDE_DECK', 'Diapositivas', 'Abrir en Vazirud', 'deck'],
  ['RESEARCH_SUMMARY', 'Resumen de investigación', 'Abrir en Publicaciones', 'publication'],
  ['VIDEO_CAPTION', 'Texto del vídeo', 'Abrir en Publicaciones', 'publication'],
  ['SCRIPT', 'Guion', 'Abrir en Escritorio', 'script'],
];
const projectPage = () => new URL(`/archivo?proyecto=${encodeURIComponent(project.id)}`, url.origin).toString();
const madePieces = [];

await step('cada tipo de pieza hecho con «Nueva pieza» se abre en su editor desde su ficha', async () => {
  for (const [i, [kind, label, button, editor]] of KINDS.entries()) {
    const title = `Pieza ${i + 1}: ${label}`;
    await page.goto(projectPage());
    await page.getByRole('button', { name: 'Nueva pieza' }).click();
    const create = page.getByRole('dialog', { name: 'Nueva pieza' });
    await create.getByLabel('Título').fill(title);
    await create.getByLabel('Tipo').selectOption(kind);
    await create.getByRole('button', { name: 'Crear pieza' }).click();
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.getByRole('link', { name: button }).or(dialog.getByRole('button', { name: button })).click();
    if (editor === 'publication') {
      await page.waitForURL((u) => new URL(u).pathname === '/publicaciones' && new URL(u).searchParams.has('pieza'));
      const pieceId = new URL(page.url()).searchParams.get('pieza');
      const publication = await rpc('editorial.publication_get', { piece_id: pieceId });
      check(publication.piece.kind === kind && publication.piece.project_id === project.id, `${label}: ${JSON.stringify(publication.piece)}`);
      madePieces.push(publication.piece);
    } else if (editor === 'script') {
      await page.waitForURL((u) => new URL(u).pathname === '/escritorio' && new URL(u).searchParams.has('guion'));
      const scriptId = new URL(page.url()).searchParams.get('guion');
      const [piece] = await rpc('store.pieces', { key: 'script_id', value: scriptId });
      check(piece?.kind === kind && piece.title === title && piece.project_id === project.id, `${label}: ${JSON.stringify(piece)}`);
      madePieces.push(piece);
    } else {
      await page.waitForURL((u) => new URL(u).pathname === '/laminas' && new URL(u).searchParams.has('mazo'));
      const deck = await rpc('slides.deck_get', { id: new URL(page.url()).searchParams.get('mazo') });
      const piece = (await rpc('store.pieces', { key: 'project_id', value: project.id })).find((p) => p.title === title);
      check(piece && deck.piece_id === piece.id && deck.project_id === project.id, `${label}: mazo de ${deck.piece_id} en ${deck.project_id}`);
      if (kind === 'CAROUSEL') check(deck.format.id === 'CAROUSEL_4X5', `formato ${deck.format.id}`);
    }
    await page.getByRole('heading', { level: 1 }).first().waitFor();
    if (i === 0 || i === 3 || i === 11) await page.screenshot({ path: join(ARTIFACTS, `editor-${kind.toLowerCase()}.png`), fullPage: true });
  }
});

await step('un mazo creado desde el proyecto queda en él y se vincula a una de sus piezas', async () => {
  await page.goto(projectPage());
  await page.getByRole('link', { name: 'Nuevo mazo en este proyecto' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/laminas');
  const dialog = page.getByRole('dialog', { name: 'Nuevo mazo de láminas' });
  check((await dialog.getByLabel('Proyecto').inputValue()) === project.id, 'el diálogo no propone el proyecto de partida');
  await dialog.getByLabel('Título').fill('Charla del proyecto');
  await page.screenshot({ path: join(ARTIFACTS, 'nuevo-mazo.png'), fullPage: true });
  await dialog.getByRole('button', { name: 'Crear mazo' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('mazo'));
  const deckId = new URL(page.url()).searchParams.get('mazo');
  check((await rpc('slides.deck_get', { id: deckId })).project_id === project.id, 'el mazo no está en el proyecto');
  await page.getByRole('button', { name: 'Exportar', exact: true }).click();
  const exporting = page.getByRole('dialog', { name: 'Exportar láminas' });
  const target = madePieces.find((p) => p.kind === 'POST_LINKEDIN');
  const select = exporting.getByLabel('Pieza a la que pertenece');
  await select.selectOption({ label: `${target.title} · ${PROJECT}` });
  await toast('Mazo vinculado a la pieza').waitFor();
  check((await rpc('slides.deck_get', { id: deckId })).piece_id === target.id, 'el mazo no ha quedado vinculado');
  await page.screenshot({ path: join(ARTIFACTS, 'mazo-vinculado.png'), fullPage: true });
});

await finish();
