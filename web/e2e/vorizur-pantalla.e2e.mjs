// Browser test of reading a recorded screen for patient data from Vorizur, against the development
// host (lumivale-dev) on the data of a new user, with Debian's chromium: a synthetic session with a
// screen, a 16:9 piece of it whose final export is held back while the screen was never read, the
// frame scan started from the page with its progress, the record number it finds and the mask it
// offers, the piece that cannot go out as a final while the finding is open, the masks added to
// the piece's list, the sign-off and the final export.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/vorizur-pantalla.e2e.mjs
//
// Screenshots go to e2e/artifacts/vorizur-pantalla/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'vorizur-pantalla');
const STEP_MS = 30000;
const SIGNER = 'Dra. Prueba Pantalla';

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e vorizur-pantalla: hace falta LUMIVALE_E2E_URL (anfitrión de desarrollo)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e vorizur-pantalla: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));

const { context, watch, step, finish } = await startBrowser('e2e vorizur-pantalla');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true }).first();
const panel = () => page.locator('.vz-screen-privacy');
const finalButton = () => page.getByRole('button', { name: 'Exportar versión final', exact: true });
const NEVER_READ = /La grabación de «Pantalla» que usa el montaje no se ha analizado nunca/;

let session = null;
let pieceId = '';
let edlId = '';

await step('una sesión sintética con pantalla y una pieza 16:9 que la muestra', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  session = await rpc('media.dev_fixture_session', { seconds: 8, with_screen: true });
  check(session.tracks.some((t) => t.kind === 'SCREEN'), 'la sesión no tiene pantalla');
  const made = await rpc('media.edl_create', {
    session_id: session.id,
    range: { start_ns: 0, end_ns: 8e9 },
    cuts: [],
    aspect: 'HORIZONTAL16X9',
    title: 'Pieza con la pantalla',
    candidate_id: null,
    piece_id: null,
  });
  pieceId = made.piece.id;
  edlId = made.edl.id;
  check(made.edl.tracks.some((t) => t.kind === 'SCREEN' && t.items.length > 0), 'la pieza no muestra la pantalla');
});

await step('la exportación final dice que la pantalla no se ha analizado nunca', async () => {
  await page.goto(new URL(`/vorizur?sesion=${encodeURIComponent(session.id)}&pieza=${encodeURIComponent(pieceId)}&vista=exportar`, url).toString());
  await page.getByRole('heading', { name: 'Exportaciones de «Pieza con la pantalla»' }).waitFor();
  await page.locator('.vz-export__reasons li').filter({ hasText: NEVER_READ }).waitFor();
  await panel().locator('[data-track]').filter({ hasText: 'Pantalla' }).getByText('Sin analizar', { exact: true }).waitFor();
  await panel().getByText('La grabación aún no se ha analizado', { exact: true }).waitFor();
  check(await finalButton().isDisabled(), 'la versión final se puede exportar sin leer la pantalla');
  await shot('01-sin-analizar');
});

await step('el análisis de la pantalla se lanza desde la página, con su progreso, y encuentra el NHC', async () => {
  await panel().getByRole('button', { name: 'Analizar la pantalla', exact: true }).click();
  await toast('Análisis de la grabación en marcha').waitFor();
  await panel().getByRole('progressbar').first().waitFor({ timeout: 60000 });
  await shot('02-analizando');
  await panel().getByText(/fotogramas leídos \(1 por segundo\)/).waitFor({ timeout: 300000 });
  const findings = await rpc('privacy.findings', { subject_type: 'session_frames', subject_id: session.id });
  const nhc = findings.find((f) => f.category === 'MEDICAL_RECORD_NUMBER');
  check(nhc, `sin aviso del NHC: ${JSON.stringify(findings.map((f) => [f.category, f.rule, f.excerpt_masked]))}`);
  check(nhc.severity === 'CRITICAL' && nhc.location.type === 'FRAME', `aviso del NHC inesperado: ${JSON.stringify(nhc)}`);
  const row = panel().locator(`[data-finding="${nhc.id}"]`);
  await row.getByText(/^Pantalla, .* de la grabación · detectado por OCR local/).waitFor();
  await row.getByRole('button', { name: 'Enmascarar en el montaje' }).waitFor();
  const proposals = await rpc('privacy.mask_proposals', { subject_type: 'session_frames', subject_id: session.id });
  check(proposals.some((p) => p.finding_id === nhc.id), 'sin propuesta de máscara para el NHC');
  // Read now: the line of the never-read screen is gone; the open finding blocks the piece instead.
  await page.waitForFunction(() => ![...document.querySelectorAll('.vz-export__reasons li')].some((li) => /no se ha analizado nunca/.test(li.textContent)));
  await shot('03-hallazgo');
});

await step('sin máscaras la pieza no puede salir como versión final', async () => {
  check(await finalButton().isDisabled(), 'la versión final se puede exportar con el NHC pendiente');
  const clearance = await rpc('media.export_clearance', { piece_id: pieceId });
  check(clearance.blocking.some((l) => /dato\(s\) personal\(es\) crítico\(s\)/.test(l)), `el NHC pendiente no bloquea la pieza: ${JSON.stringify(clearance)}`);
  const settings = {
    aspect: 'HORIZONTAL16X9', width: 1920, height: 1080, fps: 30, crf: 20, audio_kbps: 192, audio_sample_rate: 48000,
    burn_subtitles: true, write_srt: true, write_vtt: false, write_cover: true, write_companion_text: true,
  };
  let refused = false;
  try {
    await rpc('media.export', { edl_id: edlId, settings, final_export: true });
  } catch {
    refused = true;
  }
  check(refused, 'el anfitrión acepta una exportación final con el NHC sin enmascarar');
});

await step('«Enmascarar en el montaje» añade las máscaras a la lista y deja los avisos en REDACTED', async () => {
  // Every frame finding still open gets its mask.
  for (let i = 0; i < 10; i++) {
    const open = (await rpc('privacy.findings', { subject_type: 'session_frames', subject_id: session.id })).filter((f) => f.resolution === 'PENDING');
    if (open.length === 0) break;
    const button = panel().locator(`[data-finding="${open[0].id}"]`).getByRole('button', { name: 'Enmascarar en el montaje' });
    await button.click();
    await toast('Máscara añadida al montaje').waitFor({ timeout: 60000 });
    await panel().locator(`[data-finding="${open[0].id}"]`).getByText('· Redactado', { exact: true }).waitFor();
  }
  const findings = await rpc('privacy.findings', { subject_type: 'session_frames', subject_id: session.id });
  check(findings.every((f) => f.resolution === 'REDACTED'), `avisos sin enmascarar: ${JSON.stringify(findings.map((f) => [f.rule, f.resolution]))}`);
  const stored = await rpc('store.edl', { id: edlId });
  const masks = stored.tracks.filter((t) => t.kind === 'MASKS').flatMap((t) => t.items).filter((m) => m.kind.type === 'MASK');
  for (const f of findings) check(masks.some((m) => m.kind.privacy_finding_id === f.id), `sin máscara para ${f.id}`);
  const nhc = findings.find((f) => f.category === 'MEDICAL_RECORD_NUMBER');
  const mask = masks.find((m) => m.kind.privacy_finding_id === nhc.id);
  // On a 16:9 piece of a 16:9 screen the mask covers the finding's own box, on the piece's clock.
  const box = nhc.location.rect;
  check(Math.abs(mask.kind.x[0].value - Math.max(0, box.x - 0.15 * box.w)) < 0.02, `máscara fuera de sitio: ${JSON.stringify(mask.kind.x)} / ${JSON.stringify(box)}`);
  check(mask.timeline.start_ns <= nhc.location.range.start_ns + 1e6, 'la máscara empieza después del aviso');
  await panel().getByText('Todos los hallazgos están revisados.', { exact: true }).waitFor();
  const clearance = await rpc('media.export_clearance', { piece_id: pieceId });
  check(clearance.blocking.length === 0, `la pieza enmascarada sigue bloqueada: ${JSON.stringify(clearance.blocking)}`);
  await shot('04-enmascarado');
});

await step('en el editor cada máscara se revisa a mano en todo su intervalo', async () => {
  await page.goto(new URL(`/vorizur?sesion=${encodeURIComponent(session.id)}&pieza=${encodeURIComponent(pieceId)}&vista=editor`, url).toString());
  const items = page.locator('.vz-tl-row[data-kind="MASKS"] [role=button]');
  await items.first().waitFor();
  const n = await items.count();
  check(n >= 1, 'la fila de máscaras está vacía');
  for (let i = 0; i < n; i++) {
    await items.nth(i).click();
    const inspector = page.getByRole('complementary', { name: 'Inspector' });
    if (i === 0) await shot('05-mascara-en-el-editor');
    await inspector.getByRole('checkbox', { name: 'He revisado la máscara en todo su intervalo' }).check();
    await page.locator('.vz-save-state').getByText('Guardado', { exact: true }).waitFor();
  }
  const stored = await rpc('store.edl', { id: edlId });
  const masks = stored.tracks.filter((t) => t.kind === 'MASKS').flatMap((t) => t.items).filter((m) => m.kind.type === 'MASK');
  check(masks.every((m) => !m.kind.needs_manual_review), 'queda una máscara sin revisar');
});

await step('tras firmar la revisión, la versión final sale y se valida', async () => {
  // Outside the page, the piece's claim is linked to a reference typed by hand and confirmed.
  const declared = await rpc('evidence.source_add_declared', {
    title: `Hipertensión en adultos: referencia ficticia ${process.pid}`,
    authors: ['Ruiz A'],
    journal: 'Revista ficticia',
    year: 2024,
  });
  for (const c of await rpc('evidence.claims_extract', { piece_id: pieceId })) {
    await rpc('evidence.claim_link', { claim_id: c.id, source_id: declared.source.id, relation: 'SUPPORTS' });
    const claim = (await rpc('evidence.claims_list', { piece_id: pieceId })).find((x) => x.id === c.id);
    for (const f of claim.findings.filter((x) => x.severity === 'REVIEW' && !x.resolved)) {
      await rpc('evidence.claim_finding_resolve', { claim_id: c.id, finding_id: f.id, resolved: true, note: 'Comprobado a mano.' });
    }
    const confirmed = await rpc('evidence.claim_confirm', { claim_id: c.id, confirmed: true, reviewer_name: SIGNER, note: '' });
    check(confirmed.status === 'VERIFICADO', `la afirmación ha quedado en ${confirmed.status}`);
  }
  await page.goto(new URL(`/revision?pieza=${encodeURIComponent(pieceId)}`, url).toString());
  await page.locator('[data-testid="review-counts"]').waitFor();
  await shot('06-revision');
  await page.getByLabel('Quién firma la revisión').fill(SIGNER);
  const approve = page.getByRole('button', { name: 'Aprobar y firmar' });
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Aprobar y firmar');
    return b && !b.disabled;
  });
  await approve.click();
  await toast('Revisión aprobada y firmada').waitFor();
  await page.goto(new URL(`/vorizur?sesion=${encodeURIComponent(session.id)}&pieza=${encodeURIComponent(pieceId)}&vista=exportar`, url).toString());
  await page.getByRole('heading', { name: 'Exportaciones de «Pieza con la pantalla»' }).waitFor();
  await page.getByRole('checkbox', { name: '9:16 vertical 1080×1920' }).uncheck();
  await page.getByRole('checkbox', { name: '16:9 horizontal 1920×1080' }).check();
  await page.getByRole('heading', { name: 'Exportaciones de «Pieza con la pantalla»' }).waitFor();
  await page.getByText('Revisión humana vigente', { exact: true }).waitFor();
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Exportar versión final');
    return b && !b.disabled;
  });
  await shot('07-lista-para-final');
  await finalButton().click();
  await toast('Exportación en marcha').waitFor();
  const entry = page.getByRole('list', { name: 'Exportaciones' }).locator('> li').first();
  await entry.getByText('Validado', { exact: true }).waitFor({ timeout: 300000 });
  await entry.getByText('Versión final', { exact: true }).waitFor();
  await shot('08-final-exportada');
});

await finish();
