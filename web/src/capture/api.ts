// Commands of the capture area (devices, preparation, recording control, markers, status, recovery
// and notes) and the records they exchange, as the front end reads them.
import { callRpc } from '../events/rpc';

export type TrackKind = 'CAMERA' | 'SCREEN' | 'MICROPHONE' | 'SYSTEM_AUDIO' | 'CLICKS';
export type DeviceKind = 'CAMERA' | 'MICROPHONE' | 'AUDIO_OUTPUT' | 'SCREEN' | 'WINDOW';
export type CheckOutcome = 'OK' | 'WARNING' | 'ERROR' | 'NOT_APPLICABLE';
export type MarkerKind =
  | 'SCRIPT_CHANGE'
  | 'SCENE_START'
  | 'GOOD_TAKE'
  | 'BAD_TAKE'
  | 'IMPROVISATION'
  | 'PAUSE'
  | 'RESUME'
  | 'INCIDENT'
  | 'USER';

export interface VideoMode {
  width: number;
  height: number;
  fps: number;
  pixel_format?: string | null;
}

export interface ScreenRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface CaptureDevice {
  id: string;
  kind: DeviceKind | string;
  backend: string;
  label: string;
  is_default: boolean;
  video_modes: VideoMode[];
  latency_uncalibrated: boolean;
  synthetic: boolean;
}

export interface TrackRequest {
  kind: TrackKind;
  device_id: string;
  video_mode?: VideoMode | null;
  region?: ScreenRegion | null;
  capture_cursor: boolean;
}

export interface RecordingConfig {
  project_id?: string | null;
  title: string;
  tracks: TrackRequest[];
  segment_ms: number;
  video_kbps_estimate: number;
  destination_dir?: string | null;
  record_clicks: boolean;
  script_queue: string[];
  min_free_disk_mib: number;
}

export interface PreflightCheck {
  id: string;
  label: string;
  outcome: CheckOutcome | string;
  message: string;
  recovery?: string | null;
}

export interface PreviewStream {
  kind: TrackKind | string;
  stream_id: string;
}

export interface Segment {
  index: number;
  file: string;
  start_ns: number;
  end_ns: number;
  size_bytes: number;
  sha256: string;
  recovered?: boolean;
}

export interface Track {
  id: string;
  kind: TrackKind | string;
  device_label: string;
  dir: string;
  health: string;
  segments: Segment[];
  synthetic?: boolean;
  [key: string]: unknown;
}

export interface SessionMarker {
  id: string;
  at_ns: number;
  kind: MarkerKind | string;
  label: string;
  script_id?: string | null;
  scene_id?: string | null;
}

export interface CaptureIncident {
  at_ns: number;
  wallclock: string;
  kind: string;
  track_id?: string | null;
  message: string;
  outcome: string;
}

export interface RecordingSession {
  id: string;
  project_id?: string | null;
  title: string;
  state: string;
  root_dir: string;
  started_at: string;
  ended_at?: string | null;
  duration_ns: number;
  segment_ms: number;
  tracks: Track[];
  markers: SessionMarker[];
  incidents: CaptureIncident[];
  pauses: Array<{ start_ns: number; end_ns: number }>;
  recovered?: boolean;
  [key: string]: unknown;
}

export interface PreflightResult {
  session: RecordingSession | null;
  checks: PreflightCheck[];
  ready: boolean;
  preview_streams: PreviewStream[];
  estimated_bytes_per_minute: number;
  disk_free_bytes: number;
  estimated_minutes_available: number;
}

export interface TrackHealthEntry {
  track_id: string;
  kind: TrackKind | string;
  health: string;
  segments: number;
}

export interface CaptureMeters {
  session_id: string;
  elapsed_ns: number;
  audio_peak_db: number | null;
  audio_rms_db: number | null;
  audio_clipping: boolean;
  video_fps: number | null;
  frames_dropped: number;
  disk_free_bytes: number;
  disk_seconds_left: number | null;
  bytes_written: number;
  track_health: TrackHealthEntry[];
}

export interface CaptureStatus {
  session: RecordingSession | null;
  active: boolean;
  meters: CaptureMeters | null;
  preview_streams: PreviewStream[];
}

export interface RecoveryReport {
  session: RecordingSession;
  segments_verified: number;
  segments_recovered: number;
  segments_damaged: string[];
  unreadable_files: string[];
  recovered_ms: number;
  orphan_process_stopped: boolean;
  [key: string]: unknown;
}

export interface SessionNotes {
  session_id: string;
  text: string;
  updated_at: string | null;
}

export interface MarkerRequest {
  kind: MarkerKind;
  label: string;
  script_id?: string | null;
  scene_id?: string | null;
}

export const captureApi = {
  devices: (kind?: DeviceKind | null) => callRpc<CaptureDevice[]>('capture.devices', { kind }),
  preflight: (config: RecordingConfig) => callRpc<PreflightResult>('capture.preflight', { config }),
  start: (sessionId: string) => callRpc<RecordingSession>('capture.start', { session_id: sessionId }),
  pause: (sessionId: string) => callRpc<RecordingSession>('capture.pause', { session_id: sessionId }),
  resume: (sessionId: string) => callRpc<RecordingSession>('capture.resume', { session_id: sessionId }),
  stop: (sessionId: string) => callRpc<RecordingSession>('capture.stop', { session_id: sessionId }),
  cancel: (sessionId: string) => callRpc<null>('capture.cancel', { session_id: sessionId }),
  marker: (sessionId: string, marker: MarkerRequest) =>
    callRpc<SessionMarker>('capture.marker', { ...marker, session_id: sessionId }),
  status: (sessionId?: string | null) => callRpc<CaptureStatus>('capture.status', { session_id: sessionId }),
  recoverable: () => callRpc<RecordingSession[]>('capture.recoverable'),
  recover: (sessionId: string) => callRpc<RecoveryReport>('capture.recover', { session_id: sessionId }),
  notesGet: (sessionId: string) => callRpc<SessionNotes>('capture.notes_get', { session_id: sessionId }),
  notesSet: (sessionId: string, text: string) =>
    callRpc<SessionNotes>('capture.notes_set', { session_id: sessionId, text }),
};
