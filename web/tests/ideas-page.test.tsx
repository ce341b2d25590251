import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { ideaView, renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import IdeasPage from '../src/pages/ideas';
import { contributionText, isHttpUrl, refreshOutcome } from '../src/pages/ideas/logic';
import type { JobStatus } from '../src/api/types';
import type { IdeaView } from '../src/library';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const feeds = { note: 'Nota.', auto_refresh: true, offline_mode: false, providers: ['pubmed'], last_refresh_at: null, feeds: [] };
const quiet = (list: IdeaView[] = [ideaView()]): Record<string, CommandReply> => ({
  'library.ideas': () => ok(list),
  'store.lines': () => ok([]),
  'library.feeds_status': () => ok(feeds),
  'library.ranking_state': () => ok({ enabled: true, line_id: null, reset_at: null, half_life_days: 120, events_used: 0, weights: [], note: '' }),
  'library.health_days': () => ok([]),
});
const mount = (url: string, commands: Record<string, CommandReply> = {}) =>
  renderAt(<IdeasPage />, '/ideas/*', url, { ...quiet(), ...commands });
const where = () => screen.getByTestId('where');
const job = (over: Partial<JobStatus>): JobStatus =>
  ({ id: 'j1', kind: 'library.ideas_refresh', title: '', state: 'SUCCEEDED', progress: 1, step: null, error: null, cancellable: false, created_at: '', finished_at: null, ...over }) as JobStatus;

describe('idea numbers and links', () => {
  it.each([
    [0.05, '+0,1'],
    [-1.25, '-1,2'],
    [1.25, '+1,3'],
    [Math.fround(0.35), '+0,4'],
    [-0.04, '0'],
    [0, '0'],
    [12, '+12'],
  ])('a contribution of %d points reads %s', (points, text) => {
    expect(contributionText(points)).toBe(text);
  });

  it.each([
    ['https://who.int/x', true],
    ['  http://example.org/a  ', true],
    ['HTTPS://who.int/x', false],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['https://a b.org/x', false],
    ['https://a', false],
  ])('%s is a link: %s', (text, link) => {
    expect(isHttpUrl(text)).toBe(link);
  });

  it.each([
    [{ created: 1, duplicates_skipped: 2, offline: false, feeds_failed: 0, messages: ['PubMed: 3 resultados'] }, 'ok', 'Ideas actualizadas', '1 idea nueva · 2 ya conocidas. PubMed: 3 resultados'],
    [{ created: 0, duplicates_skipped: 0, offline: false, feeds_failed: 1, messages: ['openalex: sin respuesta', 'Reintento luego'] }, 'warn', '0 ideas nuevas · 0 ya conocidas', 'openalex: sin respuesta Reintento luego'],
    [{ created: 2, duplicates_skipped: 0, offline: true, feeds_failed: 0, messages: ['uno', 'Modo sin conexión'] }, 'warn', 'Sin conexión: solo se han revisado fuentes locales', 'Modo sin conexión'],
  ])('a refresh with %j', (result, tone, title, body) => {
    expect(refreshOutcome(job({ result }))).toEqual({ tone, title, body });
  });

  it('a refresh that did not succeed has no notice of its own', () => {
    expect(refreshOutcome(job({ state: 'RUNNING' }))).toBeNull();
  });
});

describe('idea board', () => {
  it('opens a linked idea whatever its status, and a status choice drops the link', async () => {
    const { calls } = mount('/ideas?idea=i1', { 'library.ideas': () => ok([ideaView({ status: 'DISCARDED', decision_reason: 'Ya lo he tratado' })]) });
    await screen.findByText('Motivo de tu decisión:');
    expect(calls('library.ideas')[0]).toEqual({});
    expect((screen.getByRole('button', { name: 'Convertir en guion' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Estado'), { target: { value: 'ACCEPTED' } });
    expect(where().textContent).toBe('');
    expect(where().dataset.nav).toBe('REPLACE');
    await waitFor(() => expect(calls('library.ideas').at(-1)).toEqual({ status: 'ACCEPTED' }));
  });

  it('shows why an idea is proposed, its links only when safe, and no internal tags', async () => {
    mount('/ideas?idea=i1', {
      'library.ideas': () =>
        ok([
          ideaView(
            { origin_ref: 'javascript:alert(1)', tags: ['estado-previo:REVIEW', 'efeméride:x', 'clip:1'] },
            {
              explanation: {
                score: 62.5,
                learned: true,
                contributions: [
                  { feature: 'base', label: 'Punto de partida', points: 50.4 },
                  { feature: 'kw:gripe', label: 'Palabra clave', points: -1.25 },
                ],
              },
            },
          ),
        ]),
    });
    const item = await screen.findByRole('article', { name: 'Ayuno intermitente' });
    expect(within(item).getAllByTestId('contribution-points').map((c) => c.textContent)).toEqual(['50', '-1,2']);
    expect(within(item).getByText('Relevancia 63 sobre 100')).toBeTruthy();
    expect(within(item).getByText('javascript:alert(1)').closest('a')).toBeNull();
    expect(item.querySelectorAll('.lv-badge')).toHaveLength(1); // the origin only
    expect(within(item).getByText(/^Incluye lo aprendido/)).toBeTruthy();
  });

  it('fixes the postponement date when the idea is first shown and shares the reason between dialogs', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 23, 59), toFake: ['Date'] });
    const { calls } = mount('/ideas?idea=i1', { 'library.idea_decide': () => ok(ideaView()) });
    const item = await screen.findByRole('article', { name: 'Ayuno intermitente' });
    vi.setSystemTime(new Date(2025, 2, 6, 0, 5));
    fireEvent.click(within(item).getByRole('button', { name: 'Descartar' }));
    const discard = screen.getByRole('dialog', { name: 'Descartar idea' });
    fireEvent.click(within(discard).getByRole('button', { name: 'Ya lo he tratado' }));
    expect(within(discard).getByRole('button', { name: 'Ya lo he tratado' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(within(discard).getByRole('button', { name: 'Cancelar' }));
    fireEvent.click(within(item).getByRole('button', { name: 'Posponer' }));
    const postpone = screen.getByRole('dialog', { name: 'Posponer idea' });
    expect((within(postpone).getByLabelText('Recordármela el') as HTMLInputElement).value).toBe('2025-03-19');
    expect((within(postpone).getByLabelText('Motivo (opcional)') as HTMLInputElement).value).toBe('Ya lo he tratado');
    fireEvent.click(within(postpone).getByRole('button', { name: 'Posponer' }));
    await waitFor(() =>
      expect(calls('library.idea_decide')).toEqual([{ id: 'i1', decision: 'POSTPONE', postponed_until: '2025-03-19', reason: 'Ya lo he tratado' }]),
    );
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Idea pospuesta', null]]));
  });

  it('refreshes, waits for the job and reloads the board and the strip', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 0, 30), toFake: ['Date'] });
    const { calls } = mount('/ideas', {
      'library.ideas_refresh': () => ok(job({ state: 'QUEUED' })),
      'jobs.get': () => ok(job({ result: { created: 2, duplicates_skipped: 1, offline: false, feeds_failed: 0, messages: [] } })),
    });
    await screen.findByRole('article', { name: 'Ayuno intermitente' });
    fireEvent.click(screen.getByRole('button', { name: 'Actualizar' }));
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Ideas actualizadas', '2 ideas nuevas · 1 ya conocidas']]));
    expect(calls('library.ideas_refresh')).toEqual([{ today: '2025-03-05', force: true }]);
    await waitFor(() => expect(calls('library.ideas')).toHaveLength(2));
    expect(calls('library.feeds_status')).toHaveLength(2);
  });

  it('reports the error of a failed refresh job', async () => {
    mount('/ideas', {
      'library.ideas_refresh': () => ok(job({ state: 'QUEUED' })),
      'jobs.get': () => ok(job({ state: 'FAILED', error: { code: 'EGRESS_BLOCKED', message: 'Destino no permitido.', retryable: false } })),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Actualizar' }));
    await waitFor(() => expect(toasts()).toEqual([['block', 'Destino no permitido.', null]]));
  });
});

describe('new idea dialog', () => {
  it('asks for a title, sends the form and opens the new idea', async () => {
    const created = ideaView({ id: 'i9', title: 'Vacuna de la gripe' });
    const answers = [err({ code: 'INVALID_INPUT', message: 'Falta el enlace.', recovery: 'Pega la dirección https://.', retryable: false }), ok(created)];
    const { calls } = mount('/ideas', {
      'library.idea_create': () => answers.shift()!,
      'library.ideas': () => ok(calls('library.idea_create').length > 1 ? [created] : []),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Nueva idea' }));
    const dialog = screen.getByRole('dialog', { name: 'Nueva idea' });
    fireEvent.change(within(dialog).getByLabelText('Título'), { target: { value: '   ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Añadir al tablón' }));
    expect(within(dialog).getByText('Escribe un título para la idea.')).toBeTruthy();
    expect(calls('library.idea_create')).toEqual([]);
    fireEvent.change(within(dialog).getByLabelText('De dónde sale'), { target: { value: 'GUIDELINE' } });
    const ref = within(dialog).getByRole('textbox', { name: 'Enlace oficial de la guía' }) as HTMLInputElement;
    expect([ref.placeholder, ref.inputMode, ref.required]).toEqual(['https://…', 'url', true]);
    fireEvent.change(within(dialog).getByLabelText('Título'), { target: { value: 'Vacuna de la gripe ' } });
    fireEvent.change(within(dialog).getByLabelText('Público'), { target: { value: 'PATIENTS' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Añadir al tablón' }));
    await within(dialog).findByText('Falta el enlace. Pega la dirección https://.');
    fireEvent.change(ref, { target: { value: 'https://semfyc.es/guia' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Añadir al tablón' }));
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Idea añadida al tablón', null]]));
    expect(calls('library.idea_create')[1]).toEqual({
      title: 'Vacuna de la gripe ',
      summary: '',
      origin: 'GUIDELINE',
      origin_ref: 'https://semfyc.es/guia',
      audience: 'PATIENTS',
      source_ids: [],
      tags: [],
    });
    await screen.findByRole('heading', { name: 'Por qué te la propongo' });
  });
});

describe('an idea made into a publication', () => {
  it('«Crear publicación» asks the library for it once and opens it; a converted idea opens what it became', async () => {
    const { calls } = renderAt(<IdeasPage />, '*', '/ideas?idea=i1', {
      ...quiet(),
      'library.idea_publish': () => ok({ idea: ideaView({ status: 'CONVERTED', converted_script_id: 's9' }).idea, script_id: 's9', piece_id: 'p9' }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Crear publicación' }));
    await waitFor(() => expect(where().textContent).toBe('?pieza=p9'));
    expect(calls('library.idea_publish')).toEqual([{ id: 'i1', kind: 'POST_LINKEDIN' }]);
  });

  it.each([
    ['POST_X', '?pieza=p9'],
    ['SHORT_VIDEO_VERTICAL', '?guion=s9'],
  ])('a converted idea whose piece is %s opens %s', async (kind, to) => {
    renderAt(<IdeasPage />, '*', '/ideas?idea=i1', {
      ...quiet(),
      'library.ideas': () => ok([ideaView({ status: 'CONVERTED', converted_script_id: 's9' })]),
      'store.pieces': () => ok([{ id: 'p9', kind, status: 'SCRIPT', script_id: 's9', session_id: null, title: 'T', project_id: 'x' }]),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Abrir la pieza' }));
    await waitFor(() => expect(where().textContent).toBe(to));
  });
});
