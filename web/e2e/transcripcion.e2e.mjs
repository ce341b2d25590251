// Browser test of Ajustes › Transcripción against the development host (lumivale-dev), with
// Debian's chromium: the engine choice, what works now, the speech models with their download
// dialog, and the recognition vocabulary. Nothing is downloaded: every download dialog is closed
// without confirming.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/transcripcion.e2e.mjs
//
// Screenshots go to e2e/artifacts/transcripcion/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'transcripcion');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e transcripción: hace falta LUMIVALE_E2E_URL (anfitrión de desarrollo)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e transcripción: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);

const { context, watch, step, finish } = await startBrowser('e2e transcripcion');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const content = page.locator('.lv-settings__content');
const block = (name) => page.getByRole('region', { name, exact: true });
const engine = block('Motor de transcripción');
const whisper = block('Modelos para transcribir en este equipo (Whisper)');
const detector = block('Detección de voz más fina');
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
const CONSENT = 'He revisado el origen, el tamaño, la licencia y el hash, y autorizo la descarga.';

await step('Ajustes abre en Transcripción con el motor local elegido en una instalación nueva', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Ajustes' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/ajustes');
  await page.getByRole('heading', { level: 1, name: 'Transcripción' }).waitFor();
  const lead = await page.locator('.lv-settings__lead').textContent();
  check(
    lead.startsWith(
      'La transcripción en la nube envía el audio de la grabación al servicio de Lumivale y solo se usa si la eliges.',
    ),
    `entradilla: ${lead}`,
  );
  const group = engine.getByRole('group', { name: 'Cómo se transcriben tus grabaciones' });
  await group.waitFor();
  const cloud = group.getByRole('radio', { name: /Transcripción en la nube \(recomendada\)/ });
  const local = group.getByRole('radio', { name: /En este equipo \(sin conexión\)/ });
  check(await local.isChecked(), 'el modo local no está elegido');
  check(!(await cloud.isChecked()), 'la nube está elegida sin que el usuario la haya escogido');
  check(!(await engine.getByText('Destino del audio:', { exact: false }).count()), 'se muestra el destino del audio en modo local');
  await page.screenshot({ path: join(ARTIFACTS, 'transcripcion.png') });
});

await step('las cinco capacidades, seis modelos Whisper y el detector de voz', async () => {
  const caps = block('Qué funciona ahora');
  await caps.locator('[data-capability]').first().waitFor();
  const ids = await caps.locator('[data-capability]').evaluateAll((els) => els.map((e) => e.getAttribute('data-capability')));
  check(ids.length === 5, `capacidades: ${JSON.stringify(ids)}`);
  check(ids[0] === 'asr.cloud' && ids[1] === 'asr.local' && ids[2] === 'prompter.voice', `orden: ${JSON.stringify(ids)}`);
  await caps.getByText('Sin modelos descargados siguen funcionando la grabación', { exact: false }).waitFor();
  await whisper.getByRole('listitem').first().waitFor();
  const models = await whisper.locator('[data-model]').evaluateAll((els) => els.map((e) => e.getAttribute('data-model')));
  check(
    JSON.stringify(models) ===
      JSON.stringify(['whisper-tiny', 'whisper-base', 'whisper-small-q5', 'whisper-small', 'whisper-medium-q5', 'whisper-large-v3-turbo-q5']),
    `modelos Whisper: ${JSON.stringify(models)}`,
  );
  const vad = await detector.locator('[data-model]').evaluateAll((els) => els.map((e) => e.getAttribute('data-model')));
  check(JSON.stringify(vad) === JSON.stringify(['silero-vad-v5']), `detector: ${JSON.stringify(vad)}`);
  check((await whisper.getByText('Recomendado para este equipo', { exact: true }).count()) === 1, 'no hay exactamente un modelo recomendado');
  check((await detector.getByRole('button', { name: 'Usar por defecto' }).count()) === 0, 'el detector ofrece «Usar por defecto»');
  await whisper.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(ARTIFACTS, 'modelos.png') });
});

await step('el diálogo de descarga abre siempre con la casilla sin marcar', async () => {
  const open = async (id) => {
    await page.locator(`[data-model="${id}"]`).getByRole('button', { name: 'Descargar…' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('checkbox', { name: CONSENT }).waitFor();
    return dialog;
  };
  const tick = async (dialog) => {
    const box = dialog.getByRole('checkbox', { name: CONSENT });
    check(!(await box.isChecked()), 'la casilla de autorización abre marcada');
    check(await dialog.getByRole('button', { name: 'Descargar', exact: true }).isDisabled(), '«Descargar» activo sin autorización');
    await box.check();
    check(!(await dialog.getByRole('button', { name: 'Descargar', exact: true }).isDisabled()), '«Descargar» sigue inactivo');
  };

  let dialog = await open('whisper-tiny');
  await dialog.getByRole('heading', { name: 'Descargar Whisper tiny' }).waitFor();
  const text = await dialog.textContent();
  check(text.includes('/resolve/') && text.includes('ggml-tiny.bin'), `sin dirección exacta: ${text}`);
  check(text.includes('be07e048e1e599ad46341c8d2a135645097a538221678b7acdd1b1919c6e1b21'), 'sin SHA-256 esperado');
  await tick(dialog);
  await page.screenshot({ path: join(ARTIFACTS, 'descarga.png') });
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
  await dialog.waitFor({ state: 'hidden' });

  dialog = await open('whisper-tiny');
  await tick(dialog);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'hidden' });

  dialog = await open('whisper-base');
  await dialog.getByRole('heading', { name: 'Descargar Whisper base' }).waitFor();
  await tick(dialog);
  await dialog.getByRole('button', { name: 'Cerrar' }).click();
  await dialog.waitFor({ state: 'hidden' });
});

await step('el vocabulario se guarda normalizado', async () => {
  const vocab = block('Vocabulario médico y correcciones');
  const terms = vocab.getByLabel('Términos que el reconocimiento debe esperar');
  await terms.waitFor();
  const save = vocab.getByRole('button', { name: 'Guardar vocabulario' });
  check(await save.isDisabled(), '«Guardar vocabulario» activo sin cambios');
  await vocab.getByText('Aún no hay correcciones.').waitFor();
  await terms.fill('  apixabán \n\n FEVI');
  await vocab.getByText('Hay cambios sin guardar.').waitFor();
  await vocab.getByRole('button', { name: 'Añadir corrección' }).click();
  await vocab.getByRole('textbox', { name: 'Palabra reconocida 1', exact: true }).fill('fevi');
  await vocab.getByRole('textbox', { name: 'Corrección 1', exact: true }).fill('FEVI');
  await save.click();
  await toast('Vocabulario guardado').waitFor();
  await vocab.getByText('Hay cambios sin guardar.').waitFor({ state: 'hidden' });
  const stored = await terms.inputValue();
  check(stored.split('\n').length === 2 && stored.includes('FEVI'), `términos guardados: ${JSON.stringify(stored)}`);
  check(await save.isDisabled(), '«Guardar vocabulario» sigue activo tras guardar');
  await vocab.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(ARTIFACTS, 'vocabulario.png') });
});

await step('elegir la nube muestra el destino del audio y su aviso', async () => {
  await content.evaluate((el) => el.scrollTo(0, 0));
  const group = engine.getByRole('group', { name: 'Cómo se transcriben tus grabaciones' });
  await group.getByRole('radio', { name: /Transcripción en la nube \(recomendada\)/ }).click();
  await toast('Transcripción en la nube activada').waitFor();
  await page.locator('.lv-toast').getByText('A partir de ahora el audio se envía al servicio de Lumivale para transcribirlo.').waitFor();
  const destination = engine.getByText('Destino del audio:', { exact: false });
  await destination.waitFor();
  const line = await destination.textContent();
  check(/^Destino del audio: \S+\. Se sube por tramos cortos/.test(line), `destino: ${line}`);
  await engine.getByText('Si la nube falla por falta de conexión, Lumivale te avisa y no cambia de motor por su cuenta.').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'nube.png') });
});

await step('volver al modo local lo deja como estaba', async () => {
  const group = engine.getByRole('group', { name: 'Cómo se transcriben tus grabaciones' });
  await group.getByRole('radio', { name: /En este equipo \(sin conexión\)/ }).click();
  await toast('Transcripción en este equipo activada').waitFor();
  await engine.getByText('Destino del audio:', { exact: false }).waitFor({ state: 'hidden' });
  await page.reload();
  await page.getByRole('heading', { level: 1, name: 'Transcripción' }).waitFor();
  const local = page.getByRole('radio', { name: /En este equipo \(sin conexión\)/ });
  await local.waitFor();
  check(await local.isChecked(), 'el modo local no se ha guardado');
});

await finish();
