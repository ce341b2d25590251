import { afterEach, describe, expect, it, vi } from 'vitest';
import { err, fakeFetch, ok } from './helpers';
import { coreApi } from '../src/api/core';
import { waitForJob } from '../src/events/waitForJob';
import { RpcError } from '../src/events/rpc';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('coreApi sends the back end keys exactly', () => {
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['jobs with defaults', () => coreApi.jobs(), 'jobs.list', { only_active: false, limit: 100 }],
    ['jobs with a limit', () => coreApi.jobs(false, 50), 'jobs.list', { only_active: false, limit: 50 }],
    ['search with a limit', () => coreApi.search('vacunas', { limit: 12 }), 'search.query', { query: 'vacunas', limit: 12 }],
    ['createProject with a name', () => coreApi.createProject('Gripe'), 'projects.create', { name: 'Gripe', description: '' }],
    ['updateIdentity', () => coreApi.updateIdentity('Ana', '0000-0002'), 'identity.update', { display_name: 'Ana', orcid_id: '0000-0002' }],
    ['projects', () => coreApi.projects(), 'projects.list', { include_archived: false }],
    ['audit', () => coreApi.audit('EXPORT_COMPLETED'), 'audit.list', { kind: 'EXPORT_COMPLETED', limit: 200 }],
    ['setOffline', () => coreApi.setOffline(true), 'egress.set_offline', { offline: true }],
    ['setSetting', () => coreApi.setSetting('ui.plato.config', { a: 1 }), 'settings.set', { key: 'ui.plato.config', value: { a: 1 } }],
    ['bootstrap', () => coreApi.bootstrap(), 'app.bootstrap', null],
    ['defaultProject', () => coreApi.defaultProject(), 'projects.default', null],
    ['authorizeDir', () => coreApi.authorizeDir('/home/ana'), 'paths.authorize_dir', { dir: '/home/ana' }],
  ])('%s', async (_, call, cmd, args) => {
    const { sent } = fakeFetch(() => ok(null));
    await call();
    expect(sent[0]!.body).toEqual({ cmd, args });
  });

  it('a refused setting key surfaces the back end message', async () => {
    const message = 'Solo se pueden leer o escribir preferencias de interfaz (prefijo «ui.»).';
    fakeFetch(() => err({ code: 'INVALID_INPUT', message, retryable: false }));
    await expect(coreApi.getSetting('core.authorized_roots')).rejects.toMatchObject({ code: 'INVALID_INPUT', message });
  });
});

describe('waitForJob', () => {
  const status = (state: string) => ({ id: 'j', state });

  it('polls every 400 ms until the job ends', async () => {
    vi.useFakeTimers();
    const states = ['QUEUED', 'RUNNING', 'SUCCEEDED'];
    const { sent } = fakeFetch(() => ok(status(states.shift() ?? 'SUCCEEDED')));
    const p = waitForJob('j');
    await vi.advanceTimersByTimeAsync(800);
    await expect(p).resolves.toEqual(status('SUCCEEDED'));
    expect(sent.map((s) => s.body)).toEqual(Array(3).fill({ cmd: 'jobs.get', args: { id: 'j' } }));
  });

  it('answers a still running status once the deadline has passed, after one more request', async () => {
    vi.useFakeTimers();
    const { sent } = fakeFetch(() => ok(status('RUNNING')));
    const p = waitForJob('j', 1000);
    await vi.advanceTimersByTimeAsync(1200);
    await expect(p).resolves.toEqual(status('RUNNING'));
    expect(sent).toHaveLength(4); // at 0, 400, 800 and 1200 ms
  });

  it('rejects with the error of a failing request', async () => {
    fakeFetch(() => err({ code: 'NOT_FOUND', message: 'No se ha encontrado: trabajo', retryable: false }));
    const e = await waitForJob('nada').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(RpcError);
    expect((e as RpcError).message).toBe('No se ha encontrado: trabajo');
  });
});
