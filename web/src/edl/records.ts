// The edit decision list as the front end receives it: keys as the back end sends them, 32-bit
// floats already widened to doubles (show them rounded, never write the rounded value back), and
// times in nanoseconds as plain numbers (exact up to about 104 days).

export type AspectPreset = 'VERTICAL9X16' | 'SQUARE1X1' | 'PORTRAIT4X5' | 'HORIZONTAL16X9';

export type EdlTrackKind =
  | 'VIDEO'
  | 'SCREEN'
  | 'WEBCAM'
  | 'AUDIO'
  | 'SUBTITLES'
  | 'TITLES'
  | 'CITATIONS'
  | 'OVERLAYS'
  | 'MASKS'
  | 'MARKERS'
  | 'TRANSITIONS';

export type Easing = 'LINEAR' | 'EASE_IN_OUT' | 'HOLD';
export type WebcamShape = 'RECTANGLE' | 'ROUNDED' | 'CIRCLE';
export type TransitionStyle = 'FADE' | 'CROSSFADE' | 'DIP_TO_BLACK';
export type MaskEffect = 'BLUR' | 'PIXELATE' | 'SOLID';

export interface Keyframe {
  at_ns: number;
  value: number;
  easing: Easing;
}

export interface NormRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface TimeRange {
  start_ns: number;
  end_ns: number;
}

export type EdlItemKind =
  | {
      type: 'MEDIA';
      session_id: string;
      track_id: string;
      source: TimeRange;
      crop: NormRect | null;
      placement: NormRect | null;
      shape: WebcamShape | null;
      gain_db: number;
      muted: boolean;
    }
  | { type: 'SUBTITLE'; text: string }
  | { type: 'TITLE'; text: string; subtitle: string | null; style: string }
  | { type: 'CITATION'; source_id: string; claim_id: string | null; label: string }
  | {
      type: 'MASK';
      effect: MaskEffect;
      x: Keyframe[];
      y: Keyframe[];
      w: Keyframe[];
      h: Keyframe[];
      strength: number;
      needs_manual_review: boolean;
      privacy_finding_id: string | null;
    }
  | {
      type: 'ZOOM';
      scale: Keyframe[];
      center_x: Keyframe[];
      center_y: Keyframe[];
      auto: boolean;
      needs_manual_review: boolean;
    }
  | { type: 'TRANSITION'; style: TransitionStyle; duration_ms: number }
  | { type: 'SUBTITLE_EMPHASIS'; words: string[] }
  | {
      type: 'REGION_HIGHLIGHT';
      x: Keyframe[];
      y: Keyframe[];
      w: Keyframe[];
      h: Keyframe[];
      focus: boolean;
      dim_opacity: number;
      color: string | null;
      needs_manual_review: boolean;
    }
  | { type: 'CURSOR_HIGHLIGHT'; radius_rel: number; color: string }
  | { type: 'IMAGE'; asset_id: string; placement: NormRect; opacity: number }
  | { type: 'MARKER'; label: string };

export interface EdlItem {
  id: string;
  timeline: TimeRange;
  kind: EdlItemKind;
  enabled: boolean;
}

export interface EdlTrack {
  id: string;
  kind: EdlTrackKind;
  name: string;
  items: EdlItem[];
  muted: boolean;
  locked: boolean;
  hidden: boolean;
}

export interface AudioProcessing {
  normalize: boolean;
  target_lufs: number;
  limiter: boolean;
  limiter_ceiling_db: number;
  noise_reduction: number;
}

export interface EditDecisionList {
  schema_version: number;
  id: string;
  piece_id: string;
  session_id: string;
  title: string;
  aspect: AspectPreset;
  width: number;
  height: number;
  fps: number;
  duration_ns: number;
  tracks: EdlTrack[];
  audio: AudioProcessing;
  burn_subtitles: boolean;
  revision: number;
  clip_candidate_id: string | null;
  created_at: string;
  updated_at: string;
}

// The value of a keyframe list at time `t`, as the back end computes it: the keyframes in time
// order (equal times keep their list order; the list itself is not reordered), the first value at
// or before the first time, the last value after the last, and between two keyframes the earlier
// one's easing decides (HOLD keeps its value until the next time). An empty list gives 0.
export function keyframeValue(keyframes: readonly Keyframe[], t: number): number {
  if (keyframes.length === 0) return 0;
  // Array.prototype.sort is stable, so equal times keep their order.
  const sorted = [...keyframes].sort((a, b) => a.at_ns - b.at_ns);
  const first = sorted[0]!;
  if (t <= first.at_ns) return first.value;
  const later = sorted.findIndex((k) => k.at_ns > t);
  if (later < 0) return sorted[sorted.length - 1]!.value;
  const b = sorted[later]!;
  const a = sorted[later - 1]!;
  if (a.easing === 'HOLD') return a.value;
  let f = (t - a.at_ns) / (b.at_ns - a.at_ns);
  if (a.easing === 'EASE_IN_OUT') f = f * f * (3 - 2 * f);
  return a.value + (b.value - a.value) * f;
}
