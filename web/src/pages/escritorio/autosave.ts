// Automatic saving of the open script: a 700 ms timer restarted by every change, one save at a time
// (each waits for the one before and then saves what is typed by then), and nothing sent when the
// content that counts for saving (the fingerprint) equals the last saved script's.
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
  private chain: Promise<unknown> = Promise.resolve();
  /** Saves started or waiting. */
  private running = 0;

  constructor(private readonly hooks: AutosaveHooks) {}

  /** A new script was opened (or none): nothing scheduled. */
  reset(script: Script | null): void {
    this.cancel();
    this.lastSaved = script;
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

  /**
   * Saves after any save in flight, with what is typed by then; resolves once this save has ended,
   * with the saved script (the last saved one when nothing changed, null when it failed). Opening
   * another script waits for it, so nothing typed during a save is lost.
   */
  save(): Promise<Script | null> {
    this.cancel();
    // With none in flight the save starts at once (the request leaves before this returns).
    const run = this.running === 0 ? this.saveOnce() : this.chain.then(() => this.saveOnce());
    this.running += 1;
    this.chain = run.catch(() => undefined).finally(() => {
      this.running -= 1;
    });
    return run;
  }

  private async saveOnce(): Promise<Script | null> {
    const base = this.lastSaved;
    if (!base) return null;
    const script = this.hooks.build(base);
    if (saveFingerprint(script) === saveFingerprint(base)) {
      this.hooks.state('saved', null);
      return base;
    }
    this.hooks.state('saving', null);
    let answer: Script;
    try {
      answer = await this.hooks.send(script);
    } catch (e) {
      this.hooks.state('error', errorText(e));
      return null;
    }
    if (this.hooks.isOpen(script.id)) {
      this.lastSaved = answer;
      this.hooks.saved(answer);
      this.hooks.state('saved', null);
    }
    return answer;
  }
}
