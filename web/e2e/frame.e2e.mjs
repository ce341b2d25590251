// Browser test of the front-end frame with Debian's chromium (never a downloaded browser).
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/frame.e2e.mjs
//
// Without LUMIVALE_E2E_URL it starts the fake development host of e2e/fake-host.mjs over dist/.
// Screenshots go to e2e/artifacts/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startFakeHost } from './fake-host.mjs';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const STEP_MS = 15000;

let fake = null;
let baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  fake = await startFakeHost();
  baseUrl = fake.url;
}
const usingFake = fake !== null;
// Screenshots of each host go to their own folder.
const ARTIFACTS = join(here, 'artifacts', usingFake ? 'anfitrion-de-prueba' : 'anfitrion');
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e: ${usingFake ? 'anfitrión de prueba' : 'anfitrión indicado'} ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);

const { context, watch, step, finish } = await startBrowser('e2e', { allowForbidden: true });

function withToken(url, token) {
  const u = new URL(url);
  u.searchParams.set('token', token);
  return u.toString();
}

const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

await step('la página arranca y muestra el marco', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  await page.getByRole('navigation', { name: 'Ruta' }).waitFor();
  await page.locator('.lv-statusbar').waitFor();
  const title = await page.title();
  if (title !== 'Lumivale') throw new Error(`título «${title}»`);
  if (new URL(page.url()).searchParams.has('token')) throw new Error('el token sigue en la dirección');
  await page.getByRole('heading', { name: '¿Qué quieres crear hoy?', level: 1 }).waitFor();
});

await step('el prototipo base está congelado y la página funciona', async () => {
  const frozen = await page.evaluate(() => {
    'use strict';
    let threw = false;
    try {
      Object.prototype.lumivaleTest = 1;
    } catch {
      threw = true;
    }
    return Object.isFrozen(Object.prototype) && threw;
  });
  if (!frozen) throw new Error('Object.prototype no está congelado');
});

await step('el panel de tareas lista un trabajo', async () => {
  await page.locator('.lv-statusbar__button').click();
  const panel = page.getByRole('dialog', { name: 'Tareas' });
  await panel.waitFor();
  const rows = panel.locator('li[data-job]');
  await rows.first().waitFor();
  if ((await rows.count()) < 1) throw new Error('no hay filas de trabajos');
  await page.screenshot({ path: join(ARTIFACTS, 'tareas.png') });
});

if (usingFake) {
  await step('cancelar un trabajo llega por el flujo de eventos', async () => {
    const row = page.locator('li[data-job="job-1"]');
    await row.getByRole('button', { name: 'Cancelar' }).click();
    await row.getByText('Cancelado').waitFor();
    await row.getByRole('button', { name: 'Reintentar' }).waitFor();
  });

  await step('una orden que falla muestra su mensaje en español', async () => {
    const row = page.locator('li[data-job="job-3"]');
    await row.getByRole('button', { name: 'Cancelar' }).click();
    await page.locator('.lv-toast').getByText('No se ha encontrado: trabajo').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'aviso.png') });
  });
}

// Against a development host whose data directory was prepared by the seed program (a failed job
// and one interrupted by the end of the previous run, of a kind this host does not know).
if (!usingFake && process.env.LUMIVALE_E2E_SEEDED === '1') {
  await step('los trabajos de la ejecución anterior se muestran con su estado', async () => {
    const failed = page.locator('li[data-job]', { hasText: 'Muestra que falla' });
    await failed.getByText('Fallo de prueba.', { exact: false }).waitFor();
    const interrupted = page.locator('li[data-job]', { hasText: 'Muestra interrumpida' });
    await interrupted.getByText('Interrumpido al cerrarse la aplicación', { exact: false }).waitFor();
  });

  await step('una orden que falla muestra su mensaje en español', async () => {
    const interrupted = page.locator('li[data-job]', { hasText: 'Muestra interrumpida' });
    await interrupted.getByRole('button', { name: 'Reintentar' }).click();
    await page.locator('.lv-toast').getByText('Se ha producido un error interno.').waitFor();
    await page.screenshot({ path: join(ARTIFACTS, 'aviso-anfitrion.png') });
  });
}

await step('el panel de tareas se cierra con Escape', async () => {
  await page.keyboard.press('Escape');
  await page.getByRole('dialog', { name: 'Tareas' }).waitFor({ state: 'detached' });
});

await step('la paleta se abre con Ctrl+K y navega', async () => {
  await page.locator('body').click({ position: { x: 700, y: 400 } });
  await page.keyboard.press('Control+k');
  const input = page.getByRole('combobox', { name: 'Buscar guiones, fuentes, proyectos o ir a un módulo' });
  await input.waitFor();
  await input.fill('plato');
  await page.getByRole('option', { name: /Plató/ }).first().waitFor();
  if (usingFake) await page.getByRole('option', { name: /Vacunas y mitos/ }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'paleta.png') });
  await page.keyboard.press('Escape');
  await input.waitFor({ state: 'hidden' });
  await page.keyboard.press('Control+k');
  await input.waitFor();
  if ((await input.inputValue()) !== '') throw new Error('la paleta no se vacía al abrirse');
  await input.fill('ajustes');
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/ajustes$/);
  await page.getByRole('navigation', { name: 'Secciones de ajustes' }).waitFor();
  const crumb = await page.getByRole('navigation', { name: 'Ruta' }).locator('[aria-current="page"]').textContent();
  if (crumb !== 'Ajustes') throw new Error(`miga «${crumb}»`);
  if ((await page.title()) !== 'Ajustes · Lumivale') throw new Error(`título «${await page.title()}»`);
});

await step('G y una letra lleva a un módulo; una ruta desconocida muestra el aviso', async () => {
  await page.locator('#contenido').focus();
  await page.keyboard.press('g');
  await page.keyboard.press('i');
  await page.waitForURL((u) => new URL(u).pathname === '/');
  await page.goto(new URL('/no-existe', baseUrl).toString());
  await page.getByText('Esta ruta no existe').waitFor();
  const crumb = await page.getByRole('navigation', { name: 'Ruta' }).locator('[aria-current="page"]').textContent();
  if (crumb !== 'Ruta desconocida') throw new Error(`miga «${crumb}»`);
});

await step('un token equivocado muestra el fallo de arranque en español', async () => {
  const other = await context.newPage();
  other.setDefaultTimeout(STEP_MS);
  await other.goto(withToken(baseUrl, 'token-equivocado'));
  await other.getByText('Lumivale no ha podido arrancar').waitFor();
  await other.getByText('Acceso no autorizado al servidor local.').waitFor();
  await other.screenshot({ path: join(ARTIFACTS, 'fallo-arranque.png') });
  await other.close();
});

await page.screenshot({ path: join(ARTIFACTS, 'marco.png') });
await finish(async () => {
  if (fake) await fake.close();
});
