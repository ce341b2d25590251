// Commands of the application core: application, settings, jobs, audit, egress, identity,
// projects, search and folders.
import { callRpc } from '../events/rpc';
import type { Bootstrap, EgressStatus, JobStatus, PlatformReport, SearchHit } from './types';

export interface SearchOptions {
  limit?: number;
  project_id?: string;
  entity_types?: string[];
}

export const coreApi = {
  bootstrap: () => callRpc<Bootstrap>('app.bootstrap'),
  platform: () => callRpc<PlatformReport>('app.platform'),
  getSetting: <T = unknown>(key: string) => callRpc<T | null>('settings.get', { key }),
  setSetting: (key: string, value: unknown) => callRpc<null>('settings.set', { key, value }),
  jobs: (onlyActive = false, limit = 100) => callRpc<JobStatus[]>('jobs.list', { only_active: onlyActive, limit }),
  job: (id: string) => callRpc<JobStatus>('jobs.get', { id }),
  cancelJob: (id: string) => callRpc<JobStatus>('jobs.cancel', { id }),
  retryJob: (id: string) => callRpc<JobStatus>('jobs.retry', { id }),
  audit: (kind?: string | null, limit = 200) => callRpc<unknown[]>('audit.list', { kind, limit }),
  egressStatus: () => callRpc<EgressStatus>('egress.status'),
  setOffline: (offline: boolean) => callRpc<boolean>('egress.set_offline', { offline }),
  identity: () => callRpc<unknown>('identity.get'),
  updateIdentity: (displayName: string, orcidId?: string | null) =>
    callRpc<unknown>('identity.update', { display_name: displayName, orcid_id: orcidId }),
  createProject: (name: string, description = '', lineId?: string | null, seriesId?: string | null) =>
    callRpc<unknown>('projects.create', { name, description, line_id: lineId, series_id: seriesId }),
  projects: (includeArchived = false) => callRpc<unknown[]>('projects.list', { include_archived: includeArchived }),
  project: (id: string) => callRpc<unknown>('projects.get', { id }),
  updateProject: (id: string, patch: Record<string, unknown>) => callRpc<unknown>('projects.update', { id, patch }),
  defaultProject: () => callRpc<unknown>('projects.default'),
  search: (query: string, options: SearchOptions = {}) => callRpc<SearchHit[]>('search.query', { query, ...options }),
  authorizeDir: (dir: string) => callRpc<string>('paths.authorize_dir', { dir }),
};
