// Browser test of the profile page against the development host (lumivale-dev), with Debian's
// chromium: the voice is edited and saved, a line and a memory item are added, and after a reload
// of the page all three are read back from the host.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/perfil.e2e.mjs
//
// Screenshots go to e2e/artifacts/perfil/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'perfil');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e perfil: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e perfil: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);

const { context, watch, step, finish } = await startBrowser('e2e perfil');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const CTA = 'Pide cita con tu médica de familia.';
const FORBIDDEN = 'cura milagrosa';
const LINE = 'Salud cardiovascular';
const MEMORY = 'detox';

const tab = (name) => page.getByRole('tab', { name, exact: true });
const chooseTab = async (name) => {
  await tab(name).click();
  await page.waitForFunction((n) => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent === n, name);
};
const saveStatus = page.locator('.lv-ed-savebar [role="status"]');
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });

await step('el perfil abre en Perfil profesional desde la navegación', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Perfil' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/perfil');
  await page.getByRole('heading', { level: 1, name: 'Perfil' }).waitFor();
  const selected = await page.getByRole('tab', { selected: true }).textContent();
  check(selected === 'Perfil profesional', `pestaña elegida «${selected}»`);
  await page.getByLabel('Nombre y apellidos').waitFor();
  await saveStatus.getByText('Guardado').waitFor();
});

await step('se edita y se guarda la voz de marca', async () => {
  await chooseTab('Voz de marca');
  check(new URL(page.url()).searchParams.get('seccion') === 'voz', `dirección ${page.url()}`);
  await page.getByLabel('Llamada a la acción habitual').fill(CTA);
  await saveStatus.getByText('Cambios sin guardar').waitFor();
  const formality = page.getByRole('slider', { name: 'Formalidad' });
  await formality.focus();
  await formality.press('ArrowRight');
  check((await formality.getAttribute('aria-valuetext')) === 'Formal', 'la formalidad no ha subido a «Formal»');
  const forbidden = page.getByLabel('Expresiones prohibidas', { exact: true });
  await forbidden.fill(FORBIDDEN);
  await forbidden.press('Enter');
  // The same words in capitals add nothing.
  await forbidden.fill(FORBIDDEN.toUpperCase());
  await forbidden.press('Enter');
  const chips = page.getByRole('list', { name: 'Expresiones prohibidas (lista)' }).getByRole('listitem');
  check((await chips.count()) === 1, `expresiones prohibidas: ${await chips.count()}`);
  await page.getByRole('button', { name: 'Guardar cambios' }).click();
  await toast('Perfil guardado').waitFor();
  await saveStatus.getByText('Guardado').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'voz.png') });
});

await step('se crea una línea editorial', async () => {
  await chooseTab('Líneas editoriales');
  await page.getByText('Aún no tienes líneas editoriales').waitFor();
  await page.getByRole('button', { name: 'Nueva línea' }).click();
  await page.getByLabel('Nombre de la línea').fill(LINE);
  await page.getByLabel('Audiencia principal').selectOption('PATIENTS');
  const keywords = page.getByLabel('Palabras clave', { exact: true });
  await keywords.fill('hipertensión');
  await keywords.press('Enter');
  await page.getByLabel('Periodicidad deseada (días entre piezas)').fill('14');
  await page.getByLabel('Metaanálisis').check();
  await page.getByRole('button', { name: 'Guardar línea' }).click();
  await toast('Línea editorial guardada').waitFor();
  const row = page.locator('.lv-ed-row', { hasText: LINE });
  await row.waitFor();
  const meta = await row.locator('.lv-ed-row__meta').textContent();
  check(meta === 'Pacientes · hipertensión · cada 14 días', `línea: «${meta}»`);
  await page.screenshot({ path: join(ARTIFACTS, 'lineas.png') });
});

await step('se añade una expresión a la memoria editorial para esa línea', async () => {
  await chooseTab('Memoria editorial');
  await page.getByText('Lo que recuerda (0)').waitFor();
  await page.getByLabel('Tipo').selectOption('FORBIDDEN_PHRASE');
  const scope = page.getByLabel('Ámbito');
  await scope.locator('option', { hasText: LINE }).waitFor({ state: 'attached' });
  await scope.selectOption({ label: LINE });
  await page.getByLabel('Texto', { exact: true }).fill(MEMORY);
  await page.getByLabel('Detalle (opcional)').fill('sin respaldo');
  await page.getByRole('button', { name: 'Añadir', exact: true }).click();
  await page.getByText('Lo que recuerda (1)').waitFor();
  const item = page.getByRole('region', { name: 'Expresiones que evitas' }).locator('li');
  await item.getByText(`${MEMORY} → sin respaldo`).waitFor();
  const meta = await item.locator('.lv-ed-row__meta').textContent();
  check(meta === `Añadido por ti · ${LINE}`, `memoria: «${meta}»`);
  await page.screenshot({ path: join(ARTIFACTS, 'memoria.png') });
});

await step('tras recargar, la voz, la línea y la memoria siguen ahí', async () => {
  await page.goto(new URL('/perfil?seccion=voz', page.url()).href);
  await page.getByRole('heading', { level: 1, name: 'Perfil' }).waitFor();
  await saveStatus.getByText('Guardado').waitFor();
  const cta = await page.getByLabel('Llamada a la acción habitual').inputValue();
  check(cta === CTA, `llamada a la acción: «${cta}»`);
  check((await page.getByRole('slider', { name: 'Formalidad' }).getAttribute('aria-valuetext')) === 'Formal', 'formalidad');
  await page.getByRole('list', { name: 'Expresiones prohibidas (lista)' }).getByText(FORBIDDEN, { exact: true }).waitFor();
  await chooseTab('Líneas editoriales');
  await page.locator('.lv-ed-row', { hasText: LINE }).waitFor();
  await chooseTab('Memoria editorial');
  await page.getByRole('region', { name: 'Expresiones que evitas' }).getByText(`${MEMORY} → sin respaldo`).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'recargado.png') });
});

await finish();
