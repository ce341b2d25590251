// Browser test of the publications page against the development host (lumivale-dev), with
// Debian's chromium under the page freeze script, as a new user: a thread is created from the
// creation bar, two items are typed and saved by themselves (read back from the host), the preview
// numbers them, a Word draft is exported and read from disk; an address with an unknown kind word
// shows its notice and loses its query, an address for a video caption creates exactly one; last,
// the thread is archived, restored and deleted after its confirmation.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/publicaciones.e2e.mjs
//
// Screenshots go to e2e/artifacts/publicaciones/.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inflateRawSync } from 'node:zlib';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'publicaciones');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e publicaciones: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e publicaciones: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

/** The entries of a zip archive (stored or deflated), by name. */
function unzip(bytes) {
  const out = new Map();
  let end = bytes.length - 22;
  while (bytes.readUInt32LE(end) !== 0x06054b50) end--;
  let p = bytes.readUInt32LE(end + 16);
  for (let i = 0, n = bytes.readUInt16LE(end + 10); i < n; i++) {
    const method = bytes.readUInt16LE(p + 10);
    const size = bytes.readUInt32LE(p + 20);
    const nameLen = bytes.readUInt16LE(p + 28);
    const extra = bytes.readUInt16LE(p + 30);
    const comment = bytes.readUInt16LE(p + 32);
    const local = bytes.readUInt32LE(p + 42);
    const name = bytes.subarray(p + 46, p + 46 + nameLen).toString('utf8');
    const start = local + 30 + bytes.readUInt16LE(local + 26) + bytes.readUInt16LE(local + 28);
    const data = bytes.subarray(start, start + size);
    out.set(name, (method === 8 ? inflateRawSync(data) : data).toString('utf8'));
    p += 46 + nameLen + extra + comment;
  }
  return out;
}

const { context, watch, step, finish } = await startBrowser('e2e publicaciones');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const TITLE = `Hilo sobre estatinas ${process.pid}`;
const FIRST = 'Las estatinas reducen el riesgo cardiovascular en prevención secundaria.';
const SECOND = 'Pregunta a tu médico antes de cambiar la dosis.';
const saveState = page.getByTestId('save-state');
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
const captions = async () => (await rpc('editorial.publications', {})).filter((p) => p.piece.kind === 'VIDEO_CAPTION').length;
let pieceId = null;

await step('la página abre desde la navegación', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Publicaciones' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/publicaciones');
  await page.getByRole('heading', { level: 1, name: 'Publicaciones' }).waitFor();
});

await step('se crea un hilo desde la barra de creación y se abre el editor', async () => {
  await page.getByRole('button', { name: 'Nueva publicación: Hilo' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('pieza'));
  pieceId = new URL(page.url()).searchParams.get('pieza');
  await page.getByLabel('Texto de Elemento 1').waitFor();
  await saveState.getByText('Guardado').waitFor();
});

await step('dos elementos escritos se guardan solos y el anfitrión los devuelve', async () => {
  await page.getByLabel('Título', { exact: true }).fill(TITLE);
  await page.getByLabel('Texto de Elemento 1').fill(FIRST);
  if ((await page.getByLabel('Texto de Elemento 2').count()) === 0) {
    await page.getByRole('button', { name: 'Añadir elemento' }).click();
  }
  await page.getByLabel('Texto de Elemento 2').fill(SECOND);
  await saveState.getByText('Guardado').waitFor({ state: 'detached' }).catch(() => {});
  await saveState.getByText('Guardado').waitFor();
  const stored = await rpc('editorial.publication_get', { piece_id: pieceId });
  check(stored.piece.title === TITLE, `título guardado: «${stored.piece.title}»`);
  const texts = stored.units.map((u) => u.text);
  check(texts.includes(FIRST) && texts.includes(SECOND), `unidades guardadas: ${JSON.stringify(texts)}`);
  await page.screenshot({ path: join(ARTIFACTS, 'escrito.png') });
});

await step('la vista previa numera los elementos «1/2» y «2/2»', async () => {
  const preview = page.getByRole('list', { name: 'Elementos del hilo' });
  await preview.getByText('1/2', { exact: false }).first().waitFor();
  await preview.getByText('2/2', { exact: false }).first().waitFor();
});

await step('se exporta un borrador a Word con el título, la línea de borrador y el autor «Lumivale»', async () => {
  await page.getByRole('button', { name: 'Exportar…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Copiar o exportar' });
  await dialog.getByText('Borrador de trabajo: falta la firma de revisión').waitFor();
  await dialog.getByRole('button', { name: 'Word (.docx)' }).click();
  const saved = dialog.locator('.pub-export__saved code');
  await saved.waitFor();
  const path = ((await saved.textContent()) ?? '').trim();
  check(/\.docx$/.test(path), `ruta inesperada del documento: ${path}`);
  check(path.includes('BORRADOR'), `el nombre del borrador no lo dice: ${path}`);
  check(existsSync(path), `el documento no está en el disco: ${path}`);
  const files = unzip(readFileSync(path));
  const doc = files.get('word/document.xml') ?? '';
  check(doc.includes(TITLE), 'el documento no lleva el título');
  check(doc.includes('BORRADOR DE TRABAJO: sin firma de revisión vigente.'), 'el documento no lleva la línea de borrador');
  check(doc.includes(SECOND), 'el documento no lleva el segundo elemento');
  check((files.get('docProps/core.xml') ?? '').includes('<dc:creator>Lumivale</dc:creator>'), 'el autor del documento no es Lumivale');
  await page.screenshot({ path: join(ARTIFACTS, 'exportar.png') });
  await dialog.locator('footer').getByRole('button', { name: 'Cerrar', exact: true }).click();
  await dialog.waitFor({ state: 'hidden' });
});

await step('«?nueva=podcast» avisa de que no es un tipo y limpia la dirección', async () => {
  await page.goto(new URL('/publicaciones?nueva=podcast', page.url()).href);
  await page.getByText('«podcast» no es un tipo de publicación.').waitFor();
  await page.waitForURL((u) => new URL(u).pathname === '/publicaciones' && new URL(u).search === '');
  await page.screenshot({ path: join(ARTIFACTS, 'podcast.png') });
});

await step('«?nueva=texto-video» crea exactamente un texto de vídeo', async () => {
  const before = await captions();
  await page.goto(new URL('/publicaciones?nueva=texto-video', page.url()).href);
  await page.waitForURL((u) => new URL(u).searchParams.has('pieza'));
  await page.locator('[data-unit-text]').first().waitFor();
  await saveState.getByText('Guardado').waitFor();
  // A second creation would have been asked in the same turn as the first, long before the list
  // below is read again.
  await page.getByRole('button', { name: 'Volver a Publicaciones' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/publicaciones' && !new URL(u).searchParams.has('pieza'));
  await page.getByRole('link', { name: TITLE }).waitFor();
  const after = await captions();
  check(after === before + 1, `textos de vídeo: ${before} antes, ${after} después`);
});

await step('se archiva, se restaura y se elimina tras confirmarlo', async () => {
  const status = page.getByLabel('Estado', { exact: true });
  await page.getByRole('button', { name: `Archivar «${TITLE}»` }).click();
  await toast('Publicación archivada').waitFor();
  await status.selectOption('ARCHIVED');
  await page.getByRole('button', { name: `Restaurar «${TITLE}»` }).click();
  await toast('Publicación restaurada').waitFor();
  await page.getByRole('link', { name: TITLE }).waitFor({ state: 'detached' });
  await status.selectOption('ACTIVE');
  await page.getByRole('button', { name: `Archivar «${TITLE}»` }).click();
  await page.getByRole('link', { name: TITLE }).waitFor({ state: 'detached' });
  await status.selectOption('ARCHIVED');
  await page.getByRole('button', { name: `Eliminar «${TITLE}»` }).click();
  const dialog = page.getByRole('dialog', { name: `¿Eliminar «${TITLE}»?` });
  await dialog.getByText('Esta acción no se puede deshacer.', { exact: false }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'eliminar.png') });
  await dialog.getByRole('button', { name: 'Eliminar publicación' }).click();
  await toast('Publicación eliminada').waitFor();
  await dialog.waitFor({ state: 'hidden' });
  await page.getByRole('link', { name: TITLE }).waitFor({ state: 'detached' });
  await page.screenshot({ path: join(ARTIFACTS, 'eliminada.png') });
  const left = (await rpc('editorial.publications', {})).filter((p) => p.piece.id === pieceId);
  check(left.length === 0, 'la publicación sigue en la lista del anfitrión');
});


// ---- The editor's side tabs ---------------------------------------------------------------------
// A second thread of its own: the tabs moved through with the keyboard, the voice analysis and rule
// hooks, the sources and conflicts, the review with its privacy scan, and a named version saved,
// compared and restored (read back from the host). The thread is removed at the end.

const TOOLS_TITLE = `Hilo de herramientas ${process.pid}`;
const TOOLS_TEXT = 'Las estatinas reducen los infartos en personas con riesgo alto.';
const CHANGED_TEXT = 'Un texto distinto que se deshará al restaurar.';
let toolsId = null;
const toolsTab = (name) => page.getByRole('tablist', { name: 'Herramientas' }).getByRole('tab', { name, exact: true });
const toolsPanel = () => page.getByRole('tabpanel');

await step('herramientas: un hilo nuevo con título y un elemento guardado', async () => {
  await page.goto(new URL('/publicaciones', page.url()).href);
  await page.getByRole('button', { name: 'Nueva publicación: Hilo' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('pieza'));
  toolsId = new URL(page.url()).searchParams.get('pieza');
  await page.getByLabel('Título', { exact: true }).fill(TOOLS_TITLE);
  await page.getByLabel('Texto de Elemento 1').fill(TOOLS_TEXT);
  await saveState.getByText('Guardado').waitFor({ state: 'detached' }).catch(() => {});
  await saveState.getByText('Guardado').waitFor();
});

await step('herramientas: las flechas llevan de «Plataforma» a «Voz y claridad», que analiza el texto', async () => {
  await toolsTab('Plataforma').focus();
  await page.keyboard.press('ArrowRight');
  check((await toolsTab('Voz y claridad').getAttribute('aria-selected')) === 'true', 'la flecha no ha cambiado de pestaña');
  const panel = toolsPanel();
  await panel.getByRole('heading', { name: 'Voz de marca' }).waitFor();
  await panel.getByText('No aparece ninguna de las expresiones que evitas.').waitFor();
  await panel.getByRole('heading', { name: /^Claridad para / }).waitFor();
  await panel.getByRole('heading', { name: /^Suena a IA: / }).waitFor();
  await panel.getByRole('button', { name: 'Alternativas por reglas' }).click();
  await panel
    .getByRole('list', { name: 'Alternativas de apertura' })
    .or(panel.getByText('No hay alternativas: ponle un título a la pieza.'))
    .waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'voz.png') });
});

await step('herramientas: «Referencias» sin fuentes ni declaraciones de un usuario nuevo', async () => {
  await toolsTab('Referencias').click();
  const panel = toolsPanel();
  await panel.getByRole('heading', { name: 'Fuentes vinculadas', exact: true }).waitFor();
  await panel.getByText('Ninguna todavía.', { exact: false }).waitFor();
  await panel.getByRole('button', { name: 'Vincular una fuente…' }).waitFor();
  await panel.getByRole('link', { name: 'Perfil › Conflictos de intereses' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'referencias.png') });
});

await step('herramientas: «Revisión» consulta la revisión y analiza la privacidad del texto guardado', async () => {
  await toolsTab('Revisión').click();
  const panel = toolsPanel();
  await panel.getByRole('heading', { name: 'Estado de revisión' }).waitFor();
  await panel
    .getByText('Sin firma de revisión', { exact: true })
    .or(panel.getByText('No se ha podido consultar la revisión', { exact: true }))
    .waitFor();
  await panel.getByRole('heading', { name: 'Privacidad' }).waitFor();
  await panel.getByText('No se han detectado datos personales').waitFor();
  check((await panel.getByText('No se ha podido analizar la privacidad del texto').count()) === 0, 'el análisis de privacidad ha fallado');
  await panel.getByRole('link', { name: 'Abrir en Revisión' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'revision.png') });
});

await step('herramientas: una versión con nombre se guarda, se compara y se restaura', async () => {
  await toolsTab('Versiones').click();
  const panel = toolsPanel();
  await panel.getByLabel('Nombre de la versión (opcional)').fill('Antes de cambiarlo');
  await panel.getByRole('button', { name: 'Guardar versión' }).click();
  await toast('Versión guardada').waitFor();
  const row = panel.getByRole('list', { name: 'Versiones guardadas' }).getByRole('listitem').filter({ hasText: 'Antes de cambiarlo' });
  await row.waitFor();
  await row.getByRole('button', { name: 'Comparar' }).click();
  await panel.getByRole('heading', { name: /^Versión n\.º \d+ frente al texto actual$/ }).waitFor();
  await panel.getByText('El texto es idéntico.').waitFor();

  await page.getByLabel('Texto de Elemento 1').fill(CHANGED_TEXT);
  await saveState.getByText('Guardado').waitFor({ state: 'detached' }).catch(() => {});
  await saveState.getByText('Guardado').waitFor();
  await row.getByRole('button', { name: 'Restaurar' }).click();
  const dialog = page.getByRole('dialog', { name: '¿Restaurar «Antes de cambiarlo»?' });
  await dialog.getByRole('button', { name: 'Restaurar versión' }).click();
  await toast('Versión restaurada').waitFor();
  check((await page.getByLabel('Texto de Elemento 1').inputValue()) === TOOLS_TEXT, 'el editor no muestra el texto restaurado');
  const stored = await rpc('editorial.publication_get', { piece_id: toolsId });
  check(stored.units[0]?.text === TOOLS_TEXT, `texto guardado tras restaurar: ${JSON.stringify(stored.units.map((u) => u.text))}`);
  await page.screenshot({ path: join(ARTIFACTS, 'versiones.png') });
});

await step('herramientas: el hilo de prueba se archiva y se elimina', async () => {
  await rpc('editorial.publication_set_status', { piece_id: toolsId, status: 'ARCHIVED' });
  await rpc('editorial.publication_delete', { piece_id: toolsId });
  const left = (await rpc('editorial.publications', {})).filter((p) => p.piece.id === toolsId);
  check(left.length === 0, 'el hilo de herramientas sigue en la lista del anfitrión');
});

await finish();
