// Browser test of the script desk against the development host (lumivale-dev), with Debian's
// chromium under the page freeze script: a script is created from a template, text is typed into
// the editor, the desk says "Guardado", and after a reload the text is read back from the host;
// a version is saved, compared and restored, a comment is added and resolved, the script is exported
// as a Word document found on disk in "exportaciones/guiones", archived and deleted for good; last,
// pasted text is imported as a new script.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/escritorio.e2e.mjs
//
// Screenshots go to e2e/artifacts/escritorio/.
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'escritorio');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e escritorio: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e escritorio: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);

const { context, watch, step, finish } = await startBrowser('e2e escritorio');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const TITLE = `Presentación del estudio ${process.pid}`;
const TYPED = 'Las estatinas reducen el riesgo en prevención secundaria.';
const editor = page.getByRole('textbox', { name: 'Texto del guion' });
const saveState = page.locator('.lv-desk__save');
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
let scriptId = null;

await step('el escritorio abre desde la navegación, sin guion abierto', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Escritorio' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/escritorio');
  await page.getByText('Elige un guion o empieza uno nuevo').waitFor();
});

await step('se crea un guion desde una plantilla y se abre', async () => {
  await page.getByRole('button', { name: 'Nuevo guion' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Nuevo guion' });
  await dialog.getByRole('option', { name: 'Vídeo corto vertical' }).waitFor({ state: 'attached' });
  await dialog.getByLabel('Título', { exact: true }).fill(TITLE);
  await dialog.getByRole('button', { name: 'Crear guion' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('guion'));
  scriptId = new URL(page.url()).searchParams.get('guion');
  await editor.waitFor();
  check((await page.getByLabel('Título del guion').inputValue()) === TITLE, 'el título no es el del guion creado');
  await saveState.getByText('Guardado').waitFor();
  await page.getByRole('list', { name: 'Lista de guiones' }).getByText(TITLE).waitFor();
});

await step('lo escrito se guarda solo', async () => {
  const first = editor.locator('p').first();
  await first.click();
  await page.keyboard.press('End');
  await page.keyboard.type(` ${TYPED}`);
  await saveState.getByText('Guardado').waitFor({ state: 'detached' }).catch(() => {});
  await saveState.getByText('Guardado').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'escrito.png') });
});

await step('tras recargar, el texto sigue en el guion', async () => {
  await page.reload();
  await editor.waitFor();
  await editor.getByText(TYPED, { exact: false }).waitFor();
  check(new URL(page.url()).searchParams.get('guion') === scriptId, 'la dirección ha perdido el guion');
});

await step('una búsqueda sin tildes lo encuentra', async () => {
  await page.getByPlaceholder('Buscar por título…').fill('cion');
  await page.getByRole('list', { name: 'Lista de guiones' }).getByText(TITLE).waitFor();
  await page.getByPlaceholder('Buscar por título…').fill('');
});

await step('se guarda una versión, se compara y se restaura', async () => {
  await page.getByRole('tab', { name: 'Versiones' }).click();
  await page.getByLabel('Nombre de la versión').fill('Antes de cambiar');
  await page.getByRole('button', { name: 'Guardar versión' }).click();
  await toast('Versión guardada').waitFor();
  const entry = page.getByRole('list', { name: 'Versiones del guion' }).getByRole('listitem').filter({ hasText: 'Antes de cambiar' });
  await entry.waitFor();
  const first = editor.locator('p').first();
  await first.click();
  await page.keyboard.press('End');
  await page.keyboard.type(' Cambio posterior.');
  await saveState.getByText('Guardado').waitFor();
  await entry.getByRole('button', { name: 'Comparar con el actual' }).click();
  const dialog = page.getByRole('dialog', { name: 'Comparar versiones' });
  await dialog.getByText('De «', { exact: false }).first().waitFor();
  await dialog.locator('ins').filter({ hasText: 'Cambio posterior' }).first().waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'comparar.png') });
  await dialog.locator('footer').getByRole('button', { name: 'Cerrar', exact: true }).click();
  await dialog.waitFor({ state: 'hidden' });
  await entry.getByRole('button', { name: 'Restaurar' }).click();
  await page.getByRole('dialog', { name: 'Restaurar esta versión' }).getByRole('button', { name: 'Restaurar' }).click();
  await toast('Versión restaurada').waitFor();
  await editor.getByText(TYPED, { exact: false }).waitFor();
  check(!((await editor.textContent()) ?? '').includes('Cambio posterior'), 'la restauración no ha quitado el cambio posterior');
});

await step('se añade un comentario y se resuelve', async () => {
  await page.getByRole('tab', { name: 'Comentarios' }).click();
  await page.getByPlaceholder('Nota de revisión para ti o para quien revise contigo en este equipo.').fill('Comprobar la cifra');
  await page.getByRole('button', { name: 'Añadir comentario' }).click();
  await page.getByText('Abiertos (1)').waitFor();
  await page.getByRole('button', { name: 'Marcar como resuelto' }).click();
  await page.getByText('Abiertos (0)').waitFor();
  await page.getByText('Resuelto', { exact: true }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'comentarios.png') });
});

await step('se exporta a Word y el archivo queda en «exportaciones/guiones»', async () => {
  await page.getByRole('tab', { name: 'Salidas' }).click();
  await page.getByRole('button', { name: 'Word (.docx)' }).click();
  const notice = page.locator('.lv-notice').filter({ hasText: 'Archivo guardado' });
  await notice.waitFor();
  await toast('Guion exportado').waitFor();
  const path = ((await notice.locator('.lv-notice__body').textContent()) ?? '').trim();
  check(/[\\/]exportaciones[\\/]guiones[\\/][^\\/]+\.docx$/.test(path), `ruta inesperada del documento: ${path}`);
  check(path.includes(String(process.pid)), `el nombre del documento no lleva el título: ${path}`);
  check(existsSync(path), `el documento no está en el disco: ${path}`);
  const bytes = readFileSync(path);
  check(bytes.subarray(0, 4).toString('latin1') === 'PK\u0003\u0004', 'el documento no es un archivo zip');
  check(bytes.includes(Buffer.from('word/document.xml')), 'el documento no tiene word/document.xml');
  await page.screenshot({ path: join(ARTIFACTS, 'word.png') });
});

await step('archivado y eliminado definitivamente', async () => {
  await page.getByRole('button', { name: 'Archivar guion' }).click();
  await toast('Guion archivado').waitFor();
  await page.getByText('Está en modo de solo lectura. Restáuralo para volver a editarlo.').waitFor();
  check((await editor.getAttribute('contenteditable')) === 'false', 'el editor sigue editable');
  await page.getByRole('button', { name: 'Eliminar definitivamente' }).click();
  const dialog = page.getByRole('dialog', { name: 'Eliminar el guion definitivamente' });
  await dialog.getByText(`Se eliminarán «${TITLE}» y sus comentarios.`, { exact: false }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'eliminar.png') });
  await dialog.getByRole('button', { name: 'Eliminar' }).click();
  await toast('Guion eliminado').waitFor();
  await page.waitForURL((u) => !new URL(u).searchParams.has('guion'));
  await page.getByLabel('Estado de los guiones').selectOption('ARCHIVED');
  await page.getByText('No hay guiones archivados.').waitFor();
});

await step('se importa un texto pegado como guion nuevo', async () => {
  const pasted = `Importado ${process.pid}`;
  await page.getByRole('button', { name: 'Importar texto o documento' }).click();
  const dialog = page.getByRole('dialog', { name: 'Importar texto' });
  await dialog.getByLabel('Título (opcional)').fill(pasted);
  await dialog.getByLabel('Texto', { exact: true }).fill('Primer párrafo pegado.\n\nSegundo párrafo con una cifra del 12 %.');
  await dialog.getByRole('button', { name: 'Importar', exact: true }).click();
  await dialog.getByText(`Importado como «${pasted}»`).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'importado.png') });
  await dialog.getByRole('button', { name: 'Abrir el guion importado' }).click();
  await dialog.waitFor({ state: 'hidden' });
  await page.waitForURL((u) => {
    const id = new URL(u).searchParams.get('guion');
    return Boolean(id) && id !== scriptId;
  });
  check((await page.getByLabel('Título del guion').inputValue()) === pasted, 'el guion abierto no es el importado');
  await editor.getByText('Primer párrafo pegado.').waitFor();
  await editor.getByText('Segundo párrafo con una cifra del 12 %.').waitFor();
  await page.getByRole('list', { name: 'Lista de guiones' }).getByText(pasted).waitFor();
});

await finish();
