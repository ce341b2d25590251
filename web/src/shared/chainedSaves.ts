// The timer and queue under the editors' automatic saving: `schedule` (re)starts a 700 ms timer,
// `now` clears it and runs the save after any save in flight, so two saves of one record never
// overlap and a later one always sends what is there by its turn.
export const AUTOSAVE_MS = 700;

export class ChainedSaves<T> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    private readonly run: () => Promise<T>,
    private readonly delayMs = AUTOSAVE_MS,
  ) {}

  schedule(): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.now();
    }, this.delayMs);
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  /** Whether a timed save is waiting. */
  get scheduled(): boolean {
    return this.timer !== null;
  }

  /** Saves after any save in flight; resolves with this save's answer. */
  now(): Promise<T> {
    this.cancel();
    const run = this.chain.then(() => this.run());
    this.chain = run.catch(() => undefined);
    return run;
  }
}
