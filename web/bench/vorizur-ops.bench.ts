// The editor's operations on a one-hour list (300 stretches per media track, 900 subtitles)
// against a deep copy of it: sharing what an edit leaves alone keeps each step far cheaper than
// a copy, so a hundred undo steps are not a hundred copies. Prints one verdict line per measure.
import { it } from 'vitest';

import type { EditDecisionList, EdlItem, EdlTrack, EdlTrackKind } from '../src/edl/records';
import { edlDuration, moveItem, splitAt } from '../src/pages/vorizur/ops';

const S = 1_000_000_000;
const STRETCH = 12 * S;

function mediaTrack(kind: EdlTrackKind, n: number): EdlTrack {
  const items: EdlItem[] = [];
  for (let i = 0; i < n; i++)
    items.push({
      id: `${kind}-${i}`,
      timeline: { start_ns: i * STRETCH, end_ns: (i + 1) * STRETCH },
      kind: {
        type: 'MEDIA',
        session_id: 'ses',
        track_id: kind.toLowerCase(),
        source: { start_ns: i * STRETCH + 5 * S, end_ns: (i + 1) * STRETCH + 5 * S },
        crop: null,
        placement: null,
        shape: null,
        gain_db: 0,
        muted: false,
      },
      enabled: true,
    });
  return { id: kind, kind, name: kind, items, muted: false, locked: false, hidden: false };
}

function hourList(): EditDecisionList {
  const subs: EdlItem[] = [];
  for (let i = 0; i < 900; i++)
    subs.push({ id: `sub-${i}`, timeline: { start_ns: i * 4 * S, end_ns: i * 4 * S + 3 * S }, kind: { type: 'SUBTITLE', text: `Subtítulo número ${i} de la pieza` }, enabled: true });
  const tracks: EdlTrack[] = [
    mediaTrack('VIDEO', 300),
    mediaTrack('SCREEN', 300),
    mediaTrack('AUDIO', 300),
    { id: 'subs', kind: 'SUBTITLES', name: 'Subtítulos', items: subs, muted: false, locked: false, hidden: false },
    {
      id: 'titles',
      kind: 'TITLES',
      name: 'Títulos',
      items: [{ id: 'title', timeline: { start_ns: 10 * S, end_ns: 13 * S }, kind: { type: 'TITLE', text: 'Título', subtitle: null, style: 'TITLE' }, enabled: true }],
      muted: false,
      locked: false,
      hidden: false,
    },
  ];
  return {
    schema_version: 1,
    id: 'edl',
    piece_id: 'p',
    session_id: 'ses',
    title: 'Una hora',
    aspect: 'HORIZONTAL16X9',
    width: 1920,
    height: 1080,
    fps: 30,
    duration_ns: edlDuration(tracks),
    tracks,
    audio: { normalize: true, target_lufs: -14, limiter: true, limiter_ceiling_db: -1, noise_reduction: 0 },
    burn_subtitles: true,
    revision: 1,
    clip_candidate_id: null,
    created_at: '',
    updated_at: '',
  };
}

const list = hourList();
const ops = {
  move: () => moveItem(list, 'title', 1800 * S),
  split: () => splitAt(list, 1800 * S + 6 * S),
  copy: () => structuredClone(list),
};

// Median time per call of each operation, in milliseconds: every turn runs `reps` calls of each
// operation one after the other, so a change in the machine's load meets all of them alike.
function mediansInTurns<K extends string>(fs: Record<K, () => unknown>, turns = 15, reps = 20): Record<K, number> {
  const times = {} as Record<K, number[]>;
  for (const k of Object.keys(fs) as K[]) times[k] = [];
  for (let t = 0; t < turns; t++) {
    for (const k of Object.keys(fs) as K[]) {
      const a = performance.now();
      for (let r = 0; r < reps; r++) fs[k]();
      times[k].push((performance.now() - a) / reps);
    }
  }
  const out = {} as Record<K, number>;
  for (const k of Object.keys(fs) as K[]) {
    const xs = times[k].sort((x, y) => x - y);
    out[k] = xs[Math.floor(xs.length / 2)]!;
  }
  return out;
}

const TARGET = 0.25;

it('editor operations on a one-hour list against a copy of it', () => {
  for (let warm = 0; warm < 20; warm++) for (const f of Object.values(ops)) f();
  const { move, copy, split } = mediansInTurns(ops);
  process.stdout.write(`move ${move.toFixed(3)} ms, split ${split.toFixed(3)} ms, copy ${copy.toFixed(3)} ms\n`);
  for (const [name, ms] of [
    ['vorizur_move_title_vs_clone', move],
    ['vorizur_split_at_vs_clone', split],
  ] as const) {
    const ratio = ms / copy;
    process.stdout.write(`verdict: ${name} ${ratio.toFixed(2)}x (target <= ${TARGET.toFixed(2)}x) ${ratio <= TARGET ? 'met' : 'not met'}\n`);
  }
});
