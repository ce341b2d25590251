// Short messages to the user, shown in a stack above the status bar.
import { create } from 'zustand';
import { RpcError } from './rpc';

export type ToastTone = 'info' | 'ok' | 'warn' | 'block';

export interface Toast {
  id: number;
  tone: ToastTone;
  title: string;
  body?: string | undefined;
}

interface ToastStore {
  toasts: Toast[];
  dismiss(id: number): void;
}

export const TOAST_LIMIT = 4;
export const TOAST_MS: Record<ToastTone, number | null> = { info: 5000, ok: 5000, warn: 9000, block: null };

export const useToastStore = create<ToastStore>()((set) => ({
  toasts: [],
  dismiss: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
}));

let nextId = 1;

function add(tone: ToastTone, title: string, body?: string | null): number {
  const t: Toast = { id: nextId++, tone, title, body: body ?? undefined };
  useToastStore.setState((s) => ({ toasts: [...s.toasts.slice(-(TOAST_LIMIT - 1)), t] }));
  const ms = TOAST_MS[tone];
  if (ms !== null) setTimeout(() => useToastStore.getState().dismiss(t.id), ms);
  return t.id;
}

const BLOCKING = new Set(['PRIVACY_BLOCKED', 'EGRESS_BLOCKED', 'REVIEW_REQUIRED']);

export const DEFAULT_ERROR_TITLE = 'No se ha podido completar la operación';

export const toast = {
  info: (title: string, body?: string) => add('info', title, body),
  ok: (title: string, body?: string) => add('ok', title, body),
  warn: (title: string, body?: string) => add('warn', title, body),
  block: (title: string, body?: string) => add('block', title, body),
  /** The one way pages report a failed command. */
  error(error: unknown, fallbackTitle: string = DEFAULT_ERROR_TITLE): void {
    if (error instanceof RpcError) {
      if (error.code === 'CANCELLED') return;
      add(BLOCKING.has(error.code) ? 'block' : 'warn', error.message, error.recovery);
      return;
    }
    add('warn', fallbackTitle, error instanceof Error ? error.message : undefined);
  },
};
