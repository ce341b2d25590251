import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { renderEditor, thread, unit, type Args } from './publicaciones-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { noAiLine, prepareArgs, type PublicationAiStatus } from '../src/pages/publicaciones/editor/ai';
import { adaptDestination, proposedUnitRows } from '../src/pages/publicaciones/editor/Proposals';
import type { Rules } from '../src/pages/publicaciones/editor/draft';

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

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const status = (over: Partial<PublicationAiStatus> = {}, kinds = ['DRAFT', 'REWRITE', 'ADAPT', 'HOOKS']): PublicationAiStatus => ({
  available: true,
  offline: false,
  claude: true,
  note: '',
  tasks: ['DRAFT', 'REWRITE', 'ADAPT', 'HOOKS'].map((kind) => ({ kind, available: kinds.includes(kind), model: 'claude-x' })),
  ...over,
});

const pending = (token: string, over: Record<string, unknown> = {}) => ({
  token,
  preview: {
    provider: 'Anthropic',
    model: 'claude-x',
    destination_host: 'api.anthropic.com',
    payload_text: '…',
    payload_sha256: '0',
    payload_chars: 1,
    estimated_input_tokens: 1,
    critical_findings_pending: 0,
    covered_by_consent_id: 'c1',
    sendable: true,
    block_reasons: [],
    ...over,
  },
});

const check = (preserved: boolean) => ({
  preserved,
  warnings: preserved ? [] : [{ rule: 'NUMBERS', message: 'Cambia una cifra', items: ['30 %', '40 %'], blocking: true }],
});

function withAi(table: Record<string, CommandReply>, s: PublicationAiStatus = status()) {
  return { 'editorial.publication_ai_status': () => ok(s), ...table };
}

describe('AI request arguments', () => {
  it.each([
    [{ kind: 'DRAFT' } as const, '  más corto ', { kind: 'DRAFT', piece_id: 'p1', instruction: 'más corto' }],
    [{ kind: 'DRAFT' } as const, '   ', { kind: 'DRAFT', piece_id: 'p1' }],
    [{ kind: 'HOOKS' } as const, 'más corto', { kind: 'HOOKS', piece_id: 'p1' }],
    [
      { kind: 'REWRITE', unit_id: 'u2', audience: 'PATIENTS' } as const,
      'claro',
      { kind: 'REWRITE', piece_id: 'p1', unit_id: 'u2', audience: 'PATIENTS', instruction: 'claro' },
    ],
    [{ kind: 'ADAPT', target_kind: 'CAROUSEL' } as const, '', { kind: 'ADAPT', piece_id: 'p1', target_kind: 'CAROUSEL' }],
  ])('%j with %j', (ask, instruction, args) => {
    expect(prepareArgs('p1', ask, instruction)).toEqual(args);
  });

  it('measures proposed units against the role limit of a multi-unit kind and the whole limit otherwise', () => {
    const rules: Rules = { kind: 'THREAD', platform: 'x_thread', multi_unit: true, unit_max_chars: 5, max_chars: 100 };
    const units = [unit('a', ' 12345 ', { source_ids: ['s1'] }), unit('b', '123456', { source_ids: ['s1', 's2'] })];
    expect(proposedUnitRows(units, 'THREAD', rules)).toEqual([
      { label: 'Elemento 1', chars: 5, limit: 5, over: false, sources: 1 },
      { label: 'Elemento 2', chars: 6, limit: 5, over: true, sources: 2 },
    ]);
    const post: Rules = { kind: 'POST_X', platform: 'x', max_chars: 4 };
    expect(proposedUnitRows([unit('a', 'hola!', { role: 'BODY' })], 'POST_X', post)[0]).toMatchObject({ chars: 5, limit: 4, over: true });
  });

  it('names the destination of an adaptation', () => {
    expect(adaptDestination('CAROUSEL', 'PATIENTS')).toBe(' Destino: Copy de carrusel para pacientes.');
    expect(adaptDestination('SOMETHING', 'PATIENTS')).toBe(' Destino: pieza para pacientes.');
  });
});

describe('the AI bar', () => {
  it.each([
    [status({ available: false, offline: true }), noAiLine({ offline: true } as PublicationAiStatus)],
    [status({ available: false }), noAiLine(null)],
    [status({}, ['HOOKS']), noAiLine({ available: true } as PublicationAiStatus)],
  ])('shows the rules line without a draft task %#', async (s, line) => {
    renderEditor(thread([unit('u1', 'Uno')]), withAi({}, s));
    expect(await screen.findByText(line)).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Borrador con/ })).toBeNull();
    expect(screen.queryByRole('button', { name: /Reescribir/ })).toBeNull();
  });

  it('says offline mode in its own words', () => {
    expect(noAiLine({ offline: true } as PublicationAiStatus)).toBe(
      'Modo sin conexión: trabajas con plantillas y reglas. Límites, legibilidad, variantes y revisión siguen completos.',
    );
  });

  it('shows the no-AI line when the status cannot be read', async () => {
    renderEditor(thread([unit('u1', 'Uno')]), {
      'editorial.publication_ai_status': () => err({ code: 'INTERNAL', message: 'No', retryable: false }),
    });
    expect(await screen.findByText(noAiLine(null))).toBeTruthy();
  });

  it('is not shown on an archived publication', async () => {
    renderEditor(thread([unit('u1', 'Uno')], 'ARCHIVED'), withAi({}));
    await screen.findByText('Publicación archivada');
    expect(screen.queryByRole('button', { name: /Borrador con/ })).toBeNull();
    expect(screen.queryByText(noAiLine(null))).toBeNull();
  });
});

describe('an AI draft', () => {
  it('saves first, sends the instruction, and applied over text keeps a named version before replacing the units', async () => {
    const order: string[] = [];
    const p = thread([unit('u1', 'Uno'), unit('u2', 'Dos')]);
    const sent = renderEditor(
      p,
      withAi({
        'editorial.publication_save': (a) => (order.push('save'), ok({ ...p, units: a.units })),
        'editorial.publication_ai_prepare': () => (order.push('prepare'), ok(pending('t1'))),
        'editorial.publication_ai_run': () =>
          (order.push('run'),
          ok({ type: 'DRAFT', model: 'claude-x', units: [unit('n1', 'Nuevo 1'), unit('n2', 'Nuevo 2 con 45 %')], unsupported_numbers: ['45 %', '3'] })),
        'editorial.publication_snapshot': (a) => (order.push(`snapshot ${a.summary}`), ok({ ...p, units: [unit('u1', 'Uno más'), unit('u2', 'Dos')] })),
      }),
    );
    fireEvent.change(await screen.findByLabelText('Texto de Elemento 1'), { target: { value: 'Uno más' } });
    fireEvent.change(await screen.findByLabelText('Indicaciones para Claude'), { target: { value: ' tono cercano ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Borrador con Claude…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Propuesta de borrador' });
    expect(sent('editorial.publication_ai_prepare')).toEqual([{ kind: 'DRAFT', piece_id: 'p1', instruction: 'tono cercano' }]);
    expect(sent('editorial.publication_ai_run')).toEqual([{ token: 't1' }]);
    expect(order).toEqual(['save', 'prepare', 'run']);
    within(dialog).getByText(
      'Propuesta de Claude (claude-x). Todavía no se ha aplicado nada: revísala y, si la usas, edítala después.',
    );
    within(dialog).getByText('Hay cifras que no aparecen en tus notas ni en las fuentes vinculadas');
    within(dialog).getByText('45 % · 3');
    within(dialog).getByText('Antes de sustituir tu texto se guarda una versión: podrás recuperarla en la pestaña Versiones.');
    within(dialog).getByText('Nuevo 2 con 45 %');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Sustituir mi texto por la propuesta' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Propuesta colocada', 'Es un borrador: revísalo y edítalo antes de enviarlo a revisión.']));
    expect(order).toContain('snapshot Antes de la propuesta de Claude');
    expect(screen.queryByRole('dialog', { name: 'Propuesta de borrador' })).toBeNull();
    expect((screen.getByLabelText('Texto de Elemento 2') as HTMLTextAreaElement).value).toBe('Nuevo 2 con 45 %');
    // The proposal is saved like any other change.
    await waitFor(() => expect(sent('editorial.publication_save').at(-1)!.units[0].text).toBe('Nuevo 1'), { timeout: 2000 });
  });

  it.each([
    ['not sendable', () => ok(pending('t1', { sendable: false, covered_by_consent_id: null, block_reasons: ['Hay un DNI.', 'Revísalo.'] })), ['block', 'No se puede enviar este texto', 'Hay un DNI. Revísalo.']],
    ['not sendable without reasons', () => ok(pending('t1', { sendable: false, covered_by_consent_id: null })), ['block', 'No se puede enviar este texto', 'Revisa los hallazgos de privacidad en la pestaña Revisión.']],
    [
      'unsupported',
      () => err({ code: 'UNSUPPORTED', message: 'Ese proveedor no hace resúmenes.', recovery: 'Elige otro.', retryable: false }),
      ['warn', 'Ese proveedor no hace resúmenes.', 'Elige otro.'],
    ],
  ])('stops before running when the request is %s', async (_, prepare, toast) => {
    const sent = renderEditor(thread([unit('u1', 'Uno')]), withAi({ 'editorial.publication_ai_prepare': prepare }));
    fireEvent.click(await screen.findByRole('button', { name: 'Borrador con Claude…' }));
    await waitFor(() => expect(toasts()).toEqual([toast]));
    expect(sent('editorial.publication_ai_run')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sends nothing when the user declines in the send dialog', async () => {
    const sent = renderEditor(
      thread([unit('u1', 'Uno')]),
      withAi({
        'editorial.publication_ai_prepare': () => ok(pending('t1', { covered_by_consent_id: null })),
        'ai.providers': () => ok([]),
        'ai.pending_cancel': () => ok(null),
        'privacy.scan_text': () => ok({ findings: [] }),
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Borrador con Claude…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Revisa el texto antes de enviarlo' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'No enviar' }));
    await waitFor(() => expect(toasts()).toEqual([['info', 'No se ha enviado nada', 'El texto no ha salido de tu equipo.']]));
    expect(sent('editorial.publication_ai_run')).toEqual([]);
  });

  it('after a failed run prepares a new request instead of running the used token again', async () => {
    let n = 0;
    let runs = 0;
    const sent = renderEditor(
      thread([unit('u1', '')]),
      withAi({
        'editorial.publication_ai_prepare': () => ok(pending(`t${++n}`)),
        'editorial.publication_ai_run': () =>
          ++runs === 1
            ? err({ code: 'AI_FAILED', message: 'El servicio no ha respondido.', retryable: true })
            : ok({ type: 'DRAFT', model: 'm', units: [unit('n1', 'Nuevo')], unsupported_numbers: [] }),
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Borrador con Claude…' }));
    await waitFor(() => expect(toasts()).toContainEqual(['warn', 'El servicio no ha respondido.', null]));
    fireEvent.click(screen.getByRole('button', { name: 'Borrador con Claude…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Propuesta de borrador' });
    expect(sent('editorial.publication_ai_run')).toEqual([{ token: 't1' }, { token: 't2' }]);
    expect(sent('editorial.publication_ai_prepare')).toHaveLength(2);
    // Over an empty text there is no version to keep.
    expect(within(dialog).queryByText(/se guarda una versión/)).toBeNull();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Usar como texto de la pieza' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Propuesta colocada', 'Es un borrador: revísalo y edítalo antes de enviarlo a revisión.']));
    expect(sent('editorial.publication_snapshot')).toEqual([]);
  });
});

describe('an AI rewrite', () => {
  it.each([true, false])('with a check that preserves the original: %s', async (preserved) => {
    const sent = renderEditor(
      thread([unit('u1', 'Uno'), unit('u2', 'El 30 % mejora.')]),
      withAi(
        {
          'editorial.publication_ai_prepare': () => ok(pending('t1')),
          'editorial.publication_ai_run': () =>
            ok({ type: 'REWRITE', model: 'm', unit_id: 'u2', original: 'El 30 % mejora.', text: 'Mejora el 30 %.', check: check(preserved) }),
          'editorial.memory_feedback': () => ok(null),
        },
        status({ claude: false }),
      ),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Reescribir Elemento 2 con IA…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Propuesta de reescritura' });
    expect(sent('editorial.publication_ai_prepare')).toEqual([{ kind: 'REWRITE', piece_id: 'p1', unit_id: 'u2', audience: 'GENERAL_PUBLIC' }]);
    const apply = within(dialog).getByRole('button', { name: 'Sustituir el texto' }) as HTMLButtonElement;
    expect(apply.disabled).toBe(!preserved);
    if (!preserved) {
      within(dialog).getByText('Cambia una cifra');
      within(dialog).getByText('30 % · 40 %');
      fireEvent.click(within(dialog).getByRole('button', { name: 'Descartar' }));
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      expect((screen.getByLabelText('Texto de Elemento 2') as HTMLTextAreaElement).value).toBe('El 30 % mejora.');
      return;
    }
    within(dialog).getByText('Conserva cifras, cautelas, negaciones y condiciones');
    fireEvent.click(apply);
    await waitFor(() => expect((screen.getByLabelText('Texto de Elemento 2') as HTMLTextAreaElement).value).toBe('Mejora el 30 %.'));
    await waitFor(() =>
      expect(sent('editorial.memory_feedback')).toEqual([
        { accepted: true, subject_type: 'rewrite', before: 'El 30 % mejora.', after: 'Mejora el 30 %.', subject_id: 'p1' },
      ]),
    );
  });
});

describe('an AI adaptation', () => {
  it('is asked from the variant dialog and, even when not preserved, becomes a linked variant with its units', async () => {
    const paths: string[] = [];
    const proposed = [unit('a1', 'Lámina uno', { role: 'SLIDE', heading: 'Portada' })];
    const sent = renderEditor(
      thread([unit('u1', 'Uno')]),
      withAi({
        'editorial.publication_ai_prepare': () => ok(pending('t1')),
        'editorial.publication_ai_run': () =>
          ok({ type: 'ADAPT', model: 'm', target_kind: 'THREAD', audience: 'PATIENTS', check: check(false), units: proposed }),
        'editorial.publication_kinds': () => ok([]),
        'editorial.publication_variant_create': (a: Args) => ok({ ...thread(a.units), piece: { ...thread([]).piece, id: 'p2' } }),
      }),
      (path) => paths.push(path),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Variante…' }));
    const variant = await screen.findByRole('dialog', { name: 'Nueva variante enlazada' });
    fireEvent.click(within(variant).getByRole('button', { name: 'Proponer con Claude…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Propuesta de adaptación' });
    expect(screen.queryByRole('dialog', { name: 'Nueva variante enlazada' })).toBeNull();
    expect(sent('editorial.publication_ai_prepare')[0]).toEqual({ kind: 'ADAPT', piece_id: 'p1', audience: 'PATIENTS' });
    within(dialog).getByText(/Destino: Hilo.* para pacientes\.$/);
    within(dialog).getByText(/Puedes crear la variante para corregirla a mano/);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Crear variante con esta propuesta' }));
    await waitFor(() => expect(paths.at(-1)).toBe('/publicaciones?pieza=p2'));
    expect(sent('editorial.publication_variant_create')).toEqual([{ piece_id: 'p1', audience: 'PATIENTS', kind: 'THREAD', units: proposed }]);
    expect(toasts()).toContainEqual(['ok', 'Variante creada con la propuesta', 'Queda enlazada a la original y se comprueba contra ella.']);
  });
});
