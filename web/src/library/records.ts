// The records the library commands exchange with the page (the subset the pages read).

export interface Project {
  id: string;
  identity_id?: string;
  line_id: string | null;
  series_id: string | null;
  name: string;
  description: string;
  root_dir: string;
  status: string;
  tags: string[];
  archived: boolean;
  created_at: string;
  updated_at: string;
}

export interface ContentPiece {
  id: string;
  project_id: string;
  kind: string;
  title: string;
  status: string;
  review_status: string;
  script_id: string | null;
  session_id: string | null;
  edl_id: string | null;
  audience: string | null;
  scheduled_for: string | null;
  derived_from_piece_id: string | null;
  tags: string[];
  created_at: string;
  updated_at: string;
}

export interface EditorialLine {
  id: string;
  name: string;
  archived: boolean;
  [key: string]: unknown;
}

export interface Series {
  id: string;
  line_id: string;
  name: string;
  description: string;
  created_at?: string;
}

export interface ProjectNode {
  project: Project;
  pieces: number;
  scripts: number;
  sessions: number;
}

export interface SeriesNode {
  series: Series;
  projects: ProjectNode[];
}

export interface LineNode {
  line: EditorialLine;
  series: SeriesNode[];
  projects: ProjectNode[];
}

export interface LibraryTree {
  lines: LineNode[];
  unassigned: ProjectNode[];
}

export interface ScriptCard {
  id: string;
  title: string;
  status: string;
  kind: string;
  estimated_seconds: number;
  word_count: number;
  project_id: string | null;
  updated_at: string;
  notes_only: boolean;
}

export interface SessionCard {
  id: string;
  title: string;
  state: string;
  project_id: string | null;
  started_at: string;
  duration_ns: number;
  tracks: number;
  recovered: boolean;
  synthetic: boolean;
  has_transcript: boolean;
  clip_candidates: number;
  pieces: number;
}

export interface AssetClassSummary {
  class: string;
  count: number;
  bytes: number;
  missing: number;
}

export interface FolderUsage {
  folder: string;
  files: number;
  bytes: number;
}

export interface ProjectDetail {
  project: Project;
  root_present: boolean;
  pieces: ContentPiece[];
  scripts: ScriptCard[];
  sessions: SessionCard[];
  assets: AssetClassSummary[];
  folders: FolderUsage[];
}

export interface PieceCard {
  piece: ContentPiece;
  project_name: string;
  line_id: string | null;
}

export interface KanbanColumn {
  status: string;
  pieces: PieceCard[];
}

export interface CalendarEntry {
  date: string;
  entry_type: string;
  id: string;
  title: string;
  status: string | null;
  review_status: string | null;
  kind: string | null;
  project_id: string | null;
  source_url: string | null;
}

export interface BatchSkip {
  id: string;
  reason: string;
}

export interface BatchResult {
  changed: number;
  skipped: BatchSkip[];
}

export interface TagCount {
  tag: string;
  count: number;
}

export interface LibraryHit {
  entity_type: string;
  entity_id: string;
  project_id: string | null;
  project_name: string | null;
  title: string;
  snippet: string;
  status: string | null;
  tags: string[];
}

export interface DepNode {
  entity_type: string;
  id: string;
  title: string;
  relation: string;
  status: string | null;
}

export interface DependencyView {
  root: DepNode;
  uses: DepNode[];
  used_by: DepNode[];
  broken: string[];
}

export interface HistoryEntry {
  version: number;
  summary: string;
  created_at: string;
  [key: string]: unknown;
}

// ---- maintenance and backups ----------------------------------------------------------------------

export interface BackupInfo {
  dir: string;
  created_at: string;
  include_media: boolean;
  files: number;
  total_bytes: number;
}

export interface BackupVerification {
  passed: boolean;
  schema_compatible: boolean;
  note: string;
  files_checked: number;
  missing: string[];
  mismatched: string[];
}

export interface RestoreReport {
  tables_restored: number;
  rows_restored: number;
  media_files_copied: number;
  media_conflicts: unknown[];
  broken: unknown[];
  safety_backup_dir: string;
  /** Settings of the backup this installation kept its own value for (authorised folders, secrets…). */
  settings_kept?: string[];
}

export interface BrokenReference {
  kind: string;
  entity_id: string;
  title: string;
  path: string;
}

export interface ReconcileReport {
  broken: BrokenReference[];
  assets_checked: number;
  sessions_checked: number;
  assets_restored: number;
}

export interface CleanupItem {
  project_id: string;
  project_name: string;
  files: number;
  bytes: number;
}

export interface CleanupPreview {
  note: string;
  items: CleanupItem[];
  cache_files: number;
  cache_bytes: number;
}

export interface CleanupResult {
  files_removed: number;
  bytes_freed: number;
  originals_touched: number;
}

export interface TrashedProject {
  id: string;
  name: string;
  root_dir: string;
  deleted_at: string;
  root_present: boolean;
}

export interface ProjectDeleteResult {
  note: string;
  [key: string]: unknown;
}

export interface ProjectPurgeResult {
  files_removed: number;
  bytes_freed: number;
}

// ---- ideas, feeds and ranking ---------------------------------------------------------------------

export interface Idea {
  id: string;
  line_id: string | null;
  title: string;
  summary: string;
  origin: string;
  origin_ref: string;
  origin_date: string;
  audience: string | null;
  suggested_kind: string | null;
  rationale: string;
  source_ids: string[];
  status: string;
  priority: number;
  tags: string[];
  decision_reason: string | null;
  postponed_until: string | null;
  converted_script_id: string | null;
  created_at: string;
  updated_at: string;
}

export interface SourceBrief {
  id: string;
  title: string;
  journal: string | null;
  year: number | null;
  doi: string | null;
  pmid: string | null;
  canonical_url?: string;
  notices: string[];
  last_checked_at: string;
}

export interface RankContribution {
  feature: string;
  label: string;
  points: number;
}

export interface RankExplanation {
  score: number;
  contributions: RankContribution[];
  learned: boolean;
}

export interface IdeaView {
  idea: Idea;
  line_name: string | null;
  sources: SourceBrief[];
  explanation: RankExplanation;
}

export interface IdeaConversion {
  idea: Idea;
  script_id: string;
  piece_id: string;
}

export interface FeedState {
  key: string;
  kind: string;
  target: string;
  last_checked_at: string | null;
  last_success_at: string | null;
  last_count: number;
  last_error: string | null;
  next_attempt_at: string | null;
}

export interface FeedsStatus {
  note: string;
  auto_refresh: boolean;
  offline_mode: boolean;
  providers: string[];
  last_refresh_at: string | null;
  feeds: FeedState[];
}

export interface HealthDay {
  slug: string;
  name: string;
  month: number;
  day: number;
  end_day: number | null;
  source_url: string;
  verified_on: string;
  organization?: string;
}

export interface LearnedWeight {
  feature: string;
  label: string;
  weight: number;
  positive: number;
  negative: number;
}

export interface RankingState {
  enabled: boolean;
  line_id: string | null;
  reset_at: string | null;
  half_life_days: number;
  events_used: number;
  weights: LearnedWeight[];
  note: string;
}

export interface IdeasRefreshResult {
  created: number;
  duplicates_skipped: number;
  offline: boolean;
  feeds_failed: number;
  messages: string[];
}
