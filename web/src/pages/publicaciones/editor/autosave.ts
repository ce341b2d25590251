// Automatic saving of the open publication: a 700 ms timer restarted by every change that makes
// the draft differ from what was saved, one save at a time (each waits for the one before), and
// nothing sent when the draft's fingerprint equals the saved one.
import { RpcError } from '../../../events/rpc';
import { ChainedSaves } from '../../../shared/chainedSaves';
import { fingerprint, type Draft, type Publication } from './draft';

export { AUTOSAVE_MS } from '../../../shared/chainedSaves';

export type SaveState = 'saved' | 'dirty' | 'saving' | 'error';

export const saveStateText: Record<SaveState, string> = {
  saved: 'Guardado',
  dirty: 'Cambios sin guardar…',
  saving: 'Guardando…',
  error: 'No se ha podido guardar',
};

export interface PublicationSaverHooks {
  draft(): Draft;
  send(draft: Draft): Promise<Publication>;
  saved(answer: Publication): void;
  state(state: SaveState, error: string | null): void;
}

/** An error's message followed by its recovery. */
export function saveErrorText(error: unknown): string {
  if (error instanceof RpcError) return error.recovery ? `${error.message} ${error.recovery}` : error.message;
  if (error instanceof Error) return error.message;
  return 'No se ha podido completar la operación.';
}

export class PublicationSaver {
  savedFingerprint: string;
  private readonly saves = new ChainedSaves(() => this.saveOnce());
  private closed = false;

  constructor(
    saved: Draft,
    private readonly hooks: PublicationSaverHooks,
  ) {
    this.savedFingerprint = fingerprint(saved);
  }

  /** A new saved state (after opening, a change of kind or a restored version). */
  reset(saved: Draft): void {
    this.cancel();
    this.savedFingerprint = fingerprint(saved);
    this.hooks.state('saved', null);
  }

  /** The draft changed: dirty and a fresh timer when it differs from the saved one. */
  changed(): void {
    if (fingerprint(this.hooks.draft()) === this.savedFingerprint) {
      this.cancel();
      this.hooks.state('saved', null);
      return;
    }
    this.hooks.state('dirty', null);
    this.saves.schedule();
  }

  cancel(): void {
    this.saves.cancel();
  }

  /** Whether the current draft equals the saved one. */
  isSaved(): boolean {
    return fingerprint(this.hooks.draft()) === this.savedFingerprint;
  }

  /** Saves after any save in flight; resolves once this save has ended. */
  save(): Promise<void> {
    return this.saves.now();
  }

  /** The editor is shown (again): state changes reach it. */
  open(): void {
    this.closed = false;
  }

  /** The editor was left: no more state changes, a last save of what is pending. */
  close(): Promise<void> {
    const pending = !this.isSaved();
    this.cancel();
    const last = pending ? this.save() : Promise.resolve();
    this.closed = true;
    return last;
  }

  private async saveOnce(): Promise<void> {
    const draft = this.hooks.draft();
    const print = fingerprint(draft);
    if (print === this.savedFingerprint) {
      if (!this.closed) this.hooks.state('saved', null);
      return;
    }
    if (!this.closed) this.hooks.state('saving', null);
    let answer: Publication;
    try {
      answer = await this.hooks.send(draft);
    } catch (e) {
      if (!this.closed) this.hooks.state('error', saveErrorText(e));
      return;
    }
    this.savedFingerprint = print;
    if (this.closed) return;
    this.hooks.saved(answer);
    this.hooks.state(fingerprint(this.hooks.draft()) === print ? 'saved' : 'dirty', null);
  }
}
