import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { renderDesk } from './escritorio-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { pageRoutes } from '../src/app/routes';
import { fold as foldText } from '../src/app/nav';
import { shelfScripts } from '../src/pages/escritorio/shelf';
import { Autosaver, saveFingerprint, type SaveState } from '../src/pages/escritorio/autosave';
import { newId } from '../src/pages/escritorio/ids';
import type { Script } from '../src/pages/escritorio/types';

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

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const script = (over: Partial<Script> = {}): Script => ({
  id: 's1',
  title: 'Guion',
  kind: 'SHORT_VIDEO_VERTICAL',
  audience: 'GENERAL_PUBLIC',
  status: 'DRAFT',
  line_id: null,
  variant_of: null,
  scenes: [
    {
      id: 'sc1',
      title: 'Inicio',
      notes: '',
      estimated_seconds: 0,
      blocks: [{ id: 'b1', kind: 'HOOK', text: 'Hola', claim_ids: [], source_ids: [], pronunciation: [] }],
    },
  ],
  editor_state: null,
  word_count: 1,
  estimated_seconds: 65,
  updated_at: '2026-01-01T10:00:00Z',
  ...over,
});

describe('shelf list', () => {
  const list = [
    script({ id: 'a', title: 'Presentación del estudio', updated_at: '2026-01-02T00:00:00Z' }),
    script({ id: 'b', title: 'Colesterol', updated_at: '2026-01-05T00:00:00Z' }),
    script({ id: 'c', title: 'Archivado', status: 'ARCHIVED' }),
    script({ id: 'p', title: 'Post', kind: 'POST_X', updated_at: '2026-01-09T00:00:00Z' }),
    script({ id: 'v', title: 'Vídeo con un id ajeno', updated_at: '2026-01-03T00:00:00Z' }),
  ];
  const pubs = new Set(['p', 'v']);

  it.each([
    ['drafts newest first, the publication script left off', { status: 'DRAFT', search: '', openId: null }, ['b', 'v', 'a']],
    ['a search folds accents and case', { status: 'DRAFT', search: ' CION ', openId: null }, ['a']],
    ['the open publication script is listed', { status: 'DRAFT', search: '', openId: 'p' }, ['p', 'b', 'v', 'a']],
    ['the open script still obeys the status filter', { status: 'ARCHIVED', search: '', openId: 'p' }, ['c']],
    ['the open script still obeys the search', { status: 'DRAFT', search: 'cole', openId: 'p' }, ['b']],
  ])('%s', (_name, opts, ids) => {
    expect(shelfScripts(list, { ...opts, publicationIds: pubs }).map((s) => s.id)).toEqual(ids);
  });

  it('folds decomposed and composed accents alike', () => {
    expect(foldText('Presentación')).toBe(foldText('Presentacio\u0301n'));
    expect(foldText('ÁRBOL')).toBe('arbol');
  });
});

describe('ids made in the page', () => {
  it('uses randomUUID, else 16 random bytes in hex', () => {
    expect(newId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    const real = globalThis.crypto;
    vi.stubGlobal('crypto', { getRandomValues: (a: Uint8Array) => a.fill(0xab) });
    expect(newId()).toBe('ab'.repeat(16));
    vi.stubGlobal('crypto', real);
  });
});

describe('autosave', () => {
  function harness(send: (s: Script) => Promise<Script>) {
    let title = 'Guion';
    const states: SaveState[] = [];
    const sent: Script[] = [];
    const saver = new Autosaver({
      build: (base) => ({ ...base, title }),
      send: (s) => {
        sent.push(s);
        return send(s);
      },
      isOpen: () => true,
      saved: () => {},
      state: (s) => states.push(s),
    });
    saver.reset(script());
    return { saver, states, sent, type: (t: string) => ((title = t), saver.schedule()) };
  }

  it('saves once 700 ms after the last change, and once more after changes made during a save', async () => {
    vi.useFakeTimers();
    const answers: Array<(s: Script) => void> = [];
    const h = harness((s) => new Promise((resolve) => answers.push(() => resolve(s))));
    h.type('G');
    vi.advanceTimersByTime(300);
    h.type('Gu');
    vi.advanceTimersByTime(699);
    expect(h.sent).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(h.sent.map((s) => s.title)).toEqual(['Gu']);
    h.type('Gui');
    h.type('Guio');
    vi.advanceTimersByTime(700);
    expect(h.sent).toHaveLength(1);
    await act(async () => answers.shift()!(h.sent[0]!));
    expect(h.sent.map((s) => s.title)).toEqual(['Gu', 'Guio']);
    await act(async () => answers.shift()!(h.sent[1]!));
    vi.advanceTimersByTime(5000);
    expect(h.sent).toHaveLength(2);
    expect(h.states.at(-1)).toBe('saved');
  });

  it('keeps what is typed during a save when another script is opened, as the page does', async () => {
    vi.useFakeTimers();
    // The page: the editor's text, the loaded script's id, and a back end that answers on demand.
    let typed = '';
    let loaded = 'a';
    const answers: Array<() => void> = [];
    const sent: Script[] = [];
    const saver = new Autosaver({
      build: (base) => ({ ...base, title: typed }),
      send: (s) => {
        sent.push(s);
        return new Promise((resolve) => answers.push(() => resolve(s)));
      },
      isOpen: (id) => loaded === id,
      saved: () => {},
      state: () => {},
    });
    saver.reset(script({ id: 'a', title: '' }));
    typed = 'Primera frase';
    saver.schedule();
    vi.advanceTimersByTime(700);
    expect(sent.map((s) => s.title)).toEqual(['Primera frase']);
    // More typing while that save is in flight, then another script is opened.
    typed = 'Primera frase. Segunda frase';
    saver.schedule();
    const opening = (async () => {
      await saver.save();
      loaded = 'b';
      typed = '';
      saver.reset(null);
    })();
    await act(async () => answers.shift()!());
    await act(async () => answers.shift()!());
    await act(async () => opening);
    expect(sent.map((s) => [s.id, s.title])).toEqual([
      ['a', 'Primera frase'],
      ['a', 'Primera frase. Segunda frase'],
    ]);
  });

  it('sends nothing when the fingerprint is unchanged, and reports a failed save', async () => {
    const h = harness(async () => {
      throw new Error('disco lleno');
    });
    h.type('Guion');
    expect(await h.saver.save()).toBe(h.saver.lastSaved);
    expect(h.sent).toHaveLength(0);
    h.type('Otro');
    expect(await h.saver.save()).toBeNull();
    expect(h.states.at(-1)).toBe('error');
  });

  it('ignores claim ids, estimates and editor state in the fingerprint', () => {
    const base = script();
    const same = script({ estimated_seconds: 9, editor_state: '{}' });
    same.scenes[0]!.blocks[0]!.claim_ids = ['c1'];
    expect(saveFingerprint(same)).toBe(saveFingerprint(base));
    const moved = script();
    moved.scenes[0]!.blocks[0]!.source_ids = ['src1'];
    expect(saveFingerprint(moved)).not.toBe(saveFingerprint(base));
  });
});

function page(url: string, commands: Record<string, CommandReply>) {
  const { view, net, calls } = renderDesk(url, commands);
  return { ...view, net, calls };
}

const templates = [
  { id: 'video_corto', label: 'Vídeo corto vertical', kind: 'SHORT_VIDEO_VERTICAL', description: 'Un minuto.' },
  { id: 'charla', label: 'Charla', kind: 'LONG_VIDEO_HORIZONTAL', description: 'Para congresos.' },
];

describe('script desk page', () => {
  it('is registered as a page', () => {
    expect(pageRoutes.some((r) => r.path === 'escritorio/*' && r.label === 'Escritorio')).toBe(true);
  });

  it('creates a script from a template and opens it in the drafts', async () => {
    const made = script({ id: 'n1', title: 'Colesterol' });
    const p = page('/escritorio', {
      'store.scripts': () => ok([script({ id: 'x', title: 'Archivado', status: 'ARCHIVED' })]),
      'editorial.publications': () => err({ code: 'INVALID_INPUT', message: 'no', retryable: false }),
      'editorial.templates': () => ok(templates),
      'store.lines': () => ok([{ id: 'l1', name: 'Corazón', archived: false }, { id: 'l2', name: 'Vieja', archived: true }]),
      'editorial.script_create': () => ok(made),
      'store.script': () => ok(made),
    });
    fireEvent.change(await screen.findByRole('combobox', { name: 'Estado de los guiones' }), { target: { value: 'ARCHIVED' } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Nuevo guion' })[0]!);
    const dialog = await screen.findByRole('dialog', { name: 'Nuevo guion' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Crear guion' }));
    expect(await within(dialog).findByText('Pon un título para encontrar el guion después.')).toBeTruthy();
    expect(p.calls('editorial.script_create')).toHaveLength(0);

    await within(dialog).findByRole('option', { name: 'Charla' });
    expect(within(dialog).getByText('Un minuto.')).toBeTruthy();
    const line = within(dialog).getByRole('combobox', { name: 'Línea editorial (opcional)' });
    expect(within(line).queryByRole('option', { name: 'Vieja' })).toBeNull();
    fireEvent.change(within(dialog).getByRole('combobox', { name: 'Plantilla' }), { target: { value: 'charla' } });
    fireEvent.change(within(dialog).getByRole('combobox', { name: 'Audiencia' }), { target: { value: 'PATIENTS' } });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Idea o notas de partida (opcional)' }), {
      target: { value: '  idea  ' },
    });
    const title = within(dialog).getByRole('textbox', { name: 'Título' });
    fireEvent.change(title, { target: { value: 'Colesterol' } });
    fireEvent.keyDown(title, { key: 'Enter' });

    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?guion=n1'));
    expect(p.calls('editorial.script_create')).toEqual([
      { title: 'Colesterol', template_id: 'charla', audience: 'PATIENTS', seed_text: 'idea' },
    ]);
    expect(await screen.findByRole('textbox', { name: 'Título del guion' })).toHaveProperty('value', 'Colesterol');
    expect((screen.getByRole('combobox', { name: 'Estado de los guiones' }) as HTMLSelectElement).value).toBe('DRAFT');
    expect(screen.getByRole('status', { name: '' }).textContent).toContain('Guardado');
  });

  it('deletes an archived script after the confirmation, promising only what is deleted', async () => {
    const archived = script({ id: 'a1', title: 'Viejo', status: 'ARCHIVED' });
    const p = page('/escritorio?guion=a1', {
      'store.scripts': () => ok([archived]),
      'editorial.publications': () => ok([]),
      'store.script': () => ok(archived),
      'editorial.script_delete': () => ok(null),
    });
    expect(await screen.findByText('Guion archivado')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Archivar guion' })).toBeNull();
    expect((screen.getByRole('textbox', { name: 'Título del guion' }) as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar definitivamente' }));
    const dialog = await screen.findByRole('dialog', { name: 'Eliminar el guion definitivamente' });
    expect(dialog.textContent).toContain(
      'Se eliminarán «Viejo» y sus comentarios. Las grabaciones hechas con este guion no se tocan. Esta acción no se puede deshacer.',
    );
    expect(dialog.textContent).not.toContain('historial');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Eliminar' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe(''));
    expect(p.calls('editorial.script_delete')).toEqual([{ id: 'a1' }]);
    expect(toasts()).toContainEqual(['ok', 'Guion eliminado', null]);
    expect(await screen.findByText('Elige un guion o empieza uno nuevo')).toBeTruthy();
  });

  it('saves a title edit before a status change, and stops when that save fails', async () => {
    let failSave = true;
    const p = page('/escritorio?guion=s1', {
      'store.scripts': () => ok([script()]),
      'editorial.publications': () => ok([]),
      'store.script': () => ok(script()),
      'editorial.script_save': (a) =>
        failSave ? err({ code: 'IO', message: 'No se ha podido escribir.', recovery: 'Libera espacio.', retryable: false }) : ok(a.script),
      'editorial.script_set_status': (a) => ok(script({ title: 'Nuevo', status: a.status })),
    });
    const title = await screen.findByRole('textbox', { name: 'Título del guion' });
    fireEvent.change(title, { target: { value: 'Nuevo' } });
    fireEvent.click(screen.getByRole('button', { name: 'Aprobar' }));
    expect(await screen.findByText('El guion no se ha guardado')).toBeTruthy();
    expect(screen.getByText('No se ha podido escribir. Libera espacio.')).toBeTruthy();
    expect(p.calls('editorial.script_set_status')).toHaveLength(0);

    failSave = false;
    fireEvent.click(screen.getByRole('button', { name: 'Aprobar' }));
    expect(await screen.findByRole('button', { name: 'Volver a borrador' })).toBeTruthy();
    expect(p.calls('editorial.script_save').at(-1)).toMatchObject({ script: { id: 's1', title: 'Nuevo' } });
    expect(p.calls('editorial.script_set_status')).toEqual([{ id: 's1', status: 'APPROVED' }]);
    expect(toasts()).toContainEqual(['ok', 'Guion aprobado', null]);
  });

  it('shows why a script could not be opened and closes it', async () => {
    page('/escritorio?guion=zz', {
      'store.scripts': () => ok([]),
      'editorial.publications': () => ok([]),
      'store.script': () => err({ code: 'NOT_FOUND', message: 'No existe el guion.', retryable: false }),
    });
    expect(await screen.findByText('No se ha podido abrir el guion')).toBeTruthy();
    expect(screen.getByText('No existe el guion.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cerrar' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe(''));
    expect(screen.getByText(/Aquí aparecerán tus borradores/)).toBeTruthy();
  });
});
