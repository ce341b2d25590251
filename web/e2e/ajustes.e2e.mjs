// Browser test of the settings page against the development host (lumivale-dev), with Debian's
// chromium: the detector demo, emptying the cache and the diagnostics report.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN LUMIVALE_E2E_DATA_DIR=/ruta/datos node e2e/ajustes.e2e.mjs
//
// The data directory is the host's own: the test puts a few files into its cache folder and checks
// on disk that clearing removed them and that the saved report is the one shown. Screenshots go to
// e2e/artifacts/ajustes/.
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'ajustes');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
const dataDir = process.env.LUMIVALE_E2E_DATA_DIR;
if (!baseUrl || !dataDir) {
  console.error('e2e ajustes: hacen falta LUMIVALE_E2E_URL y LUMIVALE_E2E_DATA_DIR (anfitrión de desarrollo y su carpeta de datos)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e ajustes: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);

const { context, watch, step, finish } = await startBrowser('e2e ajustes');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const content = page.locator('.lv-settings__content');
const block = (name) => page.getByRole('region', { name, exact: true });
const chooseSection = async (label) => {
  await page.getByRole('navigation', { name: 'Secciones de ajustes' }).getByRole('button', { name: label }).click();
  await page.getByRole('heading', { level: 1, name: label }).waitFor();
};

await step('la página de ajustes abre en Transcripción y pasa a Privacidad y red', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Ajustes' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/ajustes');
  await page.getByRole('heading', { level: 1, name: 'Transcripción' }).waitFor();
  const first = await page.locator('.lv-settings__link[aria-current="page"]').textContent();
  check(first === 'Transcripción', `sección marcada «${first}»`);
  await chooseSection('Privacidad y red');
  const current = await page.locator('.lv-settings__link[aria-current="page"]').textContent();
  check(current === 'Privacidad y red', `sección marcada «${current}»`);
  await block('Destinos permitidos').getByRole('table').waitFor();
  // The consents come from commands that this build may not have yet: either their content or
  // the load notice with its retry button.
  const consents = block('Permisos de envío a la nube');
  await consents.locator('table, .lv-notice').first().waitFor();
  if (!(await consents.locator('table').count())) {
    const notice = consents.locator('.lv-notice');
    const text = await notice.textContent();
    if (!/No hay permisos permanentes/.test(text ?? '')) await notice.getByRole('button', { name: 'Reintentar' }).waitFor();
  }
});

await step('el ejemplo ficticio del detector encuentra el DNI y deja la cita', async () => {
  const demo = block('Probar el detector de datos de pacientes');
  await demo.scrollIntoViewIfNeeded();
  await demo.getByRole('button', { name: 'Usar un ejemplo ficticio' }).click();
  const redacted = demo.locator('.lv-demo__text');
  await redacted.waitFor();
  const example = await demo.getByLabel('Texto de prueba').inputValue();
  const dni = /\b\d{8}[A-Z]\b/.exec(example)?.[0];
  const citation = /[A-ZÁÉÍÓÚ][a-záéíóú]+ et al\. \(\d{4}\)/.exec(example)?.[0];
  const risk = /\d,\d+/.exec(example.slice(example.indexOf('riesgo relativo')))?.[0];
  check(dni && citation && risk, 'el ejemplo no tiene DNI, cita o riesgo relativo');
  const items = await demo.locator('.lv-demo__list li').allTextContents();
  check(items.some((t) => t.includes('DNI / NIE')), `hallazgos: ${JSON.stringify(items)}`);
  check(items.every((t) => !t.includes(citation) && !t.includes(risk)), `la cita aparece entre los hallazgos: ${JSON.stringify(items)}`);
  const text = await redacted.textContent();
  check(!text.includes(dni), 'el DNI sigue en el texto redactado');
  check(text.includes(citation) && text.includes(risk), `la cita no se conserva: ${text}`);
  await demo.locator('.lv-demo__disclaimer').waitFor();
  await content.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await page.screenshot({ path: join(ARTIFACTS, 'privacidad.png') });
});

await step('las capacidades del equipo se listan', async () => {
  await chooseSection('Capacidades y hardware');
  const scrolled = await content.evaluate((el) => el.scrollTop);
  check(scrolled === 0, `la sección nueva no empieza arriba (${scrolled})`);
  await block('Este equipo').getByText('Sistema', { exact: true }).waitFor();
  const rows = await block('Capacidades').locator('tbody tr').count();
  check(rows > 0, 'no hay filas de capacidades');
  await page.screenshot({ path: join(ARTIFACTS, 'capacidades.png') });
});

const cacheDir = join(dataDir, 'cache');
await step('se vacía la caché', async () => {
  check(existsSync(cacheDir), `no existe ${cacheDir}`);
  mkdirSync(join(cacheDir, 'fotogramas', 'sesion-1'), { recursive: true });
  writeFileSync(join(cacheDir, 'fotogramas', 'sesion-1', '000001.png'), Buffer.alloc(2048, 1));
  writeFileSync(join(cacheDir, '.intermedio'), Buffer.alloc(1024, 2));
  await chooseSection('Almacenamiento');
  const cache = block('Caché');
  await cache.getByText('3 KB en caché').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'almacenamiento.png') });
  await cache.getByRole('button', { name: 'Vaciar caché' }).click();
  const dialog = page.getByRole('dialog', { name: '¿Vaciar la caché?' });
  await dialog.waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'vaciar-cache.png') });
  await dialog.getByRole('button', { name: 'Vaciar caché' }).click();
  await page.locator('.lv-toast').getByText('Caché vaciada').waitFor();
  await page.locator('.lv-toast').getByText('Se han liberado 3 KB. Tus originales y exportaciones no se han tocado.').waitFor();
  await dialog.waitFor({ state: 'hidden' });
  await cache.getByText('0 B en caché').waitFor();
  check(await cache.getByRole('button', { name: 'Vaciar caché' }).isDisabled(), 'el botón sigue activo con la caché vacía');
  check(existsSync(cacheDir) && readdirSync(cacheDir).length === 0, `la caché no está vacía: ${readdirSync(cacheDir)}`);
});

await step('se genera y se guarda el informe de diagnóstico', async () => {
  await chooseSection('Diagnóstico');
  await page.getByRole('button', { name: 'Generar informe' }).click();
  const report = page.getByRole('region', { name: 'Informe de diagnóstico' });
  await report.waitFor();
  const text = await report.textContent();
  check(text.startsWith('Lumivale · informe de diagnóstico\n'), `informe: ${text.slice(0, 80)}`);
  check(!text.includes(dataDir), 'el informe muestra la carpeta de datos');
  await page.getByText(/^Generado el .*Revísalo antes de compartirlo\.$/).waitFor();
  await page.getByRole('button', { name: 'Guardar en un archivo' }).click();
  const saved = page.locator('.lv-notice', { hasText: 'Informe guardado en tu equipo' });
  await saved.waitFor();
  const path = (await saved.locator('.mono').textContent()).trim();
  check(/\/exportaciones\/lumivale-diagnostico-\d{14}\.txt$/.test(path), `ruta «${path}»`);
  check(path.startsWith(dataDir), `el informe no está en la carpeta de datos: ${path}`);
  const written = readFileSync(path, 'utf8');
  check(written.startsWith('Lumivale · informe de diagnóstico\n') && written.includes('== Plataforma =='), 'contenido del archivo guardado');
  await page.screenshot({ path: join(ARTIFACTS, 'diagnostico.png') });
  await page.getByRole('button', { name: 'Volver a generar' }).click();
  await saved.waitFor({ state: 'detached' });
});

await finish();
