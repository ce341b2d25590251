import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { source } from './evidence-fixtures';
import { emit, renderReview } from './revision-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { filterSources } from '../src/pages/revision/SourcesTab';
import type { SourceRecord } from '../src/shared/records';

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

const library: SourceRecord[] = [
  source(),
  source({
    id: 's2',
    version: 2,
    title: 'Statins in older adults',
    authors: [{ family: 'van der berg' }],
    journal: 'BMJ',
    doi: '10.1136/bmj.x',
    pmid: null,
    abstract_text: null,
    funders: ['NIH', 'Fundación <b>X</b>'],
    notices: ['RETRACTED'],
    validation_status: 'PENDING',
  }),
];

const meta = (over: Record<string, unknown> = {}) =>
  ok({ declared_title: null, resolved_title: null, validation_note: null, has_fulltext: false, fulltext_origin: null, fulltext_license: null, ...over });

function backend(over: Record<string, CommandReply> = {}) {
  return {
    'store.pieces': () => ok([]),
    'store.scripts': () => ok([]),
    'store.sources': () => ok(library),
    'evidence.source_meta': () => meta(),
    ...over,
  } satisfies Record<string, CommandReply>;
}

describe('source filter', () => {
  it.each<[string, string, string[]]>([
    ['spaces only pass everything', '   ', ['s1', 's2']],
    ['an author in capitals finds a lower-case family name', 'VAN DER', ['s2']],
    ['the journal', 'rev esp', ['s1']],
    ['the PMID', '33909607', ['s1']],
    ['the DOI', '10.1136', ['s2']],
    ['nothing', 'zzz', []],
  ])('%s', (_name, filter, ids) => {
    expect(filterSources(library, filter).map((x) => x.id)).toEqual(ids);
  });
});

describe('review page: sources', () => {
  it('opens on the source of the address and shows its detail, outside text as text', async () => {
    const { calls } = renderReview('/revision?fuente=s2', backend({ 'evidence.source_meta': () => meta({ validation_note: 'Título declarado distinto.' }) }));
    await screen.findByRole('heading', { name: 'Ficha de la fuente' });
    expect(screen.getByRole('tab', { name: 'Fuentes' }).getAttribute('aria-selected')).toBe('true');
    expect(calls('store.sources')).toEqual([{ limit: 2000 }]);
    await screen.findByText('Nota de validación');
    expect(screen.getByText('Título declarado distinto.').closest('.lv-notice')!.className).toContain('lv-notice--warn');
    screen.getByText('Esta fuente está retractada o retirada');
    const funders = screen.getByText('NIH · Fundación <b>X</b>');
    expect(funders.querySelector('b')).toBeNull();
    screen.getByText('El proveedor no ofrece resumen de este registro');
    screen.getByText(/^Lumivale no descarga artículos/);
    expect(screen.getByRole('heading', { name: 'Fuentes (2)' })).toBeTruthy();
  });

  it('shows an abstract with markup as text under its section title', async () => {
    const abstract = 'Resultados: <img src=x onerror="alert(1)"> <b>HR 0,8</b>';
    renderReview('/revision?fuente=s1', backend({ 'store.sources': () => ok([source({ abstract_text: abstract })]) }));
    await screen.findByText('Resumen (no es el texto completo: la lectura completa no se ha realizado)');
    const shown = screen.getByText(abstract);
    expect(shown.querySelector('img, b')).toBeNull();
  });

  it('behaves as an empty library when the list fails', async () => {
    renderReview('/revision?fuente=s1', backend({ 'store.sources': () => err({ code: 'IO_ERROR', message: 'No se puede leer.' }) }));
    await screen.findByText('Tu biblioteca de fuentes está vacía');
    expect(toasts()).toEqual([['warn', 'No se puede leer.', null]]);
  });

  it('shows the empty library with its first action', async () => {
    renderReview('/revision?fuente=x', backend({ 'store.sources': () => ok([]) }));
    await screen.findByText('Tu biblioteca de fuentes está vacía');
    expect(button('Revalidar todas').disabled).toBe(true);
    expect(button('Generar referencias (0)').disabled).toBe(true);
    fireEvent.click(button('Añadir la primera fuente'));
    await screen.findByRole('heading', { name: 'Añadir una fuente' });
  });

  it('filters the list, keeps a hidden chosen source in the detail, and says when nothing matches', async () => {
    renderReview('/revision?fuente=s1', backend());
    const filter = await screen.findByPlaceholderText('Filtrar por título, autor, revista, DOI o PMID');
    fireEvent.change(filter, { target: { value: 'Statins' } });
    screen.getByRole('heading', { name: 'Fuentes (1)' });
    screen.getByRole('button', { name: 'Generar referencias (1)' });
    screen.getByText('El ejercicio reduce el riesgo de muerte.');
    fireEvent.change(filter, { target: { value: ' nada ' } });
    screen.getByText('Ninguna fuente coincide con « nada ».');
    expect(button('Generar referencias (0)').disabled).toBe(true);
  });

  it('generates references from the passing sources and drops them when the format changes', async () => {
    const { calls } = renderReview(
      '/revision?fuente=s1',
      backend({ 'evidence.references_export': (a) => ok({ format: a.format, text: `1. Referencias ${a.format}` }) }),
    );
    await screen.findByRole('heading', { name: 'Fuentes (2)' });
    fireEvent.click(screen.getByRole('radio', { name: 'RIS' }));
    fireEvent.click(button('Generar referencias (2)'));
    const area = (await screen.findByLabelText('Referencias en formato RIS')) as HTMLTextAreaElement;
    expect(area.value).toBe('1. Referencias RIS');
    expect(area.readOnly).toBe(true);
    expect(calls('evidence.references_export')).toEqual([{ source_ids: ['s1', 's2'], format: 'RIS' }]);
    fireEvent.click(screen.getByRole('radio', { name: 'BibTeX' }));
    expect(screen.queryByLabelText(/^Referencias en formato/)).toBeNull();
  });

  it('queues the revalidation of every source with an information toast', async () => {
    const { calls } = renderReview('/revision?fuente=s1', backend({ 'evidence.revalidate_all': () => ok({ id: 'j1', state: 'QUEUED' }) }));
    await screen.findByRole('heading', { name: 'Fuentes (2)' });
    fireEvent.click(button('Revalidar todas'));
    await waitFor(() =>
      expect(toasts()).toEqual([['info', 'Revalidando todas las fuentes', 'Puedes seguir el progreso en la barra de estado.']]),
    );
    expect(calls('evidence.revalidate_all')).toEqual([null]);
  });

  it.each<[string, unknown, [string, string, string | null]]>([
    ['offline', { outcome: 'OFFLINE', new_notices: [], changed: false }, ['warn', 'No se ha podido comprobar ahora', 'Se conserva la fecha de la última comprobación real.']],
    ['new notices', { outcome: 'VALIDATED', new_notices: ['RETRACTED'], changed: true }, ['block', 'La fuente tiene avisos nuevos', 'Revisa las afirmaciones que dependen de ella.']],
    ['changed', { outcome: 'VALIDATED', new_notices: [], changed: true }, ['ok', 'Fuente actualizada', null]],
    ['unchanged', { outcome: 'VALIDATED', new_notices: [], changed: false }, ['ok', 'Sin cambios desde la última comprobación', null]],
  ])('revalidating one source, %s, tells so and reloads the list', async (_name, answer, toast) => {
    const { calls } = renderReview('/revision?fuente=s1', backend({ 'evidence.source_revalidate': () => ok({ source: library[0], ...(answer as object) }) }));
    await screen.findByRole('heading', { name: 'Ficha de la fuente' });
    fireEvent.click(button('Revalidar'));
    await waitFor(() => expect(toasts()).toEqual([toast]));
    await waitFor(() => expect(calls('store.sources')).toHaveLength(2));
    expect(calls('evidence.source_revalidate')).toEqual([{ id: 's1' }]);
  });

  it('saves a full text only from 200 characters with an origin, without an empty licence, and shows it', async () => {
    let has = false;
    const { calls } = renderReview(
      '/revision?fuente=s1',
      backend({
        'store.sources': () => ok(has ? [source({ version: 2 }), library[1]] : library),
        'evidence.source_meta': () => meta(has ? { has_fulltext: true, fulltext_origin: 'PMC' } : {}),
        'evidence.source_fulltext_set': () => {
          has = true;
          return ok(null);
        },
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Añadir texto completo' }));
    const text = screen.getByLabelText('Texto completo del artículo');
    const save = () => button('Guardar texto completo');
    fireEvent.change(text, { target: { value: `  ${'a'.repeat(199)}  ` } });
    fireEvent.change(screen.getByLabelText('Procedencia'), { target: { value: 'PMC' } });
    expect(save().disabled).toBe(true);
    fireEvent.change(text, { target: { value: 'a'.repeat(200) } });
    fireEvent.change(screen.getByLabelText('Procedencia'), { target: { value: '  ' } });
    expect(save().disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Procedencia'), { target: { value: 'PMC' } });
    expect(save().disabled).toBe(false);
    fireEvent.click(save());
    await screen.findByText('Aportado por ti (PMC).');
    expect(calls('evidence.source_fulltext_set')).toEqual([{ source_id: 's1', text: 'a'.repeat(200), origin: 'PMC' }]);
    expect(calls('evidence.source_meta')).toHaveLength(2);
  });

  it('keeps the typed text when the form is cancelled and opened again', async () => {
    renderReview('/revision?fuente=s1', backend());
    fireEvent.click(await screen.findByRole('button', { name: 'Añadir texto completo' }));
    fireEvent.change(screen.getByLabelText('Licencia (si la conoces)'), { target: { value: 'CC BY 4.0' } });
    fireEvent.click(button('Cancelar'));
    fireEvent.click(button('Añadir texto completo'));
    expect((screen.getByLabelText('Licencia (si la conoces)') as HTMLInputElement).value).toBe('CC BY 4.0');
  });

  it('removes a full text at once, with its licence shown before', async () => {
    const { calls } = renderReview(
      '/revision?fuente=s1',
      backend({
        'evidence.source_meta': () => meta({ has_fulltext: true, fulltext_origin: 'PMC', fulltext_license: 'CC BY 4.0' }),
        'evidence.source_fulltext_clear': () => ok(null),
      }),
    );
    await screen.findByText('Aportado por ti (PMC, CC BY 4.0).');
    fireEvent.click(button('Quitar texto completo'));
    await waitFor(() => expect(calls('evidence.source_fulltext_clear')).toEqual([{ id: 's1' }]));
  });

  it('keeps the delete confirmation open with the refusal, and closes it on success', async () => {
    let refuse = true;
    let gone = false;
    renderReview(
      '/revision?fuente=s1',
      backend({
        'store.sources': () => ok(gone ? [library[1]] : library),
        'evidence.source_delete': () => {
          if (refuse) return err({ code: 'CONFLICT', message: 'Hay afirmaciones que dependen de esta fuente.', recovery: 'Desenlázala primero.' });
          gone = true;
          return ok(null);
        },
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Eliminar' }));
    const dialog = await screen.findByRole('dialog', { name: 'Eliminar la fuente de tu biblioteca' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Eliminar fuente' }));
    await waitFor(() => expect(toasts()).toEqual([['warn', 'Hay afirmaciones que dependen de esta fuente.', 'Desenlázala primero.']]));
    within(dialog).getByText(/^Solo se elimina si ninguna afirmación depende de ella/);
    refuse = false;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Eliminar fuente' }));
    await screen.findByText('Elige una fuente');
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('reloads the list on ENTITY_CHANGED of source and reads the meta again on a new version', async () => {
    let version = 1;
    const { calls } = renderReview('/revision?fuente=s1', backend({ 'store.sources': () => ok([source({ version })]) }));
    await screen.findByRole('heading', { name: 'Ficha de la fuente' });
    await waitFor(() => expect(calls('evidence.source_meta')).toHaveLength(1));
    version = 2;
    emit('ENTITY_CHANGED', { entity: 'source', id: 's1' });
    await waitFor(() => expect(calls('evidence.source_meta')).toHaveLength(2));
    expect(calls('store.sources')).toHaveLength(2);
  });

  it('chooses the source picked in the picker and reloads the list', async () => {
    const picked = source({ id: 's3', title: 'Nueva fuente importada', doi: '10.1/nueva' });
    let added = false;
    renderReview(
      '/revision?fuente=s1',
      backend({
        'store.sources': () => ok(added ? [...library, picked] : library),
        'evidence.source_resolve': () => {
          added = true;
          return ok(picked);
        },
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Añadir fuente' }));
    const dialog = await screen.findByRole('dialog', { name: 'Añadir una fuente' });
    const input = within(dialog).getByRole('textbox', { name: 'DOI o PMID' });
    fireEvent.change(input, { target: { value: '10.1/nueva' } });
    fireEvent.submit(input.closest('form')!);
    await screen.findByRole('heading', { name: 'Fuentes (3)' });
    await waitFor(() => expect(screen.getByRole('button', { name: /Nueva fuente importada/ }).getAttribute('aria-current')).toBe('true'));
  });
});
