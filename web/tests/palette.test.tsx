import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { CommandPalette } from '../src/app/CommandPalette';
import { TooltipProvider } from '../src/events/kit';
import { useAppStore } from '../src/events/store';

interface Pending {
  query: string;
  resolve: (hits: unknown[]) => void;
}

let pending: Pending[];

beforeEach(() => {
  vi.useFakeTimers();
  pending = [];
  vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body));
    return new Promise<Response>((r) =>
      pending.push({
        query: body.args.query,
        resolve: (hits) => r(new Response(JSON.stringify({ ok: true, data: hits }))),
      }),
    );
  });
  useAppStore.setState({ paletteOpen: false, dialogs: [] });
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

function Where() {
  return <span data-testid="where">{useLocation().pathname + useLocation().search}</span>;
}

function view() {
  render(
    <TooltipProvider>
      <MemoryRouter>
        <Routes>
          <Route path="*" element={<Where />} />
        </Routes>
        <CommandPalette />
      </MemoryRouter>
    </TooltipProvider>,
  );
  act(() => useAppStore.getState().setPaletteOpen(true));
  return screen.getByRole('combobox');
}

const hit = (title: string) => ({ entity_type: 'deck', entity_id: 'd1', project_id: null, title, snippet: '‹x›' });
const options = () => screen.queryAllByRole('option').map((o) => o.textContent);

describe('CommandPalette', () => {
  it('sends no search under two characters and filters the navigation entries', async () => {
    const input = view();
    fireEvent.change(input, { target: { value: 'v' } });
    await act(async () => vi.advanceTimersByTimeAsync(500));
    expect(pending).toHaveLength(0);
    expect(options().length).toBeGreaterThan(0);
    expect(options().length).toBeLessThan(13);
  });

  it('searches once per pause and applies only the answer to the latest text', async () => {
    const input = view();
    fireEvent.change(input, { target: { value: 'zz' } });
    await act(async () => vi.advanceTimersByTimeAsync(120));
    fireEvent.change(input, { target: { value: 'zzz' } });
    await act(async () => vi.advanceTimersByTimeAsync(60));
    fireEvent.change(input, { target: { value: 'zzzz' } });
    await act(async () => vi.advanceTimersByTimeAsync(120));
    expect(pending.map((p) => p.query)).toEqual(['zz', 'zzzz']);
    await act(async () => pending[1]!.resolve([hit('Nuevo')]));
    await act(async () => pending[0]!.resolve([hit('Viejo')]));
    expect(options()).toEqual([expect.stringContaining('Nuevo')]);
  });

  it('moves with the arrows, wrapping, and Enter opens the hit and closes the palette', async () => {
    const input = view();
    fireEvent.change(input, { target: { value: 'zz' } });
    await act(async () => vi.advanceTimersByTimeAsync(120));
    await act(async () => pending[0]!.resolve([hit(''), { ...hit('B'), entity_id: 'd2' }, { ...hit('C'), entity_id: 'd3' }]));
    expect(options()).toHaveLength(3);
    expect(options()[0]).toContain('(sin título)');
    fireEvent.keyDown(input, { key: 'ArrowUp' });
    expect(input.getAttribute('aria-activedescendant')).toBe('paleta-2');
    fireEvent.keyDown(input, { key: 'ArrowDown' });
    expect(input.getAttribute('aria-activedescendant')).toBe('paleta-0');
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(screen.getByTestId('where').textContent).toBe('/laminas?mazo=d1');
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });

  it('with no items shows the local-search line and Enter does nothing', async () => {
    const input = view();
    fireEvent.change(input, { target: { value: 'qqqq' } });
    await act(async () => vi.advanceTimersByTimeAsync(120));
    await act(async () => pending[0]!.resolve([]));
    expect(screen.getByText(/Sin resultados para «qqqq»/)).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Enter' });
    expect(useAppStore.getState().paletteOpen).toBe(true);
  });

  it('a close event of an earlier closing does not close the palette opened again', () => {
    view();
    const dialog = document.querySelector('dialog')!;
    act(() => useAppStore.getState().setPaletteOpen(false));
    act(() => useAppStore.getState().setPaletteOpen(true));
    expect(dialog.hasAttribute('open')).toBe(true);
    // The browser delivers the "close" event of the first closing only now.
    act(() => {
      dialog.dispatchEvent(new Event('close'));
    });
    expect(useAppStore.getState().paletteOpen).toBe(true);
    expect(screen.getByRole('combobox')).toBeTruthy();
    // A closing by the browser itself (the dialog is shut) still brings the store in step.
    act(() => {
      dialog.removeAttribute('open');
      dialog.dispatchEvent(new Event('close'));
    });
    expect(useAppStore.getState().paletteOpen).toBe(false);
  });
});
