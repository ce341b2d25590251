// Browser test of the focus areas in the profile page against a development host (lumivale-dev)
// started with LUMIVALE_EGRESS_ALLOW_LOOPBACK, with Debian's chromium: an area is looked up at a
// fake NLM on 127.0.0.1, one descriptor is ticked, the four strategies appear, a window is edited
// and saved, a query is tested against the fake PubMed, and an AI proposal goes through prepare,
// "ai.authorize", run and accept against a fake chat-completions service.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/areas.e2e.mjs
//
// Screenshots go to e2e/artifacts/areas/.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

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

// One command to the host, outside the page (as another window of the program would).
const rpc = hostRpc(url, token);

// The fake NLM and PubMed (the MeSH search and summary of Asthma, a PubMed count of 57) and a fake
// chat-completions service whose proposal writes its own 7-day window.
const PROPOSED = '"Asthma"[mh] AND severe[tiab] AND "last 7 days"[edat]';
const received = [];
const fake = createServer(async (req, res) => {
  received.push(req.url);
  const u = new URL(req.url, 'http://x');
  const json = (value) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(value));
  if (u.pathname.endsWith('/chat/completions')) {
    for await (const chunk of req) void chunk;
    return json({
      model: 'modelo-x',
      choices: [{ message: { role: 'assistant', content: JSON.stringify({ query: PROPOSED, rationale: 'Añade gravedad.' }) }, finish_reason: 'stop' }],
      usage: { prompt_tokens: 10, completion_tokens: 5 },
    });
  }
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

await step('una propuesta con IA se prepara, se autoriza, se ejecuta y se acepta con la ventana propia', async () => {
  const saved = await rpc('ai.provider_save', {
    kind: 'OPENAI_COMPATIBLE', label: 'Servidor de prueba', base_url: `${fakeBase}/v1`, model: 'modelo-x', enabled: true,
    tasks: ['TOPIC_ANALYSIS'],
  });
  await rpc('ai.key_set', { provider_id: saved.config.id, key: 'clave-de-prueba' });
  await rpc('ai.task_assign', { task: 'TOPIC_ANALYSIS', provider_id: saved.config.id });
  check((await rpc('library.strategy_ai_availability', null)).available, 'la propuesta con IA no está disponible');
  const state = await rpc('library.focus_areas', null);
  const s = state.areas[0].strategies.find((v) => v.strategy.provider === 'pubmed' && v.strategy.purpose === 'ARTICLES');
  const pending = await rpc('library.strategy_ai_prepare', { strategy_id: s.strategy.id });
  await rpc('ai.authorize', { token: pending.token, scope: 'OPERATION' });
  const proposal = await rpc('library.strategy_ai_run', { token: pending.token });
  check(proposal.query === '"Asthma"[mh] AND severe[tiab] AND "last 30 days"[edat]', `propuesta: ${proposal.query}`);
  const accepted = await rpc('library.strategy_ai_accept', { strategy_id: s.strategy.id, query: proposal.query });
  check(accepted.strategy.origin === 'AI_PROPOSED' && accepted.strategy.recency_days === 30, `aceptada: ${JSON.stringify(accepted.strategy)}`);
  await rpc('ai.provider_delete', { provider_id: saved.config.id });
});

await rpc('library.dev_areas_reset', null);
fake.close();
await finish();
