// Browser test of the editing assistant on the editing page, against the development host
// (lumivale-dev) on a fresh data folder, with Debian's chromium: a synthetic session and a piece
// of the whole recording made through the commands, the offline proposals, a whole group accepted
// (the stored list changes) and the acceptance undone (the stored list is the one before).
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/vorizur-assistant.e2e.mjs
//
// Screenshots go to e2e/artifacts/vorizur-assistant/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'vorizur-assistant');
const STEP_MS = 30000;
const SECONDS = 16;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e vorizur-assistant: hace falta LUMIVALE_E2E_URL (anfitrión de desarrollo)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e vorizur-assistant: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));

const { context, watch, step, finish } = await startBrowser('e2e vorizur-assistant');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const panel = () => page.getByRole('complementary', { name: 'Asistente de montaje' });
const saved = () => page.locator('.vz-save-state').getByText('Guardado', { exact: true }).waitFor();
const stored = async (id) => JSON.stringify((await rpc('store.edl', { id })).tracks);

let edlId = '';
let before = '';

await step('una sesión sintética y una pieza de toda la grabación, abierta en el editor', async () => {
  const session = await rpc('media.dev_fixture_session', { seconds: SECONDS });
  const made = await rpc('media.edl_create', {
    session_id: session.id,
    range: { start_ns: 0, end_ns: SECONDS * 1e9 },
    cuts: [],
    aspect: 'VERTICAL9X16',
    title: 'Pieza del asistente',
    candidate_id: null,
    piece_id: null,
  });
  edlId = made.edl.id;
  // The first visit carries the token; later addresses of the page do without it.
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  await page.goto(new URL(`/vorizur?pieza=${encodeURIComponent(made.piece.id)}`, url).toString());
  await page.getByRole('toolbar', { name: 'Herramientas de edición' }).waitFor();
  before = await stored(edlId);
});

await step('«Asistente de montaje» abre el panel en lugar del inspector', async () => {
  const toggle = page.getByRole('button', { name: 'Asistente de montaje', exact: true });
  await toggle.click();
  await panel().getByText('Son propuestas, tú decides').waitFor();
  check((await toggle.getAttribute('aria-pressed')) === 'true', 'el botón no queda pulsado');
  check((await page.getByRole('complementary', { name: 'Inspector' }).count()) === 0, 'el inspector sigue a la vista');
});

await step('las propuestas sin conexión, agrupadas por tipo', async () => {
  await panel().getByRole('button', { name: 'Proponer sin conexión', exact: true }).click();
  await panel().getByText('Modo sin conexión · reglas', { exact: true }).waitFor({ timeout: 120000 });
  await panel().getByText(/^\d+ propuestas?$/).waitFor();
  await panel().getByRole('button', { name: 'Aceptar todas las de este tipo' }).first().waitFor();
  await shot('01-propuestas');
});

await step('aceptar un grupo entero cambia la lista guardada', async () => {
  const group = panel().locator('.vz-assistant__group').first();
  const accept = group.getByRole('button', { name: 'Aceptar todas las de este tipo' });
  const inGroup = await group.getByRole('button', { name: 'Aceptar', exact: true }).count();
  check(inGroup > 0, 'el grupo no tiene propuestas pendientes');
  await accept.click();
  await group.getByText('Aceptada', { exact: true }).first().waitFor();
  await saved();
  check((await stored(edlId)) !== before, 'la lista guardada no ha cambiado tras aceptar');
  check(await panel().getByRole('button', { name: 'Deshacer la última aceptación' }).isEnabled(), 'no se puede deshacer la aceptación');
  await shot('02-aceptadas');
});

await step('deshacer la última aceptación devuelve la lista de antes', async () => {
  await panel().getByRole('button', { name: 'Deshacer la última aceptación' }).click();
  await page.waitForFunction(() => !document.querySelector('.vz-assistant')?.textContent?.includes('Aceptada'));
  await saved();
  check((await stored(edlId)) === before, 'la lista guardada no es la de antes de aceptar');
  check(await panel().getByRole('button', { name: 'Deshacer la última aceptación' }).isDisabled(), 'la pila de aceptaciones no está vacía');
  await shot('03-deshecha');
});

await step('«Cerrar el asistente» vuelve al inspector', async () => {
  await panel().getByRole('button', { name: 'Cerrar el asistente' }).click();
  await page.getByRole('complementary', { name: 'Inspector' }).waitFor();
});

await finish();
