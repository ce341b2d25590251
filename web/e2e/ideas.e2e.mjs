// Browser test of the ideas page against a development host (lumivale-dev) on a data directory
// of a new user, with Debian's chromium under the page freeze script: an idea added by hand shows
// its score and why it is proposed, "Aceptar" decides it, and the ranking panel counts the
// decision; last, "Actualizar" runs a refresh and the feeds panel shows its state (a new user has
// no editorial line, so the refresh asks no outside source).
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/ideas.e2e.mjs
//
// Screenshots go to e2e/artifacts/ideas/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'ideas');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e ideas: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e ideas: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

const TITLE = `¿El ayuno intermitente sirve para todos? ${process.pid}`;

const { context, watch, step, finish } = await startBrowser('e2e ideas');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
const tab = (name) => page.getByRole('tablist', { name: 'Secciones de Ideas' }).getByRole('tab', { name });
const item = page.getByRole('article', { name: TITLE });

await step('las ideas abren desde la navegación', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Ideas' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/ideas');
  await page.getByRole('heading', { name: 'Ideas', level: 1 }).waitFor();
});

await step('una idea nueva entra en el tablón con su puntuación', async () => {
  await page.getByRole('button', { name: 'Nueva idea' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nueva idea' });
  await dialog.getByLabel('De dónde sale').selectOption('AUDIENCE_QUESTION');
  await dialog.getByLabel('Título').fill(TITLE);
  await dialog.getByLabel('Resumen o notas').fill('Pregunta repetida en la consulta de nutrición.');
  await dialog.getByLabel('Dónde te lo preguntaron (opcional)').fill('Charla en el centro de salud');
  await dialog.getByRole('button', { name: 'Añadir al tablón' }).click();
  await toast('Idea añadida al tablón').waitFor();
  await item.getByRole('heading', { name: 'Por qué te la propongo' }).waitFor();
  const score = await item.getByText(/^Relevancia \d+ sobre 100$/).innerText();
  const stored = (await rpc('library.ideas', { status: 'NEW' })).find((v) => v.idea.title === TITLE);
  check(stored, 'la idea no está entre las nuevas');
  check(score === `Relevancia ${Math.round(stored.explanation.score)} sobre 100`, `puntuación mostrada: ${score}`);
  await page.screenshot({ path: join(ARTIFACTS, 'idea.png'), fullPage: true });
});

await step('«Aceptar» la saca de las nuevas', async () => {
  await item.getByRole('button', { name: 'Aceptar', exact: true }).click();
  await toast('Idea aceptada').waitFor();
  await item.waitFor({ state: 'detached' });
  const accepted = await rpc('library.ideas', { status: 'ACCEPTED' });
  check(accepted.some((v) => v.idea.title === TITLE), 'la idea no figura como aceptada');
});

await step('el panel del ranking cuenta la decisión', async () => {
  await tab('Cómo se ordenan').click();
  const panel = page.locator('#ideas-panel-ranking');
  await panel.getByText('Un ranking que puedes leer').waitFor();
  await panel.getByText(/^Señales en uso: 1\. Vida media de cada señal: \d+ días\.$/).waitFor();
  await panel.getByRole('switch', { name: 'Usar mis decisiones para ordenar las ideas' }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'ranking.png'), fullPage: true });
});

await step('«Actualizar» y el panel de fuentes', async () => {
  await tab('Tablón').click();
  await page.getByRole('button', { name: 'Actualizar', exact: true }).click();
  await page.locator('.lv-toast', { hasText: /ideas? nuevas? · \d+ ya conocidas|Ideas actualizadas/ }).first().waitFor({ timeout: 60000 });
  await page.getByTestId('ideas-strip').getByText(/^Último control: /).waitFor();
  await tab('Fuentes y actualización').click();
  const panel = page.locator('#ideas-panel-fuentes');
  await panel.getByText('Cómo se buscan ideas').waitFor();
  await panel.getByText(/Última actualización: /).waitFor();
  await panel.getByRole('table', { name: 'Efemérides sanitarias incluidas' }).locator('tbody tr').first().waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'fuentes.png'), fullPage: true });
});

await finish();
