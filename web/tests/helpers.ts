import { vi } from 'vitest';

export interface Sent {
  url: string;
  body: { cmd: string; args: unknown };
}

/** Replaces fetch with a fake that records requests and answers with `reply`. */
export function fakeFetch(reply: (sent: Sent) => { status?: number; text: string } | Error) {
  const sent: Sent[] = [];
  const fn = vi.fn(async (url: string, init: RequestInit) => {
    const s: Sent = { url, body: JSON.parse(String(init.body)) };
    sent.push(s);
    const r = reply(s);
    if (r instanceof Error) throw r;
    return new Response(r.text, { status: r.status ?? 200, headers: { 'content-type': 'application/json' } });
  });
  vi.stubGlobal('fetch', fn);
  return { sent, fn };
}

export const ok = (data: unknown) => ({ text: JSON.stringify({ data, ok: true }) });
export const err = (error: unknown, status = 200) => ({ status, text: JSON.stringify({ error, ok: false }) });

/** A stand-in for the browser's EventSource that tests can push messages through. */
export class FakeEventSource {
  static instances: FakeEventSource[] = [];
  url: string;
  closed = false;
  onmessage: ((m: MessageEvent) => void) | null = null;
  constructor(url: string) {
    this.url = url;
    FakeEventSource.instances.push(this);
  }
  emit(data: string) {
    this.onmessage?.({ data } as MessageEvent);
  }
  close() {
    this.closed = true;
  }
}

/** Installs a shell on the window (message-handler form) before the modules load. */
export function installHookShell(answer: (msg: { cmd: string; args: unknown }) => Promise<unknown>) {
  const postMessage = vi.fn(answer);
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { rpc: { postMessage } } };
  return postMessage;
}

export function removeShell() {
  const w = window as unknown as Record<string, unknown>;
  delete w.webkit;
  delete w.__LUMIVALE_IPC__;
  delete w.__lumivaleEvent;
}

export type CommandReply = (args: any) => { status?: number; text: string } | Error; // eslint-disable-line @typescript-eslint/no-explicit-any

/**
 * A fake back end answering by command name; a command without an entry fails as an unknown
 * command does. Returns the requests sent, in order.
 */
export function fakeCommands(table: Record<string, CommandReply>) {
  return fakeFetch((s) => {
    const reply = Object.prototype.hasOwnProperty.call(table, s.body.cmd) ? table[s.body.cmd] : undefined;
    if (!reply) return err({ code: 'INVALID_INPUT', message: 'Comando desconocido.', detail: s.body.cmd, retryable: false });
    return reply(s.body.args);
  });
}

/** A promise with its resolve and reject at hand, for answers that arrive when a test says. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
