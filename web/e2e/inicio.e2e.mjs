// Browser test of the welcome and the home page against the development host (lumivale-dev) on a
// fresh data folder, as a new user, with Debian's chromium: "/" goes to the welcome, the
// occupation is stored normalised, skipping the last step ends it and "/" then stays; with
// scripts, a newsletter and a synthetic session the home page lists what it should, "Piezas
// derivadas" creates a piece that opens in its page, every home link opens a page, and recording
// from notes opens the Plató over a new script.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/inicio.e2e.mjs
//
// Screenshots go to e2e/artifacts/inicio/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'inicio');
const STEP_MS = 30000;
const TITLE = '¿Qué quieres crear hoy?';
const SESSION = 'Sesión sintética de pruebas';

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e inicio: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e inicio: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));
const at = (path) => new URL(path, url.origin).toString();

const { context, watch, step, finish } = await startBrowser('e2e inicio');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true }).first();
const shown = () => page.getByRole('heading', { level: 1 }).or(page.getByRole('tablist')).first().waitFor();
const home = () => page.getByRole('heading', { name: TITLE, level: 1 }).waitFor();

await step('un usuario nuevo llega a la bienvenida desde «/»', async () => {
  await page.goto(baseUrl);
  await page.waitForURL((u) => new URL(u).pathname === '/bienvenida');
  await page.getByRole('heading', { name: 'Te damos la bienvenida a Lumivale', level: 1 }).waitFor();
  await page.getByRole('list', { name: 'Pasos de la bienvenida' }).waitFor();
  await shot('01-bienvenida');
});

// The commands the page sends, in order, from the request bodies.
const sent = [];
page.on('request', (r) => {
  if (r.method() !== 'POST' || !/\/rpc\//.test(r.url())) return;
  try {
    sent.push(JSON.parse(r.postData() ?? '{}').cmd);
  } catch {
    // not a command
  }
});

await step('la profesión se guarda normalizada, una sola vez, y «Saltar este paso» muestra «Todo listo»', async () => {
  await page.getByRole('textbox', { name: 'Tu profesión, con tus palabras' }).fill('  Médica   de familia  ');
  // The click takes the focus from the field first: its blur saves, and «Continuar» sends nothing more.
  await page.getByRole('button', { name: 'Continuar' }).click();
  await page.getByRole('heading', { name: 'Cómo transcribir' }).waitFor();
  const times = sent.filter((c) => c === 'library.occupation_set').length;
  check(times === 1, `"library.occupation_set" enviado ${times} veces`);
  const state = await rpc('library.focus_areas', {});
  check(state.occupation === 'Médica de familia', `profesión «${state.occupation}»`);
  await page.getByRole('button', { name: 'Saltar este paso' }).click();
  await page.getByRole('heading', { name: 'Todo listo' }).waitFor();
  await shot('02-todo-listo');
  await page.getByRole('button', { name: 'Ir a Inicio' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/');
  await home();
  await page.goto(baseUrl);
  await home();
  check(new URL(page.url()).pathname === '/', `dirección ${page.url()}`);
});

let newsletterScript = '';
await step('la página de inicio muestra guiones, cuentas, piezas y la sesión sintética', async () => {
  const templates = await rpc('editorial.templates', null);
  for (const title of ['Gripe en mayores', 'Vacunas de otoño']) {
    await rpc('editorial.script_create', { title, template_id: templates[0].id, audience: 'GENERAL_PUBLIC', seed_text: null });
  }
  const pub = await rpc('editorial.publication_create', { kind: 'NEWSLETTER', title: 'Boletín de otoño' });
  const pubs = await rpc('editorial.publications', {});
  newsletterScript = pubs.find((p) => p.script_id)?.script_id ?? '';
  check(newsletterScript !== '', `publicación sin guion: ${JSON.stringify(pub).slice(0, 200)}`);
  await rpc('media.dev_fixture_session', {});
  await page.reload();
  await home();

  const scripts = page.getByRole('list', { name: 'Guiones' });
  await scripts.getByRole('link', { name: 'Gripe en mayores' }).waitFor();
  check((await scripts.locator(`[data-script-id="${newsletterScript}"]`).count()) === 0, 'el guion del boletín se ofrece para grabar');

  const overview = await rpc('library.home', { today: '2026-01-01' });
  const counts = page.getByRole('list', { name: 'Resumen de la biblioteca' });
  await counts.getByText(`${overview.counts.scripts} ${overview.counts.scripts === 1 ? 'guion' : 'guiones'}`, { exact: true }).waitFor();
  check(overview.counts.sessions === 1, `sesiones ${overview.counts.sessions}`);
  await counts.getByText('1 sesión', { exact: true }).waitFor();

  await page.getByRole('list', { name: 'Piezas en marcha' }).getByRole('link', { name: 'Boletín de otoño' }).waitFor();

  const row = page.getByRole('list', { name: 'Sesiones recientes' }).locator('li').filter({ hasText: SESSION });
  await row.getByText(/con transcripción · \d+ propuestas? de clip/).waitFor();
  await row.getByText('Fuente sintética de pruebas', { exact: true }).waitFor();
  await shot('03-inicio');
});

await step('«Piezas derivadas» crea una pieza que se abre en su página', async () => {
  await page.getByRole('button', { name: `Piezas derivadas de «${SESSION}»` }).click();
  const dialog = page.getByRole('dialog');
  const proposals = dialog.getByRole('list', { name: 'Propuestas' });
  await proposals.waitFor();
  await proposals.getByRole('checkbox').first().check();
  await dialog.getByRole('button', { name: 'Crear 1 pieza' }).click();
  await toast('Pieza creada').waitFor();
  await dialog.getByRole('heading', { name: 'Ya creadas' }).waitFor();
  await shot('04-derivadas');
  await dialog.getByRole('link', { name: 'Abrir pieza' }).first().click();
  await page.waitForURL((u) => new URL(u).searchParams.has('pieza'));
  const path = new URL(page.url()).pathname;
  check(path === '/vorizur' || path === '/publicaciones', `abierta en ${path}`);
  await shown();
  check((await page.getByText('Esta ruta no existe').count()) === 0, 'la pieza abre una ruta inexistente');
});

await step('cada enlace de la página de inicio abre una página', async () => {
  await page.goto(at('/'));
  await home();
  await page.getByRole('list', { name: 'Sesiones recientes' }).waitFor();
  const hrefs = await page
    .locator('.lv-page__body a[href^="/"]')
    .evaluateAll((links) => [...new Set(links.map((a) => a.getAttribute('href')))]);
  check(hrefs.includes('/plato') && hrefs.includes('/marca'), `enlaces ${hrefs.join(' ')}`);
  for (const href of hrefs) {
    await page.goto(at(href));
    // A page shows its title, or (the editor of Vorizur) its tabs.
    await shown().catch(() => {
      throw new Error(`${href}: no se ve ninguna página`);
    });
    check((await page.getByText('Esta ruta no existe').count()) === 0, `${href} no existe`);
  }
});

await step('grabar con unas notas abre el Plató sobre un guion de improvisación', async () => {
  await page.goto(at('/'));
  await home();
  await page.getByRole('textbox', { name: 'Idea o notas para improvisar' }).fill('Gripe\n- vacuna\n- lavado de manos');
  await page.getByRole('button', { name: 'Grabar con estas notas' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/plato' && new URL(u).searchParams.get('preparar') === '1');
  const id = new URL(page.url()).searchParams.get('guion');
  const script = await rpc('store.script', { id });
  check(script.scenes[0]?.title === 'Improvisación', `escena «${script.scenes[0]?.title}»`);
  await page.getByRole('heading', { name: 'Plató', level: 1 }).waitFor();
  await shot('05-plato');
});

await finish();
