// One in-page fan-out of the back end's application events, fed by the shell or by the
// development host's event stream.
import { useEffect, useRef } from 'react';
import type { QueryClient } from '@tanstack/react-query';
import type { AppEvent } from '../api/types';
import { localServer, shellBridge } from './rpc';

export type AppEventListener = (event: AppEvent) => void;

/** The low-level subscription; the returned function ends it (also before it is established). */
export function listenAppEvents(handler: AppEventListener): () => void {
  const bridge = shellBridge();
  if (bridge) {
    let closed = false;
    let unlisten: (() => void) | null = null;
    bridge
      .listen((payload) => {
        if (!closed) handler(payload as AppEvent);
      })
      .then(
        (un) => {
          if (closed) un();
          else unlisten = un;
        },
        () => {
          // the shell refused the subscription: no events reach the page
        },
      );
    return () => {
      closed = true;
      if (unlisten) {
        const un = unlisten;
        unlisten = null;
        un();
      }
    };
  }
  const source = new EventSource(`/events/${encodeURIComponent(localServer.token)}`);
  let closed = false;
  source.onmessage = (message: MessageEvent) => {
    if (closed) return;
    let event: unknown;
    try {
      event = JSON.parse(String(message.data));
    } catch {
      return;
    }
    if (event && typeof event === 'object') handler(event as AppEvent);
  };
  return () => {
    closed = true;
    source.close();
  };
}

const listeners = new Set<AppEventListener>();
let bridgeStarted = false;

/** Opens the one subscription of the page; later calls do nothing. */
export function startEventBridge(): void {
  if (bridgeStarted) return;
  bridgeStarted = true;
  listenAppEvents((event) => {
    for (const l of [...listeners]) l(event);
  });
}

export function onAppEvent(listener: AppEventListener): () => void {
  // A function added twice would be called once; wrap it so every registration counts.
  const entry: AppEventListener = (e) => listener(e);
  listeners.add(entry);
  return () => {
    listeners.delete(entry);
  };
}

/** Delivers every application event to the handler of the latest render while mounted. */
export function useAppEvent(handler: AppEventListener): void {
  const ref = useRef(handler);
  useEffect(() => {
    ref.current = handler;
  });
  useEffect(() => onAppEvent((e) => ref.current(e)), []);
}

/** Calls `reload` after every ENTITY_CHANGED of one of the given entity words. */
export function useEntityChanged(entities: readonly string[], reload: () => void): void {
  const ref = useRef({ entities, reload });
  useEffect(() => {
    ref.current = { entities, reload };
  });
  useAppEvent((e) => {
    if (e.type !== 'ENTITY_CHANGED') return;
    const entity = e.payload?.entity;
    if (typeof entity === 'string' && ref.current.entities.includes(entity)) ref.current.reload();
  });
}

/** Marks stale the cached queries behind the records an event says have changed. */
export function invalidateForEvent(client: QueryClient, event: AppEvent): void {
  if (event.type === 'ENTITY_CHANGED') {
    const entity = event.payload?.entity;
    if (typeof entity === 'string' && entity !== '') void client.invalidateQueries({ queryKey: [entity] });
  } else if (event.type === 'REVIEW_INVALIDATED') {
    void client.invalidateQueries({ queryKey: ['piece'] });
  }
}
