// Commands of the analysis area (transcription, speech models, vocabulary, cuts, clip candidates,
// prompter, talk import), the records they exchange and the vocabulary and rules that the
// transcription setup step and the models panel share.
import { callRpc } from '../events/rpc';
import type { Capability, JobStatus } from '../api/types';

export type TranscriptionMode = 'cloud' | 'local';

export interface Range {
  start_ns: number;
  end_ns: number;
}

export interface ModelInfo {
  id: string;
  label: string;
  purpose: 'ASR' | 'VAD' | string;
  file_name: string;
  url: string;
  origin_host: string;
  size_bytes: number;
  sha256: string;
  license: string;
  ram_mib: number;
  note: string;
  installed: boolean;
  installed_path: string | null;
  read_only: boolean;
  is_default: boolean;
  recommended: boolean;
}

export interface AnalysisStatus {
  asr: Capability;
  asr_cloud: Capability;
  transcription_mode: TranscriptionMode | string;
  prompter: Capability;
  vad: Capability;
  diarization: Capability;
  default_model_id: string | null;
  worker_present: boolean;
  remote_ai_for_clips: boolean;
}

export interface TranscriptionModeInfo {
  mode: TranscriptionMode | string;
  cloud: Capability;
  local: Capability;
  local_ready: boolean;
  cloud_host: string;
}

export interface Replacement {
  from: string;
  to: string;
}

export interface Vocabulary {
  terms: string[];
  replacements: Replacement[];
}

export interface TranscribeOptions {
  language?: string | null;
  model_id?: string | null;
  mode?: TranscriptionMode | null;
  only_good_takes?: boolean | null;
}

export interface Word {
  text: string;
  start_ns: number;
  end_ns: number;
  confidence?: number | null;
  [key: string]: unknown;
}

export interface TranscriptSegment {
  id: string;
  start_ns: number;
  end_ns: number;
  text: string;
  words: Word[];
  edited?: boolean;
  speaker?: string | null;
  [key: string]: unknown;
}

export interface TimecodedTranscript {
  id: string;
  session_id: string;
  segments: TranscriptSegment[];
  updated_at?: string;
  [key: string]: unknown;
}

export type CutReason = 'SILENCE' | 'FILLER' | 'REPETITION' | 'BAD_TAKE' | 'MANUAL' | 'OFF_TOPIC';

export interface CutSuggestion {
  id: string;
  range: Range;
  reason: CutReason | string;
  text: string | null;
  detector: string;
  confidence: number;
  accepted: boolean;
}

export interface CutPatch {
  accepted?: boolean | null;
  range?: Range | null;
}

export type CandidateStatus = 'PROPOSED' | 'ACCEPTED' | 'REJECTED' | 'EDITED' | 'MERGED';

export interface ClipScores {
  hook: number;
  educational_value: number;
  rigor: number;
  narrative_autonomy: number;
}

export interface SafetyIssue {
  rule: string;
  message: string;
  range: Range | null;
  blocking: boolean;
}

export interface EditorialSafety {
  passed: boolean;
  issues: SafetyIssue[];
}

export interface ClipCandidate {
  id: string;
  session_id: string;
  title: string;
  range: Range;
  handle_before_ns: number;
  handle_after_ns: number;
  transcript_segment_ids: string[];
  source_text: string;
  topic: string;
  scores: ClipScores;
  editorial_safety: EditorialSafety;
  rationale: string;
  confidence: number;
  proposed_by: string;
  status: CandidateStatus | string;
  claim_ids: string[];
  created_at: string;
}

export interface CandidatePatch {
  status?: CandidateStatus | null;
  range?: Range | null;
  title?: string | null;
  handle_before_ns?: number | null;
  handle_after_ns?: number | null;
}

export interface RangeCheck {
  editorial_safety: EditorialSafety;
  scores: ClipScores;
  reasons: string[];
  source_text: string;
  transcript_segment_ids: string[];
  has_transcript: boolean;
}

export interface ClipsAiPrepared {
  available: boolean;
  reason: string | null;
  pending: { token: string; preview: unknown } | null;
}

export interface PrompterStartResult {
  mode: 'voice' | 'fixed' | string;
  reason: string | null;
  model: string | null;
  total_words: number;
  latency_ms: number;
}

export interface ImportTalkOptions {
  project_id?: string | null;
  title?: string | null;
}

/** A recording session as the import answers it; the pages that show sessions read more of it. */
export interface RecordingSessionRecord {
  id: string;
  title: string;
  state: string;
  [key: string]: unknown;
}

/** One wrapper per command; a wrapper without arguments sends null. */
export const analysisApi = {
  status: () => callRpc<AnalysisStatus>('analysis.status'),
  models: () => callRpc<ModelInfo[]>('analysis.models'),
  downloadModel: (id: string, consent: boolean) => callRpc<JobStatus>('analysis.model_download', { id, consent }),
  deleteModel: (id: string) => callRpc<boolean>('analysis.model_delete', { id }),
  verifyModel: (id: string) => callRpc<boolean>('analysis.model_verify', { id }),
  setDefaultModel: (id: string) => callRpc<null>('analysis.model_set_default', { id }),
  vocabulary: () => callRpc<Vocabulary>('analysis.vocabulary'),
  setVocabulary: (v: Vocabulary) => callRpc<Vocabulary>('analysis.vocabulary_set', v),
  transcriptionMode: () => callRpc<TranscriptionModeInfo>('analysis.transcription_mode'),
  setTranscriptionMode: (mode: TranscriptionMode) =>
    callRpc<TranscriptionModeInfo>('analysis.transcription_mode_set', { mode }),
  transcribe: (sessionId: string, options: TranscribeOptions = {}) =>
    callRpc<JobStatus>('analysis.transcribe_start', { ...options, session_id: sessionId }),
  transcript: (sessionId: string) =>
    callRpc<TimecodedTranscript | null>('analysis.transcript', { session_id: sessionId }),
  saveTranscript: (t: TimecodedTranscript) => callRpc<TimecodedTranscript>('analysis.transcript_save', t),
  detectCuts: (sessionId: string) => callRpc<JobStatus>('analysis.detect_cuts_start', { session_id: sessionId }),
  cuts: (sessionId: string) => callRpc<CutSuggestion[]>('analysis.cuts', { session_id: sessionId }),
  updateCut: (id: string, patch: CutPatch) => callRpc<CutSuggestion>('analysis.cut_update', { ...patch, id }),
  addCut: (sessionId: string, range: Range, text?: string | null) =>
    callRpc<CutSuggestion>('analysis.cut_add', { session_id: sessionId, range, text }),
  deleteCut: (id: string) => callRpc<boolean>('analysis.cut_delete', { id }),
  proposeClips: (sessionId: string) =>
    callRpc<JobStatus>('analysis.propose_clips_start', { session_id: sessionId }),
  candidates: (sessionId: string) => callRpc<ClipCandidate[]>('analysis.candidates', { session_id: sessionId }),
  updateCandidate: (id: string, patch: CandidatePatch) =>
    callRpc<ClipCandidate>('analysis.candidate_update', { ...patch, id }),
  addCandidate: (sessionId: string, range: Range, title?: string | null) =>
    callRpc<ClipCandidate>('analysis.candidate_add', { session_id: sessionId, range, title }),
  mergeCandidates: (ids: string[]) => callRpc<ClipCandidate>('analysis.candidates_merge', { ids }),
  safetyCheck: (sessionId: string, range: Range, removed?: Range[] | null) =>
    callRpc<RangeCheck>('analysis.safety_check', { session_id: sessionId, range, removed }),
  clipsAiPrepare: (sessionId: string) =>
    callRpc<ClipsAiPrepared>('analysis.clips_ai_prepare', { session_id: sessionId }),
  clipsAiRun: (token: string) => callRpc<ClipCandidate[]>('analysis.clips_ai_run', { token }),
  prompterStart: (sessionId: string, scriptId: string, fromWordIndex?: number | null) =>
    callRpc<PrompterStartResult>('analysis.prompter_start', {
      session_id: sessionId,
      script_id: scriptId,
      from_word_index: fromWordIndex,
    }),
  prompterStop: (sessionId: string) => callRpc<boolean>('analysis.prompter_stop', { session_id: sessionId }),
  importTalk: (path: string, options: ImportTalkOptions = {}) =>
    callRpc<RecordingSessionRecord>('analysis.import_talk', { ...options, path }),
};

// ---- vocabulary shared by the setup step and the models panel -------------------------------------

export const GIB = 1073741824;

export const availabilityLabels: Record<string, string> = {
  AVAILABLE: 'Disponible',
  DEGRADED: 'Con limitaciones',
  UNTESTED: 'Sin validar con hardware real',
  MISSING_REQUIREMENT: 'Falta un requisito',
  UNSUPPORTED: 'No disponible',
  EXPERIMENTAL: 'Experimental',
};

/** The label of a capability's availability; unknown values are shown as they are. */
export function availabilityLabel(capability: Pick<Capability, 'id' | 'availability'>): string {
  if (capability.id === 'asr.cloud' && capability.availability === 'UNTESTED') return 'Sin validar con el servicio real';
  return Object.prototype.hasOwnProperty.call(availabilityLabels, capability.availability)
    ? availabilityLabels[capability.availability]!
    : capability.availability;
}

export const transcriptionModeOptions: ReadonlyArray<{ value: TranscriptionMode; title: string; text: string }> = [
  {
    value: 'cloud',
    title: 'Transcripción en la nube (recomendada)',
    text: 'El audio de tus grabaciones se envía al servicio de Lumivale para transcribirlo. Solo se envía el audio, nunca el vídeo. Necesita conexión.',
  },
  {
    value: 'local',
    title: 'En este equipo (sin conexión)',
    text: 'Transcribe con un modelo Whisper descargado en este equipo. No necesita conexión; es más lenta y depende de la potencia del equipo.',
  },
];

/** What the user is told about a cloud failure: the program never changes engine by itself. */
export const CLOUD_FAILURE_LINE =
  'Si la nube falla por falta de conexión, Lumivale te avisa y no cambia de motor por su cuenta.';

export const modeChangedToasts: Record<TranscriptionMode, [string, string]> = {
  cloud: [
    'Transcripción en la nube activada',
    'A partir de ahora el audio se envía al servicio de Lumivale para transcribirlo.',
  ],
  local: ['Transcripción en este equipo activada', 'A partir de ahora el audio se transcribe en este equipo.'],
};

export interface Recommendation {
  model: ModelInfo;
  reason: string;
}

export interface MachineFigures {
  ram_bytes?: number | null;
  cpu_cores?: number | null;
}

/** The transcription model the setup step proposes for this machine, with the reason it gives. */
export function recommendModel(rows: readonly ModelInfo[], machine: MachineFigures | null | undefined): Recommendation | null {
  const asr = rows.filter((r) => r.purpose === 'ASR');
  const fallback = asr.find((r) => r.recommended) ?? asr[0];
  if (!fallback) return null;
  const ram = machine?.ram_bytes ?? 0;
  const cores = machine?.cpu_cores ?? 0;
  if (!ram || !cores) {
    return { model: fallback, reason: 'Es el modelo recomendado del catálogo para un equipo medio.' };
  }
  const machineText = `${Math.round(ram / GIB)} GB de memoria y ${cores} núcleos`;
  const pick = (id: string) => asr.find((r) => r.id === id) ?? fallback;
  if (ram < 12 * GIB) {
    return {
      model: pick('whisper-base'),
      reason: `Tu equipo tiene ${machineText}: un modelo ligero transcribe sin dejarlo sin memoria. Conviene revisar nombres de fármacos y cifras.`,
    };
  }
  if (cores >= 12 && ram >= 30 * GIB) {
    return {
      model: pick('whisper-large-v3-turbo-q5'),
      reason: `Tu equipo tiene ${machineText}: puede con el modelo de mayor calidad del catálogo.`,
    };
  }
  return {
    model: pick('whisper-small-q5'),
    reason: `Tu equipo tiene ${machineText}: este modelo da buen español con un coste moderado.`,
  };
}

export const MODEL_DOWNLOAD_KIND = 'analysis.model_download';

const isDownloadOf = (job: JobStatus, modelId: string) =>
  job.kind === MODEL_DOWNLOAD_KIND && job.subject === `model:${modelId}`;

/** The newest download job of a model (by creation time), if any. */
export function newestDownload(jobs: Record<string, JobStatus>, modelId: string): JobStatus | undefined {
  let best: JobStatus | undefined;
  for (const job of Object.values(jobs)) {
    if (!isDownloadOf(job, modelId)) continue;
    if (!best || job.created_at > best.created_at) best = job;
  }
  return best;
}

export const isActiveState = (state: string) => state === 'QUEUED' || state === 'RUNNING';

/** The first queued or running download job of a model, if any. */
export function activeDownload(jobs: Record<string, JobStatus>, modelId: string): JobStatus | undefined {
  return Object.values(jobs).find((job) => isDownloadOf(job, modelId) && isActiveState(job.state));
}

/** The text under a download's progress bar. */
export function downloadProgressText(job: Pick<JobStatus, 'state' | 'progress'>): string {
  if (job.state === 'QUEUED') return 'En cola…';
  const p = typeof job.progress === 'number' && Number.isFinite(job.progress) ? job.progress : 0;
  return `Descargando… ${Math.round(p * 100)} %`;
}

/** The bar's value: none (indeterminate) while queued or while a running job has no progress yet. */
export function downloadProgressValue(job: Pick<JobStatus, 'state' | 'progress'>): number | null {
  if (job.state !== 'RUNNING') return null;
  return typeof job.progress === 'number' && Number.isFinite(job.progress) ? job.progress : null;
}

/** MiB as bytes, for the size format of the kit. */
export const mibBytes = (mib: number) => mib * 1024 * 1024;
