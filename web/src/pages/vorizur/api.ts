// The editing page's command table and the records it reads.
import type { JobStatus } from '../../api/types';
import type { AspectPreset, EditDecisionList, TimeRange } from '../../edl/records';
import { callRpc } from '../../events/rpc';

export interface SessionTrack {
  id: string;
  kind: string;
  synthetic?: boolean | null;
}

export interface SessionMarker {
  kind: string;
  at_ns?: number;
}

export interface RecordingSession {
  id: string;
  title: string;
  state: string;
  started_at: string;
  duration_ns?: number | null;
  recovered?: boolean | null;
  tracks: SessionTrack[];
  markers?: SessionMarker[] | null;
}

export interface PieceRecord {
  id: string;
  title: string;
  status: string;
  created_at: string;
  session_id?: string | null;
  edl_id?: string | null;
  review_status?: string | null;
  tags?: string[] | null;
  kind?: string | null;
}

export type StepState = 'PENDING' | 'RUNNING' | 'DONE' | 'WARNING' | 'SKIPPED' | 'FAILED' | 'CANCELLED';

export interface PipelineStep {
  id: string;
  label: string;
  state: StepState;
  message?: string | null;
  job_id?: string | null;
}

export interface Derivatives {
  preview?: string | null;
  preview_track_id?: string | null;
  preview_has_video?: boolean | null;
  tracks: Array<{ track_id: string; path: string }>;
  waveforms: Array<{ track_id: string; path: string }>;
}

export interface IngestReport {
  passed: boolean;
  segments_hash_mismatch: unknown[];
  segments_missing: unknown[];
  segments_unreadable: unknown[];
}

export interface SessionOverview {
  session: RecordingSession;
  end_ns: number;
  transcript_id?: string | null;
  pieces: PieceRecord[];
  derivatives?: Derivatives | null;
  ingest?: IngestReport | null;
  pipeline: { running: boolean; steps: PipelineStep[] };
}

export interface EdlCreateArgs {
  session_id: string;
  range: TimeRange;
  cuts: TimeRange[];
  aspect: AspectPreset;
  title: string;
  candidate_id?: string | null;
  piece_id?: string | null;
}

export interface EdlCreated {
  piece: PieceRecord;
  edl: EditDecisionList;
}

export interface HistoryVersion {
  version: number;
  summary?: string | null;
  created_at: string;
}

export interface PreviewPalette {
  accent: string;
  card_background: string;
  card_text: string;
  chapter_text: string;
  emphasis: string;
  subtitle_text: string;
  subtitle_background?: string | null;
  lower_third_text: string;
  lower_third_bar: string;
  from_brand: boolean;
}

export const DEV_FIXTURE_SECONDS = 24;

export const mediaApi = {
  sessions: () => callRpc<RecordingSession[]>('store.sessions', { limit: 500 }),
  overview: (sessionId: string) => callRpc<SessionOverview>('media.session_overview', { session_id: sessionId }),
  /** A transcript corrected by hand is kept unless `replaceTranscript` says to transcribe again. */
  pipelineStart: (sessionId: string, replaceTranscript = false) =>
    callRpc<JobStatus>('media.pipeline_start', replaceTranscript ? { session_id: sessionId, replace_transcript: true } : { session_id: sessionId }),
  pipelineCancel: (sessionId: string) => callRpc<unknown>('media.pipeline_cancel', { session_id: sessionId }),
  transcripts: (sessionId: string) => callRpc<unknown[]>('store.transcripts', { key: 'session_id', value: sessionId }),
  candidates: (sessionId: string) => callRpc<unknown[]>('store.clip_candidates', { key: 'session_id', value: sessionId }),
  candidate: (id: string) => callRpc<unknown>('store.clip_candidate', { id }),
  piece: (id: string) => callRpc<PieceRecord>('store.piece', { id }),
  exports: (pieceId: string) => callRpc<unknown[]>('store.exports', { key: 'piece_id', value: pieceId }),
  edlCreate: (args: EdlCreateArgs) => callRpc<EdlCreated>('media.edl_create', args),
  edlForPiece: (pieceId: string) => callRpc<EditDecisionList | null>('media.edl_for_piece', { piece_id: pieceId }),
  edlSave: (edl: EditDecisionList, summary: string) => callRpc<EditDecisionList>('media.edl_save', { edl, summary }),
  edlHistory: (edlId: string) => callRpc<HistoryVersion[]>('store.history', { entity_type: 'edl', entity_id: edlId }),
  edlRestore: (edlId: string, version: number) => callRpc<EditDecisionList>('media.edl_restore', { edl_id: edlId, version }),
  edlSubtitles: (edlId: string) => callRpc<EditDecisionList>('media.edl_subtitles', { edl_id: edlId }),
  edlAutoZoom: (edlId: string) => callRpc<EditDecisionList>('media.edl_auto_zoom', { edl_id: edlId }),
  edlAddCitation: (edlId: string, sourceId: string, timeline: TimeRange, claimId: string | null = null) =>
    callRpc<EditDecisionList>('media.edl_add_citation', { edl_id: edlId, source_id: sourceId, timeline, claim_id: claimId }),
  exportClearance: (pieceId: string) => callRpc<unknown>('media.export_clearance', { piece_id: pieceId }),
  exportPiece: (request: unknown) => callRpc<JobStatus>('media.export', request),
  exportBatch: (request: unknown) => callRpc<unknown>('media.export_batch', request),
  previewRender: (edl: EditDecisionList, range: TimeRange) => callRpc<JobStatus>('media.preview_render', { edl, range }),
  previewPalette: () => callRpc<PreviewPalette>('media.preview_palette'),
  assistantPrepare: (edlId: string) => callRpc<unknown>('media.assistant_prepare', { edl_id: edlId }),
  assistantOffline: (edlId: string) => callRpc<unknown>('media.assistant_offline', { edl_id: edlId }),
  assistantRun: (token: string) => callRpc<unknown>('media.assistant_run', { token }),
  assistantCancel: (token: string) => callRpc<unknown>('media.assistant_cancel', { token }),
  assistantApply: (edl: EditDecisionList, proposals: unknown[]) => callRpc<unknown>('media.assistant_apply', { edl, proposals }),
  devFixtureSession: (seconds = DEV_FIXTURE_SECONDS, withScreen = false) =>
    callRpc<RecordingSession>('media.dev_fixture_session', { seconds, with_screen: withScreen }),
};
