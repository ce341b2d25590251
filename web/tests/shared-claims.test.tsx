import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, fakeCommands, ok, type CommandReply } from './helpers';
import { claim, finding, source, span } from './evidence-fixtures';
import { startEventBridge } from '../src/events/bridge';
import { TooltipProvider } from '../src/events/kit';
import { formatDate } from '../src/events/format';
import { useToastStore } from '../src/events/toast';
import { FindingRow } from '../src/shared/FindingRow';
import { ClaimLinkForm } from '../src/shared/ClaimLinkForm';
import { ClaimCard } from '../src/shared/ClaimCard';
import { ClaimsPanel, wordCount } from '../src/shared/ClaimsPanel';
import type { Claim, ReviewFinding } from '../src/shared/records';

const S = 1_000_000_000;

let stream: FakeEventSource;
beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  stream = FakeEventSource.instances.at(-1)!;
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const withKit = (ui: React.ReactNode) => render(<TooltipProvider>{ui}</TooltipProvider>);
const toasts = () => useToastStore.getState().toasts;
const entityChanged = (entity: string) =>
  act(() => stream.emit(JSON.stringify({ type: 'ENTITY_CHANGED', payload: { entity, id: 'x', project_id: null } })));
const failure = (message: string, recovery?: string) => err({ code: 'INVALID_INPUT', message, recovery });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('FindingRow', () => {
  it.each<[string, Partial<ReviewFinding>, boolean]>([
    ['an open REVIEW finding', {}, true],
    ['NO_EVIDENCE', { rule: 'NO_EVIDENCE' }, false],
    ['DEPENDENCY_CHANGED', { rule: 'DEPENDENCY_CHANGED' }, false],
    ['CLAIM_TEXT_CHANGED', { rule: 'CLAIM_TEXT_CHANGED' }, false],
    ['an INFO finding', { severity: 'INFO', rule: 'ABSTRACT_ONLY' }, false],
    ['a BLOCKING finding', { severity: 'BLOCKING', rule: 'RETRACTED_SOURCE' }, false],
  ])('offers a resolution for %s: %s', (_name, over, offered) => {
    withKit(<FindingRow finding={finding(over)} onResolve={async () => undefined} />);
    expect(screen.queryByRole('button', { name: 'Resolver…' }) !== null).toBe(offered);
  });

  it('offers nothing without a resolve handler', () => {
    withKit(<FindingRow finding={finding()} />);
    expect(screen.queryByRole('button')).toBeNull();
  });

  it('shows severity, rule, blocking tag, message with local dates, and outside text as text', () => {
    const { container } = withKit(
      <FindingRow
        finding={finding({
          severity: 'BLOCKING',
          rule: 'RETRACTED_SOURCE',
          message: 'Retractado el 2024-03-01: <b>ojo</b>',
          suggestion: 'Quita la fuente.',
        })}
      />,
    );
    const row = container.querySelector('[data-rule="RETRACTED_SOURCE"]')!;
    expect(row.querySelector('[data-severity="BLOCKING"] svg')).not.toBeNull();
    expect(row.textContent).toContain('Fuente retractada');
    expect(row.textContent).toContain('Bloqueante');
    expect(screen.getByText(`Retractado el ${formatDate('2024-03-01T12:00:00')}: <b>ojo</b>`)).toBeTruthy();
    expect(row.querySelector('b')).toBeNull();
    expect(screen.getByText('Quita la fuente.')).toBeTruthy();
  });

  it('shows a resolved finding with its note, without suggestion, and an unknown rule as its code', () => {
    withKit(
      <FindingRow
        finding={finding({ rule: 'NEW_RULE', resolved: true, resolution_note: 'Lo dice la guía de 2023.' })}
      />,
    );
    expect(screen.getByText('NEW_RULE')).toBeTruthy();
    expect(screen.getByText('Resuelto')).toBeTruthy();
    expect(screen.getByText('Nota: Lo dice la guía de 2023.')).toBeTruthy();
    expect(screen.queryByText('Matiza: «puede reducir».')).toBeNull();
  });

  it('needs eight characters of note, counting an emoji as one', async () => {
    const onResolve = vi.fn(async () => undefined);
    withKit(<FindingRow finding={finding()} onResolve={onResolve} />);
    fireEvent.click(button('Resolver…'));
    const note = screen.getByLabelText('Por qué lo das por resuelto');
    expect(screen.getByText('Queda registrado en el dossier.')).toBeTruthy();
    fireEvent.change(note, { target: { value: '  abcdef😀  ' } });
    expect(button('Marcar como resuelto').disabled).toBe(true);
    fireEvent.change(note, { target: { value: '  abcdefg😀  ' } });
    expect(button('Marcar como resuelto').disabled).toBe(false);
    fireEvent.click(button('Marcar como resuelto'));
    await waitFor(() => expect(screen.queryByLabelText('Por qué lo das por resuelto')).toBeNull());
    expect(onResolve).toHaveBeenCalledWith(true, '  abcdefg😀  ');
  });

  it('keeps the form open and reports a refused resolution', async () => {
    const onResolve = vi.fn(async () => {
      throw new (await import('../src/events/rpc')).RpcError({ code: 'INVALID_INPUT', message: 'Nota corta.' });
    });
    withKit(<FindingRow finding={finding()} onResolve={onResolve} />);
    fireEvent.click(button('Resolver…'));
    fireEvent.change(screen.getByLabelText('Por qué lo das por resuelto'), { target: { value: 'una nota larga' } });
    fireEvent.click(button('Marcar como resuelto'));
    await waitFor(() => expect(toasts().map((t) => t.title)).toEqual(['Nota corta.']));
    expect(screen.getByLabelText('Por qué lo das por resuelto')).toBeTruthy();
  });

  it('reopens a resolved finding with an empty note', async () => {
    const onResolve = vi.fn(async () => undefined);
    withKit(<FindingRow finding={finding({ resolved: true, resolution_note: 'nota de prueba' })} onResolve={onResolve} />);
    fireEvent.click(button('Reabrir'));
    await waitFor(() => expect(onResolve).toHaveBeenCalledWith(false, ''));
  });
});

describe('ClaimLinkForm', () => {
  it('links with the chosen relation and the trimmed excerpt', async () => {
    const { sent } = fakeCommands({ 'evidence.claim_link': () => ok(claim()) });
    const onDone = vi.fn();
    withKit(<ClaimLinkForm claim={claim()} source={source()} onDone={onDone} onCancel={() => undefined} />);
    expect(
      screen.getByText('Resumen disponible (no es el texto completo). Copia de aquí el pasaje exacto si quieres citarlo.'),
    ).toBeTruthy();
    expect(screen.getByText('El ejercicio reduce el riesgo de muerte.')).toBeTruthy();
    const relation = screen.getByLabelText('Relación con la frase') as HTMLSelectElement;
    expect(relation.value).toBe('SUPPORTS');
    expect(Array.from(relation.options).map((o) => o.text)).toEqual([
      'Respalda',
      'Respalda parcialmente',
      'Contradice',
      'Contexto',
    ]);
    fireEvent.change(relation, { target: { value: 'PARTIALLY_SUPPORTS' } });
    fireEvent.change(screen.getByLabelText('Extracto literal (opcional)'), { target: { value: '  reduce el riesgo \n' } });
    fireEvent.click(button('Enlazar fuente'));
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(sent[0]!.body.args).toStrictEqual({
      claim_id: 'c1',
      source_id: 's1',
      relation: 'PARTIALLY_SUPPORTS',
      quote: 'reduce el riesgo',
    });
  });

  it('leaves a blank excerpt out and warns when the source has only metadata', async () => {
    const { sent } = fakeCommands({ 'evidence.claim_link': () => ok(claim()) });
    const onDone = vi.fn();
    withKit(
      <ClaimLinkForm claim={claim()} source={source({ abstract_text: null })} onDone={onDone} onCancel={() => undefined} />,
    );
    expect(screen.getByText('Solo hay metadatos de esta fuente')).toBeTruthy();
    expect(screen.getByText('Sin resumen ni texto completo, las cifras de la frase no se podrán comprobar.')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Extracto literal (opcional)'), { target: { value: '   ' } });
    fireEvent.click(button('Enlazar fuente'));
    await waitFor(() => expect(onDone).toHaveBeenCalled());
    expect(sent[0]!.body.args).toStrictEqual({ claim_id: 'c1', source_id: 's1', relation: 'SUPPORTS' });
  });

  it('shows a refused excerpt under the field with its recovery', async () => {
    fakeCommands({
      'evidence.claim_link': () =>
        failure('El extracto no aparece literalmente en el texto disponible de la fuente.', 'Copia el pasaje exacto.'),
    });
    const onDone = vi.fn();
    const onFailed = vi.fn();
    withKit(
      <ClaimLinkForm claim={claim()} source={source()} onDone={onDone} onCancel={() => undefined} onFailed={onFailed} />,
    );
    fireEvent.change(screen.getByLabelText('Extracto literal (opcional)'), { target: { value: 'no está' } });
    fireEvent.click(button('Enlazar fuente'));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toBe(
      'El extracto no aparece literalmente en el texto disponible de la fuente. Copia el pasaje exacto.',
    );
    expect(onDone).not.toHaveBeenCalled();
    expect(onFailed).toHaveBeenCalledTimes(1);
    expect(toasts()).toEqual([]);
  });
});

describe('ClaimCard', () => {
  function card(c: Claim, opts: { reviewer?: string; table?: Record<string, CommandReply> } = {}) {
    const api = fakeCommands(opts.table ?? {});
    const onChange = vi.fn();
    const view = withKit(
      <ul>
        <ClaimCard
          claim={c}
          sources={{ s1: source() }}
          spans={{ e1: span() }}
          reviewer={opts.reviewer ?? ''}
          onChange={onChange}
          startOpen
        />
      </ul>,
    );
    return { ...api, onChange, view };
  }

  it('sums the claim up in its head and opens and closes', () => {
    const { view } = card(
      claim({
        kind: 'RECOMMENDATION',
        validation_level: 'TITLE_ABSTRACT',
        needs_rereview: true,
        media_time_range: { start_ns: 1.2 * S, end_ns: 63.5 * S },
        links: [{ source_id: 's1', relation: 'SUPPORTS', source_version: 1 }],
      }),
    );
    const item = view.container.querySelector('[data-claim-id="c1"]')!;
    expect(item.getAttribute('data-status')).toBe('REVISAR');
    const head = item.querySelector('button[aria-expanded]')!;
    expect(head.getAttribute('aria-expanded')).toBe('true');
    expect(head.textContent).toContain('Recomendación');
    expect(head.textContent).toContain('Comprobación: Título y resumen (no es texto completo)');
    expect(head.textContent).toContain('1 fuente');
    expect(head.textContent).toContain('00:01–01:03');
    expect(head.textContent).toContain('Necesita nueva revisión');
    expect(head.querySelector('[data-status="REVISAR"]')).not.toBeNull();
    fireEvent.click(head);
    expect(head.getAttribute('aria-expanded')).toBe('false');
    expect(screen.queryByText('Evidencia enlazada')).toBeNull();
  });

  it.each([
    [0, 'Sin fuentes'],
    [2, '2 fuentes'],
  ])('counts %i links as %s', (n, text) => {
    const links = Array.from({ length: n }, (_, i) => ({ source_id: `s${i}`, relation: 'SUPPORTS' as const, source_version: 1 }));
    const { view } = card(claim({ links }));
    expect(view.container.querySelector('button[aria-expanded]')!.textContent).toContain(text);
  });

  it('shows the structure, hides the confirmation notice among the findings and lists the evidence', () => {
    card(
      claim({
        structure: { population: 'adultos', relative_effect: 'un 30 %', intervention: 'ejercicio' },
        findings: [
          finding({ id: 'f1', severity: 'INFO', rule: 'HUMAN_CONFIRMATION_PENDING' }),
          finding({ id: 'f2', severity: 'INFO', rule: 'ABSTRACT_ONLY', message: 'Solo el resumen.' }),
        ],
        links: [
          { source_id: 's1', evidence_span_id: 'e1', relation: 'PARTIALLY_SUPPORTS', source_version: 1 },
          { source_id: 'gone', relation: 'CONTEXT', source_version: 1 },
        ],
      }),
    );
    expect(screen.getByText('Desglose (tal como aparece en la frase)')).toBeTruthy();
    expect(screen.getByText('adultos').parentElement!.textContent).toBe('Población: adultos');
    expect(screen.getByText('un 30 %').parentElement!.textContent).toBe('Efecto relativo: un 30 %');
    expect(screen.queryByText(/ejercicio$/)).toBeNull();
    expect(document.querySelector('[data-rule="HUMAN_CONFIRMATION_PENDING"]')).toBeNull();
    expect(document.querySelector('[data-rule="ABSTRACT_ONLY"]')).not.toBeNull();
    expect(screen.getByText('Respalda parcialmente')).toBeTruthy();
    expect(screen.getByText(/«reduce el riesgo»/).textContent).toBe(
      '«reduce el riesgo» (resumen, extracto literal comprobado)',
    );
    expect(screen.getByText('Fuente no disponible en la biblioteca')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'Desenlazar esta fuente' })).toHaveLength(2);
  });

  it('leaves structure and findings out when empty and says that nothing is linked', () => {
    card(claim());
    expect(screen.queryByText('Desglose (tal como aparece en la frase)')).toBeNull();
    expect(screen.queryByText('Hallazgos')).toBeNull();
    expect(screen.getByText('Todavía no hay ninguna fuente enlazada a esta frase.')).toBeTruthy();
  });

  it('unlinks a source missing from the library', async () => {
    const { sent, onChange } = card(claim({ links: [{ source_id: 'gone', relation: 'SUPPORTS', source_version: 1 }] }), {
      table: { 'evidence.claim_unlink': () => ok(claim()) },
    });
    fireEvent.click(button('Desenlazar esta fuente'));
    await waitFor(() => expect(onChange).toHaveBeenCalled());
    expect(sent[0]!.body).toStrictEqual({ cmd: 'evidence.claim_unlink', args: { claim_id: 'c1', source_id: 'gone' } });
  });

  it('deletes at once and reloads after a failed deletion too', async () => {
    const { sent, onChange } = card(claim(), {
      table: { 'evidence.claim_delete': () => err({ code: 'DATABASE', message: 'La base de datos está ocupada.' }) },
    });
    fireEvent.click(button('Quitar afirmación'));
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    expect(sent.map((s) => s.body.cmd)).toEqual(['evidence.claim_delete']);
    expect(toasts().map((t) => t.title)).toEqual(['La base de datos está ocupada.']);
  });

  it('resolves a finding through the claim command and reloads even when it is refused', async () => {
    const { sent, onChange } = card(claim({ findings: [finding({ id: 'f7' })] }), {
      table: { 'evidence.claim_finding_resolve': () => failure('No se ha encontrado: hallazgo') },
    });
    fireEvent.click(button('Resolver…'));
    fireEvent.change(screen.getByLabelText('Por qué lo das por resuelto'), { target: { value: 'comprobado en la guía' } });
    fireEvent.click(button('Marcar como resuelto'));
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    expect(sent[0]!.body.args).toStrictEqual({
      claim_id: 'c1',
      finding_id: 'f7',
      resolved: true,
      note: 'comprobado en la guía',
    });
    expect(toasts().map((t) => t.title)).toEqual(['No se ha encontrado: hallazgo']);
    expect(screen.getByLabelText('Por qué lo das por resuelto')).toBeTruthy();
  });

  it.each<[string, ReviewFinding[], string | null]>([
    ['one open REVIEW finding', [finding()], 'queda 1 hallazgo pendiente'],
    [
      'two open findings',
      [finding(), finding({ id: 'f2', severity: 'BLOCKING', rule: 'SOURCE_NOT_FOUND' })],
      'quedan 2 hallazgos pendientes',
    ],
    ['an outdated confirmation only', [finding({ rule: 'DEPENDENCY_CHANGED' })], null],
    ['resolved and INFO findings only', [finding({ resolved: true }), finding({ id: 'f3', severity: 'INFO' })], null],
  ])('with %s', (_name, findings, held) => {
    card(claim({ findings }));
    if (held) {
      expect(
        screen.getByText(`No se puede confirmar todavía: ${held}. Corrige, enlaza evidencia o resuélvelos con una nota.`),
      ).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Confirmar afirmación' })).toBeNull();
    } else {
      expect(button('Confirmar afirmación')).toBeTruthy();
    }
  });

  it('confirms in the name of the reviewer once a name is there', async () => {
    const { sent, onChange } = card(claim(), { table: { 'evidence.claim_confirm': () => ok(claim()) } });
    expect(screen.getByText('La confirmación humana es el único camino a «Verificado».')).toBeTruthy();
    const name = screen.getByLabelText('Quién confirma');
    expect(button('Confirmar afirmación').disabled).toBe(true);
    fireEvent.change(name, { target: { value: '   ' } });
    expect(button('Confirmar afirmación').disabled).toBe(true);
    fireEvent.change(name, { target: { value: 'Dra. Ruiz' } });
    fireEvent.click(button('Confirmar afirmación'));
    await waitFor(() => expect(onChange).toHaveBeenCalled());
    expect(sent[0]!.body.args).toStrictEqual({ claim_id: 'c1', confirmed: true, reviewer_name: 'Dra. Ruiz', note: '' });
  });

  it('fills the name from a reviewer that arrives later only while it is empty', () => {
    const onChange = vi.fn();
    const at = (reviewer: string) => (
      <TooltipProvider>
        <ul>
          <ClaimCard claim={claim()} sources={{}} spans={{}} reviewer={reviewer} onChange={onChange} startOpen />
        </ul>
      </TooltipProvider>
    );
    const view = render(at(''));
    const name = screen.getByLabelText('Quién confirma') as HTMLInputElement;
    view.rerender(at('Ana Pérez'));
    expect(name.value).toBe('Ana Pérez');
    fireEvent.change(name, { target: { value: 'Luis' } });
    view.rerender(at('Otra Persona'));
    expect(name.value).toBe('Luis');
  });

  it('withdraws a confirmation and reloads after a refusal', async () => {
    const { sent, onChange } = card(claim({ status: 'VERIFICADO' }), {
      table: { 'evidence.claim_confirm': () => failure('No se ha encontrado: claim') },
    });
    expect(
      screen.getByText('Confirmada por una persona. Si cambia la frase o la fuente, habrá que confirmarla de nuevo.'),
    ).toBeTruthy();
    fireEvent.click(button('Retirar confirmación'));
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    expect(sent[0]!.body.args).toStrictEqual({ claim_id: 'c1', confirmed: false, reviewer_name: '', note: '' });
    expect(toasts()).toHaveLength(1);
  });

  it('links a source picked from the library through the link form', async () => {
    const picked = source({ id: 's5', title: 'Metaanálisis de cohortes', abstract_text: null });
    const { sent, onChange } = card(claim(), {
      table: {
        'store.sources': () => ok([picked]),
        'evidence.claim_link': () => ok(claim()),
      },
    });
    fireEvent.click(button('Enlazar una fuente'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Tu biblioteca (1)' }));
    fireEvent.click(within(screen.getByRole('list', { name: 'Fuentes guardadas' })).getByRole('button', { name: 'Elegir' }));
    expect(await screen.findByText('Solo hay metadatos de esta fuente')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Quitar afirmación' })).toBeNull();
    fireEvent.click(button('Enlazar fuente'));
    await waitFor(() => expect(onChange).toHaveBeenCalledTimes(1));
    expect(sent.at(-1)!.body).toStrictEqual({
      cmd: 'evidence.claim_link',
      args: { claim_id: 'c1', source_id: 's5', relation: 'SUPPORTS' },
    });
    expect(screen.queryByText('Solo hay metadatos de esta fuente')).toBeNull();
    expect(button('Quitar afirmación')).toBeTruthy();
  });
});

describe('ClaimsPanel', () => {
  const linked = claim({
    id: 'c1',
    text: 'El ejercicio reduce la mortalidad un 30 %.',
    links: [
      { source_id: 's1', evidence_span_id: 'e1', relation: 'SUPPORTS', source_version: 1 },
      { source_id: 'lost', evidence_span_id: 'e-lost', relation: 'CONTEXT', source_version: 1 },
    ],
  });
  const bare = claim({ id: 'c2', text: 'Caminar a diario mejora el sueño en adultos.', links: [] });

  function backend(over: Record<string, CommandReply> = {}) {
    const calls: Record<string, number> = {};
    const count = (name: string, reply: CommandReply): CommandReply => (args) => {
      calls[name] = (calls[name] ?? 0) + 1;
      return reply(args);
    };
    const table: Record<string, CommandReply> = {
      'evidence.claims_list': () => ok([linked, bare]),
      'store.source': (a) => (a.id === 's1' ? ok(source()) : err({ code: 'NOT_FOUND', message: 'No se ha encontrado: fuente' })),
      'store.evidence_span': (a) => (a.id === 'e1' ? ok(span()) : err({ code: 'NOT_FOUND', message: 'x' })),
      'identity.get': () => ok({ display_name: 'Dra. Ana Ruiz' }),
      'evidence.ai_status': () => ok({ available: false, note: 'Lumivale Cloud no está conectado para revisar afirmaciones.' }),
      ...over,
    };
    const api = fakeCommands(Object.fromEntries(Object.entries(table).map(([k, v]) => [k, count(k, v)])));
    const listCalls = () => api.sent.filter((s) => s.body.cmd === 'evidence.claims_list');
    return { ...api, calls, listCalls };
  }

  const panel = (ui: React.ReactNode) => withKit(ui);

  it('lists the claims with their sources and spans, skipping failed lookups', async () => {
    const { sent, listCalls } = backend();
    panel(<ClaimsPanel scope={{ piece_id: 'p1', script_id: 'g1' }} />);
    expect(screen.getByText('Cargando afirmaciones…')).toBeTruthy();
    const list = await screen.findByRole('list', { name: 'Afirmaciones' });
    expect(listCalls().map((s) => s.body.args)).toEqual([{ piece_id: 'p1' }]);
    const cards = within(list).getAllByRole('listitem').filter((li) => li.hasAttribute('data-claim-id'));
    expect(cards.map((c) => c.getAttribute('data-claim-id'))).toEqual(['c1', 'c2']);
    expect(sent.filter((s) => s.body.cmd === 'store.evidence_span').map((s) => s.body.args)).toEqual([
      { id: 'e1' },
      { id: 'e-lost' },
    ]);
    fireEvent.click(within(cards[0]!).getAllByRole('button')[0]!);
    expect(within(cards[0]!).getByText('Fuente no disponible en la biblioteca')).toBeTruthy();
    expect(within(cards[0]!).getByText(/«reduce el riesgo»/)).toBeTruthy();
    expect(within(cards[0]!).getByText('Ejercicio y mortalidad cardiovascular')).toBeTruthy();
    expect(screen.getByText('Lumivale Cloud no está conectado para revisar afirmaciones.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Proponer enlaces con IA…' })).toBeNull();
  });

  it('renders nothing without a piece or a script', () => {
    const { sent } = backend();
    const { container } = panel(<ClaimsPanel scope={{}} />);
    expect(container.textContent).toBe('');
    expect(sent.filter((s) => s.body.cmd === 'evidence.claims_list')).toEqual([]);
  });

  it('reports a failed list and shows the empty state', async () => {
    backend({ 'evidence.claims_list': () => err({ code: 'NOT_FOUND', message: 'No se ha encontrado: pieza' }) });
    panel(<ClaimsPanel scope={{ piece_id: 'nada' }} />);
    expect(await screen.findByText('Aún no hay afirmaciones registradas')).toBeTruthy();
    expect(toasts().map((t) => t.title)).toEqual(['No se ha encontrado: pieza']);
  });

  it('opens the focused claim and gives the cards the reviewer name', async () => {
    backend({ 'evidence.claims_list': () => ok([bare]) });
    panel(<ClaimsPanel scope={{ script_id: 'g1' }} focusClaimId="c2" />);
    await waitFor(() =>
      expect((screen.getByLabelText('Quién confirma') as HTMLInputElement).value).toBe('Dra. Ana Ruiz'),
    );
  });

  it.each([
    [[], 'No se han detectado afirmaciones verificables'],
    [[bare], '1 afirmación detectada'],
    [[bare, linked, claim({ id: 'c3' })], '3 afirmaciones detectadas'],
  ])('detects claims (%#), reports how many and reloads', async (found, title) => {
    const { sent, listCalls } = backend({ 'evidence.claims_extract': () => ok(found) });
    const onChanged = vi.fn();
    panel(<ClaimsPanel scope={{ script_id: 'g1' }} onChanged={onChanged} />);
    await screen.findByRole('list', { name: 'Afirmaciones' });
    fireEvent.click(button('Detectar afirmaciones'));
    await waitFor(() => expect(listCalls()).toHaveLength(2));
    expect(sent.find((s) => s.body.cmd === 'evidence.claims_extract')!.body.args).toStrictEqual({ script_id: 'g1' });
    expect(toasts().map((t) => [t.tone, t.title, t.body])).toEqual([
      ['ok', title, 'La detección es automática: revisa también el resto del texto.'],
    ]);
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it('adds a claim of at least three words to the piece', async () => {
    const { sent, listCalls } = backend({ 'evidence.claim_create': () => ok(bare) });
    panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
    await screen.findByRole('list', { name: 'Afirmaciones' });
    fireEvent.click(button('Añadir afirmación'));
    const field = screen.getByLabelText('Frase que quieres revisar');
    fireEvent.change(field, { target: { value: ' Reduce\n riesgo ' } });
    expect(button('Añadir').disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'Reduce el riesgo' } });
    expect(button('Añadir').disabled).toBe(false);
    fireEvent.click(button('Añadir'));
    await waitFor(() => expect(listCalls()).toHaveLength(2));
    expect(sent.find((s) => s.body.cmd === 'evidence.claim_create')!.body.args).toStrictEqual({
      text: 'Reduce el riesgo',
      piece_id: 'p1',
    });
    expect(screen.queryByLabelText('Frase que quieres revisar')).toBeNull();
  });

  it('keeps the add form when the claim is refused', async () => {
    backend({ 'evidence.claim_create': () => failure('La afirmación debe ser una oración completa.') });
    panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
    await screen.findByRole('list', { name: 'Afirmaciones' });
    fireEvent.click(button('Añadir afirmación'));
    fireEvent.change(screen.getByLabelText('Frase que quieres revisar'), { target: { value: 'a b c' } });
    fireEvent.click(button('Añadir'));
    await waitFor(() => expect(toasts()).toHaveLength(1));
    expect(screen.getByLabelText('Frase que quieres revisar')).toBeTruthy();
  });

  it('reloads on a changed source but not on a changed claim, and again for a new scope', async () => {
    const { listCalls } = backend();
    const view = panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
    await screen.findByRole('list', { name: 'Afirmaciones' });
    entityChanged('claim');
    entityChanged('source');
    await waitFor(() => expect(listCalls()).toHaveLength(2));
    view.rerender(
      <TooltipProvider>
        <ClaimsPanel scope={{ piece_id: 'p2' }} />
      </TooltipProvider>,
    );
    await waitFor(() => expect(listCalls()).toHaveLength(3));
    expect(listCalls().at(-1)!.body.args).toEqual({ piece_id: 'p2' });
  });

  it('reloads after a link refused inside a card', async () => {
    const { listCalls } = backend({
      'store.sources': () => ok([source({ id: 's9' })]),
      'evidence.claim_link': () => failure('Esa fuente no está en tu biblioteca.', 'Impórtala primero.'),
    });
    const onChanged = vi.fn();
    panel(<ClaimsPanel scope={{ piece_id: 'p1' }} focusClaimId="c2" onChanged={onChanged} />);
    await screen.findByRole('list', { name: 'Afirmaciones' });
    fireEvent.click(button('Enlazar una fuente'));
    fireEvent.click(await screen.findByRole('tab', { name: 'Tu biblioteca (1)' }));
    fireEvent.click(within(screen.getByRole('list', { name: 'Fuentes guardadas' })).getByRole('button', { name: 'Elegir' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Enlazar fuente' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Esa fuente no está en tu biblioteca. Impórtala primero.');
    await waitFor(() => expect(listCalls()).toHaveLength(2));
    expect(onChanged).toHaveBeenCalledTimes(1);
    // The card keeps its form and the message across the reload.
    expect(screen.getByRole('alert').textContent).toBe('Esa fuente no está en tu biblioteca. Impórtala primero.');
  });

  describe('AI link proposals', () => {
    const covered = {
      token: 'tok-1',
      preview: {
        provider: 'lumivale',
        model: 'm',
        destination_host: 'relay.example',
        payload_text: 'x',
        payload_sha256: 'h',
        payload_chars: 1,
        estimated_input_tokens: 1,
        critical_findings_pending: 0,
        covered_by_consent_id: 'k1',
        sendable: true,
        block_reasons: [],
      },
    };
    const available = () => ok({ available: true, note: 'Propuestas opcionales con Nube (m1). Solo se envía texto, con tu autorización.' });

    it('is offered only when available and when there are claims', async () => {
      backend({ 'evidence.ai_status': available, 'evidence.claims_list': () => ok([]) });
      panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
      await screen.findByText('Aún no hay afirmaciones registradas');
      expect(button('Proponer enlaces con IA…').disabled).toBe(true);
      expect(screen.getByText('Propuestas opcionales con Nube (m1). Solo se envía texto, con tu autorización.')).toBeTruthy();
    });

    it('shows the proposals, links an accepted one without excerpt and drops a discarded one', async () => {
      const { sent, listCalls } = backend({
        'evidence.ai_status': available,
        'evidence.ai_links_prepare': () => ok(covered),
        'evidence.ai_links_run': () =>
          ok([
            { claim_id: 'c2', source_id: 's1', relation: 'SUPPORTS', rationale: 'El resumen lo dice.' },
            { claim_id: 'c-old', source_id: 'unknown', relation: 'CONTEXT', rationale: '' },
          ]),
        'evidence.claim_link': () => ok(bare),
      });
      panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
      await screen.findByRole('list', { name: 'Afirmaciones' });
      fireEvent.click(await screen.findByRole('button', { name: 'Proponer enlaces con IA…' }));
      const proposals = await screen.findByRole('list', { name: 'Propuestas de la IA' });
      expect(sent.find((s) => s.body.cmd === 'evidence.ai_links_prepare')!.body.args).toStrictEqual({
        piece_id: 'p1',
        extra_source_ids: [],
      });
      expect(sent.find((s) => s.body.cmd === 'evidence.ai_links_run')!.body.args).toStrictEqual({ token: 'tok-1' });
      expect(screen.getByText('Propuestas de la IA (2): no son verificación')).toBeTruthy();
      const rows = within(proposals).getAllByRole('listitem');
      expect(rows[0]!.textContent).toContain('Caminar a diario mejora el sueño en adultos.');
      expect(rows[0]!.textContent).toContain('Respalda: García, Rev Esp Cardiol 2021');
      expect(rows[0]!.textContent).toContain('Explicación de la IA (texto no verificado): El resumen lo dice.');
      expect(rows[1]!.textContent).toContain('c-old');
      expect(rows[1]!.textContent).toContain('Contexto: unknown');
      expect(rows[1]!.textContent).not.toContain('Explicación de la IA');
      fireEvent.click(within(rows[1]!).getByRole('button', { name: 'Descartar' }));
      expect(within(proposals).getAllByRole('listitem')).toHaveLength(1);
      expect(listCalls()).toHaveLength(1);
      fireEvent.click(within(proposals).getByRole('button', { name: 'Aceptar' }));
      await waitFor(() => expect(screen.queryByRole('list', { name: 'Propuestas de la IA' })).toBeNull());
      expect(sent.find((s) => s.body.cmd === 'evidence.claim_link')!.body.args).toStrictEqual({
        claim_id: 'c2',
        source_id: 's1',
        relation: 'SUPPORTS',
      });
      await waitFor(() => expect(listCalls()).toHaveLength(2));
    });

    it('says when the AI proposed nothing', async () => {
      backend({
        'evidence.ai_status': available,
        'evidence.ai_links_prepare': () => ok(covered),
        'evidence.ai_links_run': () => ok([]),
      });
      panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'Proponer enlaces con IA…' }));
      await waitFor(() => expect(toasts().map((t) => [t.tone, t.title])).toEqual([['info', 'La IA no ha propuesto ningún enlace']]));
    });

    it('runs nothing when the user declines to send', async () => {
      const { sent } = backend({
        'evidence.ai_status': available,
        'evidence.ai_links_prepare': () => ok({ ...covered, preview: { ...covered.preview, covered_by_consent_id: null } }),
        'ai.providers': () => ok([]),
        'privacy.scan_text': () => ok({ findings: [], critical_pending: 0, redacted_text: 'x', disclaimer: '' }),
        'ai.pending_cancel': () => ok(null),
      });
      panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'Proponer enlaces con IA…' }));
      fireEvent.click(await screen.findByRole('button', { name: 'No enviar' }));
      await waitFor(() => expect(sent.some((s) => s.body.cmd === 'ai.pending_cancel')).toBe(true));
      expect(sent.some((s) => s.body.cmd === 'evidence.ai_links_run')).toBe(false);
      expect(button('Proponer enlaces con IA…').disabled).toBe(false);
    });

    it('reports a refused preparation', async () => {
      backend({
        'evidence.ai_status': available,
        'evidence.ai_links_prepare': () =>
          failure('No hay fuentes en la biblioteca que proponer.', 'Importa fuentes por DOI o PMID y vuelve a intentarlo.'),
      });
      panel(<ClaimsPanel scope={{ piece_id: 'p1' }} />);
      fireEvent.click(await screen.findByRole('button', { name: 'Proponer enlaces con IA…' }));
      await waitFor(() =>
        expect(toasts().map((t) => [t.title, t.body])).toEqual([
          ['No hay fuentes en la biblioteca que proponer.', 'Importa fuentes por DOI o PMID y vuelve a intentarlo.'],
        ]),
      );
    });
  });
});

describe('word count', () => {
  it.each([
    ['Reduce el riesgo', 3],
    ['Reduce riesgo', 2],
    ['  Reduce\t\tel\u00a0riesgo  ', 3],
    ['', 0],
  ])('%j has %i words', (text, n) => expect(wordCount(text)).toBe(n));
});
