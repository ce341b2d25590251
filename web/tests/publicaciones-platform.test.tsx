import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import PublicacionesPage from '../src/pages/publicaciones';
import type { Publication, Rules, Unit } from '../src/pages/publicaciones/editor/draft';
import { applyLimit, countWords, limitErrors, type PlatformSpec } from '../src/pages/publicaciones/editor/platform';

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

const spec = (id: string, max: number): PlatformSpec => ({
  id,
  label: id,
  max_chars: max,
  threaded: false,
  max_hashtags: 3,
  include_references: true,
  notes: '',
  reviewed_on: '2025-01-01',
});

describe('limit form rules', () => {
  it.each([
    ['0', '0', 'Escribe un número mayor que cero.', null],
    ['1234567', '2', 'Escribe un número mayor que cero.', null],
    [' 280 ', '', null, 'Escribe un número.'],
    ['abc', 'x', 'Escribe un número mayor que cero.', 'Escribe un número.'],
    ['999999', '0', null, null],
  ])('characters %j and hashtags %j', (chars, tags, charsError, tagsError) => {
    expect(limitErrors(chars, tags)).toEqual({ chars: charsError, tags: tagsError });
  });

  const rules: Rules = { kind: 'POST_LINKEDIN', platform: 'linkedin', platform_label: 'LinkedIn', limit_note: 'Nota' };

  it('replaces the limits of the platform in the list', () => {
    const out = applyLimit([spec('x', 280), spec('linkedin', 3000)], rules, 2500, 5);
    expect(out.map((s) => [s.id, s.max_chars, s.max_hashtags])).toEqual([
      ['x', 280, 3],
      ['linkedin', 2500, 5],
    ]);
  });

  it('appends the platform when the list lacks it, rather than saving nothing', () => {
    const out = applyLimit([spec('x', 280)], rules, 2500, 0);
    expect(out).toHaveLength(2);
    expect(out[1]).toMatchObject({ id: 'linkedin', label: 'LinkedIn', max_chars: 2500, max_hashtags: 0, notes: 'Nota' });
  });

  it('counts words joined by points, commas and apostrophes as one', () => {
    expect(countWords("Un 3,5 % de d'Alembert y U.S.A. ¡ya!")).toBe(7);
  });
});

const pub = (kind: string, rules: Partial<Rules>, units: Unit[], over: Partial<Publication> = {}): Publication => ({
  piece: { id: 'p1', title: 'Pieza', kind, status: 'SCRIPT', scheduled_for: null },
  script_id: 's1',
  audience: 'GENERAL_PUBLIC',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  rules: { kind, platform: 'x', platform_label: 'X', ...rules },
  units,
  origin: { kind: 'BLANK', label: '' },
  ...over,
});

function renderEditor(p: Publication, table: Record<string, CommandReply> = {}) {
  const net = fakeCommands({
    'editorial.publication_get': () => ok(p),
    'editorial.publication_save': (a) => ok({ ...p, units: a.units }),
    'editorial.publication_check': () => ok({ warnings: [], references: [], coi_statements: [] }),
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
  return (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
}

describe('platform tab', () => {
  it('shows a numbered thread item as written and with the numbering, not over', async () => {
    const text = 'a'.repeat(276);
    const units = [1, 2, 3, 4].map((n) => ({ id: `u${n}`, role: 'ITEM', text, source_ids: [] }));
    renderEditor(pub('THREAD', { multi_unit: true, unit_max_chars: 280, platform: 'x_thread' }, units));
    const first = (await screen.findByRole('textbox', { name: 'Texto de Elemento 1' })).closest('li')!;
    expect(within(first).getByText('276 caracteres escritos')).toBeTruthy();
    const composed = within(first).getByText('280 / 280 caracteres con la numeración');
    expect(composed.hasAttribute('data-over')).toBe(false);
    const list = screen.getByRole('list', { name: 'Elementos del hilo' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(4);
    expect(within(list).getByText(`${text} 1/4`)).toBeTruthy();
  });

  it('previews a post with its inline references apart from the user text', async () => {
    renderEditor(
      pub('POST_LINKEDIN', { max_chars: 3000, references_inline: true, platform: 'linkedin' }, [
        { id: 'u1', role: 'BODY', text: 'Mi texto.', source_ids: ['f1'] },
      ]),
      { 'editorial.publication_check': () => ok({ warnings: [], references: ['Ref A.'], coi_statements: [] }) },
    );
    const sheet = await screen.findByRole('article', { name: 'Vista previa del texto' });
    await waitFor(() => expect(within(sheet).getByText(/^Referencias:/)).toBeTruthy());
    expect(within(sheet).getByText('Mi texto.')).toBeTruthy();
    expect(within(sheet).getByText(/Tu texto y lo que añade Lumivale/)).toBeTruthy();
    expect(screen.getByRole('switch', { name: 'Añadir las referencias' })).toBeTruthy();
  });

  it('changes the kind of a post through the back end and takes its answer', async () => {
    const p = pub('POST_LINKEDIN', { max_chars: 3000, platform: 'linkedin' }, [{ id: 'u1', role: 'BODY', text: 'Hola', source_ids: [] }]);
    const calls = renderEditor(p, {
      'editorial.publication_set_kind': (a) => ok(pub(a.kind, { max_chars: 280, platform: 'x' }, p.units)),
    });
    fireEvent.change(await screen.findByRole('combobox', { name: 'Red' }), { target: { value: 'POST_X' } });
    await waitFor(() => expect(calls('editorial.publication_set_kind')).toEqual([{ piece_id: 'p1', kind: 'POST_X' }]));
    await waitFor(() => expect((screen.getByRole('combobox', { name: 'Red' }) as HTMLSelectElement).value).toBe('POST_X'));
    expect(calls('editorial.publication_save')).toEqual([]);
  });

  it('saves a limit into the user list and reads the publication again', async () => {
    const p = pub('POST_X', { max_chars: 280, max_hashtags: 2, limit_origin: 'PLATFORM_SPEC' }, [
      { id: 'u1', role: 'BODY', text: 'Hola', source_ids: [] },
    ]);
    const calls = renderEditor(p, {
      'editorial.platform_specs': () => ok([spec('linkedin', 3000)]),
      'editorial.platform_specs_save': (a) => ok(a.specs),
    });
    fireEvent.click(await screen.findByText('Ajustar el límite de X'));
    const save = screen.getByRole('button', { name: 'Guardar límite' }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByRole('textbox', { name: 'Caracteres' }), { target: { value: '0' } });
    expect(screen.getByText('Escribe un número mayor que cero.')).toBeTruthy();
    fireEvent.change(screen.getByRole('textbox', { name: 'Caracteres' }), { target: { value: '300' } });
    fireEvent.click(save);
    await waitFor(() => expect(calls('editorial.platform_specs_save')).toHaveLength(1));
    const specs = calls('editorial.platform_specs_save')[0]!.specs as PlatformSpec[];
    expect(specs.map((s) => [s.id, s.max_chars, s.max_hashtags])).toEqual([
      ['linkedin', 3000, 3],
      ['x', 300, 2],
    ]);
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.title)).toContain('Límite de X guardado'));
    await waitFor(() => expect(calls('editorial.publication_get').length).toBeGreaterThanOrEqual(2));
  });
});
