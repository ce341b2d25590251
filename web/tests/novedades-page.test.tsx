import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeEventSource, ok, type CommandReply } from './helpers';
import { renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import NoveltiesPage from '../src/pages/novedades';
import { alertTitle, metaLine, searchNotice, shownTypes, type NoveltiesView, type NoveltyItem } from '../src/pages/novedades/logic';
import type { JobStatus } from '../src/api/types';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});
beforeEach(() => useToastStore.setState({ toasts: [] }));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const job = (over: Partial<JobStatus>): JobStatus =>
  ({ id: 'j1', kind: 'library.novelties_refresh', title: '', state: 'SUCCEEDED', progress: 1, step: null, error: null, cancellable: false, created_at: '', finished_at: null, ...over }) as JobStatus;
const result = (over: Record<string, unknown> = {}) => ({ ok: 2, failed: 0, skipped: 0, rate_limited: 0, offline: false, new_items: 0, messages: [], ...over });

const strategy = (over: Record<string, unknown> = {}) => ({
  strategy: { id: 's1', focus_area_id: 'a1', provider: 'pubmed', purpose: 'ARTICLES', query: 'asma', explanation: 'E', origin: 'RULES', enabled: true, recency_days: 90, last_run_at: '2026-06-01T10:00:00Z', last_outcome: 'OK', last_result_count: 1, created_at: '', updated_at: 'u1', ...over },
  provider_label: 'PubMed', resolved_query: 'asma', matches_rules: true, next_attempt_at: null, last_error: null, last_success_at: '2026-06-01T10:00:00Z', last_total: 1, last_translation: null, warnings: [],
});
const item = (over: Partial<NoveltyItem> = {}): NoveltyItem => ({
  source: { id: 'src1', provider: 'PUBMED', title: 'Asma en niños', authors: [{ family: 'Ortega' }, { family: 'Ruiz' }], journal: 'Med Clin', year: 2024, doi: '10.1/x', pmid: '123', canonical_url: 'https://pubmed.ncbi.nlm.nih.gov/123/', abstract_text: null, publication_types: ['Journal Article', 'Review'], text_availability: 'ABSTRACT', notices: [], retrieved_at: '2026-06-01T10:00:00Z', last_checked_at: '2026-06-01T10:00:00Z', language: 'eng' },
  reasons: [{ strategy_id: 's1', focus_area_id: 'a1', area_label: 'Asma', provider: 'pubmed', provider_label: 'PubMed', purpose: 'ARTICLES', explanation: 'E', query: 'asma', first_seen_at: '2026-06-01T10:00:00Z', last_seen_at: '2026-06-01T10:00:00Z' }],
  first_seen_at: '2026-06-01T10:00:00Z',
  idea_id: null,
  ...over,
});
const view = (over: Partial<NoveltiesView> = {}): NoveltiesView =>
  ({ offline_mode: false, auto_refresh: false, note: 'Nota.', last_success_at: '2026-06-01T10:00:00Z', areas: [{ id: 'a1', label: 'Asma', mesh_status: 'CONFIRMED' }], articles: [item()], guidelines: [], strategies: [strategy()], alerts: [], ...over }) as NoveltiesView;

const mount = (v: NoveltiesView, commands: Record<string, CommandReply> = {}) =>
  renderAt(<NoveltiesPage />, '/novedades/*', '/novedades', {
    'library.novelties': () => ok(v),
    'library.strategy_ai_availability': () => ok({ available: false, note: 'Sin IA.' }),
    ...commands,
  });

describe('novelty texts', () => {
  it.each([
    [result({ new_items: 1 }), ['ok', '1 novedad nueva', '2 estrategias consultadas.']],
    [result({ rate_limited: 1, failed: 1 }), ['ok', 'Sin novedades nuevas en las fuentes que han respondido', '2 estrategias consultadas; 2 estrategias no obtuvieron respuesta (mira los avisos).']],
    [result({ ok: 1 }), ['ok', 'Sin novedades nuevas desde la última consulta', '1 estrategia consultada.']],
    [result({ ok: 0, failed: 1 }), ['warn', 'No se ha podido consultar ninguna fuente', 'Mira los avisos de esta pantalla. Se muestra lo último guardado.']],
    [result({ offline: true }), ['warn', 'Sin conexión', 'No se ha consultado ninguna fuente. Se muestra lo último guardado.']],
  ])('a forced search that ended %j', (r, [tone, title, body]) => {
    expect(searchNotice(job({ result: r }), true)).toEqual({ tone, title, body });
    expect(searchNotice(job({ result: r }), false)).toBeNull();
  });

  it('meta lines and alert titles', () => {
    expect(metaLine(item().source)).toBe('Ortega et al. · Med Clin · 2024');
    expect(metaLine({ ...item().source, authors: [], journal: null, year: null })).toBe('Sin autores ni revista declarados');
    expect(alertTitle({ provider: 'openalex', provider_label: 'OpenAlex', outcome: 'RATE_LIMITED', message: 'm', next_attempt_at: null, strategies: 2 })).toBe('OpenAlex: cuota agotada (2 estrategias)');
  });
});

describe('the novelties page', () => {
  it('keeps a card as an idea, then offers to open it', async () => {
    let kept = false;
    const { calls } = mount(view(), {
      'library.novelties': () => ok(view({ articles: [item({ idea_id: kept ? 'i9' : null })] })),
      'library.novelty_to_idea': () => {
        kept = true;
        return ok({ idea_id: 'i9', created: true });
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Guardar como idea' }));
    await screen.findByRole('button', { name: 'Ver la idea' });
    expect(calls('library.novelty_to_idea')).toEqual([{ source_id: 'src1' }]);
    expect(toasts()).toContainEqual(['ok', 'Guardada como idea', 'Está en tu tablón de Ideas, con su origen y la fuente enlazada.']);
    expect(calls('library.novelties_refresh')).toEqual([]);
  });

  it('searches once on opening when automatic search is on, never offline', async () => {
    const refreshes: unknown[] = [];
    const commands = {
      'library.novelties_refresh': (args: unknown) => {
        refreshes.push(args);
        return ok(job({ state: 'QUEUED' }));
      },
      'jobs.get': () => ok(job({ result: result() })),
    };
    mount(view({ auto_refresh: true }), commands as Record<string, CommandReply>);
    await waitFor(() => expect(refreshes).toEqual([{ force: false }]));
    await waitFor(() => expect(screen.getByTestId('novedades-status').textContent).toContain('1 estrategia activa.'));
    expect(toasts()).toEqual([]);

    refreshes.length = 0;
    const offline = mount(view({ auto_refresh: true, offline_mode: true }), commands as Record<string, CommandReply>);
    const button = await within(offline.view.container).findByRole('button', { name: 'Buscar ahora' });
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(within(offline.view.container).getByText('Modo sin conexión activado')).toBeTruthy();
    expect(refreshes).toEqual([]);
  });

  it('offers the OpenAlex key on a quota alert only', async () => {
    mount(
      view({
        alerts: [
          { provider: 'openalex', provider_label: 'OpenAlex', outcome: 'RATE_LIMITED', message: 'Cuota.', next_attempt_at: null, strategies: 1 },
          { provider: 'pubmed', provider_label: 'PubMed', outcome: 'RATE_LIMITED', message: 'Cuota de PubMed.', next_attempt_at: null, strategies: 1 },
        ],
      }),
    );
    expect(await screen.findAllByRole('button', { name: 'Usar mi clave de OpenAlex' })).toHaveLength(1);
  });

  it('shows only the editor without areas', async () => {
    const { calls } = mount(view({ areas: [], strategies: [], articles: [] }), {
      'library.focus_areas': () => ok({ occupation: '', onboarding_completed_at: null, areas: [], offline_mode: false }),
    });
    await screen.findByText('Artículos y guías recientes de tus áreas, traídos por estrategias de búsqueda que puedes ver y cambiar.');
    expect(screen.queryByRole('button', { name: 'Buscar ahora' })).toBeNull();
    expect(calls('library.novelties_refresh')).toEqual([]);
  });
});

describe('the publication types of a novelty', () => {
  it.each([
    [['Journal Article', 'Systematic Review', 'Meta-Analysis'], ['Revisión sistemática', 'Metaanálisis']],
    [['Randomized Controlled Trial', "Research Support, Non-U.S. Gov't", 'Multicenter Study'], ['Ensayo aleatorizado', 'Estudio multicéntrico']],
    [['review', 'Review', 'article'], ['Revisión']],
    [['Practice Guideline', 'Guideline', 'Case Reports', 'Letter'], ['Guía', 'Caso clínico', 'Carta']],
    [['Some New Type'], ['Some New Type']],
  ])('%j reads %j', (types, labels) => {
    expect(shownTypes({ publication_types: types } as unknown as Parameters<typeof shownTypes>[0])).toEqual(labels);
  });
});
