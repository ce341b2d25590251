// The records the review page reads besides the evidence module's own: the pieces and scripts of
// the side list, the dossier answer, a source's side data, and the guardian's overview.
import type { GuardianAlert, GuardianWatch, SourceNotice } from '../../shared';

export type ReviewTab = 'revision' | 'fuentes' | 'guardian';

export interface ContentPiece {
  id: string;
  title: string;
  review_status: string;
  edl_id?: string | null;
  script_id?: string | null;
  session_id?: string | null;
  [key: string]: unknown;
}

export interface ScriptItem {
  id: string;
  title: string;
  updated_at: string;
  [key: string]: unknown;
}

export interface Selection {
  kind: 'piece' | 'script';
  id: string;
}

export interface DossierExportResult {
  references: number;
  claims: number;
  files: Array<{ path: string; [key: string]: unknown }>;
}

export interface SourceMeta {
  validation_note?: string | null;
  has_fulltext: boolean;
  fulltext_origin?: string | null;
  fulltext_license?: string | null;
}

export interface RevalidationResult {
  outcome: string;
  new_notices: SourceNotice[];
  changed: boolean;
}

export interface GuardianSettings {
  auto_check: boolean;
  interval_hours: number;
  [key: string]: unknown;
}

export interface GuardianCheckSummary {
  checked_at: string;
  checked: number;
  offline: number;
  new_alerts: number;
  [key: string]: unknown;
}

export interface GuardianOverview {
  offline_notice: string;
  settings: GuardianSettings;
  last_run?: GuardianCheckSummary | null;
  alerts: GuardianAlert[];
  watches: GuardianWatch[];
}
