import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { deferred, err, FakeEventSource, fakeCommands, ok } from './helpers';
import { startEventBridge } from '../src/events/bridge';
import { RpcError } from '../src/events/rpc';
import { areasApi, libraryApi, localIsoDate, useLibData, type LibData } from '../src/library';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const TODAY = '2025-03-05';

// Every method of both tables, called as a page calls it, with the exact command and JSON it sends.
// `undefined` arguments vanish from the JSON; `null` stays and reaches the back end.
const table: Array<[string, () => Promise<unknown>, string, unknown]> = [
  ['home', () => libraryApi.home(), 'library.home', { today: TODAY }],
  ['quickScript', () => libraryApi.quickScript('notas', 'Título', 'p1'), 'library.quick_script', { notes: 'notas', title: 'Título', project_id: 'p1' }],
  ['quickScript sin título', () => libraryApi.quickScript('notas'), 'library.quick_script', { notes: 'notas' }],
  ['recoverable', () => libraryApi.recoverable(), 'capture.recoverable', null],
  ['pipelineStatus', () => libraryApi.pipelineStatus('s1'), 'media.pipeline_status', { session_id: 's1' }],
  ['tree()', () => libraryApi.tree(), 'library.tree', { include_archived: false }],
  ['tree(true)', () => libraryApi.tree(true), 'library.tree', { include_archived: true }],
  // A default parameter replaces only undefined: null is sent, and the back end refuses it.
  ['tree(null)', () => libraryApi.tree(null as never), 'library.tree', { include_archived: null }],
  ['projectDetail', () => libraryApi.projectDetail('p1'), 'library.project_detail', { id: 'p1' }],
  ['lines', () => libraryApi.lines(), 'store.lines', {}],
  ['seriesList', () => libraryApi.seriesList('l1'), 'library.series_list', { line_id: 'l1' }],
  ['seriesCreate', () => libraryApi.seriesCreate('l1', 'Serie'), 'library.series_create', { line_id: 'l1', name: 'Serie', description: '' }],
  ['seriesUpdate', () => libraryApi.seriesUpdate('s1', 'Serie', 'Texto'), 'library.series_update', { id: 's1', name: 'Serie', description: 'Texto' }],
  ['seriesDelete', () => libraryApi.seriesDelete('s1'), 'library.series_delete', { id: 's1' }],
  ['piece', () => libraryApi.piece('x1'), 'store.piece', { id: 'x1' }],
  ['pieceCreate', () => libraryApi.pieceCreate({ project_id: 'p1', kind: 'THREAD', title: 'T', tags: [] }), 'library.piece_create', { project_id: 'p1', kind: 'THREAD', title: 'T', tags: [] }],
  ['pieceUpdate', () => libraryApi.pieceUpdate('x1', { scheduled_for: '' }), 'library.piece_update', { id: 'x1', patch: { scheduled_for: '' } }],
  ['pieceDuplicate', () => libraryApi.pieceDuplicate('x1'), 'library.piece_duplicate', { id: 'x1' }],
  ['pieceDelete', () => libraryApi.pieceDelete('x1'), 'library.piece_delete', { id: 'x1' }],
  ['scriptDuplicate', () => libraryApi.scriptDuplicate('g1'), 'library.script_duplicate', { id: 'g1' }],
  ['batch', () => libraryApi.batch('piece', ['a', 'b'], 'ADD_TAG', { tag: 'gripe' }), 'library.batch', { entity: 'piece', ids: ['a', 'b'], action: 'ADD_TAG', tag: 'gripe' }],
  ['batch sin extra', () => libraryApi.batch('project', ['a'], 'ARCHIVE'), 'library.batch', { entity: 'project', ids: ['a'], action: 'ARCHIVE' }],
  ['tags', () => libraryApi.tags(), 'library.tags', null],
  ['kanban()', () => libraryApi.kanban(), 'library.kanban', {}],
  ['kanban con filtros', () => libraryApi.kanban({ line_id: 'l1', include_archived: true }), 'library.kanban', { line_id: 'l1', include_archived: true }],
  ['calendar', () => libraryApi.calendar('2025-02-24', '2025-04-06'), 'library.calendar', { from: '2025-02-24', to: '2025-04-06' }],
  ['search', () => libraryApi.search({ query: 'gripe', limit: 60 }), 'library.search', { query: 'gripe', limit: 60 }],
  ['dependencies', () => libraryApi.dependencies('piece', 'x1'), 'library.dependencies', { entity_type: 'piece', id: 'x1' }],
  ['history', () => libraryApi.history('piece', 'x1'), 'store.history', { entity_type: 'piece', entity_id: 'x1' }],
  ['reconcile()', () => libraryApi.reconcile(), 'library.reconcile', {}],
  ['cleanupPreview()', () => libraryApi.cleanupPreview(), 'library.cleanup_preview', {}],
  ['cleanupRun(flag)', () => libraryApi.cleanupRun(true), 'library.cleanup_run', { include_cache: true }],
  ['cleanupRun(flag, proyecto)', () => libraryApi.cleanupRun(false, 'p1'), 'library.cleanup_run', { project_id: 'p1', include_cache: false }],
  ['trash', () => libraryApi.trash(), 'library.trash', null],
  ['projectDelete', () => libraryApi.projectDelete('p1', ' Gripe '), 'library.project_delete', { id: 'p1', confirm_name: ' Gripe ' }],
  ['projectUndelete', () => libraryApi.projectUndelete('p1'), 'library.project_undelete', { id: 'p1' }],
  ['projectPurge', () => libraryApi.projectPurge('p1', 'Gripe', 'BORRAR ORIGINALES'), 'library.project_purge', { id: 'p1', confirm_name: 'Gripe', confirm_phrase: 'BORRAR ORIGINALES' }],
  ['projectRelocate', () => libraryApi.projectRelocate('p1', '/media/disco/gripe'), 'library.project_relocate', { id: 'p1', new_root: '/media/disco/gripe' }],
  ['backupCreate sin destino', () => libraryApi.backupCreate(false), 'library.backup_create', { include_media: false }],
  ['backupCreate con destino', () => libraryApi.backupCreate(true, '/media/copias'), 'library.backup_create', { include_media: true, dest_dir: '/media/copias' }],
  ['backups', () => libraryApi.backups(), 'library.backups', null],
  ['backupVerify', () => libraryApi.backupVerify('/c/1'), 'library.backup_verify', { dir: '/c/1' }],
  ['backupRestore', () => libraryApi.backupRestore('/c/1', true, 'RESTAURAR '), 'library.backup_restore', { dir: '/c/1', restore_media: true, confirm: 'RESTAURAR ' }],
  ['ideas()', () => libraryApi.ideas(), 'library.ideas', {}],
  ['ideaCreate', () => libraryApi.ideaCreate({ title: 'T', origin: 'MANUAL' }), 'library.idea_create', { title: 'T', origin: 'MANUAL' }],
  ['ideaUpdate', () => libraryApi.ideaUpdate('i1', { priority: 4 }), 'library.idea_update', { id: 'i1', patch: { priority: 4 } }],
  ['ideaDecide', () => libraryApi.ideaDecide('i1', 'POSTPONE', { postponed_until: '2025-03-19', reason: '' }), 'library.idea_decide', { id: 'i1', decision: 'POSTPONE', postponed_until: '2025-03-19', reason: '' }],
  ['ideaDecide sin extra', () => libraryApi.ideaDecide('i1', 'ACCEPT'), 'library.idea_decide', { id: 'i1', decision: 'ACCEPT' }],
  ['ideaConvert', () => libraryApi.ideaConvert('i1'), 'library.idea_convert', { id: 'i1' }],
  ['ideaPublish', () => libraryApi.ideaPublish('i1', 'POST_X'), 'library.idea_publish', { id: 'i1', kind: 'POST_X' }],
  ['piecesOfScript', () => libraryApi.piecesOfScript('s1'), 'store.pieces', { key: 'script_id', value: 's1' }],
  ['ideasRefresh()', () => libraryApi.ideasRefresh(), 'library.ideas_refresh', { today: TODAY, force: true }],
  ['ideasRefresh(false, línea)', () => libraryApi.ideasRefresh(false, 'l1'), 'library.ideas_refresh', { today: TODAY, force: false, line_id: 'l1' }],
  ['feedsStatus', () => libraryApi.feedsStatus(), 'library.feeds_status', null],
  ['feedsSetAuto', () => libraryApi.feedsSetAuto(false), 'library.feeds_set_auto', { enabled: false }],
  ['healthDays', () => libraryApi.healthDays(), 'library.health_days', null],
  ['rankingState()', () => libraryApi.rankingState(), 'library.ranking_state', {}],
  ['rankingState(línea)', () => libraryApi.rankingState('l1'), 'library.ranking_state', { line_id: 'l1' }],
  ['rankingReset', () => libraryApi.rankingReset('l1'), 'library.ranking_reset', { line_id: 'l1' }],
  ['rankingRestore', () => libraryApi.rankingRestore(), 'library.ranking_restore', {}],
  ['rankingSetEnabled', () => libraryApi.rankingSetEnabled(true), 'library.ranking_set_enabled', { enabled: true }],
  ['onetakePlan', () => libraryApi.onetakePlan('s1'), 'library.onetake_plan', { session_id: 's1' }],
  ['onetakeProposals', () => libraryApi.onetakeProposals('s1'), 'library.onetake_proposals', { session_id: 's1' }],
  ['onetakeAccept', () => libraryApi.onetakeAccept('s1', ['a', 'b']), 'library.onetake_accept', { session_id: 's1', proposal_ids: ['a', 'b'] }],
  ['onetakeDiscard', () => libraryApi.onetakeDiscard('d1'), 'library.onetake_discard', { id: 'd1' }],
  ['platformLimits', () => libraryApi.platformLimits(), 'library.platform_limits', null],
  ['platformLimitsSet', () => libraryApi.platformLimitsSet({ POST_X: 280 }), 'library.platform_limits_set', { POST_X: 280 }],
  ['state', () => areasApi.state(), 'library.focus_areas', null],
  ['specialties', () => areasApi.specialties('cardio'), 'library.specialties', { query: 'cardio' }],
  ['lookup', () => areasApi.lookup('Asma', 'asthma'), 'library.area_lookup', { label: 'Asma', search_term: 'asthma' }],
  ['save', () => areasApi.save({ label: 'Asma' }), 'library.focus_area_save', { label: 'Asma' }],
  ['remove', () => areasApi.remove('f1'), 'library.focus_area_delete', { id: 'f1' }],
  ['setOccupation', () => areasApi.setOccupation('Neumóloga'), 'library.occupation_set', { occupation: 'Neumóloga' }],
  ['completeOnboarding', () => areasApi.completeOnboarding(true), 'library.onboarding_complete', { skipped: true }],
  ['strategyUpdate', () => areasApi.strategyUpdate('e1', { query: 'asma', enabled: true }), 'library.strategy_update', { id: 'e1', query: 'asma', enabled: true }],
  ['strategyReset', () => areasApi.strategyReset('e1'), 'library.strategy_reset', { id: 'e1' }],
  ['strategyCheck', () => areasApi.strategyCheck('e1', 'asma'), 'library.strategy_check', { id: 'e1', query: 'asma' }],
  ['strategyAiAvailability', () => areasApi.strategyAiAvailability(), 'library.strategy_ai_availability', null],
  ['strategyAiPrepare', () => areasApi.strategyAiPrepare('e1'), 'library.strategy_ai_prepare', { strategy_id: 'e1' }],
  ['strategyAiRun', () => areasApi.strategyAiRun('tk'), 'library.strategy_ai_run', { token: 'tk' }],
  ['strategyAiAccept', () => areasApi.strategyAiAccept('e1', 'asma[mh]'), 'library.strategy_ai_accept', { strategy_id: 'e1', query: 'asma[mh]' }],
  ['novelties', () => areasApi.novelties('f1'), 'library.novelties', { focus_area_id: 'f1' }],
  ['noveltiesRefresh', () => areasApi.noveltiesRefresh(true), 'library.novelties_refresh', { force: true }],
  ['noveltiesSetAuto', () => areasApi.noveltiesSetAuto(true), 'library.novelties_set_auto', { enabled: true }],
  ['noveltyToIdea', () => areasApi.noveltyToIdea('src1'), 'library.novelty_to_idea', { source_id: 'src1' }],
];

describe('library command tables', () => {
  it('send each command with its exact arguments', async () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 5, 0, 30), toFake: ['Date'] });
    const net = fakeCommands(Object.fromEntries(table.map(([, , cmd]) => [cmd, () => ok(null)])));
    for (const [, call] of table) await call();
    expect(net.sent.map((s) => [s.body.cmd, s.body.args])).toEqual(table.map(([, , cmd, args]) => [cmd, args]));
  });

  it('cover every method of both tables', () => {
    const called = new Set(table.map(([name]) => name.split(/[ (]/)[0]));
    expect([...Object.keys(libraryApi), ...Object.keys(areasApi)].filter((m) => !called.has(m))).toEqual([]);
    expect(Object.keys(libraryApi)).toHaveLength(57);
    expect(Object.keys(areasApi)).toHaveLength(18);
  });

  it('hand the command failure back unchanged', async () => {
    fakeCommands({ 'library.tree': () => err({ code: 'INVALID_INPUT', message: 'Los argumentos del comando no son válidos.', retryable: false }) });
    const e = await libraryApi.tree().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(RpcError);
    expect((e as RpcError).code).toBe('INVALID_INPUT');
  });
});

describe('localIsoDate', () => {
  it('gives the local day where the UTC date is the day before', () => {
    const d = new Date(2025, 2, 5, 0, 30);
    expect(d.toISOString().slice(0, 10)).toBe('2025-03-04');
    expect(localIsoDate(d)).toBe('2025-03-05');
    expect(localIsoDate(new Date(987, 0, 9))).toBe('987-01-09');
  });
});

// ---- the data hook ---------------------------------------------------------------------------------

function Probe({
  k,
  loader,
  entities,
  out,
}: {
  k: string;
  loader: () => Promise<string>;
  entities: string[];
  out: { current: LibData<string> | null };
}) {
  out.current = useLibData(k, loader, entities);
  return null;
}

function mount(loader: () => Promise<string>, entities = ['piece'], key = 'a') {
  const out: { current: LibData<string> | null } = { current: null };
  const view = render(<Probe k={key} loader={loader} entities={entities} out={out} />);
  return {
    out,
    rekey: (k: string, l = loader) => view.rerender(<Probe k={k} loader={l} entities={entities} out={out} />),
  };
}

const emit = (entity: string) =>
  act(() => FakeEventSource.instances.at(-1)!.emit(JSON.stringify({ type: 'ENTITY_CHANGED', payload: { entity, id: 'x' } })));
const settle = () => act(async () => {});

describe('useLibData', () => {
  it('reloads once, 120 ms after the last of three watched events 50 ms apart', async () => {
    vi.useFakeTimers();
    let n = 0;
    const loader = vi.fn(async () => `v${++n}`);
    const { out } = mount(loader);
    await settle();
    expect(out.current!.data).toBe('v1');
    emit('piece');
    await act(async () => vi.advanceTimersByTime(50));
    emit('piece');
    await act(async () => vi.advanceTimersByTime(50));
    emit('piece');
    await act(async () => vi.advanceTimersByTime(119));
    expect(loader).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(loader).toHaveBeenCalledTimes(2);
    expect(out.current).toMatchObject({ data: 'v2', loading: false });
  });

  it('ignores words it does not watch and other events', async () => {
    vi.useFakeTimers();
    const loader = vi.fn(async () => 'v');
    mount(loader);
    await settle();
    emit('series');
    act(() => FakeEventSource.instances.at(-1)!.emit(JSON.stringify({ type: 'JOB_UPDATED', payload: { entity: 'piece' } })));
    await act(async () => vi.advanceTimersByTime(500));
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('drops a slow first answer that comes after a newer one', async () => {
    const first = deferred<string>();
    const answers = [first.promise, Promise.resolve('nuevo')];
    const { out } = mount(() => answers.shift()!);
    act(() => out.current!.reload());
    await settle();
    expect(out.current!.data).toBe('nuevo');
    first.resolve('viejo');
    await settle();
    expect(out.current!.data).toBe('nuevo');
  });

  it('keeps the data of a failed reload and clears the error at the next success', async () => {
    const answers: Array<() => Promise<string>> = [
      async () => 'bueno',
      async () => {
        throw { code: 'DATABASE', message: 'Error en la base de datos local.' };
      },
      async () => 'mejor',
    ];
    const { out } = mount(() => answers.shift()!());
    await settle();
    act(() => out.current!.reload());
    await settle();
    expect(out.current!.data).toBe('bueno');
    expect(out.current!.error).toBeInstanceOf(RpcError);
    expect(out.current!.error!.code).toBe('DATABASE');
    expect(out.current!.loading).toBe(false);
    act(() => out.current!.reload());
    await settle();
    expect(out.current).toMatchObject({ data: 'mejor', error: null });
  });

  it('shows loading again on a key change and ignores the answer of the old key', async () => {
    const old = deferred<string>();
    const fresh = deferred<string>();
    const { out, rekey } = mount(() => old.promise, ['piece'], 'piece:1');
    expect(out.current!.loading).toBe(true);
    rekey('piece:2', () => fresh.promise);
    expect(out.current!.loading).toBe(true);
    old.resolve('pieza 1');
    await settle();
    expect(out.current).toMatchObject({ data: undefined, loading: true });
    fresh.resolve('pieza 2');
    await settle();
    expect(out.current).toMatchObject({ data: 'pieza 2', loading: false });
  });
});
