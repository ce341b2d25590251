// Browser test of Ajustes › Otros proveedores against the development host (lumivale-dev started
// with LUMIVALE_EGRESS_ALLOW_LOOPBACK, so a provider on 127.0.0.1 is reachable), with Debian's
// chromium and a fake chat-completions server started here: a provider is added at the fake, its
// key stored, the connection tested and authorised in the send dialog, and a task moved to it.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/proveedores.e2e.mjs
//
// Screenshots go to e2e/artifacts/proveedores/.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'proveedores');
const STEP_MS = 20000;
const KEY = 'sk-prueba-e2e-0123456789';
const MODEL = 'modelo-falso-1';

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e proveedores: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });

// The fake provider: every POST to …/chat/completions is recorded and answered "OK".
const received = [];
const fake = createServer((req, res) => {
  let body = '';
  req.on('data', (c) => (body += c));
  req.on('end', () => {
    received.push({ method: req.method, url: req.url, authorization: req.headers.authorization ?? null, body });
    if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
      res.writeHead(404, { 'content-type': 'application/json' }).end('{"error":{"type":"not_found"}}');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' }).end(
      JSON.stringify({
        model: MODEL,
        choices: [{ message: { role: 'assistant', content: 'OK' }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 42, completion_tokens: 1 },
      }),
    );
  });
});
await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
const fakeBase = `http://127.0.0.1:${fake.address().port}/v1`;
console.log(`e2e proveedores: ${baseUrl.replace(/token=[^&]+/, 'token=…')}, proveedor falso en ${fakeBase}`);

const { context, watch, step, finish } = await startBrowser('e2e proveedores');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const block = (name) => page.getByRole('region', { name, exact: true });
const toast = (title) => page.locator('.lv-toast', { hasText: title });
const card = () => page.getByRole('article', { name: 'Servidor de prueba' });

await step('Ajustes › Otros proveedores muestra el aviso y el reparto de tareas', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Ajustes' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/ajustes');
  await page.getByRole('navigation', { name: 'Secciones de ajustes' }).getByRole('button', { name: 'Otros proveedores' }).click();
  await page.getByRole('heading', { level: 1, name: 'Otros proveedores' }).waitFor();
  await page.getByText('No has añadido ningún proveedor propio').waitFor();
  await block('Qué hace cada tarea').getByRole('table').waitFor();
});

await step('se añade un proveedor en el servidor falso', async () => {
  await page.getByRole('button', { name: 'Añadir proveedor' }).click();
  const form = page.getByRole('form', { name: 'Nuevo proveedor' });
  await form.waitFor();
  await form.getByLabel('Tipo de proveedor').selectOption('OPENAI_COMPATIBLE');
  await form.getByLabel('Nombre').fill('Servidor de prueba');
  await form.getByLabel('URL base').fill(fakeBase);
  await form.getByLabel('Modelo general').fill(MODEL);
  await form.getByRole('switch', { name: 'Resúmenes' }).check();
  await form.getByRole('button', { name: 'Añadir proveedor' }).click();
  await toast('Proveedor añadido').waitFor();
  await form.waitFor({ state: 'detached' });
  await card().getByText('Falta la clave').waitFor();
  const meta = await card().textContent();
  check(/Destino local \(http:\/\/127\.0\.0\.1(:\d+)?\): solo funciona en el modo de desarrollo\./.test(meta), `sin la línea de destino local: ${meta}`);
  check(meta.includes('1 tarea asignada'), `tareas: ${meta}`);
});

await step('se guarda su clave', async () => {
  await card().getByRole('button', { name: 'Añadir clave' }).click();
  await card().getByLabel('Clave de Servidor de prueba').fill(KEY);
  await card().getByRole('button', { name: 'Guardar clave' }).click();
  await toast('Clave guardada').waitFor();
  await card().getByText('Listo').waitFor();
  check(!(await page.content()).includes(KEY), 'la clave sigue en la página');
});

await step('la prueba de conexión se autoriza en el diálogo y responde', async () => {
  await card().getByRole('button', { name: 'Probar conexión' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'dialogo-envio.png') });
  await dialog.getByRole('button', { name: 'Autorizar y enviar' }).click();
  await toast('Conexión correcta').waitFor();
  await card().getByText(/Última prueba: «OK» · modelo-falso-1 · \d+ \+ 1 tokens · \d+ ms/).waitFor();
  const posts = received.filter((r) => r.method === 'POST');
  check(posts.length === 1, `peticiones al proveedor falso: ${posts.length}`);
  check(posts[0].url === '/v1/chat/completions', `ruta ${posts[0].url}`);
  check(posts[0].authorization === `Bearer ${KEY}`, 'la petición no lleva la clave guardada');
  check(JSON.parse(posts[0].body).model === MODEL, `modelo ${posts[0].body}`);
  await page.screenshot({ path: join(ARTIFACTS, 'prueba-correcta.png') });
});

await step('una tarea pasa al proveedor propio', async () => {
  const routing = block('Qué hace cada tarea');
  const select = routing.getByRole('combobox', { name: 'Proveedor para Borradores de guion' });
  const before = await select.inputValue();
  check(before !== '' && before !== undefined, `la tarea no tenía proveedor: «${before}»`);
  const ownId = await select.locator('option', { hasText: 'Servidor de prueba' }).getAttribute('value');
  await select.selectOption(ownId);
  await page.waitForFunction(
    ([name, id]) => [...document.querySelectorAll('select')].find((s) => s.closest('tr')?.textContent?.includes(name))?.value === id,
    ['Borradores de guion', ownId],
  );
  const row = routing.getByRole('row', { name: /Borradores de guion/ });
  await row.getByText(MODEL).waitFor();
  await row.getByText('En la nube').waitFor();
  await routing.getByRole('row', { name: /Resúmenes/ }).getByText(MODEL).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'proveedores.png'), fullPage: true });
});

await finish(async () => {
  await new Promise((resolve) => fake.close(resolve));
});
