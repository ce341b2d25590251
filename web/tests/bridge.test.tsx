import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { QueryClient } from '@tanstack/react-query';
import { FakeEventSource, installHookShell, removeShell } from './helpers';

type BridgeModule = typeof import('../src/events/bridge');

async function loadBridge(): Promise<BridgeModule> {
  vi.resetModules();
  return import('../src/events/bridge');
}

const hook = () => (window as unknown as { __lumivaleEvent?: (e: unknown) => void }).__lumivaleEvent;

beforeEach(() => {
  FakeEventSource.instances = [];
  vi.stubGlobal('EventSource', FakeEventSource);
});

afterEach(() => {
  vi.unstubAllGlobals();
  removeShell();
  window.history.replaceState(null, '', '/');
  sessionStorage.clear();
});

describe('listenAppEvents in a browser', () => {
  it('opens /events/{token} and passes each parsed message, dropping unparsable ones', async () => {
    window.history.replaceState(null, '', '/?token=t1');
    const b = await loadBridge();
    const seen: unknown[] = [];
    const stop = b.listenAppEvents((e) => seen.push(e));
    const es = FakeEventSource.instances[0]!;
    expect(es.url).toBe('/events/t1');
    es.emit('{"type":"JOB_UPDATED","payload":{"id":"a"}}');
    es.emit('no es json');
    es.emit('{"type":"CONNECTIVITY_CHANGED","payload":{"online":false}}');
    expect(seen).toEqual([
      { type: 'JOB_UPDATED', payload: { id: 'a' } },
      { type: 'CONNECTIVITY_CHANGED', payload: { online: false } },
    ]);
    stop();
    expect(es.closed).toBe(true);
    es.emit('{"type":"X","payload":{}}');
    expect(seen).toHaveLength(2);
  });

  it('uses the token configured by the boot sequence', async () => {
    const b = await loadBridge();
    const rpc = await import('../src/events/rpc');
    rpc.configureLocalServer(null, 'from-bootstrap');
    b.listenAppEvents(() => {});
    expect(FakeEventSource.instances[0]!.url).toBe('/events/from-bootstrap');
  });
});

describe('listenAppEvents in the desktop shell', () => {
  it('receives what the shell pushes through the page hook, as an object or as JSON text', async () => {
    installHookShell(async () => null);
    const b = await loadBridge();
    const seen: unknown[] = [];
    const stop = b.listenAppEvents((e) => seen.push(e));
    await Promise.resolve();
    hook()!({ type: 'A', payload: {} });
    hook()!('{"type":"B","payload":{"x":1}}');
    hook()!('{roto');
    expect(seen).toEqual([
      { type: 'A', payload: {} },
      { type: 'B', payload: { x: 1 } },
    ]);
    stop();
    expect(hook()).toBeUndefined();
    expect(FakeEventSource.instances).toHaveLength(0);
  });

  it('an unsubscribe before the subscription is established delivers nothing and leaves nothing', async () => {
    let resolveListen: (un: () => void) => void = () => {};
    const unlisten = vi.fn();
    let shellCallback: ((p: unknown) => void) | null = null;
    (window as unknown as Record<string, unknown>).__LUMIVALE_IPC__ = {
      invoke: vi.fn(),
      listen: vi.fn((name: string, cb: (p: unknown) => void) => {
        expect(name).toBe('lumivale://event');
        shellCallback = cb;
        return new Promise<() => void>((r) => {
          resolveListen = r;
        });
      }),
    };
    const b = await loadBridge();
    const seen: unknown[] = [];
    const stop = b.listenAppEvents((e) => seen.push(e));
    stop();
    resolveListen(unlisten);
    await new Promise((r) => setTimeout(r, 0));
    expect(unlisten).toHaveBeenCalledTimes(1);
    shellCallback!({ type: 'LATE', payload: {} });
    expect(seen).toEqual([]);
  });
});

describe('fan-out', () => {
  it('a second startEventBridge opens no second subscription; listeners run in order and can leave', async () => {
    const b = await loadBridge();
    const order: string[] = [];
    const offA = b.onAppEvent((e) => order.push(`a:${e.type}`));
    b.onAppEvent((e) => order.push(`b:${e.type}`));
    b.startEventBridge();
    b.startEventBridge();
    expect(FakeEventSource.instances).toHaveLength(1);
    FakeEventSource.instances[0]!.emit('{"type":"E1","payload":{}}');
    offA();
    FakeEventSource.instances[0]!.emit('{"type":"E2","payload":{}}');
    expect(order).toEqual(['a:E1', 'b:E1', 'b:E2']);
  });

  it('useAppEvent gives each event to the latest handler without subscribing again', async () => {
    const b = await loadBridge();
    b.startEventBridge();
    const first = vi.fn();
    const second = vi.fn();
    function Probe({ h }: { h: (e: unknown) => void }) {
      b.useAppEvent(h);
      return null;
    }
    const { rerender, unmount } = render(<Probe h={first} />);
    rerender(<Probe h={second} />);
    act(() => FakeEventSource.instances[0]!.emit('{"type":"X","payload":{}}'));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    unmount();
    act(() => FakeEventSource.instances[0]!.emit('{"type":"X","payload":{}}'));
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('useEntityChanged reloads only for the listed entity words', async () => {
    const b = await loadBridge();
    b.startEventBridge();
    const reload = vi.fn();
    function Probe() {
      b.useEntityChanged(['privacy_finding', 'export'], reload);
      return null;
    }
    render(<Probe />);
    const es = FakeEventSource.instances[0]!;
    act(() => {
      es.emit('{"type":"ENTITY_CHANGED","payload":{"entity":"privacy_finding","id":"1"}}');
      es.emit('{"type":"ENTITY_CHANGED","payload":{"entity":"export","id":"2"}}');
      es.emit('{"type":"ENTITY_CHANGED","payload":{"entity":"script","id":"3"}}');
      es.emit('{"type":"JOB_UPDATED","payload":{"entity":"export"}}');
    });
    expect(reload).toHaveBeenCalledTimes(2);
  });
});

describe('query invalidation', () => {
  async function cacheWith(keys: unknown[][]) {
    const client = new QueryClient({ defaultOptions: { queries: { staleTime: 5000, retry: false } } });
    for (const k of keys) client.setQueryData(k, 1);
    return client;
  }
  const stale = (client: QueryClient, key: unknown[]) => client.getQueryState(key)?.isInvalidated;

  it('ENTITY_CHANGED marks stale the queries keyed by that entity word only', async () => {
    const b = await loadBridge();
    const keys = [['script'], ['script', 'list'], ['script', 'history', 'id1', 2], ['script-provenance', 'id1'], ['line', 'list']];
    const client = await cacheWith(keys);
    b.invalidateForEvent(client, { type: 'ENTITY_CHANGED', payload: { entity: 'script', id: 'id1' } });
    expect(keys.map((k) => stale(client, k))).toEqual([true, true, true, false, false]);
  });

  it('REVIEW_INVALIDATED marks every piece query stale, whatever its payload', async () => {
    const b = await loadBridge();
    const keys = [['piece'], ['piece', 'p1', 'review'], ['script']];
    const client = await cacheWith(keys);
    b.invalidateForEvent(client, { type: 'REVIEW_INVALIDATED', payload: { entity: 'script' } });
    expect(keys.map((k) => stale(client, k))).toEqual([true, true, false]);
  });
});
