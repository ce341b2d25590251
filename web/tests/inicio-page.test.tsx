import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import InicioPage from '../src/pages/inicio';
import { DerivedPiecesDialog } from '../src/pages/inicio/DerivedPiecesDialog';
import { formatCount, pipelineStepLabel, type DerivedProposal, type HomeOverview } from '../src/pages/inicio/logic';
import type { ScriptCard, SessionCard } from '../src/library';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});
beforeEach(() => useToastStore.setState({ toasts: [] }));

const script = (id: string, title: string, over: Partial<ScriptCard> = {}): ScriptCard => ({
  id,
  title,
  status: 'DRAFT',
  kind: 'SHORT_VIDEO_VERTICAL',
  estimated_seconds: 75,
  word_count: 180,
  project_id: 'p1',
  updated_at: '2026-01-01T10:00:00Z',
  notes_only: false,
  ...over,
});
const session = (over: Partial<SessionCard> = {}): SessionCard => ({
  id: 's1',
  title: 'Toma de gripe',
  state: 'READY',
  project_id: 'p1',
  started_at: '2026-01-01T10:00:00Z',
  duration_ns: 65_000_000_000,
  tracks: 1,
  recovered: false,
  synthetic: false,
  has_transcript: true,
  clip_candidates: 0,
  pieces: 0,
  ...over,
});
const home = (over: Partial<HomeOverview> = {}): HomeOverview => ({
  scripts: [],
  sessions: [],
  recoverable: [],
  in_progress: [],
  upcoming: [],
  counts: { scripts: 0, sessions: 0, pieces: 0, sources: 0, ideas_new: 0 },
  ...over,
});
const failure = () => err({ code: 'INTERNAL', message: 'Falló.', recovery: 'Reinténtalo.', retryable: true });

const mount = (h: HomeOverview, commands: Record<string, CommandReply> = {}) =>
  renderAt(<InicioPage />, '*', '/', {
    'library.home': () => ok(h),
    'library.novelties': () => ok({ areas: [], articles: [], guidelines: [], last_success_at: null, offline_mode: false }),
    'editorial.publications': () => ok([]),
    'brand.get': () => ok({ saved: true }),
    'capture.recoverable': () => ok([]),
    'media.pipeline_status': () => ok({ running: false, steps: [] }),
    ...commands,
  });

const scriptTitles = () =>
  within(screen.getByRole('list', { name: 'Guiones' }))
    .getAllByRole('link')
    .map((a) => a.textContent);

describe('home helpers', () => {
  it.each([
    [1, '1 área'],
    [3, '3 áreas'],
    [1234, '1234 áreas'],
    [12345, '12.345 áreas'],
  ])('formatCount(%i)', (n, text) => expect(formatCount(n, 'área', 'áreas')).toBe(text));

  it.each([
    [null, null],
    [{ running: false, steps: [{ state: 'RUNNING', label: 'Transcribir' }] }, null],
    [{ running: true, steps: [{ state: 'DONE', label: 'A' }, { state: 'PENDING', label: 'B' }, { state: 'RUNNING', label: 'C' }] }, 'C'],
    [{ running: true, steps: [{ state: 'DONE', label: 'A' }, { state: 'PENDING', label: 'B' }] }, 'B'],
    [{ running: true, steps: [{ state: 'DONE', label: 'A' }, { state: 'DONE', label: 'B' }] }, 'Procesando'],
  ])('pipeline label of %j', (status, label) => expect(pipelineStepLabel(status)).toBe(label));
});

describe('the home page', () => {
  const newsletter = script('n1', 'Boletín de marzo', { kind: 'NEWSLETTER' });
  const video = script('v1', 'Vacunas en otoño');

  it('leaves out the scripts behind publications, and offers them when that list fails', async () => {
    const first = mount(home({ scripts: [newsletter, video] }), { 'editorial.publications': () => ok([{ script_id: 'n1' }]) });
    await waitFor(() => expect(scriptTitles()).toEqual(['Vacunas en otoño']), { timeout: 5000 });
    first.view.unmount();
    const { calls } = mount(home({ scripts: [newsletter, video] }), { 'editorial.publications': failure });
    await waitFor(() => expect(calls('editorial.publications')).toHaveLength(1));
    await waitFor(() => expect(scriptTitles()).toEqual(['Boletín de marzo', 'Vacunas en otoño']));
  });

  it('searches only beyond six scripts, without accents or case', async () => {
    const six = ['Cardiología básica', 'CARDIÓLOGO', 'Asma', 'Gripe', 'Sueño', 'Dieta'].map((t, i) => script(`s${i}`, t));
    const first = mount(home({ scripts: six }));
    await screen.findByRole('list', { name: 'Guiones' });
    expect(screen.queryByRole('searchbox', { name: 'Buscar guion' })).toBeNull();
    first.view.unmount();

    mount(home({ scripts: [...six, script('s6', 'Vacunas')] }));
    fireEvent.change(await screen.findByRole('searchbox', { name: 'Buscar guion' }), { target: { value: ' cardio ' } });
    expect(scriptTitles()).toEqual(['Cardiología básica', 'CARDIÓLOGO']);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Buscar guion' }), { target: { value: 'Rodilla' } });
    expect(screen.getByText('Ningún guion coincide con «Rodilla».')).toBeTruthy();
  });

  it('shows one notice for a session in both recovery lists, the one with its duration', async () => {
    mount(home({ recoverable: [session({ id: 'r1', title: 'Toma cortada', duration_ns: 90_000_000_000 })] }), {
      'capture.recoverable': () => ok([{ id: 'r1', title: 'Toma cortada' }, { id: 'r2', title: 'Otra toma' }]),
    });
    await screen.findByText('Hay una grabación interrumpida: «Otra toma»');
    expect(screen.getAllByText('Hay una grabación interrumpida: «Toma cortada»')).toHaveLength(1);
    expect(screen.getByText(/\(01:30 registrados\)/)).toBeTruthy();
  });

  it('labels a running pipeline with every step done "Procesando", and sums up the session', async () => {
    const { calls } = mount(home({ sessions: [session({ clip_candidates: 2, pieces: 1, synthetic: true }), session({ id: 's2', title: 'Otra' })] }), {
      'media.pipeline_status': (a: { session_id: string }) =>
        a.session_id === 's1' ? ok({ running: true, steps: [{ state: 'DONE', label: 'Transcribir' }] }) : failure(),
    });
    const row = (await screen.findByRole('link', { name: 'Toma de gripe' })).closest('li')!;
    await within(row).findByText('Procesando');
    expect(within(row).getByText('con transcripción · 2 propuestas de clip · 1 pieza')).toBeTruthy();
    expect(within(row).getByText('Fuente sintética de pruebas')).toBeTruthy();
    expect(calls('media.pipeline_status')).toEqual([{ session_id: 's1' }, { session_id: 's2' }]);
  });

  it('records from notes over a new script, and keeps the notes when that fails', async () => {
    let fail = true;
    mount(home(), {
      'library.quick_script': () => (fail ? err({ code: 'INVALID_INPUT', message: 'Demasiado largo.', retryable: false }) : ok({ id: 'q 1' })),
    });
    const area = await screen.findByRole('textbox', { name: 'Idea o notas para improvisar' });
    const button = screen.getByRole('button', { name: 'Grabar con estas notas' }) as HTMLButtonElement;
    fireEvent.change(area, { target: { value: '   ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(area, { target: { value: '- gripe' } });
    fireEvent.click(button);
    await waitFor(() => expect(toasts()).toContainEqual(['warn', 'Demasiado largo.', null]));
    expect((area as HTMLTextAreaElement).value).toBe('- gripe');
    fail = false;
    fireEvent.click(button);
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?guion=q%201&preparar=1'));
  });

  it('replaces the page by a retry notice when the home data fails', async () => {
    let failing = true;
    mount(home(), { 'library.home': () => (failing ? failure() : ok(home())) });
    await screen.findByText('Falló.');
    failing = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    await screen.findByRole('navigation', { name: 'Crear' });
  });
});

const proposal = (over: Partial<DerivedProposal> = {}): DerivedProposal => ({
  id: 'p1',
  status: 'PROPOSED',
  kind: 'POST_LINKEDIN',
  title: 'La gripe <b>no</b> es un resfriado',
  provenance: [{ range: { start_ns: 5_000_000_000, end_ns: 65_000_000_000 } }],
  source_ids: ['a'],
  claim_ids: ['c1', 'c2'],
  char_limit: null,
  coi_statements: [],
  body: ['Uno.'],
  rationale: 'Pasaje completo.',
  uncertainty_statements: [],
  warnings: [],
  piece_id: null,
  ...over,
});
const plan = (proposals: DerivedProposal[], over: Record<string, unknown> = {}) =>
  ok({ session_id: 's1', session_title: 'Toma', has_transcript: true, clip_candidates_used: 0, proposals, notes: [], ...over });

const openDialog = (commands: Record<string, CommandReply>) =>
  renderAt(<DerivedPiecesDialog sessionId="s1" onClose={() => undefined} />, '/', '/', commands);

describe('the derived pieces dialog', () => {
  it('tells there are no proposals when none is proposed or accepted', async () => {
    openDialog({ 'library.onetake_plan': () => plan([proposal({ status: 'DISCARDED' })], { has_transcript: false }) });
    await screen.findByText('Todavía no hay propuestas');
    expect(screen.getByText('Monta la sesión para obtener la transcripción y las propuestas de clip.')).toBeTruthy();
  });

  it('shows four paragraphs of six, the counts, and titles as text', async () => {
    openDialog({
      'library.onetake_plan': () =>
        plan([proposal({ body: ['1', '2', '3', '4', '5', '6'], char_limit: 3000, uncertainty_statements: ['puede'], warnings: ['Sin fuente'] })]),
    });
    const list = await screen.findByRole('list', { name: 'Propuestas' });
    expect(within(list).getByText('La gripe <b>no</b> es un resfriado')).toBeTruthy();
    expect(within(list).queryByText('5')).toBeNull();
    expect(within(list).getByText('… y 2 más')).toBeTruthy();
    for (const t of ['00:05–01:05', '1 fuente', '2 afirmaciones', 'límite 3000 caracteres', 'Sin fuente']) {
      expect(within(list).getByText(t)).toBeTruthy();
    }
    expect(within(list).getByText(/«puede»/)).toBeTruthy();
  });

  it.each([
    [['p1'], 'Crear 1 pieza', 'Pieza creada'],
    [['p1', 'p2', 'p3'], 'Crear 3 piezas', '3 piezas creadas'],
  ])('creates %j', async (ids, label, title) => {
    let accepted: string[] = [];
    const { calls } = openDialog({
      'library.onetake_plan': () =>
        plan(['p1', 'p2', 'p3'].map((id) => proposal({ id, title: id, status: accepted.includes(id) ? 'ACCEPTED' : 'PROPOSED', piece_id: accepted.includes(id) ? `x${id}` : null }))),
      'library.onetake_accept': (a: { proposal_ids: string[] }) => {
        accepted = a.proposal_ids;
        return ok({ master_piece_id: 'm', pieces: a.proposal_ids.map((id) => ({ id: `x${id}` })) });
      },
    });
    await screen.findByRole('list', { name: 'Propuestas' });
    expect((screen.getByRole('button', { name: 'Elige propuestas' }) as HTMLButtonElement).disabled).toBe(true);
    for (const id of ids) fireEvent.click(screen.getByRole('checkbox', { name: `Seleccionar: ${id}` }));
    fireEvent.click(screen.getByRole('button', { name: label }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', title, 'Quedan enlazadas a la sesión, sin aprobar. Pásalas por Revisión antes de exportar.']));
    expect(calls('library.onetake_accept')).toEqual([{ session_id: 's1', proposal_ids: ids }]);
    await screen.findByRole('heading', { name: 'Ya creadas' });
    expect(screen.getAllByRole('link', { name: 'Abrir pieza' })[0]!.getAttribute('href')).toBe('/publicaciones?pieza=xp1');
  });

  it('links no accepted proposal without a piece, and discards without reloading', async () => {
    const { calls } = openDialog({
      'library.onetake_plan': () =>
        plan([
          proposal({ id: 'a', title: 'Hecha', status: 'ACCEPTED', piece_id: null }),
          proposal({ id: 'v', title: 'Clip', status: 'ACCEPTED', kind: 'SHORT_VIDEO_VERTICAL', piece_id: 'x/1' }),
          proposal({ id: 'b', title: 'Otra' }),
        ]),
      'library.onetake_discard': () => ok(true),
    });
    await screen.findByRole('heading', { name: 'Ya creadas' });
    const links = screen.getAllByRole('link', { name: 'Abrir pieza' });
    expect(links.map((l) => l.getAttribute('href'))).toEqual(['/vorizur?pieza=x%2F1']);
    fireEvent.click(screen.getByRole('button', { name: 'Descartar propuesta' }));
    await waitFor(() => expect(screen.queryByRole('list', { name: 'Propuestas' })).toBeNull());
    expect(calls('library.onetake_discard')).toEqual([{ id: 'b' }]);
    expect(calls('library.onetake_plan')).toHaveLength(1);
  });
});
