import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { emit, renderReview } from './revision-harness';
import { startEventBridge } from '../src/events/bridge';
import { formatDate } from '../src/events/format';
import { useToastStore } from '../src/events/toast';
import { outcomeText } from '../src/pages/revision/GuardianTab';
import type { GuardianAlert, GuardianWatch } from '../src/shared/records';
import type { GuardianOverview } from '../src/pages/revision/types';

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
const button = (name: string | RegExp) => screen.getByRole('button', { name }) as HTMLButtonElement;

function alert(over: Partial<GuardianAlert> = {}): GuardianAlert {
  return {
    id: 'a1',
    watch_id: 'w1',
    kind: 'RETRACTION',
    title: 'Retractado: <img src=x onerror=alert(1)>Ejercicio',
    explanation: 'Retractado el 2025-02-01 por <b>datos</b> falsos.',
    source_id: 's1',
    new_source_id: null,
    affected_piece_ids: ['p1'],
    affected_claim_ids: ['c1'],
    acknowledged: false,
    human_note: null,
    detected_at: '2025-03-07T10:00:00Z',
    ...over,
  };
}

function watch(over: Partial<GuardianWatch> = {}): GuardianWatch {
  return {
    id: 'w1',
    kind: 'DOI',
    target: '10.1016/j.rec.2021.01.001',
    source_id: 's1',
    line_id: null,
    enabled: true,
    last_checked_at: '2025-03-07T10:00:00Z',
    last_outcome: 'UNCHANGED',
    created_at: '2025-03-01T10:00:00Z',
    ...over,
  };
}

function overview(over: Partial<GuardianOverview> = {}): GuardianOverview {
  return {
    offline_notice: 'Solo consulta proveedores públicos.',
    settings: { auto_check: false, interval_hours: 24 },
    last_run: { checked_at: '2025-03-07T10:00:00Z', checked: 4, offline: 1, new_alerts: 0 },
    alerts: [],
    watches: [watch()],
    ...over,
  };
}

function backend(current: () => GuardianOverview, over: Record<string, CommandReply> = {}) {
  return {
    'store.pieces': () => ok([]),
    'store.scripts': () => ok([]),
    'evidence.guardian_overview': () => ok(current()),
    ...over,
  } satisfies Record<string, CommandReply>;
}

const openGuardian = async () => {
  fireEvent.click(await screen.findByRole('tab', { name: 'Guardian' }));
  await screen.findByText('El Guardian advierte; nunca cambia tus piezas');
};

describe('review page: guardian', () => {
  it('shows the notice, the last run, the pending alerts as text only, and the watches', async () => {
    const { calls } = renderReview(
      '/revision',
      backend(() => overview({ alerts: [alert(), alert({ id: 'a2', acknowledged: true, human_note: 'Sustituida.', affected_piece_ids: ['p1', 'p2', 'p3'] })] })),
    );
    await openGuardian();
    expect(calls('evidence.guardian_overview')).toEqual([null]);
    screen.getByText('Solo consulta proveedores públicos. Un artículo nuevo es solo eso: un resultado que leer, no un cambio de consenso.');
    screen.getByText(`Último control: ${formatDate('2025-03-07T10:00:00Z', true)} · 4 comprobadas, 1 sin conexión`);
    const pending = screen.getByTestId('alertas-pendientes');
    screen.getByRole('heading', { name: 'Alertas pendientes (1)' });
    const title = within(pending).getByText('Retractado: <img src=x onerror=alert(1)>Ejercicio');
    expect(title.querySelector('img')).toBeNull();
    const explanation = within(pending).getByText(`Retractado el ${formatDate('2025-02-01T12:00:00')} por <b>datos</b> falsos.`);
    expect(explanation.querySelector('b')).toBeNull();
    within(pending).getByText(`Retractación · Detectada el ${formatDate('2025-03-07T10:00:00Z', true)}`);
    const one = within(pending).getByRole('link');
    expect(one.textContent).toBe('Revisar pieza afectada ');
    expect(one.getAttribute('href')).toBe('/revision?pieza=p1');
    const done = screen.getByTestId('alertas-revisadas');
    screen.getByRole('heading', { name: 'Alertas revisadas (1)' });
    within(done).getByText(/· Revisada$/);
    within(done).getByText('Tu nota: Sustituida.');
    expect(within(done).getAllByRole('link').map((a) => a.textContent)).toEqual([
      'Revisar pieza afectada 1',
      'Revisar pieza afectada 2',
      'Revisar pieza afectada 3',
    ]);
    expect(within(done).queryByRole('button', { name: 'Revisar…' })).toBeNull();
    screen.getByRole('heading', { name: 'Qué se vigila (1)' });
    const row = screen.getByRole('row', { name: /10\.1016/ });
    expect(within(row).getAllByRole('cell').map((c) => c.textContent).slice(0, 4)).toEqual([
      'DOI',
      '10.1016/j.rec.2021.01.001',
      formatDate('2025-03-07T10:00:00Z', true),
      'UNCHANGED',
    ]);
  });

  it.each<[string | null, string]>([
    ['OFFLINE', 'Sin conexión (fecha anterior conservada)'],
    ['NOT_FOUND', 'No encontrado'],
    ['NEW_ARTICLES', 'NEW_ARTICLES'],
    [null, '—'],
  ])('shows the outcome %s as "%s"', (outcome, text) => {
    expect(outcomeText(outcome)).toBe(text);
  });

  it('shows a watch never checked, the empty alert line and the run that never happened', async () => {
    renderReview('/revision', backend(() => overview({ last_run: null, watches: [watch({ last_checked_at: null, last_outcome: null })] })));
    await openGuardian();
    screen.getByText('Todavía no se ha hecho ningún control.');
    screen.getByText('No hay alertas pendientes. Esto solo refleja lo comprobado en esa fecha.');
    const cells = within(screen.getByRole('row', { name: /10\.1016/ })).getAllByRole('cell');
    expect([cells[2]!.textContent, cells[3]!.textContent]).toEqual(['Nunca', '—']);
  });

  it('says since when there are no pending alerts', async () => {
    renderReview('/revision', backend(() => overview()));
    await openGuardian();
    screen.getByText(`No hay alertas pendientes desde el control del ${formatDate('2025-03-07T10:00:00Z')}. Esto solo refleja lo comprobado en esa fecha.`);
  });

  it('disables the check without watches and shows the empty state', async () => {
    renderReview('/revision', backend(() => overview({ watches: [] })));
    await openGuardian();
    expect(button('Comprobar ahora').disabled).toBe(true);
    screen.getByText('Nada vigilado todavía');
  });

  it.each<[string, Record<string, number>, [string, string, string | null]]>([
    ['all offline', { checked: 0, offline: 3, new_alerts: 0 }, ['warn', 'No se ha podido comprobar nada', 'Sin conexión con los proveedores. La fecha del último control no ha cambiado.']],
    ['new alerts, one offline', { checked: 4, offline: 1, new_alerts: 2 }, ['ok', '2 alerta(s) nueva(s)', '1 vigilancia(s) no se pudieron comprobar.']],
    ['nothing new', { checked: 4, offline: 0, new_alerts: 0 }, ['ok', 'Sin novedades en lo comprobado', null]],
  ])('a check on demand with %s', async (_name, summary, toast) => {
    const { calls } = renderReview(
      '/revision',
      backend(() => overview(), {
        'evidence.guardian_check': () => ok({ id: 'j1', state: 'QUEUED' }),
        'jobs.get': () => ok({ id: 'j1', state: 'SUCCEEDED', result: { checked_at: '2025-03-08T10:00:00Z', ...summary }, error: null }),
      }),
    );
    await openGuardian();
    fireEvent.click(button('Comprobar ahora'));
    await waitFor(() => expect(toasts()).toEqual([toast]));
    expect(calls('evidence.guardian_check')).toEqual([{}]);
    expect(calls('jobs.get')).toEqual([{ id: 'j1' }]);
    await waitFor(() => expect(calls('evidence.guardian_overview')).toHaveLength(2));
    expect(button('Comprobar ahora').disabled).toBe(false);
  });

  it('reports a failed check job like a command error', async () => {
    renderReview(
      '/revision',
      backend(() => overview(), {
        'evidence.guardian_check': () => ok({ id: 'j1', state: 'QUEUED' }),
        'jobs.get': () =>
          ok({ id: 'j1', state: 'FAILED', result: null, error: { code: 'IO_ERROR', message: 'No se pudo guardar el control.', recovery: 'Inténtalo de nuevo.' } }),
      }),
    );
    await openGuardian();
    fireEvent.click(button('Comprobar ahora'));
    await waitFor(() => expect(toasts()).toEqual([['warn', 'No se pudo guardar el control.', 'Inténtalo de nuevo.']]));
  });

  it('sends the whole settings with one field changed and keeps the frequency off while the check is off', async () => {
    let current = overview();
    const { calls } = renderReview(
      '/revision',
      backend(() => current, {
        'evidence.guardian_settings_set': (a) => {
          current = overview({ settings: a });
          return ok(null);
        },
      }),
    );
    await openGuardian();
    const freq = screen.getByLabelText('Frecuencia') as HTMLSelectElement;
    expect(freq.disabled).toBe(true);
    expect(freq.value).toBe('24');
    fireEvent.click(screen.getByRole('switch', { name: 'Comprobar al abrir Lumivale y periódicamente mientras esté abierto' }));
    await waitFor(() => expect((screen.getByLabelText('Frecuencia') as HTMLSelectElement).disabled).toBe(false));
    fireEvent.change(screen.getByLabelText('Frecuencia'), { target: { value: '168' } });
    await waitFor(() => expect(calls('evidence.guardian_settings_set')).toHaveLength(2));
    expect(calls('evidence.guardian_settings_set')).toEqual([
      { auto_check: true, interval_hours: 24 },
      { auto_check: true, interval_hours: 168 },
    ]);
  });

  it('adds a watch from 3 characters, empties the target and keeps the kind', async () => {
    const { calls } = renderReview('/revision', backend(() => overview(), { 'evidence.watch_add': () => ok(watch({ id: 'w2' })) }));
    await openGuardian();
    const target = screen.getByLabelText('Ecuación de búsqueda') as HTMLInputElement;
    expect(target.placeholder).toBe('hypertension AND older adults AND randomized controlled trial[pt]');
    fireEvent.change(screen.getByLabelText('Tipo'), { target: { value: 'PMID' } });
    const pmid = screen.getByLabelText('PMID') as HTMLInputElement;
    expect(pmid.placeholder).toBe('12345678');
    fireEvent.change(pmid, { target: { value: ' 12 ' } });
    expect(button('Vigilar').disabled).toBe(true);
    fireEvent.change(pmid, { target: { value: '123' } });
    fireEvent.click(button('Vigilar'));
    await waitFor(() => expect(calls('evidence.watch_add')).toEqual([{ kind: 'PMID', target: '123' }]));
    await waitFor(() => expect((screen.getByLabelText('PMID') as HTMLInputElement).value).toBe(''));
    expect((screen.getByLabelText('Tipo') as HTMLSelectElement).value).toBe('PMID');
  });

  it('switches a watch off and deletes one at once', async () => {
    const { calls } = renderReview(
      '/revision',
      backend(() => overview(), { 'evidence.watch_toggle': () => ok(null), 'evidence.watch_delete': () => ok(null) }),
    );
    await openGuardian();
    fireEvent.click(screen.getByRole('switch', { name: 'Vigilancia activa de 10.1016/j.rec.2021.01.001' }));
    fireEvent.click(button('Dejar de vigilar 10.1016/j.rec.2021.01.001'));
    await waitFor(() => expect(calls('evidence.watch_delete')).toEqual([{ id: 'w1' }]));
    expect(calls('evidence.watch_toggle')).toEqual([{ id: 'w1', enabled: false }]);
    await waitFor(() => expect(calls('evidence.guardian_overview')).toHaveLength(3));
  });

  it('offers the consensus mark only on a new article and asks 20 characters for it', async () => {
    const { calls } = renderReview(
      '/revision',
      backend(() => overview({ alerts: [alert({ id: 'a1' }), alert({ id: 'a2', kind: 'NEW_POTENTIALLY_RELEVANT_ARTICLE', title: 'Nuevo ensayo', new_source_id: 's 9' })] }), {
        'evidence.alert_ack': () => ok(null),
      }),
    );
    await openGuardian();
    const retraction = screen.getByTestId('alertas-pendientes').querySelector('[data-alert="a1"]') as HTMLElement;
    fireEvent.click(within(retraction).getByRole('button', { name: 'Revisar…' }));
    expect(within(retraction).queryByRole('checkbox')).toBeNull();
    expect((within(retraction).getByRole('button', { name: 'Marcar como revisada' }) as HTMLButtonElement).disabled).toBe(false);

    const article = screen.getByTestId('alertas-pendientes').querySelector('[data-alert="a2"]') as HTMLElement;
    expect(within(article).getByRole('link', { name: 'Ver el artículo en tu biblioteca' }).getAttribute('href')).toBe('/revision?fuente=s%209');
    fireEvent.click(within(article).getByRole('button', { name: 'Revisar…' }));
    fireEvent.click(within(article).getByRole('checkbox', { name: 'Tras leerlo, considero que es un cambio demostrado de consenso' }));
    const mark = within(article).getByRole('button', { name: 'Marcar como revisada' }) as HTMLButtonElement;
    const note = within(article).getByLabelText('Nota (qué has decidido)');
    fireEvent.change(note, { target: { value: ` ${'x'.repeat(19)} ` } });
    expect(mark.disabled).toBe(true);
    fireEvent.change(note, { target: { value: 'x'.repeat(20) } });
    expect(mark.disabled).toBe(false);
    fireEvent.click(mark);
    await waitFor(() => expect(calls('evidence.alert_ack')).toEqual([{ id: 'a2', note: 'x'.repeat(20), mark_consensus_change: true }]));
    await waitFor(() => expect(within(article).queryByRole('button', { name: 'Marcar como revisada' })).toBeNull());
  });

  it('keeps the form and the note when the acknowledgement is refused', async () => {
    renderReview(
      '/revision',
      backend(() => overview({ alerts: [alert()] }), {
        'evidence.alert_ack': () => err({ code: 'INVALID_INPUT', message: 'La nota es demasiado corta.' }),
      }),
    );
    await openGuardian();
    fireEvent.click(button('Revisar…'));
    fireEvent.change(screen.getByLabelText('Nota (qué has decidido)'), { target: { value: 'Leído' } });
    fireEvent.click(button('Marcar como revisada'));
    await waitFor(() => expect(toasts()).toEqual([['warn', 'La nota es demasiado corta.', null]]));
    expect((screen.getByLabelText('Nota (qué has decidido)') as HTMLInputElement).value).toBe('Leído');
  });

  it('reloads the overview when an alert is raised, and keeps the last one when a reload fails', async () => {
    let fail = false;
    const { calls } = renderReview(
      '/revision',
      backend(() => overview(), {
        'evidence.guardian_overview': () => (fail ? err({ code: 'IO_ERROR', message: 'Sin base de datos.' }) : ok(overview())),
      }),
    );
    await openGuardian();
    fail = true;
    emit('GUARDIAN_ALERT_RAISED', {});
    await waitFor(() => expect(calls('evidence.guardian_overview')).toHaveLength(2));
    await waitFor(() => expect(toasts()).toEqual([['warn', 'Sin base de datos.', null]]));
    screen.getByText('El Guardian advierte; nunca cambia tus piezas');
  });

  it.each(['/revision', '/revision?pieza=p1'])('follows an affected-piece link to the piece review from %s', async (start) => {
    renderReview(
      start,
      backend(() => overview({ alerts: [alert({ affected_piece_ids: ['p1'] })] }), {
        'store.pieces': () => ok([{ id: 'p1', title: 'Pieza afectada', review_status: 'BLOQUEADO' }]),
        'evidence.review_piece': () => ok({ id: 'r', piece_id: 'p1', status: 'BLOQUEADO', claims: [], piece_findings: [], blocking_count: 1, review_count: 0, human_approved: false, limitations: [], generated_at: '2025-03-07T10:00:00Z' }),
        'evidence.piece_decks': () => ok([]),
      }),
    );
    await openGuardian();
    fireEvent.click(screen.getByRole('link', { name: 'Revisar pieza afectada' }));
    await screen.findByText('Esta pieza no se puede exportar todavía');
    expect(screen.getByRole('tab', { name: 'Piezas y guiones' }).getAttribute('aria-selected')).toBe('true');
  });
});
