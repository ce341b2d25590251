import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { err, FakeEventSource, fakeCommands, ok, type CommandReply } from './helpers';
import { startEventBridge } from '../src/events/bridge';
import { useAppStore } from '../src/events/store';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import PlatoPage from '../src/pages/plato';

let stream: FakeEventSource;
beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  stream = FakeEventSource.instances.at(-1)!;
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAppStore.setState({ recording: null, boot: null });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const emit = (type: string, payload: unknown) => act(() => stream.emit(JSON.stringify({ type, payload })));

const session = (state: string, extra: Record<string, unknown> = {}) => ({
  id: 's1',
  title: 'Estatinas',
  state,
  root_dir: '/datos/proyectos/p1/originales/s1',
  started_at: '2026-12-19T10:00:00Z',
  ended_at: null,
  duration_ns: 0,
  segment_ms: 2000,
  tracks: [{ id: 't1', kind: 'MICROPHONE', device_label: 'Micrófono sintético', dir: 'microfono', health: 'OK', segments: [] }],
  markers: [],
  incidents: [],
  pauses: [],
  ...extra,
});

const devices = [
  { id: 'synthetic:camera', kind: 'CAMERA', backend: 'SYNTHETIC', label: 'Cámara sintética', is_default: false, video_modes: [], latency_uncalibrated: false, synthetic: true },
  { id: 'synthetic:mic', kind: 'MICROPHONE', backend: 'SYNTHETIC', label: 'Micrófono sintético', is_default: false, video_modes: [], latency_uncalibrated: false, synthetic: true },
];

const script = {
  id: 'g1',
  title: 'Guion de estatinas',
  status: 'DRAFT',
  scenes: [
    { id: 'e1', title: 'Gancho', notes: 'Sonríe al empezar', blocks: [{ id: 'b1', kind: 'HOOK', text: 'Hola a todos' }] },
    { id: 'e2', title: 'Tesis', notes: '', blocks: [{ id: 'b2', kind: 'THESIS', text: 'Las estatinas funcionan' }] },
  ],
};

function base(overrides: Record<string, CommandReply> = {}): Record<string, CommandReply> {
  return {
    'settings.get': () => ok(null),
    'settings.set': () => ok(null),
    'projects.list': () => ok([{ id: 'p1', name: 'Divulgación', archived: false }]),
    'store.scripts': () => ok([script]),
    'store.script': () => ok(script),
    'capture.devices': () => ok(devices),
    'capture.status': () => ok({ session: null, active: false, meters: null, preview_streams: [] }),
    'capture.recoverable': () => ok([]),
    'capture.notes_get': (a) => ok({ session_id: a.session_id, text: '', updated_at: null }),
    'capture.notes_set': (a) => ok({ session_id: a.session_id, text: a.text, updated_at: 'now' }),
    ...overrides,
  };
}

function renderPage(url: string, commands: Record<string, CommandReply>) {
  const net = fakeCommands(commands);
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter initialEntries={[url]}>
          <Routes>
            <Route path="/plato/*" element={<PlatoPage />} />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
  return { calls, unmount: view.unmount };
}

const recordButton = () => screen.getByRole('button', { name: 'Grabar' });
const toastTitles = () => useToastStore.getState().toasts.map((t) => t.title);

const readyPreflight = () =>
  ok({
    session: session('READY'),
    checks: [{ id: 'ffmpeg', label: 'Motor de captura', outcome: 'OK', message: 'ffmpeg version 6', recovery: null }],
    ready: true,
    preview_streams: [{ kind: 'CAMERA', stream_id: 'captura-s1-camara' }],
    estimated_bytes_per_minute: 17280000,
    disk_free_bytes: 1e12,
    estimated_minutes_available: 5000,
  });

describe('what the page leaves behind and what it opens on', () => {
  it('leaving the page cancels the session prepared there, which closes its previews', async () => {
    const { calls, unmount } = renderPage('/plato', base({ 'capture.preflight': readyPreflight, 'capture.cancel': () => ok(null) }));
    const mic = await screen.findByRole('combobox', { name: 'Micrófono' });
    await waitFor(() => expect(within(mic).getByRole('option', { name: 'Micrófono sintético' })).toBeTruthy());
    fireEvent.change(mic, { target: { value: 'synthetic:mic' } });
    fireEvent.click(screen.getByRole('button', { name: 'Comprobar' }));
    await waitFor(() => expect(recordButton()).toHaveProperty('disabled', false));
    expect(calls('capture.cancel')).toEqual([]);
    unmount();
    await waitFor(() => expect(calls('capture.cancel')).toEqual([{ session_id: 's1' }]));
  });

  it('leaving during a recording leaves it running', async () => {
    const { calls, unmount } = renderPage(
      '/plato',
      base({ 'capture.status': () => ok({ session: session('RECORDING'), active: true, meters: null, preview_streams: [] }) }),
    );
    await screen.findByRole('button', { name: 'Pausa' });
    unmount();
    await new Promise((r) => setTimeout(r, 50));
    expect(calls('capture.cancel')).toEqual([]);
  });

  it('a marker with the user own text is placed as USER with that text', async () => {
    const { calls } = renderPage(
      '/plato',
      base({
        'capture.status': () => ok({ session: session('RECORDING'), active: true, meters: null, preview_streams: [] }),
        'capture.marker': (a) => ok({ id: 'm1', at_ns: 5e9, kind: a.kind, label: a.label, script_id: null, scene_id: null }),
      }),
    );
    const add = await screen.findByRole('button', { name: 'Añadir marcador' });
    expect(add).toHaveProperty('disabled', true);
    const box = screen.getByRole('textbox', { name: 'Marcador con texto' });
    fireEvent.change(box, { target: { value: '  repetir la cifra  ' } });
    fireEvent.click(add);
    await waitFor(() => expect(calls('capture.marker')).toHaveLength(1));
    expect(calls('capture.marker')[0]).toMatchObject({ session_id: 's1', kind: 'USER', label: 'repetir la cifra' });
    await waitFor(() => expect((box as HTMLInputElement).value).toBe(''));
    expect(toastTitles()).toContain('Marcador añadido');
  });

  it('"?sesion={id}" puts that interrupted session first, with its recovery at hand', async () => {
    renderPage(
      '/plato?sesion=s2',
      base({
        'capture.recoverable': () =>
          ok([session('RECOVERABLE', { title: 'Otra' }), session('RECOVERABLE', { id: 's2', title: 'Interrumpida' })]),
      }),
    );
    await screen.findByText('Recuperar «Interrumpida»');
    const list = screen.getByRole('list', { name: 'Sesiones recuperables' });
    const items = within(list).getAllByRole('listitem');
    expect(items[0]!.textContent).toContain('Interrumpida');
    expect(items[0]!.getAttribute('aria-current')).toBe('true');
    await waitFor(() => expect(document.activeElement).toBe(within(items[0]!).getByRole('button', { name: 'Recuperar' })));
  });

  it('"?sesion={id}" of a session that is not pending says so', async () => {
    renderPage('/plato?sesion=zz', base());
    await screen.findByText('Esa sesión no está pendiente de recuperar');
  });
});

describe('the recording set', () => {
  it('keeps "Grabar" disabled until a preparation passes, and again after the form changes', async () => {
    let ready = false;
    const { calls } = renderPage(
      '/plato',
      base({
        'capture.preflight': () =>
          ok({
            session: ready ? session('READY') : null,
            checks: ready
              ? [{ id: 'ffmpeg', label: 'Motor de captura', outcome: 'OK', message: 'ffmpeg version 6', recovery: null }]
              : [{ id: 'disk', label: 'Espacio en disco', outcome: 'ERROR', message: 'No hay espacio suficiente en el destino.', recovery: 'Libera espacio o elige otra carpeta de destino.' }],
            ready,
            preview_streams: [],
            estimated_bytes_per_minute: 17280000,
            disk_free_bytes: 1,
            estimated_minutes_available: 0,
          }),
      }),
    );
    const mic = await screen.findByRole('combobox', { name: 'Micrófono' });
    await waitFor(() => expect(within(mic).getByRole('option', { name: 'Micrófono sintético' })).toBeTruthy());
    fireEvent.change(mic, { target: { value: 'synthetic:mic' } });
    expect(recordButton()).toHaveProperty('disabled', true);

    fireEvent.click(screen.getByRole('button', { name: 'Comprobar' }));
    await screen.findByText('No hay espacio suficiente en el destino.');
    expect(screen.getByText('Libera espacio o elige otra carpeta de destino.')).toBeTruthy();
    expect(recordButton()).toHaveProperty('disabled', true);
    const config = calls('capture.preflight')[0]!.config as Record<string, unknown>;
    expect(config.project_id).toBe('p1');
    expect(config.tracks).toEqual([{ kind: 'MICROPHONE', device_id: 'synthetic:mic', capture_cursor: false }]);
    const kept = calls('settings.set')[0]!;
    expect(kept.key).toBe('ui.plato.config');
    expect(kept.value).toMatchObject({ project_id: 'p1', sources: { microphone: 'synthetic:mic' } });
    expect(kept.value).not.toHaveProperty('title');

    ready = true;
    fireEvent.click(screen.getByRole('button', { name: 'Comprobar' }));
    await screen.findByText('ffmpeg version 6');
    await waitFor(() => expect(recordButton()).toHaveProperty('disabled', false));

    fireEvent.change(screen.getByRole('textbox', { name: 'Título de la sesión' }), { target: { value: 'Otra toma' } });
    expect(recordButton()).toHaveProperty('disabled', true);
    expect(screen.getByText('Has cambiado la configuración: vuelve a comprobar antes de grabar.')).toBeTruthy();
  });

  it('on return shows the recording in progress, its badge, and stops it', async () => {
    let state = 'RECORDING';
    const { calls } = renderPage(
      '/plato',
      base({
        'capture.status': () =>
          ok({
            session: session(state, state === 'READY_TO_EDIT' ? { duration_ns: 4e9, tracks: [{ id: 't1', kind: 'MICROPHONE', device_label: 'Micrófono sintético', dir: 'microfono', health: 'OK', segments: [{ index: 0, file: 'seg_00000.mkv', start_ns: 0, end_ns: 2e9, size_bytes: 2048, sha256: 'x' }, { index: 1, file: 'seg_00001.mkv', start_ns: 2e9, end_ns: 4e9, size_bytes: 2048, sha256: 'y' }] }] } : {}),
            active: state !== 'READY_TO_EDIT',
            meters: state === 'READY_TO_EDIT' ? null : { session_id: 's1', elapsed_ns: 61e9, audio_peak_db: -12, audio_rms_db: -20, audio_clipping: false, video_fps: null, frames_dropped: 0, disk_free_bytes: 1e12, disk_seconds_left: null, bytes_written: 0, track_health: [] },
            preview_streams: [],
          }),
        'capture.stop': () => {
          state = 'READY_TO_EDIT';
          return ok(session('READY_TO_EDIT', { duration_ns: 4e9 }));
        },
      }),
    );
    await screen.findByRole('button', { name: 'Pausa' });
    expect(screen.getByLabelText('Tiempo grabado').textContent).toBe('00:01:01');
    expect(screen.queryByRole('button', { name: 'Comprobar' })).toBeNull();
    expect(useAppStore.getState().recording).toEqual({ sessionId: 's1', state: 'RECORDING' });

    emit('RECORDING_STATE_CHANGED', { session_id: 's1', state: 'PAUSED' });
    await screen.findByRole('button', { name: 'Continuar' });

    fireEvent.click(screen.getByRole('button', { name: 'Detener' }));
    await screen.findByText('Grabación terminada');
    expect(calls('capture.stop')).toEqual([{ session_id: 's1' }]);
    const link = screen.getByRole('link', { name: 'Abrir en Vorizur' });
    expect(link.getAttribute('href')).toBe('/vorizur?sesion=s1');
    const files = screen.getByRole('table', { name: 'Archivos de la sesión' });
    expect(within(files).getByText('microfono')).toBeTruthy();
    expect(within(files).getByText('2')).toBeTruthy();
  });

  it('with a script in voice mode, shows the reason of the fixed-speed fallback', async () => {
    let answer: Record<string, unknown> = { mode: 'voice', reason: null, model: 'Whisper tiny', total_words: 6, latency_ms: 3200 };
    const { calls } = renderPage(
      '/plato?guion=g1',
      base({
        'settings.get': (a) => ok(a.key === 'ui.plato.prompter' ? { mode: 'voice', wpm: 140, size: 2, mirror: false } : null),
        'capture.status': () => ok({ session: session('RECORDING'), active: true, meters: null, preview_streams: [] }),
        'analysis.prompter_start': () => ok(answer),
        'analysis.prompter_stop': () => ok(true),
      }),
    );
    await screen.findByText('Sigue tu voz (Whisper tiny).');
    expect(calls('analysis.prompter_start')[0]).toEqual({ session_id: 's1', script_id: 'g1' });
    expect(screen.getByText('Sonríe al empezar')).toBeTruthy();

    emit('PROMPTER_PROGRESS', { session_id: 's1', script_id: 'g1', word_index: 3, confidence: 0.9, mode: 'voice' });
    await waitFor(() => expect(document.querySelector('[data-current="true"]')?.textContent?.trim()).toBe('Las'));

    emit('PROMPTER_PROGRESS', { session_id: 's1', script_id: 'g1', word_index: 0, confidence: 0, mode: 'fixed' });
    await screen.findByText('El seguimiento por voz se ha detenido: el teleprompter sigue a velocidad fija.');

    // Switching back to voice asks again; a fixed answer shows its own reason.
    answer = { mode: 'fixed', reason: 'Falta el motor de reconocimiento local: el teleprompter sigue a velocidad fija.', model: null, total_words: 6, latency_ms: 0 };
    fireEvent.click(screen.getByRole('radio', { name: 'Velocidad fija' }));
    await waitFor(() => expect(calls('analysis.prompter_stop').length).toBeGreaterThan(0));
    fireEvent.click(screen.getByRole('radio', { name: 'Seguir la voz' }));
    await screen.findByText('Falta el motor de reconocimiento local: el teleprompter sigue a velocidad fija.');
  });

  it('marks a good take with the script and scene in use, and shows a refused command as a toast', async () => {
    let refuse = false;
    const { calls } = renderPage(
      '/plato?guion=g1',
      base({
        'capture.status': () => ok({ session: session('RECORDING'), active: true, meters: null, preview_streams: [] }),
        'capture.marker': (a) =>
          refuse
            ? err({ code: 'CONFLICT', message: 'Esa sesión no está activa en este momento.', recovery: 'Prepara de nuevo la grabación o recupera la sesión desde Inicio.', retryable: false })
            : ok({ id: 'm1', at_ns: 1, kind: a.kind, label: a.label, script_id: a.script_id, scene_id: a.scene_id }),
      }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Marcar buena toma' }));
    await waitFor(() => expect(calls('capture.marker').some((m) => m.kind === 'GOOD_TAKE')).toBe(true));
    expect(calls('capture.marker').find((m) => m.kind === 'GOOD_TAKE')).toEqual({ session_id: 's1', kind: 'GOOD_TAKE', label: 'Buena toma', script_id: 'g1', scene_id: 'e1' });

    refuse = true;
    fireEvent.click(screen.getByRole('button', { name: 'Marcar buena toma' }));
    await waitFor(() => expect(toastTitles()).toContain('Esa sesión no está activa en este momento.'));
  });

  it('recovers a session from the list and shows what was verified and taken in', async () => {
    let listed = true;
    renderPage(
      '/plato',
      base({
        'capture.recoverable': () => ok(listed ? [session('RECOVERABLE', { title: 'Interrumpida' })] : []),
        'capture.recover': () => {
          listed = false;
          return ok({
            session: session('READY_TO_EDIT', { title: 'Interrumpida', recovered: true }),
            segments_verified: 3,
            segments_recovered: 1,
            segments_damaged: [],
            unreadable_files: ['microfono/seg_00004.mkv'],
            recovered_ms: 8000,
            orphan_process_stopped: true,
          });
        },
      }),
    );
    const list = await screen.findByRole('list', { name: 'Sesiones recuperables' });
    fireEvent.click(within(list).getByRole('button', { name: 'Recuperar' }));
    await screen.findByText('«Interrumpida» recuperada');
    expect(screen.getByText('Segmentos verificados: 3')).toBeTruthy();
    expect(screen.getByText('Segmentos sin sellar incorporados: 1')).toBeTruthy();
    expect(screen.getByText('microfono/seg_00004.mkv')).toBeTruthy();
    expect(screen.getByText('Se ha detenido un proceso de captura que seguía en marcha.')).toBeTruthy();
    await waitFor(() => expect(screen.queryByRole('list', { name: 'Sesiones recuperables' })).toBeNull());
  });

  it('"&preparar=1" opens the set-up with the script chosen and the session named after it', async () => {
    renderPage('/plato?guion=g1&preparar=1', base());
    const select = await screen.findByRole('combobox', { name: 'Guion del teleprompter' });
    await waitFor(() => expect((select as HTMLSelectElement).value).toBe('g1'));
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Título de la sesión' }) as HTMLInputElement).value).toBe('Guion de estatinas'));
    expect(screen.getByRole('document', { name: 'Texto de «Guion de estatinas»' })).toBeTruthy();
  });

  it('reads the notes of the session and saves them once, shortly after the last keystroke', async () => {
    const { calls } = renderPage(
      '/plato',
      base({
        'capture.status': () => ok({ session: session('RECORDING'), active: true, meters: null, preview_streams: [] }),
        'capture.notes_get': (a) => ok({ session_id: a.session_id, text: 'Repetir el cierre', updated_at: 'ayer' }),
      }),
    );
    const box = await screen.findByRole('textbox', { name: 'Notas de la sesión' });
    await waitFor(() => expect((box as HTMLTextAreaElement).value).toBe('Repetir el cierre'));
    fireEvent.change(box, { target: { value: 'Repetir el cierre.' } });
    fireEvent.change(box, { target: { value: 'Repetir el cierre. Buena luz.' } });
    expect(screen.getByText('Cambios sin guardar…')).toBeTruthy();
    await screen.findByText('Guardado', {}, { timeout: 3000 });
    expect(calls('capture.notes_set')).toEqual([{ session_id: 's1', text: 'Repetir el cierre. Buena luz.' }]);
  });

  it('"Cancelar" discards a prepared session only after the confirmation', async () => {
    const { calls } = renderPage(
      '/plato',
      base({
        'capture.status': () => ok({ session: session('READY'), active: true, meters: null, preview_streams: [] }),
        'capture.cancel': () => ok(null),
      }),
    );
    await waitFor(() => expect(recordButton()).toHaveProperty('disabled', false));
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    const dialog = await screen.findByRole('dialog', { name: '¿Cancelar la sesión preparada?' });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Seguir preparando' }));
    expect(calls('capture.cancel')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Cancelar' }));
    fireEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Cancelar la sesión' }));
    await waitFor(() => expect(recordButton()).toHaveProperty('disabled', true));
    expect(calls('capture.cancel')).toEqual([{ session_id: 's1' }]);
    expect(screen.queryByRole('button', { name: 'Cancelar' })).toBeNull();
  });
});
