// The page's application store: boot record, jobs, recording state, connectivity, palette.
import { create } from 'zustand';
import type { AppEvent, Bootstrap, JobStatus } from '../api/types';

export interface BootError {
  message: string;
  recovery: string | null | undefined;
}

export interface RecordingState {
  sessionId: string;
  state: string;
}

const RECORDING_STATES = new Set(['PREFLIGHT', 'READY', 'RECORDING', 'PAUSED', 'FINALIZING']);

export interface AppStore {
  boot: Bootstrap | null;
  bootError: BootError | null;
  offlineMode: boolean;
  jobs: Record<string, JobStatus>;
  recording: RecordingState | null;
  paletteOpen: boolean;
  /** Open modal dialogs, innermost last: toasts and tooltips are drawn inside the last one. */
  dialogs: HTMLElement[];
  setBoot(boot: Bootstrap): void;
  setBootError(error: BootError): void;
  setJobs(jobs: JobStatus[]): void;
  setPaletteOpen(open: boolean): void;
  applyEvent(event: AppEvent): void;
  pushDialog(el: HTMLElement): void;
  removeDialog(el: HTMLElement): void;
}

export const useAppStore = create<AppStore>()((set) => ({
  boot: null,
  bootError: null,
  offlineMode: false,
  jobs: {},
  recording: null,
  paletteOpen: false,
  dialogs: [],
  setBoot: (boot) => set({ boot, bootError: null, offlineMode: Boolean(boot.offline_mode) }),
  setBootError: (bootError) => set({ bootError }),
  setJobs: (list) => set({ jobs: Object.fromEntries(list.map((j) => [j.id, j])) }),
  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  applyEvent: (event) => {
    const p = event.payload;
    switch (event.type) {
      case 'JOB_UPDATED':
        if (p && typeof p.id === 'string') set((s) => ({ jobs: { ...s.jobs, [p.id]: p as JobStatus } }));
        break;
      case 'RECORDING_STATE_CHANGED':
        set({
          recording:
            p && RECORDING_STATES.has(p.state) ? { sessionId: String(p.session_id), state: String(p.state) } : null,
        });
        break;
      case 'CONNECTIVITY_CHANGED':
        set({ offlineMode: !p?.online });
        break;
      default:
        break;
    }
  },
  pushDialog: (el) => set((s) => ({ dialogs: [...s.dialogs.filter((d) => d !== el), el] })),
  removeDialog: (el) => set((s) => ({ dialogs: s.dialogs.filter((d) => d !== el) })),
}));

export const jobStateLabels: Record<string, string> = {
  QUEUED: 'En cola',
  RUNNING: 'En curso',
  SUCCEEDED: 'Terminado',
  FAILED: 'Con error',
  CANCELLED: 'Cancelado',
  INTERRUPTED: 'Interrumpido',
};

export function isActiveJob(job: JobStatus): boolean {
  return job.state === 'QUEUED' || job.state === 'RUNNING';
}

/** Queued and running jobs, oldest first. */
export function activeJobs(jobs: Record<string, JobStatus> | JobStatus[]): JobStatus[] {
  const list = Array.isArray(jobs) ? jobs : Object.values(jobs);
  return list
    .filter(isActiveJob)
    .sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));
}

/** The newest jobs first, at most `limit`. */
export function recentJobs(jobs: Record<string, JobStatus>, limit = 12): JobStatus[] {
  return Object.values(jobs)
    .sort((a, b) => (a.created_at < b.created_at ? 1 : a.created_at > b.created_at ? -1 : 0))
    .slice(0, limit);
}
