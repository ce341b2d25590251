// Automatic saving of the open script: a 700 ms timer restarted by every change, at most one save
// in flight, one more save when something changed while it ran, and nothing sent when the content
// that counts for saving (the fingerprint) equals the last saved script's.
import { RpcError } from '../../events/rpc';
import type { Script } from './types';

export const AUTOSAVE_MS = 700;

export type SaveState = 'saved' | 'dirty' | 'saving' | 'error';

/** What counts for saving; claim ids, estimates, editor_state and inline formatting do not. */
export function saveFingerprint(s: Script): string {
  return JSON.stringify([
    s.title,
    s.audience,
    s.kind,
    s.line_id ?? null,
    s.scenes.map((sc) => [
      sc.id,
      sc.title,
      sc.notes,
      sc.blocks.map((b) => [b.id, b.kind, b.text, b.source_ids, b.pause_ms ?? 0, b.pronunciation]),
    ]),
  ]);
}

/** An RpcError's message and recovery, any other error's message, else a generic sentence. */
export function errorText(error: unknown): string {
  if (error instanceof RpcError) return error.recovery ? `${error.message} ${error.recovery}` : error.message;
  if (error instanceof Error) return error.message;
  return 'No se ha podido completar la operación.';
}

export interface AutosaveHooks {
  /** The script to save, built on the last saved one. */
  build(lastSaved: Script): Script;
  send(script: Script): Promise<Script>;
  /** Whether the script with this id is still the open one. */
  isOpen(id: string): boolean;
  /** A save answer for the open script. */
  saved(answer: Script): void;
  state(state: SaveState, error: string | null): void;
}

export class Autosaver {
  lastSaved: Script | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = false;
  private again = false;

  constructor(private readonly hooks: AutosaveHooks) {}

  /** A new script was opened (or none): nothing pending, nothing scheduled. */
  reset(script: Script | null): void {
    this.cancel();
    this.lastSaved = script;
    this.again = false;
  }

  schedule(): void {
    this.hooks.state('dirty', null);
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.save();
    }, AUTOSAVE_MS);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Saves now; while a save is in flight, asks for one more and answers the last saved script. */
  async save(): Promise<Script | null> {
    this.cancel();
    if (this.inFlight) {
      this.again = true;
      return this.lastSaved;
    }
    for (;;) {
      const base = this.lastSaved;
      if (!base) return null;
      const script = this.hooks.build(base);
      if (saveFingerprint(script) === saveFingerprint(base)) {
        this.hooks.state('saved', null);
        return base;
      }
      this.inFlight = true;
      this.again = false;
      this.hooks.state('saving', null);
      let answer: Script;
      try {
        answer = await this.hooks.send(script);
      } catch (e) {
        this.inFlight = false;
        this.hooks.state('error', errorText(e));
        return null;
      }
      this.inFlight = false;
      if (this.hooks.isOpen(script.id)) {
        this.lastSaved = answer;
        this.hooks.saved(answer);
        this.hooks.state('saved', null);
      }
      if (!this.again) return answer;
    }
  }
}
