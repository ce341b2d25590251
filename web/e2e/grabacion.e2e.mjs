// Browser test of the recording badge in the status bar against the development host
// (lumivale-dev), with Debian's chromium: a recording of the synthetic microphone is prepared,
// started, paused, resumed and stopped through the host's commands, and the badge follows it
// ("REC", "PAUSA", gone).
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/grabacion.e2e.mjs
//
// Screenshots go to e2e/artifacts/grabacion/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'grabacion');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e grabación: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e grabación: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

const { context, watch, step, finish } = await startBrowser('e2e grabacion');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const badge = page.locator('.lv-statusbar .lv-rec-badge');
let sessionId = null;

await step('sin grabación no hay distintivo', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  check((await badge.count()) === 0, 'hay un distintivo de grabación sin grabación');
});

await step('al empezar a grabar aparece «REC»', async () => {
  const prepared = await rpc('capture.preflight', {
    config: {
      title: 'Prueba del distintivo',
      tracks: [{ kind: 'MICROPHONE', device_id: 'synthetic:mic', video_mode: null, region: null }],
      segment_ms: 2000,
      video_kbps_estimate: 0,
      destination_dir: null,
      min_free_disk_mib: 0,
      project_id: null,
    },
  });
  check(prepared.ready === true, `preparación: ${JSON.stringify(prepared.checks)}`);
  sessionId = prepared.session.id;
  await rpc('capture.start', { session_id: sessionId });
  await badge.getByText('REC', { exact: true }).waitFor();
  check((await badge.getAttribute('aria-label')) === 'Grabando. Ir al Plató', 'etiqueta del distintivo');
  await page.screenshot({ path: join(ARTIFACTS, 'rec.png') });
});

await step('en pausa muestra «PAUSA» y al reanudar vuelve «REC»', async () => {
  await rpc('capture.pause', { session_id: sessionId });
  await badge.getByText('PAUSA', { exact: true }).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'pausa.png') });
  await rpc('capture.resume', { session_id: sessionId });
  await badge.getByText('REC', { exact: true }).waitFor();
});

await step('al detener desaparece', async () => {
  const stopped = await rpc('capture.stop', { session_id: sessionId });
  check(stopped.state === 'READY_TO_EDIT', `estado final ${stopped.state}`);
  await badge.waitFor({ state: 'detached' });
});

await finish();
