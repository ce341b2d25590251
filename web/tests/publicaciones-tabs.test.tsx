import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { err, fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { scriptsApi } from '../src/editorial';
import PublicacionesPage from '../src/pages/publicaciones';
import type { Draft, Publication, Unit } from '../src/pages/publicaciones/editor/draft';
import { VoiceTab } from '../src/pages/publicaciones/editor/VoiceTab';
import { forgetScans } from '../src/pages/publicaciones/editor/review';
import type { Hook } from '../src/pages/publicaciones/editor/tools';
import type { TextAnalysis } from '../src/pages/publicaciones/editor/voice';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  forgetScans();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title]);

// ---- "Voz y claridad" on its own, with the analysis answered by hand ----------------------------

const draft = (text: string, title = 'Estatinas'): Draft => ({
  title,
  audience: 'PATIENTS',
  line_id: '',
  platform: 'linkedin',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  scheduled_for: '',
  units: [{ id: 'b', role: 'BODY', text, source_ids: [] }],
});

const analysis = (forbidden: string[], memory = false): TextAnalysis => ({
  style: {
    level: 'BAJO',
    findings: forbidden.length
      ? [{ rule: 'FORBIDDEN_EXPRESSION', label: 'Prohibida', explanation: '', suggestion: '', matches: forbidden.map((excerpt, i) => ({ excerpt, char_start: i })) }]
      : [],
    disclaimer: 'Es una ayuda.',
  },
  readability: {
    fernandez_huerta: 70.2,
    inflesz_level: 'Bastante fácil',
    avg_sentence_words: 12.5,
    max_sentence_words: 30,
    term_density: 0.1,
    long_sentences: [{ words: 30, text: 'Una frase muy larga.', char_start: 0 }],
    disclaimer: 'Índices orientativos.',
  },
  audience_notes: ['Explica «LDL».'],
  memory_applied: memory,
});

function renderVoice(d: Draft, extra: Partial<Parameters<typeof VoiceTab>[0]> = {}) {
  const onUnits = vi.fn();
  const props = { draft: d, check: null, readOnly: false, onUnits, ...extra };
  const view = render(
    <TooltipProvider>
      <MemoryRouter>
        <VoiceTab {...props} />
      </MemoryRouter>
    </TooltipProvider>,
  );
  const rerender = (next: Draft) =>
    view.rerender(
      <TooltipProvider>
        <MemoryRouter>
          <VoiceTab {...props} draft={next} />
        </MemoryRouter>
      </TooltipProvider>,
    );
  return { onUnits, rerender };
}

describe('Voz y claridad', () => {
  it('analyses 500 ms after the last change and drops an answer for an older text', async () => {
    vi.useFakeTimers();
    const asked: Array<{ text: string; options: unknown; answer: (a: TextAnalysis) => void }> = [];
    vi.spyOn(scriptsApi, 'analyzeText').mockImplementation(
      (text, options) => new Promise((resolve) => asked.push({ text, options, answer: resolve })),
    );
    const { rerender } = renderVoice(draft('Hola'));
    act(() => void vi.advanceTimersByTime(300));
    rerender(draft('Hola mundo'));
    act(() => void vi.advanceTimersByTime(499));
    expect(asked).toHaveLength(0);
    act(() => void vi.advanceTimersByTime(1));
    expect(asked.map((a) => [a.text, a.options])).toEqual([['Hola mundo', { line_id: undefined, audience: 'PATIENTS' }]]);
    expect(screen.getByText('Analizando el texto…')).toBeTruthy();

    rerender(draft('Otro texto'));
    act(() => void vi.advanceTimersByTime(500));
    expect(asked.map((a) => a.text)).toEqual(['Hola mundo', 'Otro texto']);
    await act(async () => asked[1]!.answer(analysis(['milagroso'], true)));
    await act(async () => asked[0]!.answer(analysis([])));

    expect(screen.getByText('Usa expresiones que tu voz de marca evita')).toBeTruthy();
    expect(screen.getByText('«milagroso»')).toBeTruthy();
    expect(screen.queryByText('No aparece ninguna de las expresiones que evitas.')).toBeNull();
    expect(screen.getByRole('link', { name: 'Perfil › Voz de marca' }).getAttribute('href')).toBe('/perfil?seccion=voz');
    expect(screen.getByText(/y en tu memoria editorial\.$/)).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Claridad para pacientes' })).toBeTruthy();
    expect(screen.getByText('12,5 · máx. 30')).toBeTruthy();
    expect(screen.getByText('1 frase larga')).toBeTruthy();
    expect(screen.getByText('30 palabras · Una frase muy larga.')).toBeTruthy();
    expect(screen.getByRole('heading', { name: 'Suena a IA: bajo' })).toBeTruthy();
    expect(screen.getByText('Sin rasgos de estilo genérico.')).toBeTruthy();
  });

  it('shows a failed analysis and asks nothing for an empty text', async () => {
    vi.useFakeTimers();
    const spy = vi.spyOn(scriptsApi, 'analyzeText').mockRejectedValue({ code: 'INTERNAL', message: 'Motor caído.' });
    const { rerender } = renderVoice(draft('Texto'));
    await act(async () => void vi.advanceTimersByTime(500));
    expect(screen.getByText('No se ha podido analizar el texto')).toBeTruthy();
    expect(screen.getByText('Motor caído.')).toBeTruthy();
    expect(screen.getByText('Sigue escribiendo: se reintenta solo.')).toBeTruthy();
    spy.mockClear();
    rerender(draft('  '));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(screen.getByText('Escribe el texto para compararlo con tu voz de marca.')).toBeTruthy();
    expect(spy).not.toHaveBeenCalled();
  });

  const hooks: Hook[] = [
    { text: '¿Sirven las estatinas?', clarity: 81.4, origin: 'template', misleading: false, reasons: ['Pregunta clara.'] },
    { text: 'La cura definitiva', clarity: 40, origin: 'template', misleading: true, reasons: ['Promete demasiado.'] },
  ];

  it('proposes hooks by rules and places a chosen one before the text, never a misleading one', async () => {
    vi.spyOn(scriptsApi, 'analyzeText').mockResolvedValue(analysis([]));
    const generate = vi.spyOn(scriptsApi, 'hooksGenerate').mockResolvedValue(hooks);
    const { onUnits } = renderVoice(draft('Primera línea\nsegunda.'), {
      check: { opening: { text: 'Primera línea', clarity: 55.6, origin: 'user', misleading: false, reasons: ['Corta.'] } },
    });
    expect(screen.getByText('Primera línea')).toBeTruthy();
    expect(screen.getByText('Claridad 56 · Tu apertura actual')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Proponer con/ })).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Alternativas por reglas' }));
    const list = await screen.findByRole('list', { name: 'Alternativas de apertura' });
    expect(generate).toHaveBeenCalledWith('Estatinas', 'Primera línea', 'PATIENTS');
    expect(within(list).getByText('Claridad 81 · Plantilla local')).toBeTruthy();
    expect(within(list).getByText('Puede resultar engañosa')).toBeTruthy();
    const use = within(list).getAllByRole('button', { name: 'Usar como apertura' }) as HTMLButtonElement[];
    expect(use.map((b) => b.disabled)).toEqual([false, true]);
    fireEvent.click(use[0]!);
    expect(onUnits).toHaveBeenCalledWith([{ id: 'b', role: 'BODY', text: '¿Sirven las estatinas?\n\nPrimera línea\nsegunda.', source_ids: [] }]);
    expect(toasts()).toContainEqual(['ok', 'Apertura colocada']);
  });

  it('asks rule hooks only with a title, and AI hooks only with text', async () => {
    vi.spyOn(scriptsApi, 'analyzeText').mockResolvedValue(analysis([]));
    const run = vi.fn(async () => [{ ...hooks[0]!, origin: 'claude' }]);
    renderVoice(draft('', ''), { aiHooks: { engine: 'Claude', busy: false, run } });
    expect((screen.getByRole('button', { name: 'Alternativas por reglas' }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Proponer con Claude…' }) as HTMLButtonElement).disabled).toBe(true);
    renderVoice(draft('Texto', ''), { aiHooks: { engine: 'Claude', busy: false, run } });
    const buttons = screen.getAllByRole('button', { name: 'Proponer con Claude…' }) as HTMLButtonElement[];
    fireEvent.click(buttons[1]!);
    expect(await screen.findByText('Claridad 81 · claude')).toBeTruthy();
    expect(run).toHaveBeenCalledTimes(1);
  });
});

// ---- the other tabs inside the editor, with a fake back end ------------------------------------

const thread = (units: Unit[], status = 'SCRIPT'): Publication => ({
  piece: { id: 'p1', title: 'Mi hilo', kind: 'THREAD', status, scheduled_for: null },
  script_id: 's1',
  audience: 'GENERAL_PUBLIC',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  rules: { kind: 'THREAD', kind_label: 'Hilo', platform: 'x_thread', multi_unit: true, unit_max_chars: 280 },
  units,
  origin: { kind: 'BLANK', label: '' },
});

function renderEditor(p: Publication, table: Record<string, CommandReply> = {}) {
  const net = fakeCommands({
    'editorial.publication_get': () => ok(p),
    'editorial.publication_save': (a) => ok({ ...p, units: a.units, piece: { ...p.piece, title: a.title } }),
    'editorial.publication_check': () => ok({ references: [], coi_statements: [] }),
    'editorial.publication_family': () => ok([]),
    'store.lines': () => ok([]),
    ...table,
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter initialEntries={['/publicaciones?pieza=p1']}>
          <Routes>
            <Route path="/publicaciones/*" element={<PublicacionesPage />} />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, any>); // eslint-disable-line @typescript-eslint/no-explicit-any
}

const openTab = async (name: string) => {
  fireEvent.click(await screen.findByRole('tab', { name }));
  return screen.getByRole('tabpanel');
};

const source = {
  id: 'f1',
  title: 'Estatinas en prevención primaria',
  authors: [{ family: 'Ruiz' }, { family: 'Gil' }],
  journal: 'BMJ',
  year: 2024,
  provider: 'PUBMED',
  confirmed_by: [],
  canonical_url: '',
  abstract_text: 'Resumen del ensayo.',
  publication_types: [],
  evidence_type: 'RCT',
  text_availability: 'ABSTRACT',
  notices: [],
  validation_status: 'VERIFIED',
  validation_level: 'L1',
};

describe('editor tabs', () => {
  it('moves between the five tabs with the arrow keys', async () => {
    vi.stubGlobal('CSS', { escape: (s: string) => s });
    renderEditor(thread([{ id: 'u1', role: 'ITEM', text: '', source_ids: [] }]), { 'store.history': () => ok([]) });
    const tabs = await screen.findByRole('tablist', { name: 'Herramientas' });
    expect(within(tabs).getAllByRole('tab').map((t) => t.textContent)).toEqual(['Plataforma', 'Voz y claridad', 'Referencias', 'Revisión', 'Versiones']);
    const first = within(tabs).getByRole('tab', { name: 'Plataforma' });
    expect(first.getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(first, { key: 'End' });
    expect(within(tabs).getByRole('tab', { name: 'Versiones' }).getAttribute('aria-selected')).toBe('true');
    expect(await within(screen.getByRole('tabpanel')).findByText('Aún no hay versiones guardadas.')).toBeTruthy();
    fireEvent.keyDown(within(tabs).getByRole('tab', { name: 'Versiones' }), { key: 'ArrowRight' });
    expect(first.getAttribute('aria-selected')).toBe('true');
  });

  it('lists cited sources, inserts short citations at the end or after the selection, and removes a lost source from every unit', async () => {
    const calls = renderEditor(
      thread([
        { id: 'u1', role: 'ITEM', text: 'Primero.', source_ids: ['f1', 'gone'] },
        { id: 'u2', role: 'ITEM', text: 'Segundo', source_ids: ['gone'] },
      ]),
      {
        'store.source': (a) => (a.id === 'f1' ? ok(source) : err({ code: 'NOT_FOUND', message: 'No se ha encontrado: fuente' })),
        'editorial.publication_check': () => ok({ references: ['Ruiz et al., BMJ 2024'], coi_statements: ['Asesoro a Farma S. A.'] }),
      },
    );
    const panel = await openTab('Referencias');
    expect(within(panel).getByRole('heading', { name: 'Fuentes vinculadas (2)' })).toBeTruthy();
    expect(await within(panel).findByText('Esta fuente ya no está en tu biblioteca')).toBeTruthy();
    const card = (await within(panel).findByText('Estatinas en prevención primaria')).closest('li')!;
    expect(within(card).getByText('Vinculada a: Elemento 1')).toBeTruthy();
    expect(within(card).getByText('Resumen de la fuente')).toBeTruthy();

    // Never focused: the first unit is active and the citation goes at its end.
    fireEvent.click(within(card).getByRole('button', { name: 'Insertar cita corta' }));
    const first = screen.getByRole('textbox', { name: 'Texto de Elemento 1' }) as HTMLTextAreaElement;
    expect(first.value).toBe('Primero. (Ruiz et al., BMJ 2024)');
    expect(toasts()).toContainEqual(['ok', 'Cita insertada']);

    // Focused with a selection: the second unit becomes active and the citation goes after it.
    const second = screen.getByRole('textbox', { name: 'Texto de Elemento 2' }) as HTMLTextAreaElement;
    act(() => second.focus());
    second.setSelectionRange(3, 3);
    expect(within(panel).getByText('Se vincula a Elemento 2.')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Insertar cita corta' }));
    expect(second.value).toBe('Seg (Ruiz et al., BMJ 2024)undo');
    expect(within(card).getByText('Vinculada a: Elemento 1, Elemento 2')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Desvincular de Elemento 2' }));
    expect(within(card).getByText('Vinculada a: Elemento 1')).toBeTruthy();

    const lost = within(panel).getByText('Esta fuente ya no está en tu biblioteca').closest('li')!;
    fireEvent.click(within(lost).getByRole('button', { name: 'Quitar de la pieza' }));
    expect(within(panel).getByRole('heading', { name: 'Fuentes vinculadas (1)' })).toBeTruthy();
    expect(within(panel).getByText('Asesoro a Farma S. A.')).toBeTruthy();
    expect((within(panel).getByRole('switch', { name: 'Añadir la declaración al texto' }) as HTMLInputElement).checked).toBe(true);
    expect(within(panel).getByRole('switch', { name: 'Añadir las referencias al texto' })).toBeTruthy();

    await waitFor(() => expect(calls('editorial.publication_save').length).toBeGreaterThan(0), { timeout: 3000 });
    const saved = calls('editorial.publication_save').at(-1)!;
    expect(saved.units.map((u: Unit) => [u.text, u.source_ids])).toEqual([
      ['Primero. (Ruiz et al., BMJ 2024)', ['f1']],
      ['Seg (Ruiz et al., BMJ 2024)undo', []],
    ]);
  });

  it('asks AI hooks from the voice tab without saving first, and offers none without the task', async () => {
    const p = thread([{ id: 'u1', role: 'ITEM', text: 'Las estatinas reducen eventos.', source_ids: [] }]);
    const task = (available: boolean) => ({ kind: 'HOOKS', available, model: 'claude-x', provider_label: 'Anthropic' });
    const preview = { sendable: true, covered_by_consent_id: 'c1', block_reasons: [], payload_text: '…', critical_findings_pending: 0 };
    const calls = renderEditor(p, {
      'editorial.publication_ai_status': () => ok({ available: true, offline: false, claude: true, note: '', tasks: [task(true)] }),
      'editorial.publication_ai_prepare': () => ok({ token: 't1', preview }),
      'editorial.publication_ai_run': () => ok({ type: 'HOOKS', hooks: [{ text: '¿Y si no hace falta?', clarity: 72, origin: 'ai', misleading: false, reasons: [] }] }),
      'editorial.analyze_text': () => ok(analysis([])),
    });
    const panel = await openTab('Voz y claridad');
    fireEvent.click(await within(panel).findByRole('button', { name: 'Proponer con Claude…' }));
    expect(await within(panel).findByText('¿Y si no hace falta?')).toBeTruthy();
    expect(calls('editorial.publication_ai_prepare')).toEqual([{ kind: 'HOOKS', piece_id: 'p1' }]);
    expect(calls('editorial.publication_ai_run')).toEqual([{ token: 't1' }]);
    expect(calls('editorial.publication_save')).toEqual([]);
  });

  const gate = { review_status: 'REVISAR', human_approved: false, available: true, blocking: [], draft_only_reasons: ['Falta la firma humana.'], can_approve: false };

  it('scans the stored text once however often the tab opens, and signs with the identity name', async () => {
    const p = thread([{ id: 'u1', role: 'ITEM', text: 'Texto sin datos.', source_ids: [] }], 'REVIEW');
    let status = 'REVIEW';
    const calls = renderEditor(p, {
      'privacy.scan_text': () => ok({ findings: [], critical_pending: 0, redacted_text: '' }),
      'privacy.findings': () => ok([]),
      'editorial.publication_gate': () => ok(status === 'APPROVED' ? { ...gate, human_approved: true, review_status: 'VERIFICADO' } : gate),
      'identity.get': () => ok({ display_name: 'Dra. Ruiz' }),
      'evidence.claims_list': () => ok([]),
      'evidence.ai_status': () => ok({ available: false }),
      'evidence.sign': () => ok({ decision: 'APPROVED' }),
      'editorial.publication_set_status': (a) => {
        status = a.status;
        return ok({ ...p, piece: { ...p.piece, status: a.status } });
      },
      'editorial.analyze_text': () => ok(analysis([])),
    });
    let panel = await openTab('Revisión');
    expect(await within(panel).findByText('Sin firma de revisión')).toBeTruthy();
    expect(within(panel).getByText('Falta la firma humana.')).toBeTruthy();
    expect(within(panel).getByRole('link', { name: 'Abrir en Revisión' }).getAttribute('href')).toBe('/revision?pieza=p1');
    expect(within(panel).queryByRole('button', { name: 'Marcar como aprobada' })).toBeNull();
    await openTab('Voz y claridad');
    panel = await openTab('Revisión');
    await within(panel).findByText('Sin firma de revisión');
    expect(calls('privacy.scan_text')).toEqual([{ subject_type: 'publication', subject_id: 'p1', text: 'Texto sin datos.', persist: true }]);

    const signer = (await within(panel).findByRole('textbox', { name: 'Quién firma' })) as HTMLInputElement;
    await waitFor(() => expect(signer.value).toBe('Dra. Ruiz'));
    fireEvent.change(within(panel).getByRole('textbox', { name: 'Nota (opcional)' }), { target: { value: 'Revisado con la fuente.' } });
    const gates = calls('editorial.publication_gate').length;
    fireEvent.click(within(panel).getByRole('button', { name: 'Aprobar y firmar' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Revisión firmada']));
    expect(calls('evidence.sign')).toEqual([{ piece_id: 'p1', decision: 'APPROVED', note: 'Revisado con la fuente.', reviewer_name: 'Dra. Ruiz' }]);
    expect(calls('editorial.publication_set_status')).toEqual([{ piece_id: 'p1', status: 'APPROVED' }]);
    expect(await within(panel).findByText('Firma de revisión vigente')).toBeTruthy();
    expect(calls('editorial.publication_gate').length).toBeGreaterThan(gates);
    expect(within(panel).queryByRole('button', { name: 'Aprobar y firmar' })).toBeNull();
  });

  it('shows blocking points, a failed gate with its retry, and switches to the tab when sent to review', async () => {
    const p = thread([{ id: 'u1', role: 'ITEM', text: 'Paciente de 54 años.', source_ids: [] }]);
    let gateFails = true;
    renderEditor(p, {
      'privacy.scan_text': () => err({ code: 'INTERNAL', message: 'Escáner caído.' }),
      'privacy.findings': () => ok([]),
      'editorial.publication_gate': () =>
        gateFails ? err({ code: 'INTERNAL', message: 'Sin respuesta.' }) : ok({ ...gate, available: false, blocking: ['Hay un dato de paciente.'] }),
      'editorial.publication_set_status': (a) => ok({ ...p, piece: { ...p.piece, status: a.status } }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Enviar a revisión' }));
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Revisión' }).getAttribute('aria-selected')).toBe('true'));
    const panel = screen.getByRole('tabpanel');
    expect(await within(panel).findByText('No se ha podido consultar la revisión')).toBeTruthy();
    expect(within(panel).getByText('No se ha podido analizar la privacidad del texto')).toBeTruthy();
    expect(within(panel).getByText('Escáner caído.')).toBeTruthy();
    gateFails = false;
    fireEvent.click(within(panel).getByRole('button', { name: 'Reintentar' }));
    expect(await within(panel).findByText('Puntos bloqueantes: no se puede aprobar ni exportar')).toBeTruthy();
    expect(within(panel).getByText('Hay un dato de paciente.')).toBeTruthy();
    expect(within(panel).getByText('El motor de revisión no está disponible')).toBeTruthy();
    expect(within(panel).queryByRole('heading', { name: 'Afirmaciones' })).toBeNull();
    expect(within(panel).queryByRole('heading', { name: 'Firma de revisión' })).toBeNull();
    expect(within(panel).getByRole('button', { name: 'Devolver a borrador' })).toBeTruthy();
  });

  it('saves a named version, compares one with the current text and restores it', async () => {
    const p = thread([{ id: 'u1', role: 'ITEM', text: 'Texto actual.', source_ids: [] }]);
    let history = [
      { version: 1, summary: 'Primera', created_at: '2026-03-01T09:00:00Z' },
      { version: 2, summary: 'Versión guardada', created_at: '2026-03-02T09:00:00Z' },
    ];
    const calls = renderEditor(p, {
      'store.history': () => ok(history),
      'editorial.publication_snapshot': (a) => {
        history = [...history, { version: 3, summary: a.summary, created_at: '2026-03-03T09:00:00Z' }];
        return ok(p);
      },
      'editorial.script_diff': () =>
        ok({
          from_label: 'n.º 1',
          to_label: 'Actual',
          title_from: 'Mi hilo',
          title_to: 'Mi hilo',
          blocks: [
            {
              block_id: 'u1',
              kind: 'NARRATION',
              change: 'CHANGED',
              segments: [
                { op: 'EQUAL', text: 'Texto ' },
                { op: 'DELETE', text: 'antiguo' },
                { op: 'INSERT', text: 'actual' },
                { op: 'EQUAL', text: '.' },
              ],
              sources_added: [],
              sources_removed: [],
            },
          ],
          changed: 1,
          added: 0,
          removed: 0,
          words_from: 2,
          words_to: 2,
        }),
      'editorial.publication_restore': () => ok({ ...p, units: [{ id: 'u1', role: 'ITEM', text: 'Texto antiguo.', source_ids: [] }] }),
    });
    const panel = await openTab('Versiones');
    const list = await within(panel).findByRole('list', { name: 'Versiones guardadas' });
    expect(within(list).getAllByRole('listitem').map((li) => li.firstElementChild!.firstElementChild!.textContent)).toEqual(['Versión guardada', 'Primera']);
    expect(within(list).getByText(/^n\.º 1 · /)).toBeTruthy();

    fireEvent.change(within(panel).getByRole('textbox', { name: 'Nombre de la versión (opcional)' }), { target: { value: 'Antes de cortar' } });
    fireEvent.click(within(panel).getByRole('button', { name: 'Guardar versión' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Versión guardada']));
    expect(calls('editorial.publication_snapshot')).toEqual([{ piece_id: 'p1', summary: 'Antes de cortar' }]);
    expect(await within(panel).findByText('Antes de cortar')).toBeTruthy();

    const first = within(panel).getByText('Primera').closest('li')!;
    fireEvent.click(within(first).getByRole('button', { name: 'Comparar' }));
    expect(await within(panel).findByRole('heading', { name: 'Versión n.º 1 frente al texto actual' })).toBeTruthy();
    expect(within(panel).getByText('1 unidades cambiadas, 0 añadidas, 0 eliminadas · 2 → 2 palabras.')).toBeTruthy();
    expect(within(panel).getByText('antiguo').tagName).toBe('DEL');
    expect(within(panel).getByText('actual').tagName).toBe('INS');
    expect(calls('editorial.script_diff')).toEqual([{ id: 's1', from_version: 1 }]);

    fireEvent.click(within(first).getByRole('button', { name: 'Restaurar' }));
    const dialog = await screen.findByRole('dialog', { name: '¿Restaurar «Primera»?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Restaurar versión' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Versión restaurada']));
    expect(calls('editorial.publication_restore')).toEqual([{ piece_id: 'p1', version: 1 }]);
    expect((screen.getByRole('textbox', { name: 'Texto de Elemento 1' }) as HTMLTextAreaElement).value).toBe('Texto antiguo.');
  });
});
