// Browser test of the review page against the development host (lumivale-dev) run with
// LUMIVALE_EGRESS_ALLOW_LOOPBACK (its demonstration data needs it), with Debian's chromium under the
// page freeze script. Outside the page, the host's demonstration piece gets its claims linked to a
// reference typed by hand, their findings resolved and each claim confirmed; in the page, the piece
// is picked in the side list, its counts and limitations are read, the review is signed and the
// approval badge shows, also after a reload.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/revision.e2e.mjs
//
// Screenshots go to e2e/artifacts/revision/.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'revision');
const STEP_MS = 20000;
const SIGNER = 'Dra. Prueba Revisión';

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e revisión: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
console.log(`e2e revisión: ${baseUrl.replace(/token=[^&]+/, 'token=…')}`);
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

const { context, watch, step, finish } = await startBrowser('e2e revision');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
let piece = null;
let claimCount = 0;

await step('la pieza de demostración queda lista para aprobar', async () => {
  const seeded = await rpc('evidence.dev_seed_demo', null);
  piece = (await rpc('store.piece', { id: seeded.piece_id })) ?? { id: seeded.piece_id };
  const declared = await rpc('evidence.source_add_declared', {
    title: `Salud móvil tras el ictus: ensayo ficticio ${process.pid}`,
    authors: ['Ruiz A'],
    journal: 'Revista ficticia',
    year: 2024,
  });
  const claims = await rpc('evidence.claims_extract', { piece_id: piece.id });
  check(claims.length > 0, 'la pieza de demostración no tiene afirmaciones');
  claimCount = claims.length;
  for (const c of claims) {
    let linked = await rpc('evidence.claim_link', {
      claim_id: c.id,
      source_id: declared.source.id,
      relation: 'SUPPORTS',
    });
    for (const f of linked.findings.filter((x) => x.severity === 'REVIEW' && !x.resolved)) {
      linked = await rpc('evidence.claim_finding_resolve', {
        claim_id: c.id,
        finding_id: f.id,
        resolved: true,
        note: 'Comprobado a mano contra la referencia.',
      });
    }
    const confirmed = await rpc('evidence.claim_confirm', { claim_id: c.id, confirmed: true, reviewer_name: SIGNER, note: '' });
    check(confirmed.status === 'VERIFICADO', `la afirmación «${c.text}» ha quedado en ${confirmed.status}`);
  }
});

await step('la revisión abre desde la navegación y se elige la pieza', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Revisión' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/revision');
  const side = page.getByRole('navigation', { name: 'Qué revisar' });
  // Every run of the demonstration adds a piece of the same title: the one made above is chosen.
  const items = side.getByRole('button', { name: piece.title });
  await items.first().waitFor();
  for (let i = 0; i < (await items.count()); i += 1) {
    await items.nth(i).click();
    if (new URL(page.url()).searchParams.get('pieza') === piece.id) break;
  }
  await page.waitForURL((u) => new URL(u).searchParams.get('pieza') === piece.id);
});

await step('se ven los recuentos y las limitaciones', async () => {
  const summary = page.locator('[data-testid="review-counts"]');
  await summary.waitFor();
  const counts = (await summary.innerText()).replace(/\s+/g, ' ').trim();
  check(
    counts === `${claimCount} afirmaciones 0 bloqueantes 0 por revisar 0 sin confirmar`,
    `recuentos inesperados: ${counts}`,
  );
  await page.getByText('Sin aprobación humana vigente').waitFor();
  await page.getByRole('heading', { name: 'Limitaciones de esta revisión' }).waitFor();
  const limitations = await page.getByRole('heading', { name: 'Limitaciones de esta revisión' }).locator('xpath=following-sibling::ul[1]/li').count();
  check(limitations > 0, 'no se muestra ninguna limitación');
  check((await page.getByText(/^Para aprobar:/).count()) === 0, 'la aprobación aparece como no posible');
  await page.screenshot({ path: join(ARTIFACTS, 'pieza.png'), fullPage: true });
});

await step('se firma la aprobación y aparece el distintivo', async () => {
  const signer = page.getByLabel('Quién firma la revisión');
  await signer.fill(SIGNER);
  await page.getByRole('button', { name: 'Aprobar y firmar' }).click();
  await toast('Revisión aprobada y firmada').waitFor();
  await page.getByText('Aprobada por una persona').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'aprobada.png'), fullPage: true });
});

await step('tras recargar, la aprobación sigue vigente', async () => {
  await page.reload();
  await page.getByText('Aprobada por una persona').waitFor();
  const report = await rpc('evidence.review_piece', { piece_id: piece.id });
  check(report.human_approved === true, 'el informe no da la pieza por aprobada');
});

await finish();
