import { beforeEach, describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { StatusBar } from '../src/app/StatusBar';
import { TooltipProvider } from '../src/events/kit';
import { useAppStore } from '../src/events/store';
import type { JobStatus } from '../src/api/types';

const job = (id: string, state: string, created_at: string, extra: Partial<JobStatus> = {}): JobStatus => ({
  id, kind: 'k', title: `Tarea ${id}`, state, progress: 0.5, step: null, error: null, cancellable: true, created_at, finished_at: null, ...extra,
});

function view() {
  return render(
    <TooltipProvider>
      <MemoryRouter>
        <StatusBar />
      </MemoryRouter>
    </TooltipProvider>,
  );
}

beforeEach(() => {
  useAppStore.setState({ jobs: {}, recording: null, offlineMode: false, boot: null });
});

describe('StatusBar', () => {
  it('counts active jobs and shows the oldest one', () => {
    useAppStore.getState().setJobs([
      job('diez', 'RUNNING', '2025-05-01T10:00:00Z', { step: 'Paso de las diez' }),
      job('nueve', 'RUNNING', '2025-05-01T09:00:00Z', { step: 'Paso de las nueve' }),
      job('hecha', 'SUCCEEDED', '2025-05-01T08:00:00Z'),
    ]);
    view();
    expect(screen.getByRole('button', { name: '2 tareas en curso' })).toBeTruthy();
    expect(screen.getByText('Paso de las nueve')).toBeTruthy();
    expect(screen.queryByText('Paso de las diez')).toBeNull();
  });

  it.each([
    [[], 'Sin tareas en curso'],
    [[job('a', 'QUEUED', '2025-05-01T10:00:00Z')], '1 tarea en curso'],
  ])('reads %j as %s', (jobs, label) => {
    useAppStore.getState().setJobs(jobs);
    view();
    expect(screen.getByRole('button', { name: label })).toBeTruthy();
  });

  it('shows the recording badge only while recording or paused', () => {
    useAppStore.getState().applyEvent({ type: 'RECORDING_STATE_CHANGED', payload: { session_id: 's', state: 'PREFLIGHT' } });
    expect(useAppStore.getState().recording).not.toBeNull();
    view();
    expect(screen.queryByRole('link', { name: /Plató/ })).toBeNull();
  });

  it.each([
    ['RECORDING', 'Grabando. Ir al Plató', 'REC'],
    ['PAUSED', 'Grabación en pausa. Ir al Plató', 'PAUSA'],
  ])('in %s the badge reads %s', (state, name, text) => {
    useAppStore.setState({ recording: { sessionId: 's', state } });
    view();
    expect(screen.getByRole('link', { name }).textContent).toBe(text);
  });

  it('the jobs panel lists the newest jobs with the actions their state allows', () => {
    useAppStore.getState().setJobs([
      job('corre', 'RUNNING', '2025-05-01T10:00:00Z'),
      job('fija', 'RUNNING', '2025-05-01T10:01:00Z', { cancellable: false }),
      job('hecha', 'SUCCEEDED', '2025-05-01T09:00:00Z', { finished_at: '2025-05-01T09:30:00Z' }),
      job('rota', 'FAILED', '2025-05-01T08:00:00Z', { error: { code: 'IO', message: 'Disco lleno' } }),
    ]);
    view();
    fireEvent.click(screen.getByRole('button', { name: '2 tareas en curso' }));
    const panel = screen.getByRole('dialog', { name: 'Tareas' });
    const row = (id: string) => panel.querySelector<HTMLElement>(`[data-job="${id}"]`)!;
    expect([...panel.querySelectorAll('[data-job]')].map((r) => r.getAttribute('data-job'))).toEqual(['fija', 'corre', 'hecha', 'rota']);
    expect(within(row('corre')).getByRole('button', { name: 'Cancelar' })).toBeTruthy();
    expect(within(row('fija')).queryByRole('button')).toBeNull();
    expect(within(row('hecha')).queryByRole('button')).toBeNull();
    expect(within(row('rota')).getByRole('button', { name: 'Reintentar' })).toBeTruthy();
    expect(row('rota').textContent).toContain('Con error · Disco lleno');
    expect(within(row('corre')).getByRole('progressbar', { name: 'Progreso de Tarea corre' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('dialog', { name: 'Tareas' })).toBeNull();
  });

  it('shows an empty panel line when there are no jobs', () => {
    view();
    fireEvent.click(screen.getByRole('button', { name: 'Sin tareas en curso' }));
    expect(screen.getByText(/No hay tareas recientes/)).toBeTruthy();
  });
});
