// Browser test of Vorizur, the editing page, against the development host (lumivale-dev) on a
// fresh data folder, with Debian's chromium: the empty page, a synthetic session, its proposals,
// a piece from the first one, timeline edits saved automatically and read back, versions, subtitles
// from the transcript, a corrected transcript segment, the address of a piece, the inspector, a
// blurred mask, playback after processing, exports (one validated, one cancelled), a screen
// session whose exported file the privacy re-scan reads, masked from its finding, and an approved
// final of a screen whose re-scan finds the record number: not valid, the piece not exported.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/vorizur.e2e.mjs
//
// Screenshots go to e2e/artifacts/vorizur/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'vorizur');
const STEP_MS = 30000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e vorizur: hace falta LUMIVALE_E2E_URL (anfitrión de desarrollo)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e vorizur: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));

const { context, watch, step, finish } = await startBrowser('e2e vorizur');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true }).first();
const tool = (name) => page.getByRole('toolbar', { name: 'Herramientas de edición' }).getByRole('button', { name, exact: true });
const row = (kind) => page.locator(`.vz-tl-row[data-kind="${kind}"]`);
const query = () => new URL(page.url()).searchParams;
const saved = () => page.locator('.vz-save-state').getByText('Guardado', { exact: true }).waitFor();

async function edl() {
  const pieza = query().get('pieza');
  const list = await rpc('media.edl_for_piece', { piece_id: pieza });
  return rpc('store.edl', { id: list.id });
}
const mediaOf = (list, kind) => list.tracks.find((t) => t.kind === kind).items.filter((i) => i.kind.type === 'MEDIA');

await step('la página vacía invita a grabar en el Plató', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).waitFor();
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Vorizur' }).click();
  await page.getByRole('heading', { name: 'Aún no hay sesiones para montar' }).waitFor();
  await page.getByRole('link', { name: 'Ir al Plató' }).waitFor();
  await shot('01-vacia');
});

await step('«Sesión sintética» crea y abre una sesión con su cabecera y el procesado', async () => {
  await page.getByRole('button', { name: 'Sesión sintética', exact: true }).click();
  await page.locator('.vz-header .lv-badge').getByText('Sesión sintética de pruebas', { exact: true }).waitFor({ timeout: 120000 });
  check(query().get('sesion'), 'sin sesión en la dirección');
  await page.getByRole('list', { name: 'Pasos del procesado tras la grabación' }).waitFor();
  await page.getByText('El procesado trabaja sobre copias: los originales no se modifican.').waitFor();
  await page.getByRole('button', { name: /^(Procesar sesión|Volver a procesar|Cancelar procesado)$/ }).waitFor();
  check(/\d\d:\d\d:\d\d/.test(await page.locator('.vz-header').textContent()), 'la duración no lleva horas');
});

await step('tres propuestas; la tercera, bloqueada por seguridad editorial', async () => {
  const cards = page.getByRole('list', { name: 'Propuestas de clip' }).locator('> li');
  await cards.nth(2).waitFor();
  check((await cards.count()) === 3, `propuestas: ${await cards.count()}`);
  await cards.nth(2).getByText('Bloqueada por seguridad editorial').waitFor();
  check(await cards.nth(2).getByRole('button', { name: 'Crear pieza 9:16' }).isDisabled(), 'la tercera se puede crear');
  check(await cards.nth(0).getByRole('button', { name: 'Crear pieza 9:16' }).isEnabled(), 'la primera no se puede crear');
  await shot('02-propuestas');
});

await step('una pieza desde la primera abre el editor', async () => {
  await page.getByRole('list', { name: 'Propuestas de clip' }).locator('> li').first().getByRole('button', { name: 'Crear pieza 9:16' }).click();
  await toast('Pieza creada').waitFor();
  await tool('Dividir').waitFor();
  check(query().get('vista') === 'editor' && query().get('pieza'), `dirección: ${page.url()}`);
  await page.getByText('9:16 vertical', { exact: true }).waitFor();
});

await step('dividir, eliminar con cierre de hueco, recortar y reordenar arrastrando', async () => {
  const before = await edl();
  const D = before.duration_ns;
  // Cursor at a third of the piece: the ruler maps 40 px to a second.
  const ruler = page.locator('.vz-tl-ruler');
  const rbox = await ruler.boundingBox();
  const at = (t) => rbox.x + (t / 1e9) * 40;
  await page.mouse.click(at(D / 3), rbox.y + 10);
  await tool('Dividir').click();
  await page.mouse.click(at((2 * D) / 3), rbox.y + 10);
  await tool('Dividir').click();
  const audio = row('AUDIO').getByRole('button');
  await audio.nth(2).waitFor();
  check((await audio.count()) === 3, `tramos tras dividir: ${await audio.count()}`);
  // Delete the middle stretch: the gap closes.
  await audio.nth(1).click();
  await tool('Eliminar y cerrar hueco').click();
  await page.waitForFunction(() => document.querySelectorAll('.vz-tl-row[data-kind="AUDIO"] [role=button]').length === 2);
  // Trim the end of the first stretch by dragging its grip 20 px to the left.
  const grip = audio.nth(0).locator('.vz-grip--end');
  const g = await grip.boundingBox();
  await page.mouse.move(g.x + 2, g.y + g.height / 2);
  await page.mouse.down();
  await page.mouse.move(g.x - 10, g.y + g.height / 2, { steps: 3 });
  await page.mouse.move(g.x - 18, g.y + g.height / 2, { steps: 3 });
  await page.mouse.up();
  // Move the second stretch before the first by dragging its body.
  const second = audio.nth(1);
  const b = await second.boundingBox();
  const a = await audio.nth(0).boundingBox();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2 - 20, b.y + b.height / 2, { steps: 4 });
  await page.mouse.move(a.x + 4, b.y + b.height / 2, { steps: 6 });
  await page.mouse.up();
  await page.getByText('Tramo 2 movido a la posición 1 de 2').waitFor({ state: 'attached' });
  await shot('03-linea-de-tiempo');
});

await step('un título y una transición; «Guardado» y la lista leída de vuelta', async () => {
  await page.mouse.click((await page.locator('.vz-tl-ruler').boundingBox()).x + 20, (await page.locator('.vz-tl-ruler').boundingBox()).y + 10);
  await tool('Título').click();
  await tool('Transición').click();
  await saved();
  const list = await edl();
  const items = list.tracks.flatMap((t) => t.items);
  check(items.some((i) => i.kind.type === 'TITLE' && i.kind.text === 'Título'), 'sin título guardado');
  check(items.some((i) => i.kind.type === 'TRANSITION'), 'sin transición guardada');
  const audio = mediaOf(list, 'AUDIO');
  check(audio.length === 2, `tramos guardados: ${audio.length}`);
  check(audio[0].kind.source.start_ns > audio[1].kind.source.start_ns, 'el orden de los tramos no ha cambiado');
  check(items.every((i) => Number.isInteger(i.timeline.start_ns) && Number.isInteger(i.timeline.end_ns)), 'tiempos con fracción');
});

await step('versiones: la v1 restaurada', async () => {
  await page.getByRole('button', { name: 'Versiones', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Versiones de la pieza' });
  await dialog.getByText('v1', { exact: true }).waitFor();
  await shot('04-versiones');
  const rows = dialog.getByRole('listitem');
  await rows.filter({ hasText: /^v1/ }).getByRole('button', { name: 'Restaurar' }).click();
  await toast('Versión 1 restaurada').waitFor();
  await page.waitForFunction(() => document.querySelectorAll('.vz-tl-row[data-kind="AUDIO"] [role=button]').length === 1);
  await saved();
  check(mediaOf(await edl(), 'AUDIO').length === 1, 'la v1 no tiene un solo tramo');
});

await step('subtítulos desde la transcripción', async () => {
  await tool('Subtítulos desde la transcripción').click();
  await toast('Subtítulos generados desde la transcripción').waitFor();
  await row('SUBTITLES').getByRole('button').first().waitFor();
  await shot('05-subtitulos');
});

await step('un tramo de la transcripción corregido y leído de vuelta', async () => {
  await page.getByRole('tab', { name: 'Transcripción' }).click();
  const field = page.getByRole('textbox', { name: /^Texto del tramo que empieza en / }).first();
  await field.fill('Texto corregido a mano en la prueba.  ');
  await field.blur();
  await toast('Transcripción guardada').waitFor();
  const [t] = await rpc('store.transcripts', { key: 'session_id', value: query().get('sesion') });
  const seg = t.segments.find((s) => s.edited);
  check(seg && seg.text === 'Texto corregido a mano en la prueba.', `tramo: ${JSON.stringify(seg)}`);
  await shot('06-transcripcion');
});

await step('«/vorizur?pieza=…» abre la sesión de la pieza en el editor', async () => {
  const pieza = query().get('pieza');
  const sesion = query().get('sesion');
  await page.goto(new URL(`/vorizur?pieza=${encodeURIComponent(pieza)}`, url).toString());
  await tool('Dividir').waitFor();
  check(query().get('sesion') === sesion, `sesión: ${query().get('sesion')}`);
});

await step('ajustes de la pieza y un subtítulo editados en el inspector, leídos de vuelta', async () => {
  const inspector = page.getByRole('complementary', { name: 'Inspector' });
  await inspector.getByRole('heading', { name: 'Ajustes de la pieza' }).waitFor();
  await inspector.getByRole('switch', { name: 'Limitador' }).uncheck();
  await saved();
  check((await edl()).audio.limiter === false, 'el limitador sigue activo');
  await row('SUBTITLES').getByRole('button').first().click();
  await inspector.getByRole('heading', { name: /^Subtítulo: «/ }).waitFor();
  const field = inspector.getByRole('textbox', { name: 'Texto del subtítulo' });
  await field.fill('Subtítulo corregido en el inspector');
  await field.blur();
  await saved();
  const subs = (await edl()).tracks.flatMap((t) => t.items).filter((i) => i.kind.type === 'SUBTITLE');
  check(subs.some((i) => i.kind.text === 'Subtítulo corregido en el inspector'), 'el subtítulo no se ha guardado');
  await page.locator('.vz-stage__frame').waitFor();
  await shot('07-inspector');
});

await step('tras «Procesar sesión» los vídeos se reproducen y siguen al cursor', async () => {
  const stage = page.locator('.vz-stage');
  await stage.getByRole('button', { name: 'Procesar sesión', exact: true }).click();
  await stage.getByText('Sin proxies todavía', { exact: true }).waitFor({ state: 'detached', timeout: 300000 });
  const video = stage.locator('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
  await video.waitFor({ state: 'attached' });
  await page.waitForFunction(() => {
    const v = document.querySelector('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
    return v && v.currentSrc && v.readyState >= 2;
  }, null, { timeout: 60000 });
  await stage.getByRole('button', { name: 'Ir al inicio', exact: true }).click();
  await stage.getByRole('button', { name: 'Reproducir', exact: true }).click();
  // Playing: the picture advances with the cursor.
  await page.waitForFunction(() => {
    const v = document.querySelector('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
    return v && !v.paused && v.currentTime > 1;
  }, null, { timeout: 20000 });
  await shot('08-reproduciendo');
  await stage.getByRole('button', { name: 'Pausar', exact: true }).click();
  // Paused: the picture shows the recording time of the cursor (tenths on the transport).
  const list = await edl();
  const seg = mediaOf(list, 'VIDEO');
  const sourceAt = (t) => {
    const i = seg.find((x) => x.timeline.start_ns <= t && t < x.timeline.end_ns) ?? seg[seg.length - 1];
    return (i.kind.source.start_ns + (Math.min(t, i.timeline.end_ns) - i.timeline.start_ns)) / 1e9;
  };
  const shown = (await stage.locator('.vz-time').textContent()).split(' / ')[0];
  const [mm, ss] = shown.split(':');
  const cursor = (Number(mm) * 60 + Number(ss)) * 1e9;
  const want = sourceAt(cursor);
  await page.waitForFunction(
    (w) => {
      const v = document.querySelector('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
      return v && v.paused && Math.abs(v.currentTime - w) < 0.2;
    },
    want,
    { timeout: 10000 },
  );
  // Back to the start: the picture follows the cursor there.
  await stage.getByRole('button', { name: 'Ir al inicio', exact: true }).click();
  await page.waitForFunction(
    (w) => {
      const v = document.querySelector('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
      return v && Math.abs(v.currentTime - w) < 0.1;
    },
    sourceAt(0),
    { timeout: 10000 },
  );
});

await step('una máscara difuminada sobre el vídeo en la vista previa (captura) y guardada', async () => {
  const ruler = page.locator('.vz-tl-ruler');
  const rbox = await ruler.boundingBox();
  await page.mouse.click(rbox.x + 40, rbox.y + 10);
  await tool('Máscara').click();
  const mask = page.locator('.vz-stage .vz-mask').first();
  await mask.waitFor();
  // Over the edge of the green box and the grid, so that the blur shows in the capture.
  const inspector = page.getByRole('complementary', { name: 'Inspector' });
  for (const [label, value] of [['Izquierda', '0.3'], ['Ancho', '0.3']]) {
    const field = inspector.getByRole('spinbutton', { name: new RegExp(`^Posición en .*: ${label}$`) });
    await field.fill(value);
    await field.blur();
  }
  const filter = await mask.evaluate((el) => getComputedStyle(el).backdropFilter || getComputedStyle(el).webkitBackdropFilter || '');
  check(/blur\(/.test(filter), `la máscara no difumina: «${filter}»`);
  check(await mask.evaluate((el) => el.classList.contains('vz-mask--blur')), 'la máscara se dibuja como caja opaca');
  // Inside the mask's range, once the paused picture has caught up with the cursor.
  // The mask's inspector is taller: the ruler may have left the view, and is scrolled back to.
  await ruler.click({ position: { x: 80, y: 10 } });
  await page
    .waitForFunction(() => {
      const v = document.querySelector('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
      return v && v.paused && !v.seeking && v.readyState >= 2 && v.currentTime > 1.5;
    })
    .catch(async (e) => {
      const state = await page.evaluate(() => {
        const v = document.querySelector('.vz-layer[data-track="VIDEO"] video.vz-layer__video');
        return { t: v?.currentTime, paused: v?.paused, ready: v?.readyState, cursor: document.querySelector('.vz-time')?.textContent };
      });
      throw new Error(`${e.message} · ${JSON.stringify(state)}`);
    });
  // Nothing of the picture is drawn over the mask: it is what shows at its centre.
  const onTop = await mask.evaluate((el) => {
    el.scrollIntoView({ block: 'center' });
    const r = el.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return hit === el ? 'la máscara' : `${hit?.tagName.toLowerCase()}.${hit?.className}`;
  });
  check(onTop === 'la máscara', `sobre la máscara se dibuja ${onTop}`);
  await page.locator('.vz-stage').screenshot({ path: join(ARTIFACTS, '09-mascara-difuminada.png') });
  await saved();
  const masks = (await edl()).tracks.flatMap((t) => t.items).filter((i) => i.kind.type === 'MASK');
  check(masks.some((m) => m.kind.effect === 'BLUR'), 'sin máscara difuminada guardada');
});

await step('un borrador exportado termina «Validado» con sus líneas', async () => {
  await page.getByRole('tab', { name: 'Exportar' }).click();
  await page.getByRole('heading', { name: /^Exportaciones de «/ }).waitFor();
  const draft = page.getByRole('button', { name: 'Exportar borrador de trabajo', exact: true });
  check(await draft.isEnabled(), 'el borrador no se puede exportar');
  await draft.click();
  await toast('Exportación en marcha').waitFor();
  const entry = page.getByRole('list', { name: 'Exportaciones' }).locator('> li').first();
  await entry.getByText('Validado', { exact: true }).waitFor({ timeout: 300000 });
  await entry.getByText('Borrador de trabajo', { exact: true }).waitFor();
  await entry.getByText(/^Fotogramas negros: /).waitFor();
  await entry.getByText(/^SHA-256 [0-9a-f]{16}… · revisión de EDL \d+ · /).waitFor();
  await shot('10-exportado');
});

await step('una exportación cuyo trabajo se cancela queda «No válido: descartado», no «En curso»', async () => {
  const pieza = query().get('pieza');
  const known = new Set((await rpc('store.exports', { key: 'piece_id', value: pieza })).map((e) => e.id));
  await page.getByRole('button', { name: 'Exportar borrador de trabajo', exact: true }).click();
  await toast('Exportación en marcha').waitFor();
  // Once its record exists, the job is cancelled from outside the page.
  let record = null;
  for (let i = 0; i < 300 && !record; i++) {
    record = (await rpc('store.exports', { key: 'piece_id', value: pieza })).find((e) => !known.has(e.id)) ?? null;
    if (!record) await page.waitForTimeout(100);
  }
  check(record, 'la exportación no ha dejado registro');
  await rpc('jobs.cancel', { id: record.job_id });
  const entry = page.getByRole('list', { name: 'Exportaciones' }).locator('> li').first();
  await entry.getByText('No válido: descartado', { exact: true }).waitFor({ timeout: 120000 });
  const after = (await rpc('store.exports', { key: 'piece_id', value: pieza })).find((e) => e.id === record.id);
  check(!after.completed, 'la exportación cancelada se ha completado');
  await shot('11-cancelada');
});

let screenPiece = '';
await step('una pieza 16:9 de una sesión con pantalla exportada; su reescaneo encuentra el NHC y bloquea la siguiente', async () => {
  const session = await rpc('media.dev_fixture_session', { seconds: 8, with_screen: true });
  const made = await rpc('media.edl_create', {
    session_id: session.id,
    range: { start_ns: 0, end_ns: 8e9 },
    cuts: [],
    aspect: 'HORIZONTAL16X9',
    title: 'Pieza con pantalla',
    candidate_id: null,
    piece_id: null,
  });
  screenPiece = made.piece.id;
  check(made.edl.tracks.some((t) => t.kind === 'SCREEN' && t.items.length > 0), 'la pieza no lleva la pantalla');
  check(made.edl.tracks.some((t) => t.kind === 'MASKS'), 'la pieza no tiene pista de máscaras');
  await page.goto(new URL(`/vorizur?pieza=${encodeURIComponent(screenPiece)}&vista=exportar`, url).toString());
  await page.getByRole('heading', { name: 'Exportaciones de «Pieza con pantalla»' }).waitFor();
  await page.getByRole('checkbox', { name: '9:16 vertical 1080×1920' }).uncheck();
  await page.getByRole('checkbox', { name: '16:9 horizontal 1920×1080' }).check();
  const draft = page.getByRole('button', { name: 'Exportar borrador de trabajo', exact: true });
  await draft.click();
  await toast('Exportación en marcha').waitFor();
  const entry = page.getByRole('list', { name: 'Exportaciones' }).locator('> li').first();
  await entry.getByText('Validado', { exact: true }).waitFor({ timeout: 300000 });
  await entry.getByText(/ · 1920×1080 · /).waitFor();
  // The re-scan of the exported file (OCR in this computer) reads the screen's record number.
  const rows = page.getByRole('list', { name: 'Avisos del reescaneo' }).locator('> li');
  await rows.first().waitFor({ timeout: 300000 });
  const review = await rpc('privacy.export_review', { piece_id: screenPiece });
  const nhc = review.findings.find((f) => /MEDICAL_RECORD|MRN/i.test(`${f.finding.category} ${f.finding.rule}`));
  check(nhc, `sin aviso del NHC: ${JSON.stringify(review.findings.map((f) => [f.finding.category, f.finding.rule]))}`);
  check(review.critical_pending > 0, 'el aviso del NHC no es crítico');
  await page.waitForFunction(() => {
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Exportar borrador de trabajo');
    return b && b.disabled;
  });
  await shot('12-reescaneo-nhc');
});

await step('«Enmascarar en el montaje» añade su máscara, deja el aviso en REDACTED y el borrador puede salir', async () => {
  const before = await rpc('privacy.export_review', { piece_id: screenPiece });
  const nhc = before.findings.find((f) => /MEDICAL_RECORD|MRN/i.test(`${f.finding.category} ${f.finding.rule}`));
  const rows = page.getByRole('list', { name: 'Avisos del reescaneo' }).locator('> li');
  await rows.filter({ has: page.getByRole('button', { name: 'Enmascarar en el montaje' }) }).first().getByRole('button', { name: 'Enmascarar en el montaje' }).click();
  await toast('Máscara añadida al montaje').waitFor({ timeout: 60000 });
  const list = await rpc('media.edl_for_piece', { piece_id: screenPiece });
  const stored = await rpc('store.edl', { id: list.id });
  const masks = stored.tracks.filter((t) => t.kind === 'MASKS').flatMap((t) => t.items);
  check(masks.some((m) => m.kind.type === 'MASK' && m.kind.privacy_finding_id === nhc.finding.id), 'sin máscara con el aviso del NHC');
  const findings = await rpc('privacy.findings', { subject_type: nhc.finding.subject_type, subject_id: nhc.finding.subject_id });
  const finding = findings.find((f) => f.id === nhc.finding.id);
  check(finding?.resolution === 'REDACTED', `el aviso queda en ${finding?.resolution}`);
  const remaining = (await rpc('privacy.export_review', { piece_id: screenPiece })).critical_pending;
  if (remaining === 0) {
    await page.waitForFunction(() => {
      const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Exportar borrador de trabajo');
      return b && !b.disabled;
    });
  }
  check(remaining === 0, `quedan ${remaining} avisos críticos del reescaneo`);
  await shot('13-enmascarado');
});

await step('una versión final aprobada cuya pantalla muestra el NHC sin máscara no queda válida ni deja la pieza exportada', async () => {
  const session = await rpc('media.dev_fixture_session', { seconds: 8, with_screen: true });
  const made = await rpc('media.edl_create', {
    session_id: session.id,
    range: { start_ns: 0, end_ns: 8e9 },
    cuts: [],
    aspect: 'HORIZONTAL16X9',
    title: 'Final con pantalla',
    candidate_id: null,
    piece_id: null,
  });
  const piece = made.piece.id;
  // Approved as the review page does it: each claim linked, checked and confirmed, then signed.
  const declared = await rpc('evidence.source_add_declared', { title: `Ensayo ficticio ${process.pid}`, authors: ['Ruiz A'], journal: 'Revista ficticia', year: 2024 });
  for (const c of await rpc('evidence.claims_extract', { piece_id: piece })) {
    let linked = await rpc('evidence.claim_link', { claim_id: c.id, source_id: declared.source.id, relation: 'SUPPORTS' });
    for (const f of linked.findings.filter((x) => x.severity === 'REVIEW' && !x.resolved)) {
      linked = await rpc('evidence.claim_finding_resolve', { claim_id: c.id, finding_id: f.id, resolved: true, note: 'Comprobado a mano.' });
    }
    await rpc('evidence.claim_confirm', { claim_id: c.id, confirmed: true, reviewer_name: 'Dra. Ruiz', note: '' });
  }
  await rpc('evidence.sign', { piece_id: piece, decision: 'APPROVED', reviewer_name: 'Dra. Ruiz' });
  await page.goto(new URL(`/vorizur?pieza=${encodeURIComponent(piece)}&vista=exportar`, url).toString());
  await page.getByRole('heading', { name: 'Exportaciones de «Final con pantalla»' }).waitFor();
  await page.getByRole('checkbox', { name: '9:16 vertical 1080×1920' }).uncheck();
  await page.getByRole('checkbox', { name: '16:9 horizontal 1920×1080' }).check();
  // The page holds the final back while the screen was never read; a final sent all the same (the
  // command does not wait for the page) is judged by its own re-scan.
  await page.locator('.vz-export__reasons li').filter({ hasText: /no se ha analizado nunca/ }).waitFor();
  check(await page.getByRole('button', { name: 'Exportar versión final', exact: true }).isDisabled(), 'la versión final sale sin leer la pantalla');
  await rpc('media.export', {
    edl_id: made.edl.id,
    settings: {
      aspect: 'HORIZONTAL16X9', width: 1920, height: 1080, fps: 30, crf: 20, audio_kbps: 192, audio_sample_rate: 48000,
      burn_subtitles: true, write_srt: true, write_vtt: false, write_cover: true, write_companion_text: true,
    },
    final_export: true,
  });
  const entry = page.getByRole('list', { name: 'Exportaciones' }).locator('> li').first();
  await entry.getByText('Versión final', { exact: true }).waitFor({ timeout: 300000 });
  await entry.getByText('No válido: datos personales en pantalla', { exact: true }).waitFor({ timeout: 300000 });
  await entry.getByText(/El reescaneo ha encontrado \d+ posible\(s\) dato\(s\) personal\(es\) crítico\(s\) en pantalla: esta versión final no es válida/).waitFor();
  check((await entry.getByText('Validado', { exact: true }).count()) === 0, 'la versión final se da por válida');
  const record = (await rpc('store.exports', { key: 'piece_id', value: piece }))[0];
  check(record.privacy_check?.state === 'BLOCKED', `comprobación de privacidad: ${JSON.stringify(record.privacy_check)}`);
  const stored = await rpc('store.piece', { id: piece });
  check(stored.status !== 'EXPORTED', 'la pieza ha quedado EXPORTED');
  // The re-scan's findings are there to mask, as for a draft.
  await page.getByRole('list', { name: 'Avisos del reescaneo' }).getByRole('button', { name: 'Enmascarar en el montaje' }).first().waitFor();
  await entry.scrollIntoViewIfNeeded();
  await shot('14-final-no-valida');
});

await finish();
