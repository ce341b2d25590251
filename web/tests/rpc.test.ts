import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { err, fakeFetch, installHookShell, ok, removeShell } from './helpers';

type RpcModule = typeof import('../src/events/rpc');

async function loadRpc(): Promise<RpcModule> {
  vi.resetModules();
  return import('../src/events/rpc');
}

afterEach(() => {
  vi.unstubAllGlobals();
  removeShell();
  sessionStorage.clear();
  window.history.replaceState(null, '', '/');
});

describe('toRpcError', () => {
  let rpc: RpcModule;
  beforeEach(async () => {
    rpc = await loadRpc();
  });

  it('keeps an RpcError as it is', () => {
    const e = new rpc.RpcError({ code: 'CONFLICT', message: 'x' });
    expect(rpc.toRpcError(e)).toBe(e);
  });

  it('copies an AppError-shaped object field by field, nulls included', () => {
    const e = rpc.toRpcError({ code: 'NOT_FOUND', message: 'No se ha encontrado: proyecto', detail: null, recovery: null, retryable: false });
    expect(e).toBeInstanceOf(rpc.RpcError);
    expect(e).toBeInstanceOf(Error);
    expect(e.name).toBe('RpcError');
    expect([e.code, e.message, e.detail, e.recovery, e.retryable]).toEqual(['NOT_FOUND', 'No se ha encontrado: proyecto', null, null, false]);
  });

  it.each([
    ['a plain text', 'algo raro', 'algo raro'],
    ['an Error', new TypeError('boom'), 'boom'],
    ['undefined', undefined, 'undefined'],
    ['an object without code', { message: 'm' }, '[object Object]'],
  ])('turns %s into INTERNAL with its text as detail', (_, value, detail) => {
    const e = rpc.toRpcError(value);
    expect([e.code, e.message, e.detail, e.retryable]).toEqual(['INTERNAL', 'No se ha podido completar la operación.', detail, false]);
  });
});

describe('callRpc in a browser', () => {
  it('posts {cmd, args} to /rpc/{token}, absent arguments as null, and answers data', async () => {
    window.history.replaceState(null, '', '/?token=tok123');
    const rpc = await loadRpc();
    const { sent, fn } = fakeFetch(() => ok([{ id: 'j1' }]));
    await expect(rpc.callRpc('jobs.list')).resolves.toEqual([{ id: 'j1' }]);
    await rpc.callRpc('jobs.get', { id: 'j1' });
    expect(sent[0]).toEqual({ url: '/rpc/tok123', body: { cmd: 'jobs.list', args: null } });
    expect(JSON.stringify(sent[0]!.body)).toContain('"args":null');
    expect(sent[1]!.body).toEqual({ cmd: 'jobs.get', args: { id: 'j1' } });
    const init = fn.mock.calls[0]![1] as RequestInit;
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>)['content-type']).toBe('application/json');
  });

  it.each([
    ['an AppError with HTTP 500', err({ code: 'DATABASE', message: 'Error en la base de datos local.', detail: 'disk I/O', retryable: false }, 500), 'DATABASE', 'Error en la base de datos local.', 'disk I/O'],
    ['a wrong token (403)', err({ code: 'PERMISSION_DENIED', message: 'Acceso no autorizado al servidor local.', retryable: false }, 403), 'PERMISSION_DENIED', 'Acceso no autorizado al servidor local.', undefined],
    ['ok false without error', { text: '{"ok":false}' }, 'INTERNAL', 'No se ha podido completar la operación.', 'undefined'],
    ['a body that is not JSON', { status: 502, text: '<html>Bad gateway</html>' }, 'INTERNAL', 'Respuesta no válida del servidor local.', undefined],
    ['an empty body', { text: '' }, 'INTERNAL', 'Respuesta no válida del servidor local.', undefined],
    ['a JSON body that is not an object', { text: '42' }, 'INTERNAL', 'Respuesta no válida del servidor local.', undefined],
  ])('rejects on %s', async (_, answer, code, message, detail) => {
    const rpc = await loadRpc();
    fakeFetch(() => answer);
    const e = await rpc.callRpc('app.bootstrap').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(rpc.RpcError);
    const r = e as InstanceType<RpcModule['RpcError']>;
    expect([r.code, r.message, r.detail]).toEqual([code, message, detail]);
  });

  it('reports a server that is not there as OFFLINE, retryable, naming the development script', async () => {
    const rpc = await loadRpc();
    fakeFetch(() => new TypeError('Failed to fetch'));
    const e = (await rpc.callRpc('app.bootstrap').catch((x: unknown) => x)) as InstanceType<RpcModule['RpcError']>;
    expect([e.code, e.message, e.retryable]).toEqual(['OFFLINE', 'No hay conexión con el servidor local de desarrollo.', true]);
    expect(e.recovery).toMatch(/«[^»]+»/);
  });

  it('takes the development token from the address, removes it there and keeps it for reloads', async () => {
    window.history.replaceState(null, '', '/ideas?token=abc&idea=7');
    let rpc = await loadRpc();
    expect(rpc.localServer.token).toBe('abc');
    expect(window.location.pathname + window.location.search).toBe('/ideas?idea=7');
    rpc = await loadRpc();
    expect(rpc.localServer.token).toBe('abc');
  });

  it('uses the bootstrap token afterwards, and never a base URL', async () => {
    const rpc = await loadRpc();
    const { sent } = fakeFetch(() => ok(null));
    rpc.configureLocalServer('http://127.0.0.1:4567', 'real-token');
    await rpc.callRpc('jobs.list');
    expect(sent[0]!.url).toBe('/rpc/real-token');
    expect(rpc.mediaUrl('/a b/c.mp4')).toBe('/media/real-token?path=%2Fa%20b%2Fc.mp4');
  });

  it('builds media and preview URLs from what the local server holds at the call', async () => {
    window.history.replaceState(null, '', '/?token=dev');
    const rpc = await loadRpc();
    expect(rpc.isDesktopShell).toBe(false);
    expect(rpc.mediaUrl('/home/ana/Mis vídeos/x.mp4')).toBe(`/media/dev?path=${encodeURIComponent('/home/ana/Mis vídeos/x.mp4')}`);
    expect(rpc.mediaUrl('/a b/c')).toMatch(/^\/media\/dev\?path=%2Fa%20b%2Fc$/);
    expect(rpc.previewUrl('cam/1')).toBe('/preview/dev/cam%2F1');
    expect(rpc.previewFrameUrl('cam/1')).toBe('/preview/dev/cam%2F1/frame');
  });

  it('pickDirectory resolves to null without sending anything', async () => {
    const rpc = await loadRpc();
    const { fn } = fakeFetch(() => ok('/x'));
    await expect(rpc.pickDirectory()).resolves.toBeNull();
    expect(fn).not.toHaveBeenCalled();
  });
});

describe('callRpc in the desktop shell', () => {
  it('calls the rpc message handler with {cmd, args} and answers its result', async () => {
    const post = installHookShell(async () => ({ schema_version: 3 }));
    const rpc = await loadRpc();
    const { fn } = fakeFetch(() => ok(null));
    expect(rpc.isDesktopShell).toBe(true);
    await expect(rpc.callRpc('app.bootstrap')).resolves.toEqual({ schema_version: 3 });
    expect(post).toHaveBeenCalledWith({ cmd: 'app.bootstrap', args: null });
    expect(fn).not.toHaveBeenCalled();
  });

  it.each([
    ['the AppError JSON text', JSON.stringify({ code: 'REVIEW_REQUIRED', message: 'Falta la revisión.', recovery: 'Revisa la pieza.', retryable: false }), 'REVIEW_REQUIRED', 'Falta la revisión.'],
    ['an Error carrying the AppError JSON', new Error(JSON.stringify({ code: 'CONFLICT', message: 'Ya existe.', retryable: false })), 'CONFLICT', 'Ya existe.'],
    ['a plain text from the shell', 'la vista web no responde', 'INTERNAL', 'No se ha podido completar la operación.'],
  ])('rejects with RpcError when the shell rejects with %s', async (_, reason, code, message) => {
    installHookShell(() => Promise.reject(reason));
    const rpc = await loadRpc();
    const e = (await rpc.callRpc('x.y', {}).catch((x: unknown) => x)) as InstanceType<RpcModule['RpcError']>;
    expect(e).toBeInstanceOf(rpc.RpcError);
    expect([e.code, e.message]).toEqual([code, message]);
  });

  it('also speaks to an injected bridge object', async () => {
    const invoke = vi.fn(async () => 'ok');
    (window as unknown as Record<string, unknown>).__LUMIVALE_IPC__ = { invoke, listen: vi.fn() };
    const rpc = await loadRpc();
    await expect(rpc.callRpc('settings.get', { key: 'ui.a' })).resolves.toBe('ok');
    expect(invoke).toHaveBeenCalledWith('rpc', { cmd: 'settings.get', args: { key: 'ui.a' } });
  });

  it('prefixes media URLs with the bootstrap base URL and opens the native folder dialog', async () => {
    const post = installHookShell(async (m) => (m.cmd === 'dialog.pick_directory' ? '/home/ana/proyectos' : null));
    const rpc = await loadRpc();
    rpc.configureLocalServer('http://127.0.0.1:4567', 'tok');
    expect(rpc.mediaUrl('/a b')).toBe('http://127.0.0.1:4567/media/tok?path=%2Fa%20b');
    await expect(rpc.pickDirectory()).resolves.toBe('/home/ana/proyectos');
    expect(post).toHaveBeenCalledWith({ cmd: 'dialog.pick_directory', args: null });
  });
});
