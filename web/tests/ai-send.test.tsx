import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { err, fakeCommands, ok, type CommandReply } from './helpers';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import { costText, sizeText, useAiSendConfirm, type AiSendOptions, type PendingAiRequest } from '../src/ai';
import type { PrivacyFinding } from '../src/api/privacy';

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const pending = (over: Partial<PendingAiRequest['preview']> = {}, token = 'tok-1'): PendingAiRequest => ({
  token,
  preview: {
    provider: 'ANTHROPIC',
    model: 'claude-x',
    destination_host: 'api.anthropic.com',
    payload_text: 'Resume este guion sobre la hipertensión.',
    payload_sha256: 'abcdef0123456789'.repeat(4),
    payload_chars: 12345,
    estimated_input_tokens: 3858,
    estimated_cost: null,
    critical_findings_pending: 0,
    covered_by_consent_id: null,
    sendable: true,
    block_reasons: [],
    ...over,
  },
});

const finding = (over: Partial<PrivacyFinding> = {}): PrivacyFinding => ({
  id: 'f1',
  category: 'NATIONAL_ID',
  severity: 'CRITICAL',
  location: { type: 'TEXT', char_start: 0, char_end: 9 },
  excerpt_masked: '1234****Z',
  detector: 'REGEX',
  rule: 'dni',
  confidence: 0.95,
  resolution: 'PENDING',
  ...over,
});

const scanOf = (findings: PrivacyFinding[]) => ok({ findings, critical_pending: 0, redacted_text: '', disclaimer: '' });

let confirmRef: (p: PendingAiRequest, o?: AiSendOptions) => Promise<boolean>;

function Host() {
  const { confirm, dialog } = useAiSendConfirm();
  confirmRef = confirm;
  return <>{dialog}</>;
}

function mount(commands: Record<string, CommandReply>) {
  const net = fakeCommands(commands);
  render(
    <TooltipProvider>
      <Host />
    </TooltipProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args);
  const ask = (p: PendingAiRequest, o?: AiSendOptions) => {
    let result!: Promise<boolean>;
    act(() => {
      result = confirmRef(p, o);
    });
    return result;
  };
  return { net, calls, ask };
}

const dialog = () => screen.getByRole('dialog');
const button = (name: string) => within(dialog()).getByRole('button', { name }) as HTMLButtonElement;

describe('useAiSendConfirm', () => {
  it('answers yes at once, with no command and no dialog, when covered by a consent', async () => {
    const { net, ask } = mount({});
    await expect(ask(pending({ covered_by_consent_id: 'c1' }))).resolves.toBe(true);
    expect(net.sent).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens the dialog for a covered request that is not sendable', async () => {
    const { ask } = mount({ 'privacy.scan_text': () => scanOf([]), 'ai.providers': () => ok([]) });
    void ask(pending({ covered_by_consent_id: 'c1', sendable: false, block_reasons: ['Sin clave.'] }));
    expect(await screen.findByRole('dialog')).toBeTruthy();
  });

  it('scans the payload, focuses "No enviar" and authorises this operation', async () => {
    const { calls, ask } = mount({
      'privacy.scan_text': () => scanOf([]),
      'ai.providers': () => ok([]),
      'ai.authorize': () => ok(null),
    });
    const answer = ask(pending());
    await waitFor(() =>
      expect(calls('privacy.scan_text')).toEqual([
        { subject_type: 'ai_request', subject_id: 'tok-1', text: 'Resume este guion sobre la hipertensión.', persist: true },
      ]),
    );
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Revisa el texto antes de enviarlo');
    expect(document.activeElement).toBe(button('No enviar'));
    expect(within(dialog()).queryByRole('button', { name: 'Enviar igualmente' })).toBeNull();
    expect(within(dialog()).queryByRole('checkbox')).toBeNull();
    const text = dialog().textContent!;
    expect(text).toContain('Claude (Anthropic) · api.anthropic.com');
    expect(text).toContain('12.345 caracteres · unos 3858 tokens de entrada (estimación)');
    expect(text).toContain('Sin estimación: no has indicado precios para este proveedor.');
    expect(text).toContain('Se enviará el texto que ves aquí.');
    expect(within(dialog()).getByTitle('Huella SHA-256 del contenido autorizado').textContent).toBe('abcdef012345');
    expect(within(dialog()).getByLabelText('Texto exacto que se enviará').textContent).toBe(
      'Resume este guion sobre la hipertensión.',
    );
    expect(button('Autorizar y enviar').disabled).toBe(false);
    fireEvent.click(button('Autorizar y enviar'));
    await expect(answer).resolves.toBe(true);
    expect(calls('ai.authorize')).toEqual([{ token: 'tok-1', scope: 'OPERATION' }]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('authorises the project when its box is ticked', async () => {
    const { calls, ask } = mount({ 'privacy.scan_text': () => scanOf([]), 'ai.providers': () => ok([]), 'ai.authorize': () => ok(null) });
    const answer = ask(pending(), { allowProjectPolicy: true });
    fireEvent.click(await screen.findByLabelText('Autorizar también los próximos envíos de esta tarea en este proyecto'));
    fireEvent.click(button('Autorizar y enviar'));
    await expect(answer).resolves.toBe(true);
    expect(calls('ai.authorize')).toEqual([{ token: 'tok-1', scope: 'PROJECT' }]);
  });

  it('sends anyway with an override and this operation only, even with the project box ticked', async () => {
    const { net, calls, ask } = mount({
      'privacy.scan_text': () => scanOf([finding()]),
      'ai.providers': () => ok([]),
      'ai.pending_override': () => ok(null),
      'ai.authorize': () => ok(null),
    });
    const answer = ask(
      pending({ sendable: false, critical_findings_pending: 1, block_reasons: ['Hay datos de un paciente.', 'Revísalos.'] }),
      { allowProjectPolicy: true },
    );
    await screen.findByText('1234****Z');
    expect(within(dialog()).getByRole('heading', { level: 2 }).textContent).toBe('Este texto parece contener datos de un paciente');
    const notice = within(dialog()).getByText('Revísalo antes de enviarlo').closest('.lv-notice') as HTMLElement;
    expect(notice.textContent).toContain('Hay datos de un paciente. Revísalos.');
    expect(within(notice).getByRole('button', { name: 'Sustituir los datos por marcadores' })).toBeTruthy();
    expect(within(dialog()).queryByRole('button', { name: /Asumir el riesgo/ })).toBeNull();
    expect(dialog().textContent).toContain('Si lo envías igualmente, queda constancia de tu decisión (sin guardar el texto).');
    expect(button('Autorizar y enviar').disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('Autorizar también los próximos envíos de esta tarea en este proyecto'));
    fireEvent.click(button('Enviar igualmente'));
    await expect(answer).resolves.toBe(true);
    expect(net.sent.map((s) => s.body.cmd).filter((c) => c.startsWith('ai.pending') || c === 'ai.authorize')).toEqual([
      'ai.pending_override',
      'ai.authorize',
    ]);
    expect(calls('ai.authorize')).toEqual([{ token: 'tok-1', scope: 'OPERATION' }]);
  });

  it('refreshes after a finding is dismissed and lets a now sendable request go', async () => {
    let dismissed = false;
    const blocked = pending({ sendable: false, critical_findings_pending: 1, block_reasons: ['Hay datos de un paciente.'] });
    const { calls, ask } = mount({
      'privacy.scan_text': () => scanOf([finding({ resolution: dismissed ? 'DISMISSED_FALSE_POSITIVE' : 'PENDING' })]),
      'ai.providers': () => ok([]),
      'privacy.finding_resolve': () => {
        dismissed = true;
        return ok(finding({ resolution: 'DISMISSED_FALSE_POSITIVE' }));
      },
      'ai.pending_refresh': () => ok(pending()),
    });
    void ask(blocked);
    await screen.findByText('1234****Z');
    fireEvent.click(button('No es un dato personal'));
    await waitFor(() => expect(button('Autorizar y enviar').disabled).toBe(false));
    expect(calls('privacy.finding_resolve')).toEqual([{ id: 'f1', resolution: 'DISMISSED_FALSE_POSITIVE' }]);
    expect(calls('ai.pending_refresh')).toEqual([{ token: 'tok-1' }]);
    await waitFor(() => expect(calls('privacy.scan_text')).toHaveLength(2));
    expect(within(dialog()).queryByRole('button', { name: 'Enviar igualmente' })).toBeNull();
    expect(within(dialog()).queryByText('Todavía no se puede enviar')).toBeNull();
  });

  it('lists no LOW findings and offers markers below the list when nothing blocks', async () => {
    const { calls, ask } = mount({
      'privacy.scan_text': () =>
        scanOf([finding({ id: 'low', severity: 'LOW', excerpt_masked: 'bajo' }), finding({ id: 'mid', severity: 'MEDIUM', excerpt_masked: 'medio' })]),
      'ai.providers': () => ok([]),
      'ai.pending_redact': () => ok(pending({ payload_text: 'Resume [DNI] este guion.' })),
    });
    void ask(pending());
    await screen.findByText('medio');
    expect(screen.queryByText('bajo')).toBeNull();
    fireEvent.click(button('Sustituir los datos por marcadores'));
    await screen.findByText('Resume [DNI] este guion.');
    expect(calls('ai.pending_redact')).toEqual([{ token: 'tok-1' }]);
    await waitFor(() => expect(calls('privacy.scan_text').at(-1)).toMatchObject({ text: 'Resume [DNI] este guion.' }));
  });

  it.each([
    ['Escape', () => fireEvent.keyDown(dialog(), { key: 'Escape' })],
    ['the close button', () => fireEvent.click(button('Cerrar'))],
    ['No enviar', () => fireEvent.click(button('No enviar'))],
  ])('declining with %s cancels the request and answers no', async (_, act) => {
    const { calls, ask } = mount({ 'privacy.scan_text': () => scanOf([]), 'ai.providers': () => ok([]), 'ai.pending_cancel': () => err({ code: 'NOT_FOUND', message: 'Ya no existe.', retryable: false }) });
    const answer = ask(pending());
    await screen.findByRole('dialog');
    act();
    await expect(answer).resolves.toBe(false);
    expect(calls('ai.pending_cancel')).toEqual([{ token: 'tok-1' }]);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(toasts()).toEqual([]);
  });

  it('cancels a second request while a dialog is open, and opens a new dialog after', async () => {
    const { calls, ask } = mount({
      'privacy.scan_text': () => scanOf([]),
      'ai.providers': () => ok([]),
      'ai.pending_cancel': () => ok(null),
      'ai.authorize': () => ok(null),
    });
    const first = ask(pending());
    await screen.findByRole('dialog');
    await expect(ask(pending({}, 'tok-2'))).resolves.toBe(false);
    expect(calls('ai.pending_cancel')).toEqual([{ token: 'tok-2' }]);
    fireEvent.click(button('No enviar'));
    await expect(first).resolves.toBe(false);
    const third = ask(pending({ payload_text: 'Otro texto.' }, 'tok-3'));
    await screen.findByText('Otro texto.');
    fireEvent.click(button('Autorizar y enviar'));
    await expect(third).resolves.toBe(true);
    expect(calls('ai.authorize')).toEqual([{ token: 'tok-3', scope: 'OPERATION' }]);
  });

  it('stays open after a refused authorisation, shows it and refreshes', async () => {
    const { calls, ask } = mount({
      'privacy.scan_text': () => scanOf([]),
      'ai.providers': () => ok([]),
      'ai.authorize': () =>
        err({ code: 'INVALID_INPUT', message: 'Esta operación no pertenece a un proyecto: solo se puede autorizar este envío concreto.', retryable: false }),
      'ai.pending_refresh': () => ok(pending({ sendable: false, block_reasons: ['Ya no se puede enviar.'] })),
    });
    void ask(pending(), { allowProjectPolicy: true });
    fireEvent.click(await screen.findByLabelText('Autorizar también los próximos envíos de esta tarea en este proyecto'));
    fireEvent.click(button('Autorizar y enviar'));
    await waitFor(() =>
      expect(toasts()).toEqual([
        ['warn', 'Esta operación no pertenece a un proyecto: solo se puede autorizar este envío concreto.', null],
      ]),
    );
    await screen.findByText('Todavía no se puede enviar');
    expect(calls('ai.pending_refresh')).toEqual([{ token: 'tok-1' }]);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('names the cloud relay by the host of the "lumivale" provider and leaves out its missing cost', async () => {
    const { ask } = mount({
      'privacy.scan_text': () => scanOf([]),
      'ai.providers': () =>
        ok([
          { config: { id: 'otro' }, host: 'api.lumivale.example' },
          { config: { id: 'lumivale' }, host: 'relay.lumivale.example' },
        ]),
    });
    void ask(pending({ provider: 'OPENAI_COMPATIBLE', destination_host: 'relay.lumivale.example' }));
    await within(await screen.findByRole('dialog')).findByText(/^Lumivale Cloud/);
    expect(dialog().textContent).not.toContain('Coste');
  });

  it('reports a failed scan', async () => {
    mount({
      'privacy.scan_text': () => err({ code: 'INTERNAL', message: 'El analizador ha fallado.', retryable: false }),
      'ai.providers': () => err({ code: 'INVALID_INPUT', message: 'Comando desconocido.', retryable: false }),
    }).ask(pending());
    await waitFor(() => expect(toasts()).toEqual([['warn', 'El analizador ha fallado.', null]]));
    expect(dialog().textContent).toContain('Claude (Anthropic) · api.anthropic.com');
  });
});

describe('send dialog figures', () => {
  it.each([
    [0.0123456, false, 'Hasta 0,0123 en la moneda de tus precios (estimación máxima con los precios que indicaste)'],
    [12, true, 'Hasta 12 en la moneda de tus precios (estimación máxima con los precios que indicaste)'],
    [null, false, 'Sin estimación: no has indicado precios para este proveedor.'],
    [null, true, null],
  ])('cost %s (relay %s)', (cost, relay, text) => {
    expect(costText(cost, relay)).toBe(text);
  });

  it('writes sizes in Spanish format', () => {
    expect(sizeText(1234, 386)).toBe('1234 caracteres · unos 386 tokens de entrada (estimación)');
    expect(sizeText(2_000_000, 625_000)).toBe('2.000.000 caracteres · unos 625.000 tokens de entrada (estimación)');
  });
});
