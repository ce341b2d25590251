import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { err, fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import PublicacionesPage from '../src/pages/publicaciones';
import type { Publication, Unit } from '../src/pages/publicaciones/editor/draft';
import { counterText, textPlaceholder } from '../src/pages/publicaciones/editor/units';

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

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title]);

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

describe('unit texts', () => {
  it.each([
    [1, 0, '', '1 carácter'],
    [1, 280, '', '1 / 280 caracteres'],
    [276, 280, '', '276 / 280 caracteres'],
    [290, 280, 'con la numeración', '290 / 280 caracteres con la numeración · sobran 10'],
    [1200, 0, 'escritos', '1200 caracteres escritos'],
  ])('%i of %i', (chars, limit, suffix, text) => {
    expect(counterText(chars, limit, suffix)).toBe(text);
  });

  it('gives the n-th guidance text and then the fallback', () => {
    expect(textPlaceholder('ITEM', 'THREAD', 2)).toBe('Contexto: a quién afecta y qué se sabía hasta ahora.');
    expect(textPlaceholder('ITEM', 'THREAD', 6)).toBe('Una idea por elemento.');
    expect(textPlaceholder('SECTION', 'RESEARCH_SUMMARY', 5)).toBe('Una idea por sección, con su subtítulo.');
    expect(textPlaceholder('BODY', 'VIDEO_CAPTION', 1)).toMatch(/^De qué trata el vídeo/);
  });
});

describe('publication editor', () => {
  it('saves two typed items once and shows "Guardado"', async () => {
    const calls = renderEditor(thread([{ id: 'u1', role: 'ITEM', text: '', source_ids: [] }]));
    const first = await screen.findByRole('textbox', { name: 'Texto de Elemento 1' });
    expect(screen.getByTestId('save-state').textContent).toBe('Guardado');
    fireEvent.change(first, { target: { value: 'Primero' } });
    expect(screen.getByTestId('save-state').textContent).toBe('Cambios sin guardar…');
    fireEvent.click(screen.getByRole('button', { name: 'Añadir elemento' }));
    const second = await screen.findByRole('textbox', { name: 'Texto de Elemento 2' });
    await waitFor(() => expect(document.activeElement).toBe(second));
    fireEvent.change(second, { target: { value: 'Segundo' } });
    await waitFor(() => expect(screen.getByTestId('save-state').textContent).toBe('Guardado'), { timeout: 3000 });
    const saves = calls('editorial.publication_save');
    expect(saves).toHaveLength(1);
    expect(saves[0]!.units.map((u: Unit) => [u.role, u.text])).toEqual([
      ['ITEM', 'Primero'],
      ['ITEM', 'Segundo'],
    ]);
    expect(saves[0]).not.toHaveProperty('line_id');
  });

  it('splits at the cursor and asks before removing a unit with text', async () => {
    const calls = renderEditor(
      thread([
        { id: 'u1', role: 'ITEM', text: 'Uno. Dos.', source_ids: ['f1'] },
        { id: 'u2', role: 'ITEM', text: '', source_ids: [] },
      ]),
    );
    const first = (await screen.findByRole('textbox', { name: 'Texto de Elemento 1' })) as HTMLTextAreaElement;
    first.setSelectionRange(4, 4);
    fireEvent.click(screen.getByRole('button', { name: 'Partir Elemento 1 por el cursor' }));
    expect(((await screen.findByRole('textbox', { name: 'Texto de Elemento 2' })) as HTMLTextAreaElement).value).toBe('Dos.');
    expect(screen.getAllByText('1 fuente')).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar Elemento 3' }));
    expect(screen.queryByRole('textbox', { name: 'Texto de Elemento 3' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar Elemento 2' }));
    const dialog = await screen.findByRole('dialog', { name: '¿Eliminar esta unidad?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Eliminar unidad' }));
    await waitFor(() => expect(screen.queryByRole('textbox', { name: 'Texto de Elemento 2' })).toBeNull());
    expect((screen.getByRole('button', { name: 'Eliminar Elemento 1' }) as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(calls('editorial.publication_save')).toHaveLength(1), { timeout: 3000 });
    expect(calls('editorial.publication_save')[0]!.units.map((u: Unit) => u.text)).toEqual(['Uno.']);
  });

  it('shows a failed save with a retry and keeps the draft', async () => {
    let fail = true;
    const p = thread([{ id: 'u1', role: 'ITEM', text: '', source_ids: [] }]);
    const calls = renderEditor(p, {
      'editorial.publication_save': (a) =>
        fail ? err({ code: 'IO', message: 'Disco lleno.', recovery: 'Libera espacio.' }) : ok({ ...p, units: a.units }),
    });
    fireEvent.change(await screen.findByRole('textbox', { name: 'Texto de Elemento 1' }), { target: { value: 'Hola' } });
    expect(await screen.findByText('Disco lleno. Libera espacio.', {}, { timeout: 3000 })).toBeTruthy();
    expect(screen.getByTestId('save-state').textContent).toBe('No se ha podido guardar');
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    await waitFor(() => expect(screen.getByTestId('save-state').textContent).toBe('Guardado'));
    expect(calls('editorial.publication_save').map((a) => a.units[0].text)).toEqual(['Hola', 'Hola']);
  });

  it('keeps an archived publication read-only until restored', async () => {
    const p = thread([{ id: 'u1', role: 'ITEM', text: 'Texto', source_ids: [] }], 'ARCHIVED');
    const calls = renderEditor(p, {
      'editorial.publication_set_status': (a) => ok({ ...p, piece: { ...p.piece, status: a.status } }),
    });
    expect(await screen.findByText('Publicación archivada')).toBeTruthy();
    const text = screen.getByRole('textbox', { name: 'Texto de Elemento 1' }) as HTMLTextAreaElement;
    expect(text.readOnly).toBe(true);
    expect(screen.queryByRole('button', { name: 'Añadir elemento' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Restaurar' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Publicación restaurada']));
    expect(calls('editorial.publication_set_status')).toEqual([{ piece_id: 'p1', status: 'SCRIPT' }]);
    expect(calls('editorial.publication_save')).toEqual([]);
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Texto de Elemento 1' }) as HTMLTextAreaElement).readOnly).toBe(false));
  });

  it('copies the draft text after saving and names it a draft', async () => {
    const writeText = vi.fn(async () => undefined);
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const calls = renderEditor(thread([{ id: 'u1', role: 'ITEM', text: 'Hola', source_ids: [] }]), {
      'editorial.publication_export': () => ok({ publishable: 'Hola 1/1', draft: true }),
    });
    fireEvent.change(await screen.findByRole('textbox', { name: 'Texto de Elemento 1' }), { target: { value: 'Hola de nuevo' } });
    fireEvent.click(screen.getByRole('button', { name: 'Copiar' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Borrador copiado al portapapeles']));
    expect(writeText).toHaveBeenCalledWith('Hola 1/1');
    expect(calls('editorial.publication_save').map((a) => a.units[0].text)).toEqual(['Hola de nuevo']);
    expect(calls('editorial.publication_export')).toEqual([{ piece_id: 'p1', format: 'TEXT' }]);
  });

  it('saves what is pending once more when the editor is left', async () => {
    const calls = renderEditor(thread([{ id: 'u1', role: 'ITEM', text: '', source_ids: [] }]));
    fireEvent.change(await screen.findByRole('textbox', { name: 'Texto de Elemento 1' }), { target: { value: 'Sin pausa' } });
    fireEvent.click(screen.getByRole('button', { name: 'Volver a Publicaciones' }));
    await waitFor(() => expect(calls('editorial.publication_save').map((a) => a.units[0].text)).toEqual(['Sin pausa']));
  });

  it('measures a slide heading against its own limit', async () => {
    const p = thread([{ id: 'u1', role: 'SLIDE', heading: 'Un titular largo', text: 'x', source_ids: [] }]);
    p.piece.kind = 'CAROUSEL';
    p.rules = { kind: 'CAROUSEL', platform: 'instagram', multi_unit: true, unit_max_chars: 200, heading_max_chars: 10 };
    renderEditor(p);
    const unit = (await screen.findByRole('textbox', { name: 'Titular de Lámina 1 · Portada' })).closest('li')!;
    expect(within(unit).getByText('16 / 10 caracteres · sobran 6')).toBeTruthy();
    expect(within(unit).getByText('Lámina 1 · Portada supera el límite de caracteres.')).toBeTruthy();
    expect(within(unit).getByPlaceholderText('Titular de portada')).toBeTruthy();
  });

  it('sends a draft to review after saving it', async () => {
    const p = thread([{ id: 'u1', role: 'ITEM', text: 'Hola', source_ids: [] }]);
    const calls = renderEditor(p, {
      'editorial.publication_set_status': (a) => ok({ ...p, piece: { ...p.piece, status: a.status } }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Enviar a revisión' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Publicación enviada a revisión']));
    expect(calls('editorial.publication_set_status')).toEqual([{ piece_id: 'p1', status: 'REVIEW' }]);
    expect(screen.queryByRole('button', { name: 'Enviar a revisión' })).toBeNull();
    expect(screen.getByText('En revisión')).toBeTruthy();
  });

  it('moves a unit with Alt and the arrows and adds one below with Ctrl and Enter', async () => {
    renderEditor(
      thread([
        { id: 'u1', role: 'ITEM', text: 'Uno', source_ids: [] },
        { id: 'u2', role: 'ITEM', text: 'Dos', source_ids: [] },
      ]),
    );
    const second = await screen.findByRole('textbox', { name: 'Texto de Elemento 2' });
    fireEvent.keyDown(second, { key: 'ArrowUp', altKey: true });
    const texts = () => screen.getAllByRole('textbox', { name: /^Texto de Elemento/ }).map((t) => (t as HTMLTextAreaElement).value);
    expect(texts()).toEqual(['Dos', 'Uno']);
    await waitFor(() => expect((document.activeElement as HTMLTextAreaElement).value).toBe('Dos'));
    fireEvent.keyDown(screen.getByRole('textbox', { name: 'Texto de Elemento 1' }), { key: 'Enter', ctrlKey: true });
    expect(texts()).toEqual(['Dos', '', 'Uno']);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Texto de Elemento 2' })));
  });
});
