// The one way the page asks the back end for anything, and the one error type it gets back.
import type { AppErrorJson } from '../api/types';
import { createShellBridge, hasShell, type ShellBridge } from './shell';

const win: unknown = typeof window === 'undefined' ? undefined : window;

/** True when the page runs inside the desktop shell's web view (fixed when the module loads). */
export const isDesktopShell: boolean = hasShell(win);

export const MSG_OFFLINE = 'No hay conexión con el servidor local de desarrollo.';
export const RECOVERY_OFFLINE =
  'Arranca el servidor local de desarrollo con «scripts/run» (o «make run») y vuelve a cargar la página.';
export const MSG_BAD_ANSWER = 'Respuesta no válida del servidor local.';
export const MSG_GENERIC = 'No se ha podido completar la operación.';

export class RpcError extends Error {
  override name = 'RpcError';
  code: string;
  detail: string | null | undefined;
  recovery: string | null | undefined;
  retryable: boolean;

  constructor(fields: {
    message: string;
    code: string;
    detail?: string | null;
    recovery?: string | null;
    retryable?: boolean;
  }) {
    super(fields.message);
    this.code = fields.code;
    this.detail = fields.detail;
    this.recovery = fields.recovery;
    this.retryable = fields.retryable ?? false;
  }
}

/** Turns any thrown or rejected value into an RpcError. */
export function toRpcError(value: unknown): RpcError {
  if (value instanceof RpcError) return value;
  if (value !== null && typeof value === 'object' && 'code' in value && 'message' in value) {
    const v = value as AppErrorJson;
    return new RpcError({
      message: v.message,
      code: v.code,
      detail: v.detail,
      recovery: v.recovery,
      retryable: v.retryable as boolean,
    });
  }
  const detail = value instanceof Error ? value.message : String(value);
  return new RpcError({ code: 'INTERNAL', message: MSG_GENERIC, detail, retryable: false });
}

// ---- development token ---------------------------------------------------------------------
//
// In a plain browser the page needs the loopback server's token before "app.bootstrap" answers.
// It is taken, in this order, from the query parameter `token` of the address the page was opened
// with (the development host prints such an address; the parameter is then removed from the
// address bar and kept for reloads in the tab's session storage), from that session storage, and
// from the development server's fixed token (LUMIVALE_DEV_TOKEN). Without any of them the token is
// empty and the server refuses the page.

const TOKEN_PARAM = 'token';
const TOKEN_STORAGE_KEY = 'lumivale.devToken';

function readDevToken(): string {
  if (isDesktopShell || typeof window === 'undefined') return '';
  try {
    const url = new URL(window.location.href);
    const fromUrl = url.searchParams.get(TOKEN_PARAM);
    if (fromUrl) {
      try {
        window.sessionStorage.setItem(TOKEN_STORAGE_KEY, fromUrl);
      } catch {
        // storage refused: the token still works until the next reload
      }
      url.searchParams.delete(TOKEN_PARAM);
      window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
      return fromUrl;
    }
    const stored = window.sessionStorage.getItem(TOKEN_STORAGE_KEY);
    if (stored) return stored;
  } catch {
    // no usable location or storage
  }
  return (import.meta.env.VITE_LUMIVALE_DEV_TOKEN as string | undefined) ?? '';
}

export interface LocalServer {
  baseUrl: string;
  token: string;
}

export const localServer: LocalServer = { baseUrl: '', token: readDevToken() };

/** Called once by the boot sequence with the address and token of the bootstrap record. */
export function configureLocalServer(baseUrl: string | null | undefined, token: string): void {
  localServer.baseUrl = isDesktopShell ? (baseUrl ?? '') : '';
  localServer.token = token;
}

export function mediaUrl(path: string): string {
  return `${localServer.baseUrl}/media/${localServer.token}?path=${encodeURIComponent(path)}`;
}

export function previewUrl(id: string): string {
  return `${localServer.baseUrl}/preview/${localServer.token}/${encodeURIComponent(id)}`;
}

export function previewFrameUrl(id: string): string {
  return `${previewUrl(id)}/frame`;
}

// ---- calls --------------------------------------------------------------------------------------

let shell: ShellBridge | null | undefined;

/** The shell's page-side API, taken on first use and kept. */
export function shellBridge(): ShellBridge | null {
  if (shell === undefined) shell = isDesktopShell ? createShellBridge(win) : null;
  return shell;
}

async function callShell(bridge: ShellBridge, cmd: string, args: unknown): Promise<unknown> {
  try {
    return await bridge.rpc(cmd, args);
  } catch (e) {
    throw toRpcError(e);
  }
}

async function callHttp(cmd: string, args: unknown): Promise<unknown> {
  let response: Response;
  try {
    response = await fetch(`/rpc/${encodeURIComponent(localServer.token)}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
  } catch {
    throw new RpcError({ code: 'OFFLINE', message: MSG_OFFLINE, recovery: RECOVERY_OFFLINE, retryable: true });
  }
  let body: unknown;
  try {
    const text = await response.text();
    body = JSON.parse(text);
  } catch {
    throw new RpcError({ code: 'INTERNAL', message: MSG_BAD_ANSWER, retryable: false });
  }
  if (body === null || typeof body !== 'object') {
    throw new RpcError({ code: 'INTERNAL', message: MSG_BAD_ANSWER, retryable: false });
  }
  const envelope = body as { ok?: unknown; data?: unknown; error?: unknown };
  if (envelope.ok !== true) throw toRpcError(envelope.error);
  return envelope.data;
}

/** Runs a back-end command; rejects only with RpcError. */
export function callRpc<T = unknown>(cmd: string, args?: unknown): Promise<T> {
  const a = args === undefined ? null : args;
  const bridge = shellBridge();
  return (bridge ? callShell(bridge, cmd, a) : callHttp(cmd, a)) as Promise<T>;
}

/** The native folder dialog of the shell; null at once in a browser. */
export async function pickDirectory(): Promise<string | null> {
  if (!isDesktopShell) return null;
  return callRpc<string | null>('dialog.pick_directory');
}
