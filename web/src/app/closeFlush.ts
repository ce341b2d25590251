// Work a page must finish before the window closes (pending saves): pages register a flush, and
// the desktop shell calls `window.__lumivaleFlush()` before it closes the window, waiting at most
// FLUSH_LIMIT_MS for the answer.
export const FLUSH_LIMIT_MS = 3000;

type Flush = () => Promise<unknown>;
const flushes = new Set<Flush>();

export function registerCloseFlush(f: Flush): () => void {
  flushes.add(f);
  return () => flushes.delete(f);
}

/** Runs every registered flush; resolves when all have ended or the limit has passed. */
export function flushBeforeClose(limitMs = FLUSH_LIMIT_MS): Promise<void> {
  const all = Promise.allSettled([...flushes].map((f) => f())).then(() => undefined);
  return Promise.race([all, new Promise<void>((r) => setTimeout(r, limitMs))]);
}

if (typeof window !== 'undefined') (window as unknown as { __lumivaleFlush?: () => Promise<void> }).__lumivaleFlush = () => flushBeforeClose();
