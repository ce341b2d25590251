import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RpcError } from '../src/events/rpc';
import { toast, useToastStore } from '../src/events/toast';
import { activeJobs, useAppStore } from '../src/events/store';
import type { JobStatus } from '../src/api/types';

beforeEach(() => {
  vi.useFakeTimers();
  useToastStore.setState({ toasts: [] });
});
afterEach(() => {
  vi.useRealTimers();
});

const shown = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body]);

describe('toast.error maps failures to what the user sees', () => {
  const e = (code: string) => new RpcError({ code, message: `mensaje ${code}`, recovery: `pista ${code}` });
  it.each([
    ['CANCELLED', []],
    ['PRIVACY_BLOCKED', [['block', 'mensaje PRIVACY_BLOCKED', 'pista PRIVACY_BLOCKED']]],
    ['EGRESS_BLOCKED', [['block', 'mensaje EGRESS_BLOCKED', 'pista EGRESS_BLOCKED']]],
    ['REVIEW_REQUIRED', [['block', 'mensaje REVIEW_REQUIRED', 'pista REVIEW_REQUIRED']]],
    ['NOT_FOUND', [['warn', 'mensaje NOT_FOUND', 'pista NOT_FOUND']]],
    ['OFFLINE', [['warn', 'mensaje OFFLINE', 'pista OFFLINE']]],
  ])('%s', (code, expected) => {
    toast.error(e(code));
    expect(shown()).toEqual(expected);
  });

  it('shows other values with the fallback title, and an error object message as body', () => {
    toast.error(new TypeError('x is undefined'));
    toast.error('texto suelto', 'No se ha podido guardar');
    expect(shown()).toEqual([
      ['warn', 'No se ha podido completar la operación', 'x is undefined'],
      ['warn', 'No se ha podido guardar', undefined],
    ]);
  });

  it('an RpcError without recovery has no body', () => {
    toast.error(new RpcError({ code: 'IO', message: 'Disco lleno', recovery: null }));
    expect(shown()).toEqual([['warn', 'Disco lleno', undefined]]);
  });
});

describe('toast stack', () => {
  it('keeps the last four, even dropping a blocking one', () => {
    toast.block('b1');
    for (const t of ['i2', 'i3', 'i4', 'i5']) toast.info(t);
    expect(shown().map((s) => s[1])).toEqual(['i2', 'i3', 'i4', 'i5']);
    const ids = useToastStore.getState().toasts.map((t) => t.id);
    expect(ids).toEqual([...ids].sort((a, b) => a - b));
  });

  it('removes warn toasts after 9 s, info and ok after 5 s, block never', () => {
    toast.warn('w');
    toast.info('i');
    toast.ok('o');
    toast.block('b');
    vi.advanceTimersByTime(4999);
    expect(shown().map((s) => s[1])).toEqual(['w', 'i', 'o', 'b']);
    vi.advanceTimersByTime(1);
    expect(shown().map((s) => s[1])).toEqual(['w', 'b']);
    vi.advanceTimersByTime(4000);
    expect(shown().map((s) => s[1])).toEqual(['b']);
    vi.advanceTimersByTime(3_600_000);
    expect(shown().map((s) => s[1])).toEqual(['b']);
    useToastStore.getState().dismiss(useToastStore.getState().toasts[0]!.id);
    expect(shown()).toEqual([]);
  });
});

describe('application store', () => {
  const job = (id: string, state: string, created_at: string): JobStatus => ({
    id, kind: 'k', title: id, state, progress: 0, step: null, error: null, cancellable: true, created_at, finished_at: null,
  });

  beforeEach(() => {
    useAppStore.setState({ jobs: {}, recording: null, offlineMode: false, boot: null, bootError: null });
  });

  it('applies events: jobs by id, recording only in live states, connectivity', () => {
    const s = useAppStore.getState();
    s.setJobs([job('a', 'RUNNING', '2025-01-01T10:00:00Z')]);
    s.applyEvent({ type: 'JOB_UPDATED', payload: { ...job('a', 'SUCCEEDED', '2025-01-01T10:00:00Z') } });
    s.applyEvent({ type: 'JOB_UPDATED', payload: job('b', 'QUEUED', '2025-01-01T11:00:00Z') });
    expect(Object.fromEntries(Object.entries(useAppStore.getState().jobs).map(([k, v]) => [k, v.state]))).toEqual({ a: 'SUCCEEDED', b: 'QUEUED' });

    const rec = (state: string) => {
      s.applyEvent({ type: 'RECORDING_STATE_CHANGED', payload: { session_id: 's1', state } });
      return useAppStore.getState().recording;
    };
    expect(rec('PREFLIGHT')).toEqual({ sessionId: 's1', state: 'PREFLIGHT' });
    expect(rec('RECORDING')).toEqual({ sessionId: 's1', state: 'RECORDING' });
    expect(rec('READY_TO_EDIT')).toBeNull();
    expect(rec('PAUSED')).not.toBeNull();
    expect(rec('FAILED')).toBeNull();

    s.applyEvent({ type: 'CONNECTIVITY_CHANGED', payload: { online: false } });
    expect(useAppStore.getState().offlineMode).toBe(true);
    s.applyEvent({ type: 'CONNECTIVITY_CHANGED', payload: { online: true } });
    expect(useAppStore.getState().offlineMode).toBe(false);
    s.applyEvent({ type: 'ENTITY_CHANGED', payload: { entity: 'script', id: 'x' } });
    expect(Object.keys(useAppStore.getState().jobs)).toEqual(['a', 'b']);
  });

  it('activeJobs lists queued and running jobs, oldest first', () => {
    const list = [
      job('ten', 'RUNNING', '2025-01-01T10:00:00Z'),
      job('nine', 'RUNNING', '2025-01-01T09:00:00Z'),
      job('done', 'SUCCEEDED', '2025-01-01T08:00:00Z'),
      job('q', 'QUEUED', '2025-01-01T11:00:00Z'),
    ];
    expect(activeJobs(list).map((j) => j.id)).toEqual(['nine', 'ten', 'q']);
  });
});
