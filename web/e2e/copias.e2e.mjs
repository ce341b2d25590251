// Backups in chromium against development hosts of its own, as a new user moving to another
// computer: a full backup of a library with an imported font, a logo, a deck with an image and an
// empty project; the data folder moved away; a fresh data folder whose archive page verifies and
// restores the backup from that other folder; then the brand, the deck with its image and the
// projects open with nothing missing.
//
//   LUMIVALE_BUILD_DIR=/ruta/a/build node e2e/copias.e2e.mjs
import { execFileSync, spawn } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { PNG } from 'pngjs';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'copias');
const STEP_MS = 30000;
const BUILD = process.env.LUMIVALE_BUILD_DIR ?? join(here, '..', '..', 'build');
const HOST = join(BUILD, 'bin', 'lumivale-dev');
const SEED = join(BUILD, 'tests', 'e2e_seed');
// A font to import: the system's DejaVu, else one of the IBM Plex files the build embeds.
const FONT = [
  '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf',
  join(here, '..', '..', 'fonts', 'node_modules', '@expo-google-fonts', 'ibm-plex-sans', '700Bold', 'IBMPlexSans_700Bold.ttf'),
].find((f) => existsSync(f)) ?? '';

for (const f of [HOST, SEED, FONT]) {
  if (!existsSync(f)) {
    console.error(`e2e copias: no se encuentra ${f}`);
    process.exit(1);
  }
}
mkdirSync(ARTIFACTS, { recursive: true });
const work = mkdtempSync(join(tmpdir(), 'lumivale-copias-'));
const first = join(work, 'datos');
const moved = join(work, 'datos-de-otro-equipo');
const second = join(work, 'datos-nuevos');
const token = randomBytes(24).toString('hex');

// ---- the development hosts, owned by this test -----------------------------------------------------

let host = null;
let baseUrl = '';

async function startHost(dataDir) {
  execFileSync(SEED, ['--perfil', dataDir], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' }, stdio: 'ignore' });
  let log = '';
  const child = spawn(HOST, [], {
    env: { ...process.env, LUMIVALE_DATA_DIR: dataDir, LUMIVALE_DEV_TOKEN: token, ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  host = child;
  child.stdout.on('data', (c) => (log += c.toString()));
  child.stderr.on('data', (c) => (log += c.toString()));
  const deadline = Date.now() + 60000;
  while (Date.now() < deadline) {
    const m = log.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
    if (m) {
      baseUrl = m[0];
      return;
    }
    if (child.exitCode !== null) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`el anfitrión de desarrollo no ha dado su dirección:\n${log}`);
}

async function stopHost() {
  const child = host;
  host = null;
  if (!child || child.exitCode !== null) return;
  const gone = new Promise((r) => child.once('exit', r));
  child.kill('SIGTERM');
  await gone;
}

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

const sha = (bytes) => createHash('sha256').update(bytes).digest('hex');
async function upload(begin, args, bytes, chunk, commit) {
  const begun = await rpc(begin, args);
  await rpc(chunk, { upload_id: begun.upload_id, index: 0, data_b64: Buffer.from(bytes).toString('base64') });
  return rpc(commit, { upload_id: begun.upload_id, sha256: sha(bytes) });
}
function solidPng(w, h, rgb) {
  const png = new PNG({ width: w, height: h });
  for (let i = 0; i < w * h; i++) png.data.set([...rgb, 255], i * 4);
  return PNG.sync.write(png);
}
const style = (size, bold = false) => ({ size, bold, color: null, shrink: false, align: 'LEFT' });
const element = (id, frame, content) => ({ id, frame, content, locked: false });
const slideOf = (id, name, elements) => ({ id, name, elements, background: null, notes: '', hidden: false });

// ---- the browser ----------------------------------------------------------------------------------

const { context, watch, step, finish } = await startBrowser('e2e copias');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);
const check = (condition, message) => {
  if (!condition) throw new Error(message);
};
const shot = (name) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`), fullPage: true });
// The first visit of each host carries its token; the page keeps it for the addresses after it.
let opened = '';
const goto = async (path) => {
  if (opened !== baseUrl) {
    await page.goto(baseUrl);
    await page.waitForLoadState('networkidle');
    opened = baseUrl;
  }
  await page.goto(new URL(path, baseUrl).toString());
};
const backupsPanel = () => page.locator('section').filter({ has: page.getByRole('heading', { name: 'Copias de seguridad' }) });

let deckId = null;
let fontName = '';
let projectId = null;
let emptyId = null;
let backupDir = null;

await startHost(first);

await step('una biblioteca con una tipografía importada, un logotipo, un mazo con imagen y un proyecto vacío', async () => {
  const font = await upload('brand.font_begin', { original_name: FONT.split('/').at(-1), license: 'Libre', source_url: null },
    readFileSync(FONT), 'brand.upload_chunk', 'brand.font_commit');
  check(font.id, 'la tipografía no se ha importado');
  fontName = font.display_name;
  const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="120" height="60" viewBox="0 0 120 60"><rect width="120" height="60" rx="8" fill="#1f6f8b"/><circle cx="30" cy="30" r="18" fill="#ffffff"/></svg>');
  const logo = await upload('brand.logo_begin', { original_name: 'logo.svg', license: 'Propia', source_url: null }, svg,
    'brand.upload_chunk', 'brand.logo_commit');
  check(logo.asset_id, 'el logotipo no se ha importado');
  const created = await rpc('slides.deck_create', { title: 'Mazo con imagen', format_id: 'SLIDES_16X9' });
  const begun = await rpc('slides.image_begin', { deck_id: created.id, original_name: 'azul.png', license: 'Propia', source_url: null });
  const png = solidPng(160, 90, [30, 120, 200]);
  await rpc('slides.upload_chunk', { upload_id: begun.upload_id, index: 0, data_b64: png.toString('base64') });
  const image = await rpc('slides.image_commit', { upload_id: begun.upload_id, sha256: sha(png) });
  const deck = await rpc('slides.deck_save', {
    deck: {
      ...created,
      slides: [
        slideOf('s1', 'Portada', [
          element('t1', { x: 0.1, y: 0.08, w: 0.8, h: 0.2 }, { type: 'TITLE', text: 'Presión arterial', style: style(28, true) }),
          element('f1', { x: 0.1, y: 0.35, w: 0.6, h: 0.55 }, { type: 'FIGURE', image_id: image.id, image_path: image.path, alt: 'Azul', caption: '', fit: 'COVER' }),
        ]),
      ],
    },
  });
  deckId = deck.id;
  projectId = deck.project_id ?? null;
  emptyId = (await rpc('projects.create', { name: 'Proyecto vacío' })).id;
});

await step('la copia completa con medios se hace desde la página', async () => {
  await goto('/archivo?vista=mantenimiento');
  await shot('0-mantenimiento');
  await backupsPanel().getByRole('button', { name: 'Copia completa con medios' }).click();
  await page.locator('.lv-toast').getByText('Copia de seguridad terminada', { exact: true }).waitFor({ timeout: 120000 });
  const list = await rpc('library.backups', null);
  check(list.length === 1, `se esperaba una copia, hay ${list.length}`);
  backupDir = list[0].dir;
  await shot('1-copia-hecha');
});

// The page leaves the host before it stops, so that no request is cut short.
await page.goto('about:blank');
await stopHost();
renameSync(first, moved);
const movedBackup = join(moved, 'copias', (backupDir ?? '').split('/').at(-1));
await startHost(second);

await step('en una carpeta de datos nueva la página verifica y restaura la copia de la otra carpeta', async () => {
  await goto('/archivo?vista=mantenimiento');
  const panel = backupsPanel();
  await panel.getByText('Todavía no hay copias en la carpeta por defecto.').waitFor();
  await panel.getByLabel('Verificar una copia de otra carpeta').fill(movedBackup);
  await panel.getByRole('button', { name: 'Verificar', exact: true }).last().click();
  await panel.getByText('Copia íntegra').waitFor();
  await shot('2-verificada');
  await panel.getByRole('button', { name: 'Restaurar…' }).last().click();
  const dialog = page.getByRole('dialog', { name: 'Restaurar copia de seguridad' });
  await dialog.getByText(movedBackup).waitFor();
  const go = dialog.getByRole('button', { name: 'Restaurar', exact: true });
  check(await go.isDisabled(), 'se puede restaurar sin confirmar');
  await dialog.getByLabel('Escribe RESTAURAR para confirmar').fill('RESTAURAR');
  await shot('3-confirmacion');
  await go.click();
  await page.getByText('Resultado de la restauración').waitFor({ timeout: 120000 });
  await page.getByText('Resultado de la restauración').scrollIntoViewIfNeeded();
  await shot('4-restaurada');
  const text = await page.locator('.lv-notice').filter({ hasText: 'Resultado de la restauración' }).innerText();
  check(/Sin referencias rotas/.test(text), `la restauración deja referencias rotas: ${text}`);
});

await step('la marca abre con su tipografía y su logotipo, dentro de la carpeta nueva', async () => {
  const snap = await rpc('brand.get', {});
  check(snap.fonts.length >= 1 && snap.fonts.every((f) => f.present !== false && f.path.startsWith(second) && existsSync(f.path)),
    `tipografías: ${JSON.stringify(snap.fonts.map((f) => [f.path, f.present]))}`);
  const logos = snap.logos ?? [];
  check(logos.length >= 1 && logos.every((l) => l.present !== false && l.path.startsWith(second) && existsSync(l.path)),
    `logotipos: ${JSON.stringify(logos.map((l) => [l.path, l.present]))}`);
  await goto('/marca');
  await page.locator('option', { hasText: fontName }).first().waitFor({ state: 'attached' });
  check((await page.getByText(/ausente|no disponible|falta el archivo/i).count()) === 0, 'la marca muestra un archivo ausente');
  await page.getByRole('heading', { name: 'Tipografías y logotipos propios' }).scrollIntoViewIfNeeded();
  await page.waitForTimeout(500);
  await shot('5-marca');
});

await step('el mazo abre con su imagen', async () => {
  const deck = await rpc('slides.deck_get', { id: deckId });
  const figure = deck.slides[0].elements.find((e) => e.content.type === 'FIGURE').content;
  check(figure.image_path.startsWith(second) && existsSync(figure.image_path), `imagen: ${figure.image_path}`);
  await goto(`/laminas?mazo=${encodeURIComponent(deckId)}`);
  const canvas = page.getByTestId('lamina-canvas');
  await canvas.waitFor();
  await page.waitForTimeout(1500);
  await shot('6-mazo');
  // The figure's frame is drawn with the image's blue, not the dashed box of a missing image.
  const box = await canvas.boundingBox();
  const png = PNG.sync.read(await page.screenshot({ clip: box }));
  const at = (fx, fy) => {
    const i = (Math.floor(fy * png.height) * png.width + Math.floor(fx * png.width)) * 4;
    return [png.data[i], png.data[i + 1], png.data[i + 2]];
  };
  const [r, g, b] = at(0.4, 0.62);
  check(Math.abs(r - 30) < 25 && Math.abs(g - 120) < 25 && Math.abs(b - 200) < 25, `color en la figura: ${[r, g, b]}`);
});

await step('los proyectos abren y nada falta', async () => {
  const projects = await rpc('projects.list', {});
  const roots = projects.map((p) => p.root_dir);
  check(roots.every((r) => r.startsWith(second) && existsSync(r)), `carpetas: ${JSON.stringify(roots)}`);
  check(projects.some((p) => p.id === emptyId), 'falta el proyecto vacío');
  await goto('/archivo?vista=mantenimiento');
  await page.getByRole('button', { name: 'Comprobar ahora' }).click();
  await page.getByText('Todo en su sitio').waitFor();
  await goto(`/archivo?proyecto=${encodeURIComponent(emptyId)}`);
  await page.getByText('Proyecto vacío').first().waitFor();
  check((await page.getByText('Carpeta de proyecto ausente').count()) === 0, 'el proyecto vacío sale como ausente');
  await shot('7-proyecto');
});

await page.goto('about:blank');
await finish(async () => {
  await stopHost();
  console.log(`e2e copias: capturas en ${ARTIFACTS}; datos en ${readdirSync(work).join(', ')}`);
  rmSync(work, { recursive: true, force: true });
});
