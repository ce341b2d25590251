import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { detail, emptyLibrary, piece, renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import ArchivePage from '../src/pages/archivo';
import { batchNotice, calendarDays, confirms, neighbourStatus, pieceTagsToSave, searchArgs } from '../src/pages/archivo/logic';
import { dropOnColumn } from '../src/pages/archivo/KanbanView';
import { localIsoDate, type KanbanColumn } from '../src/library';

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

const where = () => screen.getByTestId('where');
const archive = (url: string, commands: Record<string, CommandReply> = {}) =>
  renderAt(<ArchivePage />, '/archivo/*', url, { ...emptyLibrary, ...commands });
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('archive rules', () => {
  it.each([
    [{ changed: 0, skipped: [] }, 'ok', '0 piezas actualizadas', undefined],
    [{ changed: 1, skipped: [{ id: 'b', reason: 'Sin cambios' }] }, 'ok', '1 pieza actualizada', undefined],
    [{ changed: 2, skipped: [] }, 'ok', '2 piezas actualizadas', undefined],
    [{ changed: 0, skipped: [{ id: 'a', reason: 'Sin cambios' }, { id: 'b', reason: 'Sin cambios' }] }, 'ok', '0 piezas actualizadas', undefined],
    [
      { changed: 1, skipped: [{ id: 'b', reason: 'Sin cambios' }, { id: 'c', reason: 'No se ha encontrado: pieza' }] },
      'warn',
      '1 cambiadas, 1 sin cambiar',
      'No se ha encontrado: pieza',
    ],
    [
      { changed: 2, skipped: [{ id: 'c', reason: 'No encontrada' }, { id: 'd', reason: 'Otra' }] },
      'warn',
      '2 cambiadas, 2 sin cambiar',
      'No encontrada',
    ],
  ])('batch notice for %j', (result, tone, title, body) => {
    expect(batchNotice(result)).toEqual(body ? { tone, title, body } : { tone, title });
  });

  it('moves a card with the arrows to the nearest settable status that is not ARCHIVED', () => {
    const moves = ['PROPOSAL', 'RESEARCHING', 'SCRIPT', 'READY_TO_RECORD', 'RECORDED', 'EDITING', 'REVIEW', 'APPROVED', 'EXPORTED', 'ARCHIVED'].map(
      (s) => [s, neighbourStatus(s, -1), neighbourStatus(s, 1)],
    );
    expect(moves).toEqual([
      ['PROPOSAL', null, 'RESEARCHING'],
      ['RESEARCHING', 'PROPOSAL', 'SCRIPT'],
      ['SCRIPT', 'RESEARCHING', 'READY_TO_RECORD'],
      ['READY_TO_RECORD', 'SCRIPT', 'RECORDED'],
      ['RECORDED', 'READY_TO_RECORD', 'EDITING'],
      ['EDITING', 'RECORDED', 'REVIEW'],
      ['REVIEW', 'EDITING', null],
      ['APPROVED', 'REVIEW', null],
      ['EXPORTED', 'REVIEW', null],
      ['ARCHIVED', 'REVIEW', null],
    ]);
  });

  it.each([
    // June 2025 begins on a Sunday: the six days before it are shown first.
    [2025, 5, '2025-05-26', '2025-07-06'],
    // September 2025 begins on a Monday: the grid starts on that day.
    [2025, 8, '2025-09-01', '2025-10-12'],
    // March 2025 holds the change to summer time; the days stay whole days.
    [2025, 2, '2025-02-24', '2025-04-06'],
  ])('the calendar of %i-%i shows 42 days from %s to %s', (year, month, first, last) => {
    const days = calendarDays(year, month).map((d) => localIsoDate(d));
    expect(days).toHaveLength(42);
    expect([days[0], days[41]]).toEqual([first, last]);
    expect(new Set(days).size).toBe(42);
  });

  it('sends a search only from two characters, with the types sorted', () => {
    expect(searchArgs(' g ', [], '', '')).toBeNull();
    expect(searchArgs('ñ́', [], '', '')).toEqual({ query: 'ñ́', limit: 60 });
    expect(searchArgs('gr', ['script', 'idea'], 'REVIEW', 'salud')).toEqual({
      query: 'gr',
      entity_types: ['idea', 'script'],
      status: 'REVIEW',
      tag: 'salud',
      limit: 60,
    });
  });

  it('keeps hidden tags after the typed ones and saves nothing for the same list', () => {
    const stored = ['salud', 'estado-previo:EDITING', 'clip:1'];
    expect(pieceTagsToSave('salud, nutrición', stored)).toEqual(['salud', 'nutrición', 'estado-previo:EDITING', 'clip:1']);
    expect(pieceTagsToSave(' salud ,, ', stored)).toBeNull();
    expect(pieceTagsToSave('', stored)).toEqual(['estado-previo:EDITING', 'clip:1']);
  });

  it('compares typed confirmations after trimming, case included', () => {
    expect(confirms('  RESTAURAR ', 'RESTAURAR')).toBe(true);
    expect(confirms('restaurar', 'RESTAURAR')).toBe(false);
    expect(confirms('BORRAR  ORIGINALES', 'BORRAR ORIGINALES')).toBe(false);
  });
});

describe('archive address', () => {
  it('shows the folders for an unknown view and changes the view in place', async () => {
    archive('/archivo?vista=otra&proyecto=p1', { 'library.project_detail': () => ok(detail()) });
    expect(screen.getByRole('tab', { name: 'Carpetas' }).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('tab', { name: 'Buscar' }));
    expect(where().textContent).toBe('?vista=buscar&proyecto=p1');
    expect(where().dataset.nav).toBe('REPLACE');
    fireEvent.click(screen.getByRole('tab', { name: 'Carpetas' }));
    expect(where().textContent).toBe('?proyecto=p1');
  });

  it('selects the project of a piece opened from elsewhere, and leaves a chosen project alone', async () => {
    const commands = {
      'store.piece': () => ok(piece({ project_id: 'p1' })),
      'library.project_detail': () => ok(detail()),
    };
    const first = archive('/archivo?pieza=x1', commands);
    await waitFor(() => expect(where().textContent).toBe('?pieza=x1&proyecto=p1'));
    first.view.unmount();
    archive('/archivo?pieza=x1&proyecto=p9', commands);
    await screen.findByRole('dialog', { name: 'Gripe en mayores' });
    expect(where().textContent).toBe('?pieza=x1&proyecto=p9');
  });

  it('closing the piece dialog removes only the piece', async () => {
    archive('/archivo?vista=kanban&pieza=x1&proyecto=p1', {
      'store.piece': () => ok(piece()),
      'library.kanban': () => ok([]),
    });
    const dialog = await screen.findByRole('dialog', { name: 'Gripe en mayores' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cerrar' }));
    expect(where().textContent).toBe('?vista=kanban&proyecto=p1');
  });
});

describe('piece dialog', () => {
  it('saves the typed tags followed by the hidden ones', async () => {
    const { calls } = archive('/archivo?pieza=x1&proyecto=p1', {
      'store.piece': () => ok(piece({ tags: ['salud', 'estado-previo:EDITING'] })),
      'library.project_detail': () => ok(detail()),
      'library.piece_update': () => ok(piece()),
    });
    const dialog = await screen.findByRole('dialog', { name: 'Gripe en mayores' });
    const tags = within(dialog).getByLabelText('Etiquetas') as HTMLInputElement;
    expect(tags.value).toBe('salud');
    fireEvent.change(tags, { target: { value: 'salud, nutrición' } });
    fireEvent.blur(tags);
    await waitFor(() =>
      expect(calls('library.piece_update')).toEqual([{ id: 'x1', patch: { tags: ['salud', 'nutrición', 'estado-previo:EDITING'] } }]),
    );
    expect(toasts()).toContainEqual(['ok', 'Etiquetas guardadas', null]);
  });

  it('sends the planned date only when the field commits it', async () => {
    const { calls } = archive('/archivo?pieza=x1&proyecto=p1', {
      'store.piece': () => ok(piece({ scheduled_for: '2025-03-05' })),
      'library.project_detail': () => ok(detail()),
      'library.piece_update': () => ok(piece()),
    });
    const dialog = await screen.findByRole('dialog', { name: 'Gripe en mayores' });
    const date = within(dialog).getByLabelText('Fecha planificada') as HTMLInputElement;
    expect(date.value).toBe('2025-03-05');
    // Retyping one part passes through an empty value that is never committed.
    date.value = '';
    fireEvent.input(date);
    date.value = '2025-03-07';
    fireEvent.input(date);
    expect(calls('library.piece_update')).toEqual([]);
    fireEvent.change(date);
    await waitFor(() => expect(calls('library.piece_update')).toEqual([{ id: 'x1', patch: { scheduled_for: '2025-03-07' } }]));
    date.value = '';
    fireEvent.change(date);
    await waitFor(() => expect(toasts().map((t) => t[1])).toEqual(['Fecha guardada', 'Fecha quitada']));
    expect(calls('library.piece_update')[1]).toEqual({ id: 'x1', patch: { scheduled_for: '' } });
  });

  it('offers an exported piece its status only as a disabled choice', async () => {
    archive('/archivo?pieza=x1&proyecto=p1', {
      'store.piece': () => ok(piece({ status: 'EXPORTED' })),
      'library.project_detail': () => ok(detail()),
    });
    const dialog = await screen.findByRole('dialog', { name: 'Gripe en mayores' });
    const select = within(dialog).getByLabelText('Estado') as HTMLSelectElement;
    const options = [...select.options].map((o) => [o.value, o.disabled]);
    expect(options.filter(([, disabled]) => disabled)).toEqual([['EXPORTED', true]]);
    expect(options.map(([v]) => v)).not.toContain('APPROVED');
  });

  it('links dependencies that have a page and shows the others as text', async () => {
    archive('/archivo?pieza=x1&proyecto=p1', {
      'store.piece': () => ok(piece()),
      'library.project_detail': () => ok(detail()),
      'library.dependencies': () =>
        ok({
          root: null,
          uses: [
            { entity_type: 'script', id: 'g 1', title: '', relation: 'guion', status: 'DRAFT' },
            { entity_type: 'edl', id: 'e1', title: 'Montaje corto', relation: 'edición', status: null },
          ],
          used_by: [],
          broken: ['La sesión no está en disco.'],
        }),
      'store.history': () => ok([{ version: 2, summary: 'Cambios: estado', created_at: '2025-03-02T10:00:00Z' }]),
    });
    const dialog = await screen.findByRole('dialog', { name: 'Gripe en mayores' });
    const link = await within(dialog).findByRole('link', { name: 'Guion' });
    expect(link.getAttribute('href')).toBe('/escritorio?guion=g%201');
    expect(within(dialog).getByText('guion · Borrador')).toBeTruthy();
    expect(within(dialog).queryByRole('link', { name: 'Montaje corto' })).toBeNull();
    expect(within(dialog).getByText('Montaje corto')).toBeTruthy();
    expect(within(dialog).getByText('La sesión no está en disco.')).toBeTruthy();
    expect(within(dialog).getByText('Cambios: estado')).toBeTruthy();
  });
});

describe('project detail', () => {
  const twoPieces = detail({ pieces: [piece(), piece({ id: 'x2', title: 'Tétanos' })] });

  it('tags every selected piece in one batch and reports what failed', async () => {
    const { calls } = archive('/archivo?proyecto=p1', {
      'library.project_detail': () => ok(twoPieces),
      'library.batch': () => ok({ changed: 1, skipped: [{ id: 'x2', reason: 'No se ha encontrado: pieza' }] }),
    });
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Seleccionar todas las piezas' }));
    const bar = screen.getByRole('toolbar', { name: 'Acciones por lote' });
    expect(within(bar).getByText('2 seleccionadas')).toBeTruthy();
    const tag = within(bar).getByLabelText('Etiqueta') as HTMLInputElement;
    expect(tag.maxLength).toBe(48);
    expect((within(bar).getByRole('button', { name: 'Añadir etiqueta' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(tag, { target: { value: ' gripe ' } });
    fireEvent.click(within(bar).getByRole('button', { name: 'Añadir etiqueta' }));
    await waitFor(() => expect(calls('library.batch')).toEqual([{ entity: 'piece', ids: ['x1', 'x2'], action: 'ADD_TAG', tag: ' gripe ' }]));
    await waitFor(() => expect(toasts()).toEqual([['warn', '1 cambiadas, 1 sin cambiar', 'No se ha encontrado: pieza']]));
    expect(screen.queryByRole('toolbar', { name: 'Acciones por lote' })).toBeNull();
  });

  it('saves project tags changed in order only', async () => {
    const { calls } = archive('/archivo?proyecto=p1', {
      'library.project_detail': () => ok(detail({ project: { ...detail().project, tags: ['gripe', 'otoño'] } })),
      'projects.update': () => ok({}),
    });
    const field = (await screen.findByLabelText('Etiquetas')) as HTMLInputElement;
    expect(field.value).toBe('gripe, otoño');
    fireEvent.change(field, { target: { value: 'gripe ,otoño' } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: 'otoño, gripe' } });
    fireEvent.blur(field);
    await waitFor(() => expect(calls('projects.update')).toEqual([{ id: 'p1', patch: { tags: ['otoño', 'gripe'] } }]));
  });

  it('moves the project to the trash with the name typed between blanks, sent as typed', async () => {
    const { calls } = archive('/archivo?proyecto=p1', {
      'library.project_detail': () => ok(detail()),
      'library.project_delete': () => ok({ note: 'La carpeta sigue en disco.' }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Mover a la papelera…' }));
    const dialog = screen.getByRole('dialog', { name: 'Mover el proyecto a la papelera' });
    const confirm = within(dialog).getByRole('button', { name: 'Mover a la papelera' }) as HTMLButtonElement;
    const field = within(dialog).getByLabelText('Escribe «Vacunas» para confirmar');
    fireEvent.change(field, { target: { value: 'vacunas' } });
    expect(confirm.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  Vacunas ' } });
    fireEvent.click(confirm);
    await waitFor(() => expect(calls('library.project_delete')).toEqual([{ id: 'p1', confirm_name: '  Vacunas ' }]));
    await waitFor(() => expect(where().textContent).toBe(''));
    expect(toasts()).toEqual([['ok', 'Proyecto en la papelera', 'La carpeta sigue en disco.']]);
  });

  it('keeps a new series after the project creation failed, so a retry makes no second one', async () => {
    let projectAnswers = [err({ code: 'DATABASE', message: 'Error en la base de datos local.', retryable: false }), ok({ id: 'p7' })];
    const { calls } = archive('/archivo', {
      'store.lines': () => ok([{ id: 'l1', name: 'Vacunas', archived: false }]),
      'library.series_list': () => ok([]),
      'library.series_create': () => ok({ id: 's1', line_id: 'l1', name: 'Otoño', description: '' }),
      'projects.create': () => projectAnswers.shift()!,
      'library.project_detail': () => ok(detail({ project: { ...detail().project, id: 'p7' } })),
    });
    fireEvent.click(screen.getByRole('button', { name: 'Proyecto' }));
    const dialog = screen.getByRole('dialog', { name: 'Nuevo proyecto' });
    fireEvent.change(within(dialog).getByLabelText('Nombre'), { target: { value: 'Gripe 2025' } });
    await waitFor(() => expect(within(dialog).getAllByRole('option', { name: 'Vacunas' })).toHaveLength(1));
    fireEvent.change(within(dialog).getByLabelText('Línea editorial'), { target: { value: 'l1' } });
    fireEvent.change(within(dialog).getByLabelText('…o crea una serie nueva'), { target: { value: 'Otoño ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Crear proyecto' }));
    await waitFor(() => expect(toasts()).toEqual([['warn', 'Error en la base de datos local.', null]]));
    expect((within(dialog).getByLabelText('…o crea una serie nueva') as HTMLInputElement).value).toBe('');
    expect((within(dialog).getByLabelText('Nombre') as HTMLInputElement).value).toBe('Gripe 2025');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Crear proyecto' }));
    await waitFor(() => expect(where().textContent).toBe('?proyecto=p7'));
    expect(calls('library.series_create')).toEqual([{ line_id: 'l1', name: 'Otoño ', description: '' }]);
    expect(calls('projects.create')).toEqual([
      { name: 'Gripe 2025', description: '', line_id: 'l1', series_id: 's1' },
      { name: 'Gripe 2025', description: '', line_id: 'l1', series_id: 's1' },
    ]);
    projectAnswers = [];
  });
});

describe('board drops', () => {
  const columns: KanbanColumn[] = [
    { status: 'PROPOSAL', pieces: [{ piece: piece(), project_name: 'Vacunas', line_id: null }] },
    { status: 'RESEARCHING', pieces: [] },
    { status: 'APPROVED', pieces: [] },
    { status: 'ARCHIVED', pieces: [] },
  ];
  // What the browser hands a drop handler: the data of one type, or nothing for another.
  const carrying = (id: string): Pick<DataTransfer, 'getData'> => ({
    getData: (type: string) => (type === 'text/x-lumivale-piece' ? id : ''),
  });

  it.each([
    ['an unknown piece', 'RESEARCHING', 'x9', []],
    ['the APPROVED column', 'APPROVED', 'x1', []],
    ['its own column', 'PROPOSAL', 'x1', []],
    ['another settable column', 'RESEARCHING', 'x1', [{ id: 'x1', patch: { status: 'RESEARCHING' } }]],
    ['the ARCHIVED column', 'ARCHIVED', 'x1', [{ id: 'x1', patch: { status: 'ARCHIVED' } }]],
  ])('a drop of %s', async (_what, status, id, sent) => {
    const reload = vi.fn();
    const { calls } = renderAt(<span />, '/', '/', { 'library.piece_update': () => ok(piece()) });
    await dropOnColumn(status, columns, carrying(id), reload);
    expect(calls('library.piece_update')).toEqual(sent);
    expect(reload).toHaveBeenCalledTimes(sent.length);
  });
});

describe('search view', () => {
  // Testing Library's waiting helpers do not run under Vitest's fake timers: answers are let in
  // by settling the pending promises instead.
  const flush = async () => {
    for (let i = 0; i < 5; i += 1) await act(async () => {});
  };
  const typeQuery = (text: string) => fireEvent.change(screen.getByLabelText('Buscar en tu biblioteca'), { target: { value: text } });

  it('waits 150 ms after the last change and sends nothing under two characters', async () => {
    vi.useFakeTimers();
    const { calls } = archive('/archivo?vista=buscar', {
      'library.search': () =>
        ok([{ entity_type: 'transcript', entity_id: 's 1', project_id: null, project_name: 'Vacunas', title: 'Charla', snippet: 'la ‹gripe› y la ‹tos›', status: null, tags: ['otoño', 'clip:1'] }]),
    });
    typeQuery('g');
    await act(async () => vi.advanceTimersByTime(200));
    expect(calls('library.search')).toEqual([]);
    expect(screen.getByText(/^Escribe al menos dos letras\./)).toBeTruthy();
    typeQuery('gr');
    await act(async () => vi.advanceTimersByTime(100));
    typeQuery('g');
    await act(async () => vi.advanceTimersByTime(200));
    expect(calls('library.search')).toEqual([]);
    expect(screen.queryByText('Buscando…')).toBeNull();
    typeQuery('gr');
    await act(async () => vi.advanceTimersByTime(50));
    typeQuery('gri');
    await act(async () => vi.advanceTimersByTime(149));
    expect(calls('library.search')).toEqual([]);
    await act(async () => vi.advanceTimersByTime(1));
    expect(calls('library.search')).toEqual([{ query: 'gri', limit: 60 }]);
    await flush();
    const hits = screen.getByRole('list', { name: '1 resultados' });
    expect(within(hits).getByRole('link', { name: 'Charla' }).getAttribute('href')).toBe('/vorizur?sesion=s%201');
    expect([...hits.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['gripe', 'tos']);
    expect(within(hits).getByText('otoño')).toBeTruthy();
    expect(within(hits).queryByText('clip:1')).toBeNull();
  });

  it('sends the chosen types sorted', async () => {
    vi.useFakeTimers();
    const { calls } = archive('/archivo?vista=buscar', { 'library.search': () => ok([]) });
    const types = screen.getByRole('group', { name: 'Tipos de resultado' });
    fireEvent.click(within(types).getByRole('button', { name: 'Guion' }));
    fireEvent.click(within(types).getByRole('button', { name: 'Idea' }));
    typeQuery('gripe');
    await act(async () => vi.advanceTimersByTime(150));
    expect(calls('library.search')).toEqual([{ query: 'gripe', entity_types: ['idea', 'script'], limit: 60 }]);
    await flush();
    expect(screen.getByText('Sin resultados para «gripe» con estos filtros. Prueba con otra palabra o quita filtros.')).toBeTruthy();
  });
});
