// Boot: ask the back end for the bootstrap record, then start hearing its events.
import type { QueryClient } from '@tanstack/react-query';
import { coreApi } from '../api/core';
import { invalidateForEvent, onAppEvent, startEventBridge } from '../events/bridge';
import { configureLocalServer, toRpcError } from '../events/rpc';
import { useAppStore } from '../events/store';

export const BOOT_JOBS_LIMIT = 50;

/** Runs the boot sequence once; the returned function drops answers still pending. */
export function startBoot(client: QueryClient): () => void {
  let alive = true;
  const removeListener = onAppEvent((event) => {
    useAppStore.getState().applyEvent(event);
    invalidateForEvent(client, event);
  });
  void (async () => {
    try {
      const boot = await coreApi.bootstrap();
      if (!alive) return;
      configureLocalServer(boot.local_base_url, boot.local_token);
      useAppStore.getState().setBoot(boot);
      startEventBridge();
      const jobs = await coreApi.jobs(false, BOOT_JOBS_LIMIT);
      if (!alive) return;
      useAppStore.getState().setJobs(Array.isArray(jobs) ? jobs : []);
    } catch (e) {
      if (!alive) return;
      const err = toRpcError(e);
      useAppStore.getState().setBootError({ message: err.message, recovery: err.recovery });
    }
  })();
  return () => {
    alive = false;
    removeListener();
  };
}
