import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, fakeCommands, ok, type CommandReply } from './helpers';
import { aiApi, type ProviderView } from '../src/api/ai';
import { startEventBridge } from '../src/events/bridge';
import { TooltipProvider } from '../src/events/kit';
import { useToastStore } from '../src/events/toast';
import { ProvidersSection } from '../src/pages/ajustes/ProvidersSection';
import {
  draftFromDefaults,
  keyLongEnough,
  parseCount,
  parsePrice,
  priceText,
  providerState,
  routeState,
  saveArgs,
  setTaskModel,
  tasksText,
  toggleTask,
  toProviderDraft,
  withDefaults,
} from '../src/pages/ajustes/providerForm';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});
beforeEach(() => useToastStore.setState({ toasts: [] }));
afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toastTitles = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const mistralDefaults = {
  kind: 'MISTRAL',
  label: 'Mistral',
  base_url: 'https://api.mistral.ai/v1',
  model: 'mistral-large-latest',
  task_models: { SUMMARY: 'mistral-small-latest', REWRITE: '' },
  rationale: 'Modelos de Mistral por tarea.',
};
const anthropicDefaults = {
  kind: 'ANTHROPIC',
  label: 'Claude',
  base_url: 'https://api.anthropic.com',
  model: 'claude-sonnet-5',
  task_models: {},
  rationale: '',
};

function view(
  id: string,
  patch: Partial<ProviderView['config']> = {},
  caps: Partial<ProviderView['capabilities']> = {},
  taskModels: Record<string, string> = {},
): ProviderView {
  return {
    config: {
      id,
      kind: 'OPENAI_COMPATIBLE',
      label: `Proveedor ${id}`,
      base_url: 'https://llm.example/v1',
      model: 'modelo-x',
      enabled: true,
      tasks: ['SUMMARY'],
      timeout_secs: 120,
      max_output_tokens: 8000,
      has_key: true,
      ...patch,
    },
    capabilities: { data_handling_note: 'Nota de datos.', data_policy_url: '', ...caps },
    task_models: taskModels,
    host: 'llm.example',
    loopback: false,
  };
}
const relay = view('lumivale', { label: 'Lumivale Cloud', model: 'balanced', tasks: [] });

describe('provider form logic', () => {
  it.each([
    ['3,5', 3.5],
    ['  0,25 ', 0.25],
    ['2.75', 2.75],
    ['3,5,1', undefined],
    ['abc', undefined],
    ['', undefined],
    ['   ', undefined],
    ['0', 0],
  ])('parsePrice(%j) is %j', (text, want) => {
    expect(parsePrice(text)).toBe(want);
  });

  it.each([
    ['', undefined],
    ['0', undefined],
    ['abc', undefined],
    [' 90 ', 90],
  ])('parseCount(%j) is %j', (text, want) => {
    expect(parseCount(text)).toBe(want);
  });

  it('shows stored prices with a decimal comma and none as empty', () => {
    expect([priceText(0.25), priceText(3), priceText(null), priceText(undefined)]).toEqual(['0,25', '3', '', '']);
  });

  it('reads a provider into a draft and back into the save arguments', () => {
    const p = view('p1', { timeout_secs: 60 }, { input_price_per_mtok: 0.25, output_price_per_mtok: null }, { SUMMARY: 'm-s', REWRITE: '' });
    const draft = toProviderDraft(p);
    expect(draft).toMatchObject({ id: 'p1', timeout_secs: '60', max_output_tokens: '8000', input_price: '0,25', output_price: '', rationale: '' });
    expect(draft.task_models).toEqual({ SUMMARY: 'm-s' });
    expect(saveArgs({ ...draft, timeout_secs: '', max_output_tokens: '0', input_price: '3,5', output_price: '3,5,1' })).toEqual({
      id: 'p1',
      kind: 'OPENAI_COMPATIBLE',
      label: 'Proveedor p1',
      base_url: 'https://llm.example/v1',
      model: 'modelo-x',
      enabled: true,
      tasks: ['SUMMARY'],
      task_models: { SUMMARY: 'm-s' },
      input_price_per_mtok: 3.5,
    });
  });

  it('starts a new provider from the defaults and keeps tasks and prices when the kind changes', () => {
    const fresh = draftFromDefaults(mistralDefaults);
    expect(fresh).toEqual({
      kind: 'MISTRAL',
      label: 'Mistral',
      base_url: 'https://api.mistral.ai/v1',
      model: 'mistral-large-latest',
      enabled: true,
      tasks: [],
      task_models: { SUMMARY: 'mistral-small-latest' },
      timeout_secs: '120',
      max_output_tokens: '8000',
      input_price: '',
      output_price: '',
      rationale: 'Modelos de Mistral por tarea.',
    });
    expect(saveArgs(fresh)).not.toHaveProperty('id');
    const chosen = { ...toggleTask(fresh, 'CLAIM_CHECK', true), input_price: '1,5', timeout_secs: '30' };
    const changed = withDefaults(chosen, anthropicDefaults);
    expect(changed).toMatchObject({ kind: 'ANTHROPIC', label: 'Claude', model: 'claude-sonnet-5', tasks: ['CLAIM_CHECK'], input_price: '1,5', timeout_secs: '30', task_models: {}, rationale: '' });
  });

  it('switches tasks and their models', () => {
    let d = draftFromDefaults(anthropicDefaults);
    d = toggleTask(toggleTask(d, 'SUMMARY', true), 'SUMMARY', true);
    expect(d.tasks).toEqual(['SUMMARY']);
    d = setTaskModel(d, 'SUMMARY', 'm1');
    expect(d.task_models).toEqual({ SUMMARY: 'm1' });
    d = setTaskModel(toggleTask(d, 'SUMMARY', false), 'SUMMARY', '');
    expect([d.tasks, d.task_models]).toEqual([[], {}]);
  });

  it('names card and route states', () => {
    expect([
      providerState({ enabled: true, has_key: true }),
      providerState({ enabled: true, has_key: false }),
      providerState({ enabled: false, has_key: true }),
    ]).toEqual([
      { label: 'Listo', style: 'ready' },
      { label: 'Falta la clave', style: 'warning' },
      { label: 'Desactivado', style: 'warning' },
    ]);
    expect([tasksText(0), tasksText(1), tasksText(4)]).toEqual(['sin tareas asignadas', '1 tarea asignada', '4 tareas asignadas']);
    expect([routeState({ provider_id: 'p', ready: true }), routeState({ provider_id: 'p', ready: false }), routeState({ provider_id: null, ready: false })]).toEqual([
      { label: 'En la nube', style: 'ready' },
      { label: 'Sin conectar o desactivado: plantillas y reglas', style: 'warning' },
      { label: 'Sin conexión', style: 'muted' },
    ]);
    expect([keyLongEnough('  abcdefg  '), keyLongEnough('abcdefgh')]).toEqual([false, true]);
  });

  it('sends a task to no provider without a provider id', async () => {
    const { sent } = fakeCommands({ 'ai.task_assign': () => ok([]) });
    await aiApi.assignTask('SUMMARY', undefined);
    await aiApi.assignTask('SUMMARY', 'p1');
    expect(sent.map((s) => s.body.args)).toEqual([{ task: 'SUMMARY' }, { task: 'SUMMARY', provider_id: 'p1' }]);
  });
});

describe('Otros proveedores', () => {
  const routes = (providerId: string | null) => [
    { task: 'SCRIPT_DRAFT', provider_id: 'lumivale', provider_label: 'Lumivale Cloud', model: 'best', ready: true },
    { task: 'SUMMARY', provider_id: providerId, provider_label: null, model: null, ready: false },
  ];
  const show = (table: Record<string, CommandReply>) => {
    const fake = fakeCommands(table);
    render(
      <TooltipProvider>
        <ProvidersSection />
      </TooltipProvider>,
    );
    return fake;
  };
  const sentOf = (sent: Array<{ body: { cmd: string; args: unknown } }>, cmd: string) =>
    sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args);

  it('with only the relay shows the notice and a routing table offering none and the relay', async () => {
    const { sent } = show({ 'ai.providers': () => ok([relay]), 'ai.task_routing': () => ok(routes(null)), 'ai.task_assign': () => ok([]) });
    expect(await screen.findByText('No has añadido ningún proveedor propio')).toBeTruthy();
    const select = (await screen.findByRole('combobox', { name: 'Proveedor para Resúmenes' })) as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['Sin conexión (plantillas y reglas)', 'Lumivale Cloud']);
    expect(select.value).toBe('');
    const row = screen.getByRole('row', { name: /Borradores de guion/ });
    expect(within(row).getByText('En la nube')).toBeTruthy();
    expect(within(row).getByText('best')).toBeTruthy();
    expect(within(screen.getByRole('row', { name: /Resúmenes/ })).getByText('Sin conexión')).toBeTruthy();

    fireEvent.change(select, { target: { value: 'lumivale' } });
    await waitFor(() => expect(sentOf(sent, 'ai.task_assign')).toEqual([{ task: 'SUMMARY', provider_id: 'lumivale' }]));
    // The select keeps showing the route as last read.
    await waitFor(() => expect(sentOf(sent, 'ai.task_routing').length).toBe(2));
    expect(select.value).toBe('');
  });

  it('adds a provider from the defaults, keeping tasks and prices across a kind change', async () => {
    const { sent } = show({
      'ai.providers': () => ok([relay]),
      'ai.task_routing': () => ok(routes(null)),
      'ai.provider_defaults': (a: { kind: string }) => ok(a.kind === 'MISTRAL' ? mistralDefaults : anthropicDefaults),
      'ai.provider_save': () => ok(view('nuevo')),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Añadir proveedor' }));
    const form = await screen.findByRole('form', { name: 'Nuevo proveedor' });
    expect((within(form).getByLabelText('Nombre') as HTMLInputElement).value).toBe('Mistral');
    expect(within(form).getByText('Adaptador no probado contra el servicio real en esta versión.')).toBeTruthy();
    expect(screen.queryByText('No has añadido ningún proveedor propio')).toBeNull();
    fireEvent.click(within(form).getByRole('switch', { name: 'Contraste de afirmaciones' }));
    const model = within(form).getByLabelText('Modelo para Contraste de afirmaciones') as HTMLInputElement;
    expect([model.disabled, model.placeholder]).toEqual([false, 'mistral-large-latest']);
    fireEvent.change(model, { target: { value: 'modelo-contraste' } });
    fireEvent.change(within(form).getByLabelText('Precio de entrada por millón de tokens (opcional)'), { target: { value: '3,5' } });
    fireEvent.change(within(form).getByLabelText('Tiempo máximo de espera (segundos)'), { target: { value: '0' } });
    fireEvent.change(within(form).getByLabelText('Tipo de proveedor'), { target: { value: 'ANTHROPIC' } });
    await waitFor(() => expect((within(form).getByLabelText('Nombre') as HTMLInputElement).value).toBe('Claude'));
    expect(within(form).queryByText('Adaptador no probado contra el servicio real en esta versión.')).toBeNull();
    fireEvent.click(within(form).getByRole('button', { name: 'Añadir proveedor' }));
    await waitFor(() => expect(sentOf(sent, 'ai.provider_save').length).toBe(1));
    expect(sentOf(sent, 'ai.provider_save')[0]).toEqual({
      kind: 'ANTHROPIC',
      label: 'Claude',
      base_url: 'https://api.anthropic.com',
      model: 'claude-sonnet-5',
      enabled: true,
      tasks: ['CLAIM_CHECK'],
      task_models: {},
      max_output_tokens: 8000,
      input_price_per_mtok: 3.5,
    });
    await waitFor(() => expect(screen.queryByRole('form', { name: 'Nuevo proveedor' })).toBeNull());
    expect(toastTitles()).toEqual([['ok', 'Proveedor añadido', 'Ahora guarda su clave para poder usarlo.']]);
  });

  it('keeps the form open with its values when saving fails', async () => {
    show({
      'ai.providers': () => ok([relay]),
      'ai.task_routing': () => ok(routes(null)),
      'ai.provider_defaults': () => ok(mistralDefaults),
      'ai.provider_save': () => err({ code: 'INVALID_INPUT', message: 'La URL base debe usar https://.', recovery: 'Corrígela.', retryable: false }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Añadir proveedor' }));
    const form = await screen.findByRole('form', { name: 'Nuevo proveedor' });
    fireEvent.change(within(form).getByLabelText('URL base'), { target: { value: 'http://x' } });
    fireEvent.click(within(form).getByRole('button', { name: 'Añadir proveedor' }));
    await waitFor(() => expect(toastTitles()).toEqual([['warn', 'La URL base debe usar https://.', 'Corrígela.']]));
    expect((within(form).getByLabelText('URL base') as HTMLInputElement).value).toBe('http://x');
  });

  it('stores a key, tests the connection under a standing consent and shows the last test', async () => {
    const pending = {
      token: 'tok-1',
      preview: { provider: 'OPENAI_COMPATIBLE', model: 'modelo-x', destination_host: 'llm.example', payload_text: 'x', payload_sha256: 'a'.repeat(64), payload_chars: 1, estimated_input_tokens: 1, critical_findings_pending: 0, covered_by_consent_id: 'c1', sendable: true, block_reasons: [] },
    };
    const own = view('p1', { has_key: false, tasks: ['SUMMARY', 'REWRITE'] });
    const { sent } = show({
      'ai.providers': () => ok([relay, own]),
      'ai.task_routing': () => ok(routes('p1')),
      'ai.key_set': () => {
        own.config.has_key = true;
        return ok(null);
      },
      'ai.test_prepare': () => ok(pending),
      'ai.test_run': () => ok({ model: 'modelo-x', reply: 'OK', input_tokens: 12, output_tokens: 1, latency_ms: 85 }),
    });
    const card = await screen.findByRole('article', { name: 'Proveedor p1' });
    expect(within(card).getByText('Falta la clave')).toBeTruthy();
    expect(card.textContent).toContain('llm.example · modelo general modelo-x · 2 tareas asignadas');
    expect((within(card).getByRole('button', { name: 'Probar conexión' }) as HTMLButtonElement).disabled).toBe(true);

    const toggle = within(card).getByRole('button', { name: 'Añadir clave' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    const field = within(card).getByLabelText('Clave de Proveedor p1') as HTMLInputElement;
    const store = within(card).getByRole('button', { name: 'Guardar clave' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: '  abcdefg  ' } });
    expect(store.disabled).toBe(true);
    fireEvent.change(field, { target: { value: ' sk-abcdefgh ' } });
    expect(store.disabled).toBe(false);
    fireEvent.click(store);
    await waitFor(() => expect(sentOf(sent, 'ai.key_set')).toEqual([{ provider_id: 'p1', key: ' sk-abcdefgh ' }]));
    await waitFor(() => expect(within(card).queryByLabelText('Clave de Proveedor p1')).toBeNull());
    expect(toastTitles()).toEqual([['ok', 'Clave guardada', 'Queda en el almacén de secretos del sistema; no se volverá a mostrar.']]);

    // The list, read again, now reports the key.
    await waitFor(() => expect(sentOf(sent, 'ai.providers').length).toBe(2));
    const keyed = await screen.findByRole('article', { name: 'Proveedor p1' });
    await waitFor(() => expect(within(keyed).getByText('Listo')).toBeTruthy());
    fireEvent.click(within(keyed).getByRole('button', { name: 'Probar conexión' }));
    expect(await within(keyed).findByText('Última prueba: «OK» · modelo-x · 12 + 1 tokens · 85 ms')).toBeTruthy();
    expect(sentOf(sent, 'ai.test_run')).toEqual([{ token: 'tok-1' }]);
    expect(toastTitles().at(-1)).toEqual(['ok', 'Conexión correcta', 'modelo-x respondió en 85 ms.']);
  });

  it('shows a local destination and the provider policy', async () => {
    const local = { ...view('p2', {}, { data_policy_url: 'https://llm.example/privacidad' }), host: '127.0.0.1:8181', loopback: true };
    show({ 'ai.providers': () => ok([local]), 'ai.task_routing': () => ok(routes(null)) });
    const card = await screen.findByRole('article', { name: 'Proveedor p2' });
    expect(card.textContent).toContain('Nota de datos. Política del proveedor: https://llm.example/privacidad');
    expect(within(card).getByText('Destino local (http://127.0.0.1:8181): solo funciona en el modo de desarrollo.')).toBeTruthy();
  });
});
