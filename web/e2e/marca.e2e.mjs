// Browser test of the brand studio against a development host (lumivale-dev) on a data directory
// of a new user, with Debian's chromium under the page freeze script: the unsaved kit, a palette
// proposal picked, the first save, a second save, undo, a version restored from the history, and
// the profile's brand summary showing the saved kit; then a font and an SVG logo imported through
// the dialogs, the font removed again, FFmpeg's exact frame in place of the drawn one and the
// brand sheet exported (its PDF read by pdfinfo).
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/marca.e2e.mjs
//
// Screenshots go to e2e/artifacts/marca/.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'marca');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e marca: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e marca: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');
const rpc = hostRpc(url, token);

const { context, watch, step, finish } = await startBrowser('e2e marca');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const NAME = 'Dra. Lucía Ferrer';
const TAGLINE = 'Cardiología clara';
const SEED = '#2A6F97';

const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true }).last();
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
const status = () => page.locator('main p[role="status"]').first().textContent();
const colour = (label) => page.getByRole('textbox', { name: label, exact: true }).inputValue();
const studio = async () => {
  await page.getByRole('heading', { level: 1, name: 'Marca' }).waitFor();
  await page.getByRole('textbox', { name: 'Nombre público', exact: true }).waitFor();
};
let picked = null;
let firstPrimary = null;
let secondVersion = null;

await step('un usuario nuevo abre Marca con la marca sin guardar', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Marca' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/marca');
  await studio();
  const line = await status();
  check(line.startsWith('Aún no has guardado la marca'), `estado «${line}»`);
  const snap = await rpc('brand.get', {});
  check(snap.saved === false, 'la marca consta como guardada');
  check((await colour('Primario')) === snap.kit.palette.primary, 'el primario no es el de la marca sin guardar');
  check(await page.getByRole('button', { name: 'Deshacer el último guardado' }).isDisabled(), 'se puede deshacer sin guardado');
  await page.getByText('El historial empieza con el primer guardado.').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'nueva.png'), fullPage: true });
});

await step('el color semilla trae propuestas y se elige una', async () => {
  await page.getByRole('textbox', { name: 'Nombre público', exact: true }).fill(NAME);
  await page.getByRole('textbox', { name: 'Lema', exact: true }).fill(TAGLINE);
  await page.getByRole('textbox', { name: 'Color semilla' }).fill(SEED);
  const cards = page.getByRole('list', { name: 'Paletas propuestas' }).getByRole('listitem');
  await cards.first().waitFor();
  const proposals = await rpc('brand.proposals', { seed: SEED });
  check((await cards.count()) === proposals.length, `propuestas: ${await cards.count()} en la página, ${proposals.length} del anfitrión`);
  // Each harmony comes in light and dark under one label: the card is picked by its place, once
  // the cards are those of the new seed (the old seed's stay until the answer comes).
  picked = proposals[1];
  await page.waitForFunction(
    (want) => document.querySelectorAll('[aria-label="Paletas propuestas"] li')[1]?.querySelector('span span')?.style.background === want,
    rgb(picked.palette.primary),
  );
  const card = cards.nth(1);
  check((await card.locator('strong').textContent()) === picked.label, `segunda tarjeta «${await card.locator('strong').textContent()}»`);
  await card.getByRole('button', { name: `Usar la paleta ${picked.label}` }).click();
  for (const [label, slot] of [['Primario', 'primary'], ['Secundario', 'secondary'], ['Acento', 'accent'], ['Texto', 'text'], ['Fondo', 'background']]) {
    const v = await colour(label);
    check(v === picked.palette[slot], `${label}: ${v}, la propuesta dice ${picked.palette[slot]}`);
  }
  check((await status()) === 'Aún no has guardado la marca: lo que ves parte de la identidad de tu perfil.', 'estado tras elegir');
  await page.getByRole('list', { name: 'Comprobaciones de contraste' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'propuesta.png'), fullPage: true });
});

await step('el primer guardado deja dos versiones', async () => {
  await page.getByRole('button', { name: 'Guardar la marca' }).click();
  await toast('Marca guardada').waitFor();
  await page.waitForFunction(() => /revisión 1\.$/.test(document.querySelector('main p[role="status"]')?.textContent ?? ''));
  const versions = page.getByRole('list', { name: 'Versiones' }).getByRole('listitem');
  await page.waitForFunction(() => document.querySelectorAll('[aria-label="Versiones"] li').length === 2);
  check((await versions.count()) === 2, `versiones: ${await versions.count()}`);
  const snap = await rpc('brand.get', {});
  check(snap.saved && snap.kit.public_name === NAME, 'el anfitrión no tiene la marca guardada');
  check(snap.kit.palette.primary === picked.palette.primary, `primario guardado ${snap.kit.palette.primary}`);
  firstPrimary = snap.kit.palette.primary;
  check(!(await page.getByRole('button', { name: 'Deshacer el último guardado' }).isDisabled()), 'no se puede deshacer');
  await page.screenshot({ path: join(ARTIFACTS, 'guardada.png'), fullPage: true });
});

await step('un segundo guardado con otro primario y se deshace', async () => {
  await page.getByRole('textbox', { name: 'Primario', exact: true }).fill('#7A3E9D');
  await page.waitForFunction(() => document.querySelector('main p[role="status"]')?.textContent === 'Tienes cambios sin guardar.');
  await page.getByRole('button', { name: 'Guardar la marca' }).click();
  await toast('Marca guardada').waitFor();
  await page.waitForFunction(() => /revisión 2\.$/.test(document.querySelector('main p[role="status"]')?.textContent ?? ''));
  check((await rpc('brand.get', {})).kit.palette.primary === '#7A3E9D', 'el segundo guardado no llegó');
  secondVersion = Math.max(...(await rpc('brand.history', {})).map((v) => v.version));
  await page.getByRole('button', { name: 'Deshacer el último guardado' }).click();
  await toast('Guardado deshecho').waitFor();
  await page.waitForFunction((p) => document.querySelector('input[aria-label="Primario (selector)"]')?.value === p.toLowerCase(), firstPrimary);
  check((await colour('Primario')) === firstPrimary, `primario tras deshacer ${await colour('Primario')}`);
  check((await rpc('brand.get', {})).kit.palette.primary === firstPrimary, 'el anfitrión no ha deshecho');
  await page.screenshot({ path: join(ARTIFACTS, 'deshecho.png'), fullPage: true });
});

await step('se restaura la versión del segundo guardado desde el historial', async () => {
  const history = await rpc('brand.history', {});
  await page.getByRole('button', { name: `Restaurar la versión ${secondVersion}` }).click();
  await toast(`Versión ${secondVersion} restaurada`).waitFor();
  await page.waitForFunction(() => document.querySelector('input[aria-label="Primario (selector)"]')?.value === '#7a3e9d');
  const after = await rpc('brand.history', {});
  check(after.length === history.length + 1, `versiones tras restaurar: ${after.length}, antes ${history.length}`);
  check((await rpc('brand.get', {})).kit.palette.primary === '#7A3E9D', 'el anfitrión no ha restaurado');
  const rows = page.getByRole('list', { name: 'Versiones' }).getByRole('listitem');
  await page.waitForFunction((n) => document.querySelectorAll('[aria-label="Versiones"] li').length === n, after.length);
  await page.screenshot({ path: join(ARTIFACTS, 'restaurada.png'), fullPage: true });
  check((await rows.count()) === after.length, `filas del historial: ${await rows.count()}`);
});

await step('Perfil › Tu marca muestra la marca guardada', async () => {
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Perfil' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/perfil');
  await page.getByRole('tab', { name: 'Tu marca', exact: true }).click();
  await page.getByRole('link', { name: 'Editar en Marca' }).waitFor();
  const panel = page.getByRole('tabpanel');
  await panel.getByText(`${NAME} · ${TAGLINE}`).waitFor();
  await panel.getByText('#7A3E9D').waitFor();
  await panel.getByText(picked.palette.background.toUpperCase()).first().waitFor();
  await panel.getByText('Monograma generado a partir de tus iniciales').or(panel.getByText('Sin logotipo')).first().waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'perfil.png'), fullPage: true });
});

const FONT = join(here, '..', '..', 'fonts', 'node_modules', '@expo-google-fonts', 'ibm-plex-mono', '400Regular', 'IBMPlexMono_400Regular.ttf');
const LOGO_SVG =
  '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 120 60"><script>alert(1)</script><rect width="120" height="60" fill="#7A3E9D"/></svg>';

const importThrough = async (button, file, done) => {
  await page.getByRole('button', { name: button, exact: true }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Archivo').setInputFiles(file);
  await dialog.getByRole('textbox', { name: 'Licencia o titularidad' }).fill('SIL OFL 1.1');
  await dialog.getByRole('button', { name: 'Importar', exact: true }).click();
  await toast(done).waitFor();
  await dialog.waitFor({ state: 'detached' });
};

await step('se importan una tipografía y un logotipo SVG por los diálogos y se quita la tipografía', async () => {
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Marca' }).click();
  await studio();
  await importThrough('Importar tipografía', { name: 'IBMPlexMono-Regular.ttf', mimeType: 'font/ttf', buffer: readFileSync(FONT) }, 'Tipografía importada');
  const fonts = page.getByRole('list', { name: 'Tipografías importadas' }).getByRole('listitem');
  await fonts.first().waitFor();
  check((await fonts.count()) === 1, `tipografías en la lista: ${await fonts.count()}`);
  await importThrough('Importar logotipo', { name: 'logo.svg', mimeType: 'image/svg+xml', buffer: Buffer.from(LOGO_SVG) }, 'Logotipo importado');
  const snap = await rpc('brand.get', {});
  check(snap.fonts.length === 1 && snap.fonts[0].family === 'IBM Plex Mono', `tipografías del anfitrión: ${JSON.stringify(snap.fonts.map((f) => f.family))}`);
  check(snap.logos.length === 1 && snap.logos[0].format === 'SVG', `logotipos del anfitrión: ${snap.logos.length}`);
  check(!readFileSync(snap.logos[0].path, 'utf8').includes('script'), 'el SVG guardado conserva el script');
  await page.getByRole('list', { name: 'Logotipos importados' }).getByText('logo.svg').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'importados.png'), fullPage: true });
  await page.getByRole('button', { name: `Quitar ${snap.fonts[0].display_name}` }).click();
  await toast('Tipografía quitada').waitFor();
  await page.getByRole('list', { name: 'Tipografías importadas' }).waitFor({ state: 'detached' });
  check((await rpc('brand.get', {})).fonts.length === 0, 'la tipografía sigue en el anfitrión');
});

await step('el fotograma real de FFmpeg sustituye a la vista aproximada', async () => {
  for (const [alt, w, h] of [['Vídeo horizontal 16:9 (fotograma real)', 960, 540], ['Vídeo vertical 9:16 (fotograma real)', 540, 960]]) {
    const img = page.getByRole('img', { name: alt, exact: true });
    await img.waitFor();
    await page.waitForFunction((a) => {
      const el = [...document.querySelectorAll('img')].find((i) => i.alt === a);
      return el && el.complete && el.naturalWidth > 0;
    }, alt);
    const size = await img.evaluate((el) => [el.naturalWidth, el.naturalHeight]);
    check(size[0] === w && size[1] === h, `${alt}: ${size.join('×')}`);
  }
  await page.getByRole('heading', { name: 'Vídeo' }).scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(ARTIFACTS, 'fotograma.png'), fullPage: true });
});

await step('se exporta la hoja de marca y pdfinfo lee su PDF', async () => {
  await page.getByRole('button', { name: 'Exportar la hoja de marca' }).click();
  await toast('Hoja de marca exportada').waitFor({ timeout: 60000 });
  const latest = await rpc('brand.sheet_latest', {});
  check(latest !== null, 'no hay ninguna hoja exportada');
  const names = latest.files.map((f) => f.file_name);
  for (const want of ['hoja-de-marca.pdf', 'manifiesto.json', 'tokens.json']) check(names.includes(want), `falta ${want}: ${names.join(', ')}`);
  const pdf = latest.files.find((f) => f.file_name === 'hoja-de-marca.pdf');
  check(existsSync(pdf.path), `no está en disco ${pdf.path}`);
  const info = execFileSync('pdfinfo', [pdf.path], { encoding: 'utf8' });
  check(/^Pages:\s+1$/m.test(info), `pdfinfo: ${info}`);
  check(/^Producer:\s+Lumivale · pdf-lib$/m.test(info), `productor: ${info}`);
  const manifest = JSON.parse(readFileSync(latest.files.find((f) => f.file_name === 'manifiesto.json').path, 'utf8'));
  check(manifest.archivos.length === latest.files.length - 1, `el manifiesto lista ${manifest.archivos.length} archivos`);
  await page.getByLabel('Última hoja de marca').getByText('hoja-de-marca.pdf').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'hoja.png'), fullPage: true });
});

// A 1 × 1 PNG, the logo a user imported on the profile page before the brand studio existed.
const PROFILE_LOGO = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

await step('un logotipo importado antes desde Perfil aparece en la lista de Marca', async () => {
  const imported = await rpc('editorial.logo_import', { file_name: 'consulta.png', content_b64: PROFILE_LOGO, license: 'Propio' });
  await page.goto(new URL('/marca', url.origin).toString());
  await studio();
  const list = page.getByRole('list', { name: 'Logotipos importados' });
  await list.getByText('consulta.png').waitFor();
  const snap = await rpc('brand.get', {});
  check(snap.logos.at(-1)?.asset_id === imported.asset_id, `logotipos: ${JSON.stringify(snap.logos.map((l) => l.original_name))}`);
  await list.getByText('consulta.png').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(ARTIFACTS, 'logo-de-perfil.png'), fullPage: true });
});

await finish();
