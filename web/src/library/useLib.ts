// The library's command tables, the local date the day-dependent commands take, and the data hook
// through which the library's views load (and reload after changes announced by the back end).
import { useCallback, useEffect, useRef, useState } from 'react';
import { callRpc, toRpcError, type RpcError } from '../events/rpc';
import { useAppEvent } from '../events/bridge';
import type { JobStatus } from '../api/types';
import type {
  BackupInfo,
  BackupVerification,
  BatchResult,
  CalendarEntry,
  CleanupPreview,
  CleanupResult,
  ContentPiece,
  DependencyView,
  EditorialLine,
  FeedsStatus,
  HealthDay,
  HistoryEntry,
  IdeaConversion,
  IdeaView,
  KanbanColumn,
  LibraryHit,
  LibraryTree,
  Project,
  ProjectDeleteResult,
  ProjectDetail,
  ProjectPurgeResult,
  RankingState,
  ReconcileReport,
  RestoreReport,
  Series,
  TagCount,
  TrashedProject,
} from './records';

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The computer's local calendar date of `d` as year-month-day (not the UTC date). */
export function localIsoDate(d: Date = new Date()): string {
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

type Args = Record<string, unknown>;

export const libraryApi = {
  home: () => callRpc<unknown>('library.home', { today: localIsoDate() }),
  quickScript: (notes: string, title?: string | null, project_id?: string | null) =>
    callRpc<unknown>('library.quick_script', { notes, title, project_id }),
  recoverable: () => callRpc<unknown[]>('capture.recoverable'),
  pipelineStatus: (session_id: string) => callRpc<unknown>('media.pipeline_status', { session_id }),
  tree: (include_archived = false) => callRpc<LibraryTree>('library.tree', { include_archived }),
  projectDetail: (id: string) => callRpc<ProjectDetail>('library.project_detail', { id }),
  lines: () => callRpc<EditorialLine[]>('store.lines', {}),
  seriesList: (line_id: string | null | undefined) => callRpc<Series[]>('library.series_list', { line_id }),
  seriesCreate: (line_id: string, name: string, description = '') =>
    callRpc<Series>('library.series_create', { line_id, name, description }),
  // The description is required: the back end clears a description it is not sent.
  seriesUpdate: (id: string, name: string, description: string) =>
    callRpc<Series>('library.series_update', { id, name, description }),
  seriesDelete: (id: string) => callRpc<boolean>('library.series_delete', { id }),
  piece: (id: string) => callRpc<ContentPiece>('store.piece', { id }),
  pieceCreate: (args: Args) => callRpc<ContentPiece>('library.piece_create', args),
  pieceUpdate: (id: string, patch: Args) => callRpc<ContentPiece>('library.piece_update', { id, patch }),
  pieceDuplicate: (id: string) => callRpc<ContentPiece>('library.piece_duplicate', { id }),
  pieceDelete: (id: string) => callRpc<boolean>('library.piece_delete', { id }),
  scriptDuplicate: (id: string) => callRpc<unknown>('library.script_duplicate', { id }),
  batch: (entity: string, ids: string[], action: string, extra: Args = {}) =>
    callRpc<BatchResult>('library.batch', { entity, ids, action, ...extra }),
  tags: () => callRpc<TagCount[]>('library.tags'),
  kanban: (args: Args = {}) => callRpc<KanbanColumn[]>('library.kanban', args),
  calendar: (from: string, to: string) => callRpc<CalendarEntry[]>('library.calendar', { from, to }),
  search: (args: Args) => callRpc<LibraryHit[]>('library.search', args),
  dependencies: (entity_type: string, id: string) =>
    callRpc<DependencyView>('library.dependencies', { entity_type, id }),
  history: (entity_type: string, entity_id: string) =>
    callRpc<HistoryEntry[]>('store.history', { entity_type, entity_id }),
  reconcile: (project_id?: string | null) => callRpc<ReconcileReport>('library.reconcile', { project_id }),
  cleanupPreview: (project_id?: string | null) => callRpc<CleanupPreview>('library.cleanup_preview', { project_id }),
  // The cache flag comes first: the archive page frees space of the whole library.
  cleanupRun: (include_cache: boolean, project_id?: string | null) =>
    callRpc<CleanupResult>('library.cleanup_run', { project_id, include_cache }),
  trash: () => callRpc<TrashedProject[]>('library.trash'),
  projectDelete: (id: string, confirm_name: string) =>
    callRpc<ProjectDeleteResult>('library.project_delete', { id, confirm_name }),
  projectUndelete: (id: string) => callRpc<Project>('library.project_undelete', { id }),
  projectPurge: (id: string, confirm_name: string, confirm_phrase: string) =>
    callRpc<ProjectPurgeResult>('library.project_purge', { id, confirm_name, confirm_phrase }),
  projectRelocate: (id: string, new_root: string) => callRpc<Project>('library.project_relocate', { id, new_root }),
  backupCreate: (include_media: boolean, dest_dir?: string | null) =>
    callRpc<JobStatus>('library.backup_create', { include_media, dest_dir }),
  backups: () => callRpc<BackupInfo[]>('library.backups'),
  backupVerify: (dir: string) => callRpc<BackupVerification>('library.backup_verify', { dir }),
  backupRestore: (dir: string, restore_media: boolean, confirm: string) =>
    callRpc<RestoreReport>('library.backup_restore', { dir, restore_media, confirm }),
  ideas: (args: Args = {}) => callRpc<IdeaView[]>('library.ideas', args),
  ideaCreate: (args: Args) => callRpc<IdeaView>('library.idea_create', args),
  ideaUpdate: (id: string, patch: Args) => callRpc<IdeaView>('library.idea_update', { id, patch }),
  ideaDecide: (id: string, decision: string, extra: Args = {}) =>
    callRpc<IdeaView>('library.idea_decide', { id, decision, ...extra }),
  ideaConvert: (id: string) => callRpc<IdeaConversion>('library.idea_convert', { id }),
  ideaPublish: (id: string, kind: string) => callRpc<IdeaConversion>('library.idea_publish', { id, kind }),
  piecesOfScript: (script_id: string) => callRpc<ContentPiece[]>('store.pieces', { key: 'script_id', value: script_id }),
  ideasRefresh: (force = true, line_id?: string | null) =>
    callRpc<JobStatus>('library.ideas_refresh', { today: localIsoDate(), force, line_id }),
  feedsStatus: () => callRpc<FeedsStatus>('library.feeds_status'),
  feedsSetAuto: (enabled: boolean) => callRpc<FeedsStatus>('library.feeds_set_auto', { enabled }),
  healthDays: () => callRpc<HealthDay[]>('library.health_days'),
  rankingState: (line_id?: string | null) => callRpc<RankingState>('library.ranking_state', { line_id }),
  rankingReset: (line_id?: string | null) => callRpc<RankingState>('library.ranking_reset', { line_id }),
  rankingRestore: (line_id?: string | null) => callRpc<RankingState>('library.ranking_restore', { line_id }),
  rankingSetEnabled: (enabled: boolean) => callRpc<RankingState>('library.ranking_set_enabled', { enabled }),
  onetakePlan: (session_id: string) => callRpc<unknown>('library.onetake_plan', { session_id }),
  onetakeProposals: (session_id: string) => callRpc<unknown[]>('library.onetake_proposals', { session_id }),
  onetakeAccept: (session_id: string, proposal_ids: string[]) =>
    callRpc<unknown>('library.onetake_accept', { session_id, proposal_ids }),
  onetakeDiscard: (id: string) => callRpc<boolean>('library.onetake_discard', { id }),
  platformLimits: () => callRpc<unknown>('library.platform_limits'),
  platformLimitsSet: (limits: Args) => callRpc<unknown>('library.platform_limits_set', limits),
};

export const areasApi = {
  state: () => callRpc<unknown>('library.focus_areas'),
  specialties: (query: string) => callRpc<unknown[]>('library.specialties', { query }),
  lookup: (label: string, search_term: string) => callRpc<unknown>('library.area_lookup', { label, search_term }),
  save: (args: Args) => callRpc<unknown>('library.focus_area_save', args),
  remove: (id: string) => callRpc<boolean>('library.focus_area_delete', { id }),
  setOccupation: (occupation: string) => callRpc<unknown>('library.occupation_set', { occupation }),
  completeOnboarding: (skipped: boolean) => callRpc<unknown>('library.onboarding_complete', { skipped }),
  strategyUpdate: (id: string, fields: Args = {}) => callRpc<unknown>('library.strategy_update', { id, ...fields }),
  strategyReset: (id: string) => callRpc<unknown>('library.strategy_reset', { id }),
  strategyCheck: (id: string, query?: string | null) => callRpc<unknown>('library.strategy_check', { id, query }),
  strategyAiAvailability: () => callRpc<unknown>('library.strategy_ai_availability'),
  strategyAiPrepare: (strategy_id: string) => callRpc<unknown>('library.strategy_ai_prepare', { strategy_id }),
  strategyAiRun: (token: string) => callRpc<unknown>('library.strategy_ai_run', { token }),
  strategyAiAccept: (strategy_id: string, query: string) =>
    callRpc<unknown>('library.strategy_ai_accept', { strategy_id, query }),
  novelties: (focus_area_id?: string | null) => callRpc<unknown>('library.novelties', { focus_area_id }),
  noveltiesRefresh: (force: boolean, focus_area_id?: string | null) =>
    callRpc<JobStatus>('library.novelties_refresh', { force, focus_area_id }),
  noveltiesSetAuto: (enabled: boolean) => callRpc<unknown>('library.novelties_set_auto', { enabled }),
  noveltyToIdea: (source_id: string) => callRpc<unknown>('library.novelty_to_idea', { source_id }),
};

export interface LibData<T> {
  /** The last successful answer, kept when a later load fails. */
  data: T | undefined;
  error: RpcError | null;
  /** True from mount and from every key change until that load settles. */
  loading: boolean;
  reload: () => void;
}

export const RELOAD_DELAY_MS = 120;

/**
 * Loads a view through `loader` and again 120 ms after the last ENTITY_CHANGED of one of
 * `entities`; `key` names the view shown (a new key starts over). Only the latest load counts.
 */
export function useLibData<T>(key: string, loader: () => Promise<T>, entities: readonly string[]): LibData<T> {
  const [state, setState] = useState<{ data: T | undefined; error: RpcError | null; loading: boolean }>({
    data: undefined,
    error: null,
    loading: true,
  });
  const loaderRef = useRef(loader);
  loaderRef.current = loader;
  const entitiesRef = useRef(entities);
  entitiesRef.current = entities;
  const counter = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const load = useCallback(() => {
    const mine = ++counter.current;
    let promise: Promise<T>;
    try {
      promise = loaderRef.current();
    } catch (e) {
      promise = Promise.reject(e);
    }
    promise.then(
      (data) => {
        if (counter.current === mine) setState({ data, error: null, loading: false });
      },
      (e: unknown) => {
        if (counter.current === mine) setState((s) => ({ data: s.data, error: toRpcError(e), loading: false }));
      },
    );
  }, []);

  useEffect(() => {
    setState((s) => (s.loading ? s : { ...s, loading: true }));
    load();
    return () => {
      counter.current += 1;
      if (timer.current !== null) {
        clearTimeout(timer.current);
        timer.current = null;
      }
    };
    // The key alone decides when a view starts over.
  }, [key, load]);

  useAppEvent((e) => {
    if (e.type !== 'ENTITY_CHANGED') return;
    const entity: unknown = e.payload?.entity;
    if (typeof entity !== 'string' || !entitiesRef.current.includes(entity)) return;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      load();
    }, RELOAD_DELAY_MS);
  });

  return { ...state, reload: load };
}
