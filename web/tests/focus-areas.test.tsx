import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { FakeEventSource, ok, type CommandReply } from './helpers';
import { renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import {
  FocusAreasEditor,
  SUGGEST_DELAY_MS,
  chipsFor,
  countLabel,
  parseKeywords,
  parseWindow,
  saveLabel,
  type FocusAreaView,
  type StrategyView,
} from '../src/library';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});
beforeEach(() => useToastStore.setState({ toasts: [] }));
afterEach(() => vi.useRealTimers());

const spec = (label: string, slug = label.toLowerCase()) => ({ slug, label, search_terms: ['X'] });

describe('focus-area helpers', () => {
  it.each([
    [1, '1 área'],
    [2, '2 áreas'],
    [0, '0 áreas'],
    [1234, '1.234 áreas'],
  ])('%d reads %s', (n, text) => expect(countLabel(n, 'área', 'áreas')).toBe(text));

  it('parses keywords at commas, semicolons and line breaks, repeats in any case dropped', () => {
    expect(parseKeywords('HFpEF, hfpef; preserved  ejection fraction\n ,;')).toEqual(['HFpEF', 'preserved ejection fraction']);
  });

  it.each([
    ['1', 1],
    ['3650', 3650],
    ['0', null],
    ['3651', null],
    ['2.5', null],
    ['', null],
  ])('a window of "%s" is %s', (text, days) => expect(parseWindow(text)).toBe(days));

  it.each([
    [0, false, null, 'Guardar con MeSH pendiente'],
    [0, true, null, 'Guardar solo con palabras clave'],
    [0, false, 'KEYWORDS_ONLY', 'Guardar solo con palabras clave'],
    [1, false, null, 'Guardar con 1 descriptor'],
    [3, true, 'PENDING', 'Guardar con 3 descriptores'],
  ] as const)('%d descriptors, lookup ok %s, status %s: %s', (n, okLookup, status, label) =>
    expect(saveLabel(n, okLookup, status)).toBe(label),
  );

  it('keeps chips while one label is a prefix of the other, never the typed one', () => {
    const asked = { label: 'Cardio', list: [spec('Cardiología'), spec('Cirugía cardiovascular')] };
    expect(chipsFor('Cardiol', asked).map((s) => s.label)).toEqual(['Cardiología', 'Cirugía cardiovascular']);
    expect(chipsFor('cardiología', asked).map((s) => s.label)).toEqual(['Cirugía cardiovascular']);
    expect(chipsFor('Neuro', asked)).toEqual([]);
  });
});

const strategy = (over: Partial<StrategyView['strategy']> = {}): StrategyView => ({
  strategy: {
    id: 's1',
    focus_area_id: 'a1',
    provider: 'pubmed',
    purpose: 'ARTICLES',
    query: '"asma"[Title/Abstract] AND "last 90 days"[edat]',
    explanation: 'Artículos que mencionan «asma».',
    origin: 'RULES',
    enabled: true,
    recency_days: 90,
    last_run_at: null,
    last_outcome: null,
    last_result_count: null,
    created_at: '2024-01-01T00:00:00Z',
    updated_at: '2024-01-01T00:00:00Z',
    ...over,
  },
  provider_label: 'PubMed',
  resolved_query: '"asma"[Title/Abstract] AND "last 90 days"[edat]',
  matches_rules: true,
  next_attempt_at: null,
  last_error: null,
  last_success_at: null,
  last_total: null,
  last_translation: null,
  warnings: [],
});
const areaView = (strategies: StrategyView[] = [strategy()]): FocusAreaView => ({
  area: {
    id: 'a1',
    label: 'Asma',
    kind: 'TOPIC',
    mesh_terms: [],
    keywords: [],
    include_guidelines: false,
    audience: null,
    line_id: null,
    created_at: '2024-01-01T00:00:00Z',
    updated_at: '2024-01-01T00:00:00Z',
  },
  mesh_status: 'PENDING',
  mesh_details: [],
  strategies,
});
const state = (areas: FocusAreaView[]) => ({ occupation: '', onboarding_completed_at: null, areas, offline_mode: false });
const mount = (commands: Record<string, CommandReply>) =>
  renderAt(<FocusAreasEditor embedded />, '/perfil', '/perfil', {
    'library.strategy_ai_availability': () => ok({ available: true, note: 'Puedes pedir una propuesta.' }),
    ...commands,
  });

describe('focus-areas editor', () => {
  it('asks for suggestions 150 ms after typing and hides chips for another word', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const { calls } = mount({
      'library.focus_areas': () => ok(state([])),
      'library.specialties': ({ query }) => ok(query.startsWith('Card') ? [spec('Cardiología')] : []),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Añadir área' }));
    const label = screen.getByLabelText('Especialidad o tema');
    fireEvent.change(label, { target: { value: 'C' } });
    await act(async () => vi.advanceTimersByTime(SUGGEST_DELAY_MS + 10));
    expect(calls('library.specialties')).toEqual([]);
    fireEvent.change(label, { target: { value: 'Cardio' } });
    await act(async () => vi.advanceTimersByTime(SUGGEST_DELAY_MS + 10));
    expect(await screen.findByRole('button', { name: 'Cardiología' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Guardar con MeSH pendiente' })).toBeTruthy();
    fireEvent.change(label, { target: { value: 'Neuro' } });
    expect(screen.queryByRole('button', { name: 'Cardiología' })).toBeNull();
  });

  it('a declined AI send runs nothing and says so; an unchanged test sends no query', async () => {
    const { calls } = mount({
      'library.focus_areas': () => ok(state([areaView()])),
      'library.strategy_ai_prepare': () =>
        ok({
          token: 't1',
          preview: {
            provider: 'OPENAI_COMPATIBLE', model: 'm', destination_host: 'h', payload_text: 'x', payload_sha256: '0',
            payload_chars: 1, estimated_input_tokens: 1, estimated_cost: null, critical_findings_pending: 0,
            covered_by_consent_id: null, sendable: true, block_reasons: [],
          },
        }),
      'ai.cancel_pending': () => ok(true),
      'library.strategy_check': () =>
        ok({ outcome: 'OK', total: 57, sent: 'x', translation: null, warnings: [], message: null, checked_at: '2024-03-05T10:00:00Z' }),
    });
    fireEvent.click(await screen.findByRole('button', { name: /Estrategias de búsqueda \(1 de 1 activas\)/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Probar consulta' }));
    expect(await screen.findByText('PubMed encuentra 57 resultados')).toBeTruthy();
    expect(calls('library.strategy_check')).toEqual([{ id: 's1' }]);

    fireEvent.click(screen.getByRole('button', { name: 'Proponer con Lumivale Cloud' }));
    const cancel = await screen.findByRole('button', { name: /Cancelar|No enviar/ });
    fireEvent.click(cancel);
    await waitFor(() => expect(toasts()).toContainEqual(['info', 'No se ha enviado nada', 'El texto no ha salido de tu equipo.']));
    expect(calls('library.strategy_ai_run')).toEqual([]);
  });

  it('a window edit alone sends only the window; an invalid one disables the save', async () => {
    const { calls } = mount({
      'library.focus_areas': () => ok(state([areaView()])),
      'library.strategy_update': () => ok(strategy({ recency_days: 30 })),
    });
    fireEvent.click(await screen.findByRole('button', { name: /Estrategias de búsqueda/ }));
    const win = screen.getByLabelText('Ventana (días)');
    const save = screen.getByRole('button', { name: 'Guardar cambios' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(win, { target: { value: '3651' } });
    expect(screen.getByText('Entre 1 y 3.650 días.')).toBeTruthy();
    expect(save.disabled).toBe(true);
    fireEvent.change(win, { target: { value: '30' } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await waitFor(() => expect(calls('library.strategy_update')).toEqual([{ id: 's1', recency_days: 30 }]));
  });
});

describe('an area card', () => {
  it.each([
    ['PENDING', 'Resolver MeSH del área Asma', 'Resolver MeSH'],
    ['CONFIRMED', 'Editar el área Asma', 'Editar'],
  ])('with MeSH %s names its button «%s», starting with its words', async (status, name, text) => {
    const view = { ...areaView(), mesh_status: status } as FocusAreaView;
    if (status === 'CONFIRMED') view.area = { ...view.area, mesh_terms: [{ ui: 'D001249', name: 'Asthma', retrieved_at: '2024-01-01T00:00:00Z' }] } as FocusAreaView['area'];
    mount({ 'library.focus_areas': () => ok(state([view])) });
    const button = await screen.findByRole('button', { name });
    expect(button.textContent).toBe(text);
    if (status === 'CONFIRMED') {
      const list = screen.getByRole('list', { name: 'Descriptores MeSH de Asma' });
      expect(list.textContent).toContain('D001249');
    }
  });
});
