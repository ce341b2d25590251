// Browser test of the layout at the two common laptop widths, 1280 and 1440 px, against the
// development host (lumivale-dev) run with LUMIVALE_EGRESS_ALLOW_LOOPBACK (its demonstration data
// needs it), with Debian's chromium under the page freeze script. The claims panel of the review
// page keeps its buttons apart, each with its label and icon inside it; the script desk keeps a
// margin from the window's edges, and its side panel holds its controls inside it. At 1280 and
// 1366 px, a review chip stays in its pill in the archive's piece table, a deck title without
// spaces stays in its card and an area label without spaces leaves the novelties page as wide as
// the window. On a 1366 × 768 screen the archive and the slide editor's inspector stay inside the
// window.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/disposicion.e2e.mjs
//
// Screenshots go to e2e/artifacts/disposicion/ (one per page and width).
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'disposicion');
const STEP_MS = 20000;
const WIDTHS = [1280, 1440];
// The least distance, in CSS pixels, between the desk and the edges of the window.
const EDGE_MARGIN = 12;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e disposición: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e disposición: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

const { context, watch, step, finish } = await startBrowser('e2e disposicion');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const at = (path) => {
  const u = new URL(path, url.origin);
  u.searchParams.set('token', token);
  return u.toString();
};

// For each control under `root`: its own box, and the box of what it draws (its text and icons),
// rounded to whole pixels. Runs in the page.
function controlBoxes(root) {
  const round = (r) => ({
    left: Math.round(r.left),
    right: Math.round(r.right),
    top: Math.round(r.top),
    bottom: Math.round(r.bottom),
  });
  return [...root.querySelectorAll('button, select, input, textarea')]
    .filter((el) => el.getClientRects().length > 0)
    .map((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const content = range.getBoundingClientRect();
      return {
        name: (el.getAttribute('aria-label') || el.textContent || el.tagName).trim().slice(0, 40),
        box: round(el.getBoundingClientRect()),
        content: content.width > 0 ? round(content) : null,
        clipped: el.tagName === 'BUTTON' && el.scrollWidth > el.clientWidth + 1,
      };
    });
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
const inside = (inner, outer) =>
  inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top && inner.bottom <= outer.bottom;

// Controls that overlap one another, or whose label or icon runs out of them.
function crowding(controls) {
  const problems = [];
  for (const c of controls) {
    if (c.clipped) problems.push(`«${c.name}» no cabe en su botón`);
    if (c.content && !inside(c.content, c.box)) problems.push(`el contenido de «${c.name}» se sale de su caja`);
  }
  for (let i = 0; i < controls.length; i += 1) {
    for (let j = i + 1; j < controls.length; j += 1) {
      const a = controls[i];
      const b = controls[j];
      if (overlaps(a.box, b.box)) problems.push(`«${a.name}» y «${b.name}» se solapan`);
      else if (a.content && b.content && overlaps(a.content, b.box)) problems.push(`«${a.name}» invade «${b.name}»`);
      else if (a.content && b.content && overlaps(b.content, a.box)) problems.push(`«${b.name}» invade «${a.name}»`);
    }
  }
  return problems;
}

let seeded = null;

await step('la pieza y el guion de demostración, con sus afirmaciones', async () => {
  seeded = await rpc('evidence.dev_seed_demo', null);
  const claims = await rpc('evidence.claims_extract', { piece_id: seeded.piece_id });
  check(claims.length > 0, 'la pieza de demostración no tiene afirmaciones');
});

for (const width of WIDTHS) {
  await step(`a ${width} px, los botones de las afirmaciones no se solapan`, async () => {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(at(`/revision?pieza=${encodeURIComponent(seeded.piece_id)}`));
    const tools = page.getByRole('toolbar', { name: 'Herramientas de afirmaciones' });
    await tools.getByRole('button', { name: 'Detectar afirmaciones' }).waitFor();
    await page.getByRole('list', { name: 'Afirmaciones' }).waitFor();
    // The AI availability note arrives after the buttons; the row is measured once it is there.
    await page.waitForLoadState('networkidle');
    const controls = await tools.evaluate(controlBoxes);
    check(controls.length >= 2, `solo hay ${controls.length} botones en la barra de afirmaciones`);
    const problems = crowding(controls);
    const bar = await tools.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const panel = el.closest('section, .lv-panel') ?? el.parentElement;
      const p = panel.getBoundingClientRect();
      return { bar: { left: r.left, right: r.right }, panel: { left: p.left, right: p.right } };
    });
    for (const c of controls) {
      if (c.box.left < bar.panel.left || c.box.right > bar.panel.right) problems.push(`«${c.name}» se sale del panel`);
    }
    await page.screenshot({ path: join(ARTIFACTS, `afirmaciones-${width}.png`) });
    check(problems.length === 0, problems.join('; '));
  });

  await step(`a ${width} px, el escritorio deja margen con los bordes de la ventana`, async () => {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(at(`/escritorio?guion=${encodeURIComponent(seeded.script_id)}`));
    const side = page.getByRole('complementary', { name: 'Herramientas del guion' });
    await side.waitFor();
    await page.getByRole('textbox', { name: 'Texto del guion' }).waitFor();
    await page.waitForLoadState('networkidle');
    const geometry = await page.evaluate(() => {
      const box = (sel) => {
        const el = document.querySelector(sel);
        if (!el) return null;
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      };
      return {
        viewport: document.documentElement.clientWidth,
        main: box('#contenido'),
        shelf: box('.lv-desk__shelf'),
        side: box('.lv-desk__side'),
        scrolls: (() => {
          const m = document.querySelector('#contenido');
          return m ? m.scrollWidth > m.clientWidth + 1 : false;
        })(),
      };
    });
    check(geometry.main && geometry.shelf && geometry.side, 'falta una parte del escritorio');
    const problems = [];
    const right = geometry.viewport - geometry.side.right;
    if (right < EDGE_MARGIN) problems.push(`el panel lateral queda a ${Math.round(right)} px del borde derecho`);
    const left = geometry.shelf.left - geometry.main.left;
    if (left < EDGE_MARGIN) problems.push(`la estantería queda a ${Math.round(left)} px del borde del contenido`);
    const top = geometry.side.top - geometry.main.top;
    if (top < EDGE_MARGIN) problems.push(`el panel lateral queda a ${Math.round(top)} px de la cabecera`);
    if (geometry.scrolls) problems.push('el escritorio se desborda a lo ancho');
    // Every control of the side panel inside it, none over another.
    const controls = await side.evaluate(controlBoxes);
    for (const c of controls) {
      if (c.box.left < geometry.side.left - 1 || c.box.right > geometry.side.right + 1) {
        problems.push(`«${c.name}» se sale del panel lateral`);
      }
    }
    problems.push(...crowding(controls));
    await page.screenshot({ path: join(ARTIFACTS, `escritorio-${width}.png`) });
    check(problems.length === 0, problems.join('; '));
  });
}

// What reaches past the right edge of the window, outside the containers that scroll sideways on
// purpose (the board's columns). Runs in the page.
function pastTheEdge() {
  const width = document.documentElement.clientWidth;
  const scrollsSideways = (el) => {
    for (let p = el.parentElement; p; p = p.parentElement) {
      const x = getComputedStyle(p).overflowX;
      if ((x === 'auto' || x === 'scroll' || x === 'hidden') && p.getBoundingClientRect().right <= width + 1) return true;
    }
    return false;
  };
  const out = [];
  for (const el of document.querySelectorAll('body *')) {
    const r = el.getBoundingClientRect();
    if (r.width > 0 && r.right > width + 1 && !scrollsSideways(el)) {
      out.push(`${el.tagName.toLowerCase()}${el.className ? `.${String(el.className).split(' ')[0]}` : ''} hasta ${Math.round(r.right)} px`);
    }
  }
  const bar = document.querySelector('.lv-statusbar')?.getBoundingClientRect();
  return {
    out: out.slice(0, 8),
    wide: document.documentElement.scrollWidth > width + 1,
    barBelow: bar ? bar.bottom > window.innerHeight + 1 : true,
  };
}

// The commonest laptop screen: the archive and the slide editor with its inspector stay inside it.
await step('a 1366 × 768, el archivo y el editor de láminas caben en la ventana', async () => {
  await page.setViewportSize({ width: 1366, height: 768 });
  const problems = [];
  const look = async (name) => {
    await page.waitForLoadState('networkidle');
    const found = await page.evaluate(pastTheEdge);
    if (found.wide) problems.push(`${name}: la página se desborda a lo ancho`);
    if (found.barBelow) problems.push(`${name}: la barra de estado queda fuera de la ventana`);
    for (const o of found.out) problems.push(`${name}: ${o}`);
    await page.screenshot({ path: join(ARTIFACTS, `${name}-1366x768.png`) });
  };
  await page.goto(at(`/archivo?pieza=${encodeURIComponent(seeded.piece_id)}`));
  await page.getByRole('dialog').waitFor();
  await look('archivo-pieza');
  await page.goto(at('/archivo?vista=kanban'));
  await page.getByRole('tab', { name: 'Tablero', selected: true }).waitFor();
  await look('archivo-tablero');
  await page.goto(at('/laminas'));
  await page.getByRole('button', { name: 'Nuevo mazo' }).click();
  const dialog = page.getByRole('dialog', { name: 'Nuevo mazo de láminas' });
  await dialog.getByLabel('Título').fill(`Mazo de la disposición ${process.pid}`);
  await dialog.getByRole('button', { name: 'Crear mazo' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('mazo'));
  await page.getByRole('button', { name: 'Añadir la primera lámina' }).click();
  await page.getByRole('dialog', { name: 'Nueva lámina' }).getByRole('button', { name: /^Portada · / }).click();
  await page.getByTestId('lamina-viewport').getByRole('button', { name: 'Título 1', exact: true }).click();
  await look('laminas-inspector');
  check(problems.length === 0, problems.join('; '));
});

// Long words, the kind a user pastes: a code without spaces as a deck title and as an area label.
const UNBROKEN = `Neumologia${'Intervencionista'.repeat(5)}`;
let narrowProject = null;
await step('un proyecto con una pieza, un mazo y un área de títulos sin espacios', async () => {
  narrowProject = await rpc('projects.create', { name: `Estrecho ${process.pid}`, description: '' });
  await rpc('library.piece_create', { project_id: narrowProject.id, kind: 'POST_LINKEDIN', title: 'Una pieza sin evaluar', tags: [] });
  await rpc('slides.deck_create', { title: UNBROKEN, format_id: 'SLIDES_16X9', project_id: narrowProject.id });
  await rpc('library.novelties_set_auto', { enabled: false });
  await rpc('library.focus_area_save', { label: UNBROKEN, keywords: ['epoc'], include_guidelines: false, mesh_reviewed: true });
});

const pageIsWindowWide = () =>
  page.evaluate(() => {
    const m = document.querySelector('#contenido');
    return !m || m.scrollWidth <= m.clientWidth + 1;
  });

for (const width of [1280, 1366]) {
  await step(`a ${width} px, «No evaluado» cabe en su pastilla en la tabla de piezas`, async () => {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(at(`/archivo?proyecto=${encodeURIComponent(narrowProject.id)}`));
    const chip = page.locator('table .lv-chip').first();
    await chip.waitFor();
    const box = await chip.evaluate((el) => ({ height: el.getBoundingClientRect().height, fits: el.scrollWidth <= el.clientWidth + 1, text: el.textContent }));
    check(box.text.includes('No evaluado'), `la pastilla dice «${box.text}»`);
    check(box.fits && box.height <= 24, `la pastilla mide ${Math.round(box.height)} px de alto o no cabe su texto`);
    await page.screenshot({ path: join(ARTIFACTS, `archivo-${width}.png`) });
  });

  await step(`a ${width} px, un título de mazo sin espacios queda dentro de su tarjeta`, async () => {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(at('/laminas'));
    const card = page.locator('article', { hasText: UNBROKEN.slice(0, 20) }).first();
    await card.waitFor();
    const fits = await card.evaluate((el) => {
      const outer = el.getBoundingClientRect();
      return [...el.querySelectorAll('*')].every((c) => c.getBoundingClientRect().right <= outer.right + 1);
    });
    check(fits, 'el título se sale de la tarjeta');
    check(await pageIsWindowWide(), 'la lista de mazos se desborda a lo ancho');
    await page.screenshot({ path: join(ARTIFACTS, `mazos-${width}.png`) });
  });

  await step(`a ${width} px, un área sin espacios no ensancha Novedades`, async () => {
    await page.setViewportSize({ width, height: 900 });
    await page.goto(at('/novedades'));
    const select = page.getByLabel('Área', { exact: true });
    await select.waitFor();
    const right = await select.evaluate((el) => el.getBoundingClientRect().right);
    check(right <= width, `el selector acaba en ${Math.round(right)} px`);
    check(await pageIsWindowWide(), 'Novedades se desborda a lo ancho');
    await page.screenshot({ path: join(ARTIFACTS, `novedades-${width}.png`) });
  });
}

await rpc('library.dev_areas_reset', null);
await finish();
