// Browser test of the focus areas in the profile page against a development host (lumivale-dev)
// started with LUMIVALE_EGRESS_ALLOW_LOOPBACK, with Debian's chromium: an area is looked up at a
// fake NLM on 127.0.0.1, one descriptor is ticked, the four strategies appear, a window is edited
// and saved, and a query is tested against the fake PubMed.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/areas.e2e.mjs
//
// Screenshots go to e2e/artifacts/areas/.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'areas');
const STEP_MS = 20000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e areas: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
const url = new URL(baseUrl);
const token = url.searchParams.get('token');

async function rpc(cmd, args) {
  const response = await fetch(`${url.origin}/rpc/${encodeURIComponent(token)}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ cmd, args }),
  });
  const body = await response.json();
  if (!body.ok) throw new Error(`${cmd}: ${JSON.stringify(body.error)}`);
  return body.data;
}

// The fake NLM and PubMed: the MeSH search and summary of Asthma, and a PubMed count of 57.
const received = [];
const fake = createServer((req, res) => {
  received.push(req.url);
  const u = new URL(req.url, 'http://x');
  const json = (value) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(value));
  if (u.pathname.endsWith('/esearch.fcgi') && u.searchParams.get('db') === 'mesh') {
    return json({ esearchresult: { count: '1', idlist: ['68001249'], querytranslation: 'asthma[MeSH Terms]' } });
  }
  if (u.pathname.endsWith('/esummary.fcgi')) {
    return json({
      result: {
        uids: ['68001249'],
        68001249: {
          ds_recordtype: 'descriptor',
          ds_meshui: 'D001249',
          ds_meshterms: ['Asthma', 'Asthma, Bronchial'],
          ds_scopenote: 'A form of bronchial disorder.',
          ds_idxlinks: [{ treenum: 'C08.127.108' }],
        },
      },
    });
  }
  if (u.pathname.endsWith('/esearch.fcgi')) {
    return json({ esearchresult: { count: '57', idlist: [], querytranslation: '"asthma"[MeSH Major Topic]' } });
  }
  res.writeHead(404).end('{}');
});
await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
const fakeBase = `http://127.0.0.1:${fake.address().port}`;
console.log(`e2e areas: ${baseUrl.replace(/token=[^&]+/, 'token=…')}, NLM falsa en ${fakeBase}`);
await rpc('evidence.dev_endpoints', { pubmed: `${fakeBase}/entrez/eutils`, openalex: fakeBase });

const { context, watch, step, finish } = await startBrowser('e2e areas');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });
const group = page.getByRole('region', { name: 'Áreas de divulgación' });

await step('el perfil muestra el grupo de áreas vacío', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Perfil' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/perfil');
  await group.getByText('Aún no has elegido áreas').waitFor();
});

await step('un área se busca en la NLM falsa y se marca un descriptor', async () => {
  await group.getByRole('button', { name: 'Añadir área' }).click();
  const dialog = page.getByRole('dialog', { name: 'Añadir un área de divulgación' });
  await dialog.getByLabel('Especialidad o tema').fill('Asma grave');
  await dialog.getByRole('button', { name: 'Buscar en MeSH (NLM)' }).click();
  await dialog.getByText('A form of bronchial disorder.').waitFor();
  check(received.some((r) => r.includes('db=mesh') && r.includes('retmax=8')), `peticiones: ${received.join(' ')}`);
  await dialog.getByLabel(/Asthma D001249/).check();
  await dialog.getByRole('button', { name: 'Guardar con 1 descriptor' }).click();
  await toast('Área añadida').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'area.png'), fullPage: true });
});

await step('el área tiene cuatro estrategias; se cambia una ventana y se prueba la consulta', async () => {
  const area = group.getByRole('region', { name: 'Asma grave' });
  await area.getByRole('button', { name: 'Estrategias de búsqueda (4 de 4 activas)' }).click();
  const card = area.getByRole('article', { name: 'PubMed · Artículos' });
  await card.getByLabel('Ventana (días)').fill('30');
  await card.getByRole('button', { name: 'Guardar cambios' }).click();
  await toast('Estrategia guardada').waitFor();
  const edited = area.getByRole('article', { name: 'PubMed · Artículos' });
  await edited.getByText('Editada por ti').waitFor();
  await edited.getByRole('button', { name: 'Probar consulta' }).click();
  await edited.getByText('PubMed encuentra 57 resultados').waitFor();
  check(received.some((r) => r.includes('db=pubmed') && r.includes('retmax=0')), `peticiones: ${received.join(' ')}`);
  const state = await rpc('library.focus_areas', null);
  const s = state.areas[0].strategies.find((v) => v.strategy.provider === 'pubmed' && v.strategy.purpose === 'ARTICLES');
  check(s.strategy.recency_days === 30 && s.strategy.query.includes('"last 30 days"[edat]'), `estrategia: ${JSON.stringify(s.strategy)}`);
  await page.screenshot({ path: join(ARTIFACTS, 'estrategias.png'), fullPage: true });
});

await rpc('library.dev_areas_reset', null);
fake.close();
await finish();
