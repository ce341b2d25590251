import { StrictMode } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { err, fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { pageRoutes } from '../src/app/routes';
import PublicacionesPage from '../src/pages/publicaciones';
import {
  aiLine,
  bareplatformLabel,
  creationFromQuery,
  defaultFilters,
  filterPublications,
  kindOfWord,
  NO_LINE,
  rowMeta,
  type PublicationSummary,
} from '../src/pages/publicaciones/model';
import { startCandidates } from '../src/pages/publicaciones/StartDialog';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title]);

const pub = (id: string, over: Partial<PublicationSummary> = {}, piece: Partial<PublicationSummary['piece']> = {}): PublicationSummary => ({
  piece: {
    id,
    title: `Pieza ${id}`,
    kind: 'POST_LINKEDIN',
    status: 'SCRIPT',
    review_status: 'NO_EVALUADO',
    audience: 'GENERAL_PUBLIC',
    derived_from_piece_id: null,
    scheduled_for: null,
    updated_at: '2026-01-02T10:00:00Z',
    ...piece,
  },
  script_id: `s-${id}`,
  line_id: null,
  kind_label: 'Post de LinkedIn',
  platform: 'linkedin',
  platform_label: 'LinkedIn',
  units: 1,
  chars: 120,
  limit: 3000,
  over_limit: false,
  excerpt: 'Texto',
  variant_axis: null,
  variants: 0,
  ...over,
});

export const openedPublication = (id: string) => ({
  piece: { id, title: 'Abierta', kind: 'THREAD', status: 'SCRIPT', scheduled_for: null },
  script_id: 's',
  audience: 'GENERAL_PUBLIC',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  rules: { kind: 'THREAD', kind_label: 'Hilo', platform: 'x_thread', multi_unit: true, unit_max_chars: 280 },
  units: [{ id: 'u1', role: 'ITEM', text: '', source_ids: [] }],
  origin: { kind: 'BLANK', label: '' },
});

function Where() {
  return <span data-testid="where">{useLocation().search}</span>;
}

function renderPage(url: string, table: Record<string, CommandReply>) {
  const net = fakeCommands({
    'editorial.publication_kinds': () => ok([]),
    'editorial.publication_ai_status': () => ok({ available: false, offline: true, claude: false, note: '', tasks: [] }),
    'store.lines': () => ok([]),
    'editorial.publication_get': (a) => ok(openedPublication(a.piece_id)),
    ...table,
  });
  render(
    <StrictMode>
      <QueryClientProvider client={createQueryClient()}>
        <TooltipProvider>
          <MemoryRouter initialEntries={[url]}>
            <Routes>
              <Route
                path="/publicaciones/*"
                element={
                  <>
                    <PublicacionesPage />
                    <Where />
                  </>
                }
              />
            </Routes>
          </MemoryRouter>
        </TooltipProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
  return { calls };
}

describe('kind words and address creation', () => {
  it.each([
    ['Hilo', 'THREAD'],
    [' texto-video ', 'VIDEO_CAPTION'],
    ['post', 'POST_LINKEDIN'],
    ['X', 'POST_X'],
    ['carousel', 'CAROUSEL'],
    ['resumen', 'RESEARCH_SUMMARY'],
    ['research_summary', 'RESEARCH_SUMMARY'],
    ['Post-Facebook', 'POST_FACEBOOK'],
    ['podcast', null],
    ['', null],
  ])('%j names %s', (word, kind) => {
    expect(kindOfWord(word)).toBe(kind);
  });

  it('takes the source before the idea, script and transcript', () => {
    expect(creationFromQuery(new URLSearchParams('nueva=hilo&idea=i1&fuente=f1&guion=g1'))).toEqual({
      request: { kind: 'THREAD', origin_kind: 'SOURCE', origin_id: 'f1' },
    });
    expect(creationFromQuery(new URLSearchParams('nueva=hilo&transcripcion=t1'))).toEqual({
      request: { kind: 'THREAD', origin_kind: 'TRANSCRIPT', origin_id: 't1' },
    });
    expect(creationFromQuery(new URLSearchParams('nueva=hilo&pieza=p1'))).toBeNull();
    expect(creationFromQuery(new URLSearchParams('nueva=podcast'))).toEqual({ badWord: 'podcast' });
  });
});

describe('list filters and rows', () => {
  const list = [
    pub('a', { excerpt: 'Resultados de la investigación' }),
    pub('b', {}, { status: 'PROPOSAL' }),
    pub('c', {}, { status: 'ARCHIVED' }),
    pub('d', { platform: 'x_thread', line_id: 'l1' }, { kind: 'THREAD', status: 'REVIEW' }),
  ];

  it.each([
    ['the default hides archived ones', {}, ['a', 'b', 'd']],
    ['"Borradores" lists proposals too', { status: 'SCRIPT' }, ['a', 'b']],
    ['archived only', { status: 'ARCHIVED' }, ['c']],
    ['search folds accents and case', { search: ' INVESTIGACION ' }, ['a']],
    ['a thread on x_thread counts as X', { platform: 'x' }, ['d']],
    ['without line', { line: NO_LINE }, ['a', 'b']],
    ['by line', { line: 'l1' }, ['d']],
    ['by kind', { kind: 'THREAD' }, ['d']],
  ])('%s', (_name, patch, ids) => {
    expect(filterPublications(list, { ...defaultFilters, ...patch }).map((p) => p.piece.id)).toEqual(ids);
  });

  it('writes the meta line of variants, originals, lines and dates', () => {
    const titles = new Map([['o', 'Original']]);
    const lines = new Map([['l1', 'Cardio']]);
    const date = (d: string) => `[${d}]`;
    expect(rowMeta(pub('v', { variant_axis: 'AUDIENCE' }, { derived_from_piece_id: 'o', audience: 'PATIENTS' }), titles, lines, date)).toEqual([
      'Variante para pacientes de «Original»',
    ]);
    expect(rowMeta(pub('v', { variant_axis: 'PLATFORM' }, { derived_from_piece_id: 'gone' }), titles, lines, date)).toEqual([
      'Variante de formato',
    ]);
    expect(rowMeta(pub('o', { variants: 2, line_id: 'l1' }, { scheduled_for: '2026-03-01' }), titles, lines, date)).toEqual([
      '2 variantes',
      'Cardio',
      'Prevista el [2026-03-01]',
    ]);
    expect(rowMeta(pub('o', { variants: 1 }), titles, lines, date)).toEqual(['1 variante']);
  });

  it('writes the AI line and the bare platform label', () => {
    expect(aiLine({ available: true, claude: true, tasks: [{ available: true, model: 'm1' }], note: 'Nota.' })).toBe(
      'Claude conectado (m1). Nota.',
    );
    expect(aiLine({ available: true, tasks: [{ available: false, provider_label: 'A' }, { available: true, provider_label: 'Relay' }] })).toBe(
      'Relay conectada.',
    );
    expect(aiLine({ available: false, offline: true })).toBe('Sin conexión: plantillas y reglas.');
    expect(bareplatformLabel('Instagram (pie de foto)')).toBe('Instagram');
  });

  it('leaves out of the start points the scripts behind publications, archived scripts and discarded ideas', () => {
    const c = startCandidates({
      sources: [{ id: 'f1', title: '', authors: [], journal: null, year: null }],
      ideas: [
        { id: 'i1', title: 'Idea', summary: 'Resumen', status: 'NEW' },
        { id: 'i2', title: 'Descartada', status: 'DISCARDED' },
      ],
      scripts: [
        { id: 's1', title: 'Libre', status: 'DRAFT', word_count: 12000, updated_at: '2026-01-01T00:00:00Z' },
        { id: 's2', title: 'De publicación', status: 'DRAFT' },
        { id: 's3', title: 'Archivado', status: 'ARCHIVED' },
      ],
      publicationScripts: new Set(['s2']),
      transcripts: [{ id: 't1', session_id: 'x', segments: [{}, {}], created_at: '2026-01-01T00:00:00Z' }],
      sessions: [],
    });
    expect(c.SOURCE).toEqual([{ id: 'f1', title: '(sin título)', meta: 'Sin autores ni revista declarados' }]);
    expect(c.IDEA.map((i) => i.id)).toEqual(['i1']);
    expect(c.SCRIPT.map((s) => s.id)).toEqual(['s1']);
    expect(c.SCRIPT[0]!.meta).toMatch(/^12\.000 palabras · /);
    expect(c.TRANSCRIPT[0]).toMatchObject({ id: 't1', title: 'Sesión sin título' });
    expect(c.TRANSCRIPT[0]!.meta).toMatch(/^2 fragmentos · /);
  });
});

describe('publications page', () => {
  it('is registered under "publicaciones/*" with its breadcrumb', () => {
    expect(pageRoutes.find((r) => r.path === 'publicaciones/*')?.label).toBe('Publicaciones');
  });

  it('creates once from the address and replaces it with the new piece', async () => {
    const { calls } = renderPage('/publicaciones?nueva=Hilo&guion=s9', {
      'editorial.publication_create': () => ok({ piece: { id: 'nuevo' } }),
    });
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?pieza=nuevo'));
    expect(calls('editorial.publication_create')).toEqual([{ kind: 'THREAD', brief: '', origin_kind: 'SCRIPT', origin_id: 's9' }]);
    expect(await screen.findByRole('heading', { name: 'Abierta' })).toBeTruthy();
  });

  it('names a word that is no kind and clears the address', async () => {
    const { calls } = renderPage('/publicaciones?nueva=podcast', {
      'editorial.publications': () => ok([]),
    });
    expect(await screen.findByText('«podcast» no es un tipo de publicación.')).toBeTruthy();
    expect(screen.getByText('Elige el tipo de pieza en la lista.')).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe(''));
    expect(calls('editorial.publication_create')).toEqual([]);
  });

  it('shows a failed address creation above the list and clears the address', async () => {
    renderPage('/publicaciones?nueva=video', {
      'editorial.publications': () => ok([]),
      'editorial.publication_create': () => err({ code: 'INVALID_INPUT', message: 'No se pudo crear.', recovery: 'Otra vez.' }),
    });
    expect(await screen.findByText('No se pudo crear.')).toBeTruthy();
    expect(screen.getByText('Otra vez.')).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe(''));
  });

  it('creates a blank publication from the creation bar', async () => {
    const { calls } = renderPage('/publicaciones', {
      'editorial.publications': () => ok([]),
      'editorial.publication_create': () => ok({ piece: { id: 'n1' } }),
    });
    expect(await screen.findByText('Aún no tienes publicaciones')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Nueva publicación: Copy de carrusel' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?pieza=n1'));
    expect(calls('editorial.publication_create')).toEqual([{ kind: 'CAROUSEL', brief: '' }]);
  });

  it('shows lengths, archives without asking and deletes after confirming', async () => {
    const list = [
      pub('p', { chars: 13100, limit: 13000, over_limit: true }, { title: 'Largo' }),
      pub('t', { units: 4, chars: 900, limit: 280, kind_label: 'Hilo' }, { kind: 'THREAD', title: 'Hilo corto' }),
      pub('z', {}, { status: 'ARCHIVED', title: 'Viejo' }),
    ];
    const { calls } = renderPage('/publicaciones', {
      'editorial.publications': () => ok(list),
      'editorial.publication_set_status': () => ok({}),
      'editorial.publication_delete': () => ok({}),
    });
    const row = (await screen.findByRole('link', { name: 'Largo' })).closest('tr')!;
    expect(within(row).getByText('13.100 / 13.000')).toBeTruthy();
    expect(within(row).getByText('supera el límite')).toBeTruthy();
    const thread = screen.getByRole('link', { name: 'Hilo corto' }).closest('tr')!;
    expect(within(thread).getByText('900')).toBeTruthy();
    expect(within(thread).getByText('4 unidades')).toBeTruthy();
    expect(screen.queryByRole('link', { name: 'Viejo' })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Archivar «Largo»' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Publicación archivada']));
    expect(calls('editorial.publication_set_status')).toEqual([{ piece_id: 'p', status: 'ARCHIVED' }]);

    fireEvent.change(screen.getByRole('combobox', { name: 'Estado' }), { target: { value: 'ARCHIVED' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Eliminar «Viejo»' }));
    expect(calls('editorial.publication_delete')).toEqual([]);
    const dialog = await screen.findByRole('dialog', { name: '¿Eliminar «Viejo»?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Eliminar publicación' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Publicación eliminada']));
    expect(calls('editorial.publication_delete')).toEqual([{ piece_id: 'z' }]);
  });

  it('offers a retry when the list cannot be read', async () => {
    let fail = true;
    renderPage('/publicaciones', {
      'editorial.publications': () => (fail ? err({ code: 'IO', message: 'Disco lleno.' }) : ok([])),
    });
    expect(await screen.findByText('No se han podido cargar las publicaciones')).toBeTruthy();
    expect(screen.getByText('Vuelve a intentarlo.')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    expect(await screen.findByText('Aún no tienes publicaciones')).toBeTruthy();
  });

  it('starts a publication from a script chosen in the start dialog', async () => {
    const { calls } = renderPage('/publicaciones', {
      'editorial.publications': () => ok([pub('p', {}, {})]),
      'editorial.publication_create': () => ok({ piece: { id: 'n2' } }),
      'store.sources': () => ok([]),
      'store.ideas': () => ok([]),
      'store.scripts': () => ok([{ id: 'g1', title: 'Mi guion', status: 'DRAFT', word_count: 10, updated_at: '2026-01-01T00:00:00Z' }]),
      'store.transcripts': () => ok([]),
      'store.sessions': () => ok([]),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Partir de…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Partir de una fuente, una idea, un guion o una transcripción' });
    expect(await within(dialog).findByText('Tu biblioteca de fuentes está vacía. Busca una en los proveedores oficiales.')).toBeTruthy();
    fireEvent.change(within(dialog).getByRole('combobox', { name: 'Tipo de pieza' }), { target: { value: 'NEWSLETTER' } });
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Guion' }));
    const create = within(dialog).getByRole('button', { name: 'Crear publicación' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    fireEvent.click(await within(dialog).findByText('Mi guion'));
    fireEvent.click(create);
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?pieza=n2'));
    expect(calls('editorial.publication_create')).toEqual([{ kind: 'NEWSLETTER', origin_kind: 'SCRIPT', origin_id: 'g1', brief: '' }]);
  });
});
