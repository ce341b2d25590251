// Browser test of Vorizur as a new user reviews the cuts of a session, against the development
// host (lumivale-dev) on a fresh data folder, with Debian's chromium: a synthetic session whose
// voice says its talk with fillers, processed; the fillers listed beside the transcript and
// accepted; a piece made from a proposal without them; the timeline readable (text contrast of
// at least 4.5:1 from the computed colours, the waveform drawn inside the sound block) and its
// keys working after a click on the ruler; a corrected transcript kept by «Volver a procesar».
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/vorizur-cortes.e2e.mjs
//
// Screenshots go to e2e/artifacts/vorizur-cortes/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'vorizur-cortes');
const STEP_MS = 30000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e vorizur-cortes: hace falta LUMIVALE_E2E_URL (anfitrión de desarrollo)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e vorizur-cortes: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));

const { context, watch, step, finish } = await startBrowser('e2e vorizur-cortes');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true }).first();
const query = () => new URL(page.url()).searchParams;
const cutRows = () => page.getByRole('list', { name: 'Cortes propuestos' }).locator('> li');

// The contrast of every text the selector's elements draw, from their computed colours: the
// text colour over the first opaque background of the element or its ancestors (translucent
// ones blended on the way). Answers the texts under 4.5:1 and how many were measured.
async function contrastFailures(selector) {
  return page.evaluate((sel) => {
    const parse = (c) => {
      const m = c.match(/rgba?\(([^)]+)\)/);
      if (!m) return null;
      const [r, g, b, a = '1'] = m[1].split(/[ ,/]+/).filter(Boolean);
      return { r: +r, g: +g, b: +b, a: +a };
    };
    const over = (top, under) => ({
      r: top.r * top.a + under.r * (1 - top.a),
      g: top.g * top.a + under.g * (1 - top.a),
      b: top.b * top.a + under.b * (1 - top.a),
      a: 1,
    });
    const background = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = parse(getComputedStyle(e).backgroundColor);
        if (c && c.a > 0) {
          layers.push(c);
          if (c.a >= 0.999) break;
        }
      }
      let base = { r: 255, g: 255, b: 255, a: 1 };
      for (let i = layers.length - 1; i >= 0; i--) base = over(layers[i], base);
      return base;
    };
    const lum = (c) => {
      const f = (v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
    };
    const failures = [];
    let measured = 0;
    for (const root of document.querySelectorAll(sel)) {
      for (const el of [root, ...root.querySelectorAll('*')]) {
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
        if (!own) continue;
        const r = el.getBoundingClientRect();
        const st = getComputedStyle(el);
        if (r.width === 0 || r.height === 0 || st.visibility === 'hidden' || st.display === 'none') continue;
        const bg = background(el);
        const fg = over(parse(st.color), bg);
        const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        measured++;
        if (ratio < 4.5) failures.push(`${el.className || el.tagName} «${el.textContent.trim().slice(0, 30)}» ${ratio.toFixed(2)}:1`);
      }
    }
    return { failures, measured };
  }, selector);
}

let sessionId = '';
let pieceRange = null;

await step('una sesión sintética cuya voz dice la charla con muletillas, con su duración en la lista', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Vorizur' }).click();
  await page.getByRole('heading', { name: 'Aún no hay sesiones para montar' }).waitFor();
  const session = await rpc('media.dev_fixture_session', { seconds: 24, fillers: true });
  sessionId = session.id;
  await page.goto(new URL(`/vorizur?sesion=${encodeURIComponent(sessionId)}`, url).toString());
  const entry = page.getByRole('complementary', { name: 'Sesiones grabadas' }).getByRole('button', { name: /Sesión sintética de pruebas/ });
  await entry.waitFor();
  check((await entry.getAttribute('aria-current')) === 'true', 'la sesión no está marcada como la actual');
  check(/00:24 · /.test(await entry.textContent()), `la entrada no lleva la duración: ${await entry.textContent()}`);
  const { failures, measured } = await contrastFailures('.vz-sidebar');
  check(measured > 0 && failures.length === 0, `contraste insuficiente en la lista: ${failures.join('; ')}`);
});

await step('«Procesar sesión» termina y busca los cortes sobre la transcripción que tiene la sesión', async () => {
  await page.getByRole('button', { name: 'Procesar sesión', exact: true }).click();
  await page.getByRole('button', { name: 'Volver a procesar', exact: true }).waitFor({ timeout: 300000 });
  const status = await rpc('media.pipeline_status', { session_id: sessionId });
  const cuts = status.steps.find((s) => s.id === 'cuts');
  const clips = status.steps.find((s) => s.id === 'clips');
  check(cuts.state === 'DONE' && clips.state === 'DONE', `pasos: ${JSON.stringify(status.steps.map((s) => [s.id, s.state, s.message]))}`);
  await shot('01-procesada');
});

await step('las muletillas aparecen junto a la transcripción con su tipo, tiempo y texto, y se aceptan', async () => {
  await page.getByRole('tab', { name: 'Transcripción' }).click();
  await cutRows().first().waitFor();
  const fillers = cutRows().filter({ hasText: 'Muletilla' });
  const texts = [];
  for (let i = 0; i < (await fillers.count()); i++) texts.push((await fillers.nth(i).locator('q').textContent()).trim());
  for (const want of ['Eh,', 'o sea,', 'eh,', 'Bueno,']) check(texts.includes(want), `sin la muletilla «${want}»: ${JSON.stringify(texts)}`);
  check(/\d\d:\d\d\.\d · \d,\d\d s/.test(await fillers.first().textContent()), 'la muletilla no lleva su tiempo');
  await shot('02-cortes-propuestos');
  const n = await fillers.count();
  for (let i = 0; i < n; i++) {
    const row = cutRows().filter({ hasText: 'Muletilla' }).nth(i);
    await row.getByRole('button', { name: 'Aceptar', exact: true }).click();
    await row.getByRole('button', { name: 'Aceptado', exact: true }).waitFor();
  }
  const stored = await rpc('analysis.cuts', { session_id: sessionId });
  const accepted = stored.filter((c) => c.reason === 'FILLER' && c.accepted);
  check(accepted.length === n, `aceptadas ${accepted.length} de ${n}`);
  // The transcript shows them struck out.
  await page.locator('.vz-segment__cuts del', { hasText: 'Eh,' }).first().waitFor();
  await shot('03-muletillas-aceptadas');
});

await step('una pieza creada desde una propuesta lleva las muletillas cortadas', async () => {
  await page.getByRole('tab', { name: 'Propuestas de clip' }).click();
  const cards = page.getByRole('list', { name: 'Propuestas de clip' }).locator('> li');
  await cards.first().waitFor();
  const cands = (await rpc('store.clip_candidates', { key: 'session_id', value: sessionId })).filter((c) => c.status !== 'MERGED');
  cands.sort((a, b) => a.range.start_ns - b.range.start_ns);
  const cuts = (await rpc('analysis.cuts', { session_id: sessionId })).filter((c) => c.reason === 'FILLER' && c.accepted);
  // The first proposal that can be made into a piece and holds an accepted filler.
  let index = -1;
  for (let i = 0; i < cands.length && index < 0; i++) {
    const enabled = await cards.nth(i).getByRole('button', { name: 'Crear pieza 9:16' }).isEnabled();
    const holds = cuts.some((c) => c.range.start_ns >= cands[i].range.start_ns && c.range.end_ns <= cands[i].range.end_ns);
    if (enabled && holds) index = i;
  }
  check(index >= 0, `ninguna propuesta con una muletilla aceptada: ${JSON.stringify(cands.map((c) => c.range))}`);
  pieceRange = cands[index].range;
  await cards.nth(index).getByRole('button', { name: 'Crear pieza 9:16' }).click();
  await toast('Pieza creada').waitFor();
  await page.getByRole('toolbar', { name: 'Herramientas de edición' }).waitFor();
  const list = await rpc('media.edl_for_piece', { piece_id: query().get('pieza') });
  const audio = list.tracks.find((t) => t.kind === 'AUDIO').items.filter((i) => i.kind.type === 'MEDIA');
  const inside = cuts.filter((c) => c.range.start_ns >= pieceRange.start_ns && c.range.end_ns <= pieceRange.end_ns);
  for (const c of inside) {
    const mid = (c.range.start_ns + c.range.end_ns) / 2;
    const kept = audio.find((i) => i.kind.source.start_ns <= mid && mid < i.kind.source.end_ns);
    check(!kept, `la muletilla «${c.text}» sigue en la pieza (${JSON.stringify(kept?.kind.source)})`);
  }
  check(audio.length >= inside.length, `tramos de sonido: ${audio.length} para ${inside.length} cortes`);
});

await step('la línea de tiempo: contraste de 4,5:1 como mínimo y la forma de onda dentro del bloque de sonido', async () => {
  await page.locator('.vz-tl-row[data-kind="AUDIO"] .vz-block').first().waitFor();
  // The widest sound block (the pieces between the cut fillers vary in length).
  const blocks = page.locator('.vz-tl-row[data-kind="AUDIO"] .vz-block');
  let block = blocks.first();
  let widest = 0;
  for (let i = 0; i < (await blocks.count()); i++) {
    const w = (await blocks.nth(i).boundingBox()).width;
    if (w > widest) [widest, block] = [w, blocks.nth(i)];
  }
  await page.locator('.vz-tl-row[data-kind="AUDIO"] canvas.vz-wave').first().waitFor({ timeout: 60000 });
  const { failures, measured } = await contrastFailures('.vz-timeline');
  check(measured >= 10 && failures.length === 0, `contraste insuficiente (${measured} textos medidos): ${failures.join('; ')}`);
  // The block as the screen shows it: pixels of the waveform's grey inside it.
  await block.scrollIntoViewIfNeeded();
  const box = await block.boundingBox();
  const png = await page.screenshot({ clip: { x: box.x + 6, y: box.y + 2, width: Math.min(box.width - 12, 400), height: box.height - 4 } });
  const counts = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let wave = 0;
    for (let i = 0; i < d.length; i += 4) if (Math.abs(d[i] - 182) < 24 && Math.abs(d[i + 1] - 186) < 24 && Math.abs(d[i + 2] - 193) < 24) wave++;
    return { wave, total: d.length / 4 };
  }, png.toString('base64'));
  check(counts.wave > counts.total * 0.02, `forma de onda apenas visible: ${counts.wave} de ${counts.total} píxeles`);
  await page.locator('.vz-timeline').screenshot({ path: join(ARTIFACTS, '04-linea-de-tiempo.png') });
});

await step('los atajos funcionan tras pulsar la regla; Intro selecciona un bloque sin reproducir', async () => {
  const ruler = page.locator('.vz-tl-ruler');
  const rbox = await ruler.boundingBox();
  await page.mouse.click(rbox.x + 40, rbox.y + 10);
  const time = page.locator('.vz-time');
  const before = await time.textContent();
  await page.keyboard.press('Shift+ArrowRight');
  await page.waitForFunction((b) => document.querySelector('.vz-time').textContent !== b, before);
  check((await time.textContent()).startsWith('00:02.0'), `cursor tras Mayús+→: ${await time.textContent()}`);
  const sub = page.locator('.vz-tl-row[data-kind="AUDIO"] .vz-block').first();
  await sub.focus();
  await page.keyboard.press(' ');
  check((await sub.getAttribute('aria-pressed')) === 'true', 'Espacio no ha seleccionado el bloque');
  check(await page.getByRole('button', { name: 'Reproducir', exact: true }).isVisible(), 'Espacio ha empezado la reproducción');
  await page.getByRole('region', { name: /^Elementos en el cursor/ }).waitFor();
  await shot('05-editor');
});

await step('una transcripción corregida sobrevive a «Volver a procesar»', async () => {
  await page.getByRole('tab', { name: 'Transcripción' }).click();
  const field = page.getByRole('textbox', { name: /^Texto del tramo que empieza en / }).first();
  await field.fill('La hipertensión arterial afecta a uno de cada tres adultos.');
  await field.blur();
  await toast('Transcripción guardada').waitFor();
  await page.getByRole('button', { name: 'Volver a procesar', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'La transcripción tiene correcciones a mano' });
  await dialog.getByText(/Has corregido a mano 1 tramo de la transcripción/).waitFor();
  await page.screenshot({ path: join(ARTIFACTS, '06-volver-a-procesar.png') });
  await dialog.getByRole('button', { name: 'Conservar la corrección y procesar' }).click();
  await page.getByRole('button', { name: 'Cancelar procesado', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Volver a procesar', exact: true }).waitFor({ timeout: 300000 });
  const status = await rpc('media.pipeline_status', { session_id: sessionId });
  const step3 = status.steps.find((s) => s.id === 'transcribe');
  check(step3.state === 'SKIPPED' && /Se conserva la transcripción corregida a mano/.test(step3.message), `transcripción: ${JSON.stringify(step3)}`);
  check(status.steps.find((s) => s.id === 'cuts').state === 'DONE', 'los cortes no se han vuelto a buscar');
  const [t] = await rpc('store.transcripts', { key: 'session_id', value: sessionId });
  check(t.segments[0].edited && t.segments[0].text === 'La hipertensión arterial afecta a uno de cada tres adultos.', `tramo: ${JSON.stringify(t.segments[0])}`);
  await page.getByText('Se conserva la transcripción corregida a mano: los cortes y las propuestas se calculan sobre ella.').waitFor();
  check(
    (await page.getByRole('textbox', { name: /^Texto del tramo que empieza en / }).first().inputValue()) ===
      'La hipertensión arterial afecta a uno de cada tres adultos.',
    'la página no muestra la corrección',
  );
  // The accepted fillers outside the corrected segment stay accepted.
  const still = (await rpc('analysis.cuts', { session_id: sessionId })).filter((c) => c.reason === 'FILLER' && c.accepted);
  check(still.length >= 3, `muletillas aceptadas tras procesar: ${still.length}`);
  await shot('07-correccion-conservada');
});

await finish();
