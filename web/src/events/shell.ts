// How the page reaches the desktop shell (WebKitGTK) when it runs inside its window.
//
// Two forms of the shell's page-side API are understood, checked in this order:
//
// 1. A bridge object `window.__LUMIVALE_IPC__` injected by the shell, with
//    `invoke(command, args)` (resolves the command's data, rejects with the AppError object) and
//    `listen(event, callback)` (resolves to an unlisten function).
//
// 2. The script-message handler "rpc" registered with a reply:
//    `await window.webkit.messageHandlers.rpc.postMessage({cmd, args})` resolves to the command's
//    result (a plain JS value) and is rejected with the serialised AppError JSON text (a plain
//    string) when the command fails. Events are pushed by the shell calling the page hook
//    `window.__lumivaleEvent(event)` on the main thread, in publication order, where `event` is the
//    AppEvent object (or its JSON text). The hook exists only while the page listens; the shell
//    must check that it is a function before calling it. Events that arrive while nobody listens
//    are dropped.

export const SHELL_EVENT = 'lumivale://event';
export const EVENT_HOOK = '__lumivaleEvent';

export interface ShellBridge {
  /** Calls the shell command "rpc"; resolves the command's result, rejects with the raw value. */
  rpc(cmd: string, args: unknown): Promise<unknown>;
  /** Subscribes to the application events; resolves to the function ending the subscription. */
  listen(handler: (payload: unknown) => void): Promise<() => void>;
}

interface IpcObject {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Promise<() => void> | (() => void);
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

type ShellWindow = {
  __LUMIVALE_IPC__?: IpcObject;
  webkit?: { messageHandlers?: { rpc?: MessageHandler } };
  [EVENT_HOOK]?: (event: unknown) => void;
};

function ipcObject(win: ShellWindow): IpcObject | null {
  const ipc = win.__LUMIVALE_IPC__;
  return ipc && typeof ipc.invoke === 'function' && typeof ipc.listen === 'function' ? ipc : null;
}

function rpcHandler(win: ShellWindow): MessageHandler | null {
  const h = win.webkit?.messageHandlers?.rpc;
  return h && typeof h.postMessage === 'function' ? h : null;
}

/** True when the window carries one of the shell's page-side APIs. */
export function hasShell(win: unknown): boolean {
  if (!win || typeof win !== 'object') return false;
  return ipcObject(win as ShellWindow) !== null || rpcHandler(win as ShellWindow) !== null;
}

/** A rejection of the message handler is the AppError as JSON text; give back the object. */
function parseRejection(reason: unknown): unknown {
  const text = typeof reason === 'string' ? reason : reason instanceof Error ? reason.message : null;
  if (text === null) return reason;
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed && typeof parsed === 'object') return parsed;
  } catch {
    // not JSON: keep the value as it came
  }
  return reason;
}

function hookBridge(win: ShellWindow, handler: MessageHandler): ShellBridge {
  const listeners = new Set<(payload: unknown) => void>();
  const hook = (event: unknown) => {
    let value = event;
    if (typeof event === 'string') {
      try {
        value = JSON.parse(event);
      } catch {
        return;
      }
    }
    for (const l of [...listeners]) l(value);
  };
  return {
    async rpc(cmd, args) {
      try {
        return await handler.postMessage({ cmd, args });
      } catch (e) {
        throw parseRejection(e);
      }
    },
    async listen(l) {
      listeners.add(l);
      win[EVENT_HOOK] = hook;
      return () => {
        listeners.delete(l);
        if (listeners.size === 0 && win[EVENT_HOOK] === hook) delete win[EVENT_HOOK];
      };
    },
  };
}

function ipcBridge(ipc: IpcObject): ShellBridge {
  return {
    rpc: (cmd, args) => ipc.invoke('rpc', { cmd, args }),
    async listen(l) {
      const un = await ipc.listen(SHELL_EVENT, l);
      return typeof un === 'function' ? un : () => {};
    },
  };
}

/** Builds the bridge over whichever API the window carries, or null in a plain browser. */
export function createShellBridge(win: unknown): ShellBridge | null {
  if (!win || typeof win !== 'object') return null;
  const w = win as ShellWindow;
  const ipc = ipcObject(w);
  if (ipc) return ipcBridge(ipc);
  const h = rpcHandler(w);
  if (h) return hookBridge(w, h);
  return null;
}
