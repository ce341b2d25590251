// Records exchanged with the back end, as the front end reads them.

export type ErrorCode =
  | 'INVALID_INPUT'
  | 'NOT_FOUND'
  | 'CONFLICT'
  | 'PERMISSION_DENIED'
  | 'DEVICE_UNAVAILABLE'
  | 'DEVICE_BUSY'
  | 'DISK_FULL'
  | 'IO'
  | 'DATABASE'
  | 'INTEGRITY'
  | 'CANCELLED'
  | 'TIMEOUT'
  | 'NETWORK'
  | 'OFFLINE'
  | 'RATE_LIMITED'
  | 'PROVIDER_ERROR'
  | 'EGRESS_BLOCKED'
  | 'PRIVACY_BLOCKED'
  | 'CONSENT_REQUIRED'
  | 'REVIEW_REQUIRED'
  | 'MODEL_MISSING'
  | 'UNSUPPORTED'
  | 'EXTERNAL_TOOL'
  | 'INTERNAL';

export interface AppErrorJson {
  code: string;
  message: string;
  detail?: string | null;
  recovery?: string | null;
  retryable?: boolean;
}

export type JobState = 'QUEUED' | 'RUNNING' | 'SUCCEEDED' | 'FAILED' | 'CANCELLED' | 'INTERRUPTED';

export interface JobStatus {
  id: string;
  kind: string;
  title: string;
  state: JobState | string;
  progress: number;
  step: string | null;
  error: AppErrorJson | null;
  cancellable: boolean;
  created_at: string;
  finished_at: string | null;
  [key: string]: unknown;
}

export interface Capability {
  id: string;
  label: string;
  availability: string;
  note: string;
  implementation?: string | null;
  [key: string]: unknown;
}

export interface PlatformReport {
  host: 'DESKTOP' | 'BROWSER_DEV' | string;
  os: string;
  os_version: string;
  arch: string;
  display_server: string;
  cpu_cores: number;
  ram_bytes: number;
  profile: string;
  profile_note: string;
  ffmpeg_version?: string | null;
  app_version: string;
  capabilities: Capability[];
}

export interface EgressLogEntry {
  id: string;
  at: string;
  verdict: string;
  status?: number | null;
  host: string;
  method: string;
  path: string;
  request_bytes: number;
  origin: string;
}

export interface EgressStatus {
  allowed_hosts: Array<{ host: string; category: string }>;
  recent: EgressLogEntry[];
  [key: string]: unknown;
}

export interface Bootstrap {
  schema_version: number;
  platform: PlatformReport;
  identity: unknown;
  default_project: unknown;
  local_base_url: string | null;
  local_token: string;
  data_dir: string;
  offline_mode: boolean;
  interrupted_jobs: number;
}

export interface SearchHit {
  entity_type: string;
  entity_id: string;
  project_id: string | null;
  title: string;
  snippet: string;
}

export interface AppEvent {
  type: string;
  payload: any; // eslint-disable-line @typescript-eslint/no-explicit-any
}

export interface BrandProfileGate {
  onboarding_completed_at?: string | null;
  [key: string]: unknown;
}
