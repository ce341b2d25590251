// Small edit lists for the editing page's tests.
import type { EditDecisionList, EdlItem, EdlItemKind, EdlTrack, EdlTrackKind } from '../src/edl/records';
import { edlDuration } from '../src/pages/vorizur/ops';

export function list(tracks: EdlTrack[], duration_ns = edlDuration(tracks)): EditDecisionList {
  return {
    schema_version: 1,
    id: 'edl-1',
    piece_id: 'p-1',
    session_id: 'ses-1',
    title: 'Pieza',
    aspect: 'VERTICAL9X16',
    width: 1080,
    height: 1920,
    fps: 30,
    duration_ns,
    tracks,
    audio: { normalize: true, target_lufs: -14, limiter: true, limiter_ceiling_db: -1, noise_reduction: 0 },
    burn_subtitles: true,
    revision: 1,
    clip_candidate_id: null,
    created_at: '2026-01-01T00:00:00Z',
    updated_at: '2026-01-01T00:00:00Z',
  };
}

export function track(id: string, kind: EdlTrackKind, items: EdlItem[], flags: Partial<EdlTrack> = {}): EdlTrack {
  return { id, kind, name: id, items, muted: false, locked: false, hidden: false, ...flags };
}

export function media(id: string, start: number, end: number, srcStart = start, enabled = true): EdlItem {
  return {
    id,
    timeline: { start_ns: start, end_ns: end },
    kind: {
      type: 'MEDIA',
      session_id: 'ses-1',
      track_id: 'cam',
      source: { start_ns: srcStart, end_ns: srcStart + (end - start) },
      crop: null,
      placement: null,
      shape: null,
      gain_db: 0,
      muted: false,
    },
    enabled,
  };
}

export function item(id: string, start: number, end: number, kind: EdlItemKind): EdlItem {
  return { id, timeline: { start_ns: start, end_ns: end }, kind, enabled: true };
}

