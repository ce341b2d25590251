// Browser test of the novelties page against a development host (lumivale-dev) started with
// LUMIVALE_EGRESS_ALLOW_LOOPBACK, with Debian's chromium: an area saved by keywords gets its
// strategies, "Buscar ahora" runs them against a fake PubMed (one article) and a fake OpenAlex out
// of quota on 127.0.0.1, the article becomes an idea ("Ver la idea" afterwards) and the quota
// alert opens the OpenAlex key dialog; «Crear carrusel» and «Crear guion» then make a deck and a
// script that hold the article.
//
//   LUMIVALE_E2E_URL=http://127.0.0.1:PORT/?token=TOKEN node e2e/novedades.e2e.mjs
//
// Screenshots go to e2e/artifacts/novedades/.
import { mkdirSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { hostRpc, startBrowser } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(here, 'artifacts', 'novedades');
const STEP_MS = 30000;

const baseUrl = process.env.LUMIVALE_E2E_URL;
if (!baseUrl) {
  console.error('e2e novedades: hace falta LUMIVALE_E2E_URL (dirección del anfitrión de desarrollo con su token)');
  process.exit(1);
}
mkdirSync(ARTIFACTS, { recursive: true });
const url = new URL(baseUrl);
const rpc = hostRpc(url, url.searchParams.get('token'));

const TITLE = 'Asma grave en adultos: ensayo aleatorizado';
const received = [];
const fake = createServer((req, res) => {
  received.push(req.url);
  const u = new URL(req.url, 'http://x');
  if (u.pathname.endsWith('/esearch.fcgi')) {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(JSON.stringify({ esearchresult: { count: '1', idlist: ['31415926'], querytranslation: 'asma[All Fields]' } }));
  }
  if (u.pathname.endsWith('/efetch.fcgi')) {
    res.writeHead(200, { 'content-type': 'text/xml' });
    return res.end(
      `<PubmedArticleSet><PubmedArticle><MedlineCitation><PMID>31415926</PMID><Article><ArticleTitle>${TITLE}</ArticleTitle>` +
        '</Article></MedlineCitation><PubmedData><ArticleIdList><ArticleId IdType="pubmed">31415926</ArticleId>' +
        '</ArticleIdList></PubmedData></PubmedArticle></PubmedArticleSet>',
    );
  }
  if (u.pathname.endsWith('/works')) {
    res.writeHead(429, { 'content-type': 'application/json' });
    return res.end('{"error":"rate limit"}');
  }
  res.writeHead(404).end('{}');
});
await new Promise((resolve) => fake.listen(0, '127.0.0.1', resolve));
const fakeBase = `http://127.0.0.1:${fake.address().port}`;
console.log(`e2e novedades: PubMed y OpenAlex falsos en ${fakeBase}`);
await rpc('evidence.dev_endpoints', { pubmed: `${fakeBase}/entrez/eutils`, openalex: fakeBase });
await rpc('library.focus_area_save', { label: 'Asma', keywords: ['asma'], include_guidelines: false, mesh_reviewed: true });
await rpc('library.novelties_set_auto', { enabled: false });

const { context, watch, step, finish } = await startBrowser('e2e novedades');
const page = context.pages()[0] ?? (await context.newPage());
page.setDefaultTimeout(STEP_MS);
watch(page);

function check(condition, message) {
  if (!condition) throw new Error(message);
}
const toast = (text) => page.locator('.lv-toast').getByText(text, { exact: true });

await step('«Buscar ahora» trae el artículo de PubMed y avisa de la cuota de OpenAlex', async () => {
  await page.goto(baseUrl);
  await page.getByRole('navigation', { name: 'Principal' }).getByRole('link', { name: 'Novedades' }).click();
  await page.waitForURL((u) => new URL(u).pathname === '/novedades');
  await page.getByText('Tus estrategias aún no se han ejecutado. Pulsa «Buscar ahora».').waitFor();
  await page.getByRole('button', { name: 'Buscar ahora' }).click();
  await toast('1 novedad nueva').waitFor();
  await page.getByRole('heading', { name: TITLE }).waitFor();
  await page.getByText('OpenAlex: cuota agotada (1 estrategia)').waitFor();
  check(received.some((r) => r.includes('/efetch.fcgi') && r.includes('id=31415926')), `peticiones: ${received.join(' ')}`);
  await page.screenshot({ path: join(ARTIFACTS, 'novedades.png'), fullPage: true });
});

await step('la novedad se guarda como idea y ofrece verla', async () => {
  const card = page.locator('li[data-pmid="31415926"]');
  await card.getByRole('button', { name: 'Guardar como idea' }).click();
  await toast('Guardada como idea').waitFor();
  await card.getByRole('button', { name: 'Ver la idea' }).waitFor();
  const ideas = await rpc('library.ideas', { status: 'NEW' });
  check(ideas.some((v) => v.idea.title === TITLE && v.idea.origin === 'PUBMED_QUERY'), `ideas: ${JSON.stringify(ideas)}`);
});

await step('el aviso de cuota abre el diálogo de la clave de OpenAlex', async () => {
  await page.getByRole('button', { name: 'Usar mi clave de OpenAlex' }).click();
  const dialog = page.getByRole('dialog', { name: 'Clave de OpenAlex' });
  await dialog.getByLabel('Clave de OpenAlex').waitFor();
  check(await dialog.getByRole('button', { name: 'Guardar clave' }).isDisabled(), 'guardar sin clave');
  await page.screenshot({ path: join(ARTIFACTS, 'clave.png'), fullPage: true });
  await dialog.getByRole('button', { name: 'Cancelar' }).click();
});

const novelty = async () => {
  const view = await rpc('library.novelties', {});
  const item = view.articles.find((a) => a.source.pmid === '31415926');
  check(item, `novedades: ${JSON.stringify(view.articles.map((a) => a.source.title))}`);
  return item.source;
};

await step('«Crear carrusel» abre en Vazirud un carrusel con el artículo en su bibliografía', async () => {
  const source = await novelty();
  await page.locator('li[data-pmid="31415926"]').getByRole('button', { name: 'Crear carrusel' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('mazo'));
  const deck = await rpc('slides.deck_get', { id: new URL(page.url()).searchParams.get('mazo') });
  check(deck.title === TITLE, `título del mazo «${deck.title}»`);
  check(deck.format.id === 'CAROUSEL_4X5', `formato ${deck.format.id}`);
  const cited = deck.slides.flatMap((sl) => sl.elements).filter((e) => e.content.type === 'BIBLIOGRAPHY').flatMap((e) => e.content.source_ids);
  check(cited.includes(source.id), `fuentes citadas: ${JSON.stringify(cited)}`);
  const titleField = page.getByLabel('Título del mazo');
  await titleField.waitFor();
  check((await titleField.inputValue()) === TITLE, 'el editor no muestra el título del artículo');
  await page.screenshot({ path: join(ARTIFACTS, 'carrusel.png'), fullPage: true });
});

await step('«Crear guion» abre en el Escritorio un guion que enlaza el artículo', async () => {
  const source = await novelty();
  await page.goto(new URL('/novedades', url.origin).toString());
  await page.locator('li[data-pmid="31415926"]').getByRole('button', { name: 'Crear guion' }).click();
  await page.waitForURL((u) => new URL(u).searchParams.has('guion'));
  const script = await rpc('store.script', { id: new URL(page.url()).searchParams.get('guion') });
  check(script.title === TITLE, `título del guion «${script.title}»`);
  const linked = script.scenes.flatMap((sc) => sc.blocks).flatMap((b) => b.source_ids);
  check(linked.includes(source.id), `fuentes del guion: ${JSON.stringify(linked)}`);
  await toast('Guion creado').waitFor();
  await page.screenshot({ path: join(ARTIFACTS, 'guion.png'), fullPage: true });
});

await rpc('library.dev_areas_reset', null);
fake.close();
await finish();
