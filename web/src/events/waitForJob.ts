import type { JobStatus } from '../api/types';
import { coreApi } from '../api/core';

export const JOB_POLL_MS = 400;

/** Polls a job until it ends or the time-out passes; answers the last status seen. */
export async function waitForJob(id: string, timeoutMs = 1_800_000): Promise<JobStatus> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const job = await coreApi.job(id);
    if ((job.state !== 'QUEUED' && job.state !== 'RUNNING') || Date.now() > deadline) return job;
    await new Promise((r) => setTimeout(r, JOB_POLL_MS));
  }
}
