// Commands of the privacy area: patient-data scans and findings, export re-scans, storage and
// diagnostics; and the records they exchange.
import { callRpc } from '../events/rpc';

/** Subject type of an exported video's findings. */
export const EXPORT_SUBJECT = 'export';
/** Subject type of the payload of a pending AI request (its id is the request's token). */
export const AI_REQUEST_SUBJECT = 'ai_request';

export type PrivacySeverity = 'CRITICAL' | 'MEDIUM' | 'LOW';
export type FindingResolution = 'PENDING' | 'DISMISSED_FALSE_POSITIVE' | 'REDACTED' | 'ACCEPTED_RISK';

export interface TimeRangeNs {
  start_ns: number;
  end_ns: number;
}

export type FindingLocation =
  | { type: 'TEXT'; char_start: number; char_end: number }
  | { type: 'FRAME'; range: TimeRangeNs; rect?: { x: number; y: number; w: number; h: number }; track_id?: string }
  | { type: 'TRANSCRIPT'; range: TimeRangeNs; item_id?: string | null };

export interface PrivacyFinding {
  id: string;
  subject_type?: string;
  subject_id?: string;
  category: string;
  severity: PrivacySeverity | string;
  location: FindingLocation;
  excerpt_masked: string;
  detector: string;
  rule: string;
  confidence: number;
  resolution: FindingResolution | string;
  resolution_note?: string | null;
  resolved_at?: string | null;
  created_at?: string;
}

export interface PrivacyScanResult {
  findings: PrivacyFinding[];
  critical_pending: number;
  redacted_text: string;
  disclaimer: string;
}

export interface FindingsFilter {
  subject_type?: string;
  subject_id?: string;
  only_pending?: boolean;
}

export interface ExportScan {
  id: string;
  file: string;
  format?: string | null;
  frame_width?: number | null;
  frame_height?: number | null;
  edl_revision?: number | null;
  every_ms: number;
  frames: number;
  discounted_burned: number;
  finished_at?: string | null;
}

export interface ExportScanFinding {
  finding: PrivacyFinding;
  file?: string | null;
  draft: boolean;
  format?: string | null;
  frame_width?: number | null;
  frame_height?: number | null;
  edl_revision?: number | null;
}

export interface ExportScanReview {
  scanning: boolean;
  last_scan?: ExportScan | null;
  last_scans: ExportScan[];
  findings: ExportScanFinding[];
  pending: number;
  critical_pending: number;
}

export interface StorageEntry {
  id: string;
  label: string;
  path: string;
  size_bytes: number;
  files: number;
  clearable?: boolean;
}

export interface StorageReport {
  data_dir: string;
  entries: StorageEntry[];
  free_bytes: number;
  encryption_note: string;
}

export interface CacheClearResult {
  freed_bytes: number;
  files_removed: number;
}

export interface DiagnosticsReport {
  text: string;
  redactions: number;
  generated_at: string;
}

export const privacyApi = {
  scanText: (subjectType: string, subjectId: string, text: string, persist = false) =>
    callRpc<PrivacyScanResult>('privacy.scan_text', { subject_type: subjectType, subject_id: subjectId, text, persist }),
  findings: (filter: FindingsFilter = {}) => callRpc<PrivacyFinding[]>('privacy.findings', filter),
  resolve: (id: string, resolution: FindingResolution, note?: string | null) =>
    callRpc<PrivacyFinding>('privacy.finding_resolve', { id, resolution, note }),
  frameTrack: (id: string) => callRpc<unknown>('privacy.frame_track', { id }),
  maskProposals: (subjectType: string, subjectId: string, format?: string | null) =>
    callRpc<unknown>('privacy.mask_proposals', { subject_type: subjectType, subject_id: subjectId, format }),
  scanExport: (pieceId: string, file: string, everyMs?: number) =>
    callRpc<unknown>('privacy.scan_export_start', { piece_id: pieceId, file, every_ms: everyMs }),
  scanFrames: (sessionId: string, trackId: string, everyMs?: number) =>
    callRpc<unknown>('privacy.scan_frames_start', { session_id: sessionId, track_id: trackId, every_ms: everyMs }),
  exportReview: (pieceId: string) => callRpc<ExportScanReview>('privacy.export_review', { piece_id: pieceId }),
  storageReport: () => callRpc<StorageReport>('privacy.storage_report'),
  clearCache: () => callRpc<CacheClearResult>('privacy.cache_clear'),
  diagnostics: () => callRpc<DiagnosticsReport>('privacy.diagnostics'),
  saveDiagnostics: () => callRpc<string>('privacy.diagnostics_save'),
};
