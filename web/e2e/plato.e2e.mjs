// Browser test of the recording page "Plató" against a development host (lumivale-dev) that this
// test starts itself, on a fresh data folder, so that it can also kill it in the middle of a
// recording: a project and the synthetic camera and microphone are chosen, "Comprobar" passes, a
// few seconds are recorded, paused, continued, marked as a good take and stopped; the session is
// ready to edit with its segments on disk and "Abrir en Vorizur" opens "/vorizur?sesion=…"; a
// recording survives a reload of the page and is stopped from it; the script desk's "Grabar" opens
// the page prepared with that script on the teleprompter; and a recording interrupted by killing
// the host is recovered from the list after the host starts again.
//
//   LUMIVALE_BUILD_DIR=/ruta/a/build node e2e/plato.e2e.mjs
//
// Screenshots go to e2e/artifacts/plato/.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'plato');
const STEP_MS = 30000;
const BUILD = process.env.LUMIVALE_BUILD_DIR ?? join(here, '..', '..', 'build');
const HOST = join(BUILD, 'bin', 'lumivale-dev');

if (!existsSync(HOST)) {
  console.error(`e2e plató: no se encuentra el anfitrión de desarrollo en ${HOST}`);
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'lumivale-plato-'));
const dataDir = join(work, 'datos');
const token = randomBytes(24).toString('hex');

// ---- the development host, owned by this test ---------------------------------------------------------

let host = null;
let hostLog = '';

async function startHost() {
  hostLog = '';
  const child = spawn(HOST, [], {
    env: { ...process.env, LUMIVALE_DATA_DIR: dataDir, LUMIVALE_DEV_TOKEN: token, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  host = child;
  const seen = (chunk) => {
    hostLog += chunk.toString();
  };
  child.stdout.on('data', seen);
  child.stderr.on('data', seen);
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const m = hostLog.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
    if (m) return m[0];
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`el anfitrión de desarrollo no ha dado su dirección:\n${hostLog}`);
}

async function killHost(signal) {
  const child = host;
  host = null;
  if (!child || child.exitCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill(signal);
  await gone;
}

let baseUrl = await startHost();
console.log(`e2e plató: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);

async function rpc(cmd, args) {
  const response = await fetch(`${new URL(baseUrl).origin}/rpc/${token}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await response.json();
  if (!body.ok) throw new Error(`${cmd}: ${JSON.stringify(body.error)}`);
  return body.data;
}

// ---- the browser --------------------------------------------------------------------------------------

const { context, watch, step, finish } = await startBrowser('e2e plato');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });

const SCRIPT_TEXT =
  'Las estatinas reducen el riesgo de un segundo infarto. Hoy te cuento qué dicen los ensayos, a quién benefician ' +
  'y qué efectos adversos conviene vigilar, con las fuentes a la vista y sin promesas que la evidencia no sostiene.';
const PROJECT = `Proyecto del Plató ${process.pid}`;
const badge = page.locator('.lv-statusbar .lv-rec-badge');
const button = (name) => page.getByRole('button', { name, exact: true });
const checks = page.getByRole('list', { name: 'Resultado de la comprobación' });
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
let sessionId = null;

async function openPlato() {
  await page.goto(new URL('/plato', baseUrl).toString());
  await page.getByRole('heading', { name: 'Plató', level: 1 }).waitFor();
}

// Prepares with whatever the form holds and waits until the devices answered and "Grabar" is usable.
async function prepare() {
  check(await button('Grabar').isDisabled(), '«Grabar» se puede pulsar antes de comprobar');
  await button('Comprobar').click();
  await checks.getByText('Apertura de dispositivos').waitFor({ timeout: 45000 });
  const failed = await checks.locator('[data-outcome="ERROR"]').allTextContents();
  check(failed.length === 0, `la comprobación bloquea: ${failed.join(' | ')}`);
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent?.trim() === 'Grabar');
    return b && !b.disabled;
  });
}

async function startRecording() {
  await button('Grabar').click();
  await button('Pausa').waitFor();
  await badge.getByText('REC', { exact: true }).waitFor();
  const status = await rpc('capture.status', {});
  check(status.active && status.session.state === 'RECORDING', `estado ${status.session?.state}`);
  return status.session.id;
}

async function elapsedSeconds() {
  const t = (await page.getByLabel('Tiempo grabado').textContent()) ?? '';
  const [h, m, s] = t.split(':').map(Number);
  return h * 3600 + m * 60 + s;
}

await step('el Plató abre desde la navegación con su preparación', async () => {
  // A user past the welcome: "/" stays on the home page.
  await rpc('library.onboarding_complete', { skipped: true });
  await rpc('projects.create', { name: PROJECT, description: '' });
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Plató' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/plato');
  await page.getByRole('heading', { name: 'Plató', level: 1 }).waitFor();
  await page.getByRole('heading', { name: 'Preparación' }).waitFor();
  const crumb = await page.getByRole('navigation', { name: 'Ruta' }).locator('[aria-current="page"]').textContent();
  check(crumb === 'Plató', `miga «${crumb}»`);
});

await step('se eligen proyecto y fuentes sintéticas; «Comprobar» pasa y habilita «Grabar»', async () => {
  await page.getByLabel('Proyecto', { exact: true }).selectOption({ label: PROJECT });
  await page.getByLabel('Título de la sesión').fill('Prueba del Plató');
  await page.getByLabel('Cámara', { exact: true }).selectOption('synthetic:camera');
  await page.getByLabel('Micrófono', { exact: true }).selectOption('synthetic:mic');
  await prepare();
  // The camera's live preview shows a picture.
  const preview = page.getByRole('img', { name: 'Vista previa de la cámara' });
  await preview.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('img[alt="Vista previa de la cámara"]');
    return img instanceof HTMLImageElement && img.naturalWidth > 0;
  });
  await shot('comprobado');
});

await step('se graba, se pausa, se continúa, se marca una buena toma y se detiene', async () => {
  sessionId = await startRecording();
  await page.waitForFunction(() => {
    const t = document.querySelector('[aria-label="Tiempo grabado"]')?.textContent ?? '';
    return t !== '' && t !== '00:00:00';
  });
  await page.getByRole('meter', { name: 'Nivel de audio' }).waitFor();
  await sleep(2500);
  await shot('grabando');
  await button('Pausa').click();
  await button('Continuar').waitFor();
  await badge.getByText('PAUSA', { exact: true }).waitFor();
  await shot('pausa');
  await button('Continuar').click();
  await button('Pausa').waitFor();
  await badge.getByText('REC', { exact: true }).waitFor();
  await button('Marcar buena toma').click();
  await toast('Buena toma marcada').waitFor();
  await page.getByLabel('Marcador con texto').fill('Repetir la cifra de incidencia');
  await button('Añadir marcador').click();
  await toast('Marcador añadido').waitFor();
  check((await page.getByLabel('Marcador con texto').inputValue()) === '', 'el texto del marcador no se vacía');
  await shot('marcador-con-texto');
  await sleep(2500);
  await button('Detener').click();
  await page.getByText('Grabación terminada').waitFor();
  await badge.waitFor({ state: 'detached' });
  await shot('terminada');
});

await step('la sesión queda lista para montar con sus segmentos en disco', async () => {
  const { session } = await rpc('capture.status', { session_id: sessionId });
  check(session.state === 'READY_TO_EDIT', `estado ${session.state}`);
  const project = (await rpc('projects.list', { include_archived: false })).find((p) => p.name === PROJECT);
  check(session.project_id === project?.id, 'la sesión no es del proyecto elegido');
  check(session.title === 'Prueba del Plató', `título «${session.title}»`);
  check(session.markers.some((m) => m.kind === 'GOOD_TAKE'), 'falta el marcador de buena toma');
  check(
    session.markers.some((m) => m.kind === 'USER' && m.label === 'Repetir la cifra de incidencia'),
    'falta el marcador con el texto del usuario',
  );
  check(session.pauses.length === 1, `pausas: ${session.pauses.length}`);
  check(session.tracks.length === 2, `pistas: ${session.tracks.length}`);
  for (const t of session.tracks) {
    check(t.segments.length > 0, `la pista ${t.dir} no tiene segmentos`);
    for (const seg of t.segments) {
      const file = join(session.root_dir, t.dir, seg.file);
      check(existsSync(file) && statSync(file).size === seg.size_bytes, `segmento ${file}`);
    }
  }
  const table = page.getByRole('table', { name: 'Archivos de la sesión' });
  await table.getByText('camara', { exact: true }).waitFor();
});

await step('«Abrir en Vorizur» lleva a la sesión', async () => {
  await page.getByRole('link', { name: 'Abrir en Vorizur' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/vorizur' && new URL(u).searchParams.get('sesion') === sessionId);
});

await step('una grabación sigue tras recargar la página y se detiene desde ella', async () => {
  await openPlato();
  // The set-up kept in "ui.plato.config" comes back.
  await page.waitForFunction(() => {
    const sel = [...document.querySelectorAll('select')].find((s) => s.labels?.[0]?.textContent === 'Micrófono');
    return sel?.value === 'synthetic:mic';
  });
  await prepare();
  const id = await startRecording();
  await sleep(2000);
  await page.reload();
  await button('Pausa').waitFor();
  await badge.getByText('REC', { exact: true }).waitFor();
  check((await elapsedSeconds()) >= 1, 'el tiempo grabado no sigue tras recargar');
  await page.getByRole('img', { name: 'Vista previa de la cámara' }).waitFor();
  await shot('recargada');
  await button('Detener').click();
  await page.getByText('Grabación terminada').waitFor();
  const { session } = await rpc('capture.status', { session_id: id });
  check(session.state === 'READY_TO_EDIT', `estado ${session.state}`);
});

await step('salir del Plató con una sesión preparada cierra sus vistas previas', async () => {
  await openPlato();
  await prepare();
  await page.getByRole('img', { name: 'Vista previa de la cámara' }).waitFor();
  const prepared = await rpc('capture.status', {});
  check(prepared.active && prepared.session.state === 'READY', `estado ${prepared.session?.state}`);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Inicio' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/');
  const deadline = Date.now() + 10000;
  let left = prepared;
  while (Date.now() < deadline && left.active) {
    await sleep(200);
    left = await rpc('capture.status', {});
  }
  check(!left.active, 'la sesión preparada sigue viva (y sus vistas previas abiertas) tras salir del Plató');
  // A cancelled preparation leaves no record behind.
  const gone = await rpc('capture.status', { session_id: prepared.session.id }).then(
    (answer) => !answer.active && answer.session === null,
    () => true,
  );
  check(gone, 'la sesión abandonada sigue registrada');
  await shot('salida-sin-vistas-previas');
});

await step('«Grabar» del escritorio abre el Plató preparado con el guion en el teleprompter', async () => {
  const templates = await rpc('editorial.templates', null);
  const script = await rpc('editorial.script_create', {
    title: 'Guion para el Plató',
    template_id: templates[0].id,
    audience: 'GENERAL_PUBLIC',
    seed_text: null,
  });
  const scene = script.scenes[0];
  scene.blocks[0] = { ...scene.blocks[0], kind: 'HOOK', text: SCRIPT_TEXT };
  await rpc('editorial.script_save', { script });
  await page.goto(new URL(`/escritorio?guion=${script.id}`, baseUrl).toString());
  await page.getByRole('link', { name: 'Grabar', exact: true }).click();
  await page.waitForURL((u) => {
    const url = new URL(u);
    return url.pathname === '/plato' && url.searchParams.get('guion') === script.id && url.searchParams.get('preparar') === '1';
  });
  await page.getByRole('document', { name: 'Texto de «Guion para el Plató»' }).waitFor();
  await shot('guion');
  check((await page.getByLabel('Guion del teleprompter').inputValue()) === script.id, 'el guion no está elegido');
  await page.waitForFunction(() => (document.querySelector('input[placeholder="Sesión sin título"]')?.value ?? '') === 'Guion para el Plató');
  // A short take with the script: the fixed-speed teleprompter moves and the script is on the timeline.
  await prepare();
  const id = await startRecording();
  await page.waitForFunction(() => Number(document.querySelector('[data-current="true"]')?.getAttribute('data-word') ?? 0) > 0);
  await shot('teleprompter');
  // Voice following asked for: without a downloaded model the host answers the fixed mode and its reason.
  await page.getByRole('radio', { name: 'Seguir la voz' }).click();
  const fallback = page.locator('.lv-notice').filter({ hasText: 'Velocidad fija' });
  await fallback.getByText(/el teleprompter sigue a velocidad fija\.$/).waitFor();
  await shot('voz-no-disponible');
  await page.getByRole('radio', { name: 'Velocidad fija' }).click();
  await button('Detener').click();
  await page.getByText('Grabación terminada').waitFor();
  const { session } = await rpc('capture.status', { session_id: id });
  check(session.markers.some((m) => m.kind === 'SCRIPT_CHANGE' && m.script_id === script.id), 'falta el marcador del guion');
});

await step('una grabación interrumpida matando el anfitrión se recupera desde la lista', async () => {
  await page.getByRole('button', { name: 'Nueva grabación' }).click();
  await page.getByLabel('Título de la sesión').fill('Toma interrumpida');
  await prepare();
  const id = await startRecording();
  await sleep(5000);
  // The window goes with the program: the page leaves first, so no stream is cut under it.
  await page.goto('about:blank');
  await killHost('SIGKILL');
  baseUrl = await startHost();
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  // The home page's notice of the interrupted recording opens its recovery on the Plató.
  const notice = page.locator('.lv-notice').filter({ hasText: 'Hay una grabación interrumpida: «Toma interrumpida»' });
  await notice.getByRole('button', { name: 'Recuperar' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/plato' && new URL(u).searchParams.get('sesion') === id);
  await page.getByText('Recuperar «Toma interrumpida»').waitFor();
  const list = page.getByRole('list', { name: 'Sesiones recuperables' });
  const target = list.locator('[aria-current="true"]');
  await target.getByText('Toma interrumpida').waitFor();
  await shot('recuperable');
  await target.getByRole('button', { name: 'Recuperar' }).click();
  await page.getByText('«Toma interrumpida» recuperada').waitFor();
  await page.getByText(/^Segmentos verificados: \d+$/).waitFor();
  await shot('recuperada');
  const { session } = await rpc('capture.status', { session_id: id });
  check(session.state === 'READY_TO_EDIT', `estado ${session.state}`);
  check(session.recovered === true, 'la sesión no consta como recuperada');
  check(session.tracks.every((t) => t.segments.length > 0), 'una pista recuperada no tiene segmentos');
});

await finish(async () => {
  await killHost('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});
