// The editor's undo history of one edit list, and its automatic saving: 700 ms after the last step
// the present list is sent whole with the last step's label; saves of one list are chained; a
// failed save keeps the steps unsaved for the next one.
import type { EditDecisionList } from '../../edl/records';
import { ChainedSaves } from '../../shared/chainedSaves';

export const HISTORY_LIMIT = 100;

export interface EdlHistory {
  past: EditDecisionList[];
  present: EditDecisionList;
  future: EditDecisionList[];
  label: string;
  /** Grows with every step the back end does not have yet. */
  dirty: number;
}

export type HistoryStep =
  | { type: 'apply'; list: EditDecisionList; label: string }
  | { type: 'saved'; list: EditDecisionList; label: string }
  | { type: 'undo' }
  | { type: 'redo' };

export function openHistory(list: EditDecisionList): EdlHistory {
  return { past: [], present: list, future: [], label: '', dirty: 0 };
}

const pushPast = (past: EditDecisionList[], list: EditDecisionList) => [...past, list].slice(-HISTORY_LIMIT);

export function historyStep(h: EdlHistory, step: HistoryStep): EdlHistory {
  switch (step.type) {
    case 'apply':
      if (step.list === h.present) return h;
      return { past: pushPast(h.past, h.present), present: step.list, future: [], label: step.label, dirty: h.dirty + 1 };
    case 'saved':
      return { past: pushPast(h.past, h.present), present: step.list, future: [], label: step.label, dirty: h.dirty };
    case 'undo': {
      const prev = h.past[h.past.length - 1];
      if (!prev) return h;
      return { past: h.past.slice(0, -1), present: prev, future: [h.present, ...h.future], label: 'Deshacer', dirty: h.dirty + 1 };
    }
    case 'redo': {
      const next = h.future[0];
      if (!next) return h;
      return { past: pushPast(h.past, h.present), present: next, future: h.future.slice(1), label: 'Rehacer', dirty: h.dirty + 1 };
    }
  }
}

export type SaveState = 'saved' | 'pending' | 'saving' | 'error';

export const saveStateText: Record<SaveState, string> = {
  saved: 'Guardado',
  pending: 'Cambios sin guardar…',
  saving: 'Guardando…',
  error: 'No se ha podido guardar',
};

export const DEFAULT_SUMMARY = 'Edición';

export interface EdlSaverHooks {
  /** The history as it is now. */
  current(): EdlHistory;
  send(list: EditDecisionList, summary: string): Promise<unknown>;
  /** A new save state; `error` is the failure of a save that went wrong. */
  state(state: SaveState, error: unknown): void;
}

export class EdlSaver {
  /** The `dirty` value the back end has. */
  savedDirty: number;
  private readonly saves = new ChainedSaves(() => this.saveOnce());
  private lastState: SaveState = 'saved';

  constructor(
    private readonly hooks: EdlSaverHooks,
    savedDirty = 0,
  ) {
    this.savedDirty = savedDirty;
  }

  get unsaved(): boolean {
    return this.hooks.current().dirty !== this.savedDirty;
  }

  /** Called after every step: pending and a fresh timer when the back end lacks steps. */
  changed(): void {
    if (!this.unsaved) return;
    this.setState('pending', null);
    this.saves.schedule();
  }

  /** Saves now (after any save in flight); true when saved or nothing was to be sent. */
  saveNow(): Promise<boolean> {
    return this.saves.now();
  }

  cancel(): void {
    this.saves.cancel();
  }

  private setState(state: SaveState, error: unknown): void {
    // An error stays shown until a save succeeds.
    if (state === 'pending' && this.lastState === 'error') return;
    this.lastState = state;
    this.hooks.state(state, error);
  }

  private async saveOnce(): Promise<boolean> {
    const h = this.hooks.current();
    if (h.dirty === this.savedDirty) return true;
    this.lastState = 'saving';
    this.hooks.state('saving', null);
    try {
      await this.hooks.send(h.present, h.label || DEFAULT_SUMMARY);
    } catch (e) {
      this.lastState = 'error';
      this.hooks.state('error', e);
      return false;
    }
    this.savedDirty = h.dirty;
    if (this.unsaved) {
      this.setState('pending', null);
      this.saves.schedule();
    } else {
      this.setState('saved', null);
    }
    return true;
  }
}
