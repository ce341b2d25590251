import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { QueryClientProvider, useQuery } from '@tanstack/react-query';
import { err, FakeEventSource, fakeFetch, ok } from './helpers';
import { currentEntry, documentTitle, fold } from '../src/app/nav';
import { paletteItems } from '../src/app/palette';
import { installShortcuts } from '../src/app/keys';
import { createQueryClient } from '../src/app/queryClient';
import { OnboardingGate } from '../src/app/OnboardingGate';
import { startBoot } from '../src/app/boot';
import { useAppStore } from '../src/events/store';
import { Button, Dialog, moveInGroup, ProgressBar, TooltipProvider } from '../src/events/kit';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('navigation entries', () => {
  it.each([
    ['/', 'Inicio', 'Lumivale'],
    ['', 'Inicio', 'Lumivale'],
    ['/laminas', 'Vazirud', 'Vazirud · Lumivale'],
    ['/ajustes/x', 'Ajustes', 'Ajustes · Lumivale'],
    ['/bienvenida', 'Bienvenida', 'Bienvenida · Lumivale'],
    ['/nada', null, 'Lumivale'],
  ])('%s', (path, label, title) => {
    const e = currentEntry(path);
    expect(e?.label ?? null).toBe(label);
    expect(documentTitle(e)).toBe(title);
  });
});

describe('palette items', () => {
  it('lists all thirteen entries for an empty text and matches without accents', () => {
    expect(paletteItems('', [])).toHaveLength(13);
    expect(paletteItems('plato', []).map((i) => i.title)).toEqual(['Plató']);
    expect(paletteItems('  PLATÓ ', []).map((i) => i.title)).toEqual(['Plató']);
    expect(fold('Revisión Ñandú')).toBe('revision nandu');
  });

  it('turns hits into library items after the navigation entries', () => {
    const items = paletteItems('zz', [
      { entity_type: 'deck', entity_id: 'd/1', project_id: null, title: '', snippet: 'una ‹prueba› larga' },
      { entity_type: 'raro', entity_id: 'r1', project_id: null, title: 'Cosa', snippet: 's' },
    ]);
    expect(items.map((i) => [i.key, i.group, i.icon, i.title, i.subtitle, i.to])).toEqual([
      ['hit:deck:d/1', 'En tu biblioteca', 'slides', '(sin título)', 'Vazirud · una prueba larga', '/laminas?mazo=d%2F1'],
      ['hit:raro:r1', 'En tu biblioteca', 'search', 'Cosa', 'raro · s', '/archivo'],
    ]);
  });
});

describe('keyboard shortcuts', () => {
  let navigate: ReturnType<typeof vi.fn<(to: string) => void>>;
  let open: ReturnType<typeof vi.fn<() => void>>;
  let remove: () => void;
  const key = (k: string, init: KeyboardEventInit = {}, target: EventTarget = document.body) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));

  beforeEach(() => {
    vi.useFakeTimers();
    navigate = vi.fn<(to: string) => void>();
    open = vi.fn<() => void>();
    remove = installShortcuts(open, navigate);
  });
  afterEach(() => remove());

  it('G then D opens /ideas; after a pause or another key it does nothing', () => {
    key('g');
    key('d');
    expect(navigate).toHaveBeenCalledWith('/ideas');
    navigate.mockClear();
    key('G', { shiftKey: true });
    vi.advanceTimersByTime(1201);
    key('d');
    key('g');
    key('x');
    key('d');
    expect(navigate).not.toHaveBeenCalled();
  });

  it('ignores G in text fields and with Ctrl, but Ctrl+K opens the palette everywhere', () => {
    const input = document.createElement('input');
    document.body.appendChild(input);
    input.focus();
    key('g', {}, input);
    key('d', {}, input);
    key('g', { ctrlKey: true });
    key('d');
    expect(navigate).not.toHaveBeenCalled();
    const notPrevented = key('K', { ctrlKey: true }, input);
    expect(notPrevented).toBe(false);
    expect(open).toHaveBeenCalledTimes(1);
    input.remove();
  });
});

describe('query cache defaults', () => {
  it('does not retry a failed query and serves a remount within 5 s from the cache', async () => {
    const client = createQueryClient();
    const fn = vi.fn(async () => 'datos');
    const failing = vi.fn(async () => {
      throw new Error('no');
    });
    function Probe({ k, f }: { k: string; f: () => Promise<string> }) {
      const q = useQuery({ queryKey: [k], queryFn: f });
      return <span>{q.status}</span>;
    }
    const view = (k: string, f: () => Promise<string>) =>
      render(
        <QueryClientProvider client={client}>
          <Probe k={k} f={f} />
        </QueryClientProvider>,
      );
    const a = view('script', fn);
    await screen.findByText('success');
    a.unmount();
    const b = view('script', fn);
    await screen.findByText('success');
    b.unmount();
    expect(fn).toHaveBeenCalledTimes(1);
    view('piece', failing);
    await screen.findByText('error');
    expect(failing).toHaveBeenCalledTimes(1);
  });
});

describe('boot', () => {
  const bootRecord = { local_base_url: 'http://127.0.0.1:9', local_token: 'tok', offline_mode: true, platform: { app_version: '1.0.0', os: 'linux' } };

  beforeEach(() => {
    useAppStore.setState({ boot: null, bootError: null, jobs: {}, offlineMode: false });
    vi.stubGlobal('EventSource', FakeEventSource);
    FakeEventSource.instances = [];
  });

  it('stores the record, starts the events with its token, then loads 50 jobs', async () => {
    const { sent } = fakeFetch((s) => (s.body.cmd === 'app.bootstrap' ? ok(bootRecord) : ok([{ id: 'j1', state: 'RUNNING', created_at: '' }])));
    const stop = startBoot(createQueryClient());
    await waitFor(() => expect(Object.keys(useAppStore.getState().jobs)).toEqual(['j1']));
    expect(sent.map((s) => s.body)).toEqual([
      { cmd: 'app.bootstrap', args: null },
      { cmd: 'jobs.list', args: { only_active: false, limit: 50 } },
    ]);
    expect(sent[1]!.url).toBe('/rpc/tok');
    expect(useAppStore.getState().offlineMode).toBe(true);
    expect(FakeEventSource.instances.at(-1)?.url).toBe('/events/tok');
    stop();
  });

  it('a failing job list after the bootstrap ends on the failure screen state', async () => {
    fakeFetch((s) =>
      s.body.cmd === 'app.bootstrap'
        ? ok(bootRecord)
        : err({ code: 'DATABASE', message: 'Error en la base de datos local.', recovery: 'Cierra otras copias.', retryable: false }),
    );
    const stop = startBoot(createQueryClient());
    await waitFor(() => expect(useAppStore.getState().bootError).not.toBeNull());
    expect(useAppStore.getState().bootError).toEqual({ message: 'Error en la base de datos local.', recovery: 'Cierra otras copias.' });
    stop();
  });

  it('ignores answers that arrive after unmounting', async () => {
    let release: (v: unknown) => void = () => {};
    vi.stubGlobal('fetch', () => new Promise((r) => (release = r)));
    const stop = startBoot(createQueryClient());
    stop();
    release(new Response(JSON.stringify({ ok: true, data: bootRecord })));
    await new Promise((r) => setTimeout(r, 10));
    expect(useAppStore.getState().boot).toBeNull();
  });
});

describe('OnboardingGate', () => {
  function Where() {
    const l = useLocation();
    return <span data-testid="where">{l.pathname}</span>;
  }
  const view = (route: string | null) =>
    render(
      <MemoryRouter initialEntries={['/']}>
        <Routes>
          <Route
            index
            element={
              <OnboardingGate onboardingRoute={route}>
                <p>Inicio cargado</p>
              </OnboardingGate>
            }
          />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );

  it.each([
    ['no profile', ok(null), '/bienvenida'],
    ['onboarding never completed', ok({ onboarding_completed_at: '' }), '/bienvenida'],
  ])('sends a first-run user to onboarding: %s', async (_, answer, path) => {
    fakeFetch(() => answer);
    view('/bienvenida');
    expect(await screen.findByTestId('where')).toHaveProperty('textContent', path);
  });

  it.each([
    ['a completed profile', ok({ onboarding_completed_at: '2025-01-01T00:00:00Z' })],
    ['a failing request', err({ code: 'DATABASE', message: 'x', retryable: false })],
  ])('shows the home page for %s', async (_, answer) => {
    fakeFetch(() => answer);
    view('/bienvenida');
    await screen.findByText('Inicio cargado');
  });

  it('shows the home page when this build has no onboarding page', async () => {
    fakeFetch(() => ok(null));
    view(null);
    await screen.findByText('Inicio cargado');
  });
});

describe('UI kit behaviour', () => {
  it('a busy button cannot be clicked and shows a spinner instead of its icon, keeping its text', () => {
    const click = vi.fn();
    render(
      <Button busy icon="save" onClick={click}>
        Guardar
      </Button>,
    );
    const b = screen.getByRole('button', { name: 'Guardar' });
    fireEvent.click(b);
    expect(click).not.toHaveBeenCalled();
    expect(b).toHaveProperty('disabled', true);
    expect(b.querySelector('.lv-spinner')).not.toBeNull();
    expect(b.querySelector('svg')).toBeNull();
  });

  it.each([
    [1.7, '100'],
    [-0.2, '0'],
    [0.456, '46'],
  ])('a progress bar with %s shows %s percent', (v, pct) => {
    render(<ProgressBar value={v} label="p" />);
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe(pct);
  });

  it('moves through a group with wrapping, Home and End', () => {
    const v = ['a', 'b', 'c'];
    expect(['ArrowLeft', 'ArrowUp', 'ArrowRight', 'ArrowDown', 'Home', 'End', 'x'].map((k) => moveInGroup(v, 'a', k))).toEqual([
      'c', 'c', 'b', 'b', 'a', 'c', null,
    ]);
  });

  it('a dialog whose owner ignores onClose stays open after Escape', () => {
    const onClose = vi.fn();
    render(
      <TooltipProvider>
        <Dialog open onClose={onClose} title="Título">
          <p>contenido</p>
        </Dialog>
      </TooltipProvider>,
    );
    const dialog = document.querySelector('dialog')!;
    act(() => {
      fireEvent.keyDown(screen.getByText('contenido'), { key: 'Escape' });
      dialog.dispatchEvent(new Event('cancel', { cancelable: true }));
    });
    expect(onClose).toHaveBeenCalled();
    expect(dialog.hasAttribute('open')).toBe(true);
    expect(screen.getByText('contenido')).toBeTruthy();
  });

  it('a late close event does not close a dialog shown again', () => {
    const onClose = vi.fn();
    const ui = (open: boolean) => (
      <TooltipProvider>
        <Dialog open={open} onClose={onClose} title="Título">
          <p>contenido</p>
        </Dialog>
      </TooltipProvider>
    );
    const { rerender } = render(ui(true));
    const dialog = document.querySelector('dialog')!;
    rerender(ui(false));
    rerender(ui(true));
    act(() => {
      dialog.dispatchEvent(new Event('close'));
    });
    expect(onClose).not.toHaveBeenCalled();
    expect(dialog.hasAttribute('open')).toBe(true);
  });
});
