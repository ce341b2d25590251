// Reading the recording's screen from the editing page: the scan state of each track, the final
// export's blocking line for a screen never read, and a proposal of the recording placed on a piece.
import { describe, expect, it } from 'vitest';
import type { JobStatus } from '../src/api/types';
import type { EditDecisionList, Keyframe } from '../src/edl/records';
import {
  NOT_IN_ANY_PIECE,
  maskSessionFinding,
  mergeJobs,
  pictureTracks,
  placeBox,
  placeProposal,
  scanSubject,
  trackLabel,
  trackScan,
  unscannedLines,
  withSessionMasks,
  type SessionMaskProposal,
} from '../src/pages/vorizur/frameScan';
import { list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;

function job(id: string, state: string, created_at: string, trackId = 'scr', extra: Partial<JobStatus> = {}): JobStatus {
  return {
    id,
    kind: 'privacy.scan_frames',
    title: 'Buscar datos personales en la grabación de pantalla',
    state,
    progress: 0,
    step: null,
    error: null,
    cancellable: true,
    created_at,
    finished_at: null,
    subject: scanSubject('ses-1', trackId),
    ...extra,
  };
}

const TRACKS = [
  { id: 'mic', kind: 'MICROPHONE' },
  { id: 'cam', kind: 'CAMERA', device_label: 'Integrada', width: 1280, height: 720 },
  { id: 'scr', kind: 'SCREEN', width: 1920, height: 1080 },
];

function screenItem(id: string, start: number, end: number, srcStart: number) {
  const m = media(id, start, end, srcStart);
  if (m.kind.type === 'MEDIA') m.kind.track_id = 'scr';
  return m;
}

const kf = (pairs: Array<[number, number]>): Keyframe[] => pairs.map(([at_ns, value]) => ({ at_ns, value, easing: 'LINEAR' }));

// A box at the centre of the screen, 2 s to 6 s of the recording.
const PROPOSAL: SessionMaskProposal = {
  finding_id: 'f1',
  track_id: 'scr',
  range: { start_ns: 2 * S, end_ns: 6 * S },
  effect: 'BLUR',
  x: kf([[2 * S, 0.45], [6 * S, 0.45]]),
  y: kf([[2 * S, 0.45], [6 * S, 0.45]]),
  w: kf([[2 * S, 0.1], [6 * S, 0.1]]),
  h: kf([[2 * S, 0.1], [6 * S, 0.1]]),
};

describe('scan state of a track', () => {
  it('reads never, running, done and failed from the jobs, a good earlier scan still counting', () => {
    expect(trackScan([], 'ses-1', 'scr').state).toBe('never');
    expect(trackScan([job('a', 'RUNNING', '2026-01-02')], 'ses-1', 'scr').state).toBe('running');
    expect(trackScan([job('a', 'QUEUED', '2026-01-02')], 'ses-1', 'scr').state).toBe('queued');
    const done = job('a', 'SUCCEEDED', '2026-01-01');
    expect(trackScan([done], 'ses-1', 'scr')).toMatchObject({ state: 'done', lastDone: done });
    expect(trackScan([done, job('b', 'FAILED', '2026-01-03')], 'ses-1', 'scr')).toMatchObject({ state: 'done', lastDone: done });
    expect(trackScan([job('b', 'FAILED', '2026-01-03')], 'ses-1', 'scr')).toMatchObject({ state: 'failed', lastDone: null });
    // another track, another session, another kind do not count
    expect(trackScan([job('c', 'SUCCEEDED', '2026-01-01', 'cam')], 'ses-1', 'scr').state).toBe('never');
    expect(trackScan([{ ...done, subject: 'session:ses-2:scr' }], 'ses-1', 'scr').state).toBe('never');
    expect(trackScan([{ ...done, kind: 'privacy.scan_export' }], 'ses-1', 'scr').state).toBe('never');
  });

  it('lets the live update of a job win over the listing', () => {
    const merged = mergeJobs([job('a', 'RUNNING', '2026-01-01')], { a: job('a', 'SUCCEEDED', '2026-01-01') });
    expect(merged).toHaveLength(1);
    expect(merged[0]!.state).toBe('SUCCEEDED');
  });

  it('lists screens then cameras, labelled', () => {
    const pics = pictureTracks(TRACKS);
    expect(pics.map((t) => t.id)).toEqual(['scr', 'cam']);
    expect(trackLabel(pics[1]!, pics)).toBe('Cámara');
    const two = pictureTracks([...TRACKS, { id: 'scr2', kind: 'SCREEN' }]);
    expect(two.map((t) => trackLabel(t, two))).toEqual(['Pantalla 1', 'Pantalla 2', 'Cámara']);
  });
});

describe('a final export of a list that shows a screen never read', () => {
  const withScreen = list([track('v', 'SCREEN', [screenItem('m1', 0, 5 * S, 0)]), track('c', 'VIDEO', [media('m2', 0, 5 * S)])]);
  it('gets one blocking line per unread screen it shows', () => {
    const lines = unscannedLines(withScreen, TRACKS, []);
    expect(lines).toEqual([
      'La grabación de «Pantalla» que usa el montaje no se ha analizado nunca en busca de datos personales en pantalla. Analízala en «Datos personales en pantalla» antes de exportar la versión final.',
    ]);
    expect(unscannedLines(withScreen, TRACKS, [job('a', 'RUNNING', '2026-01-01')])).toHaveLength(1);
    expect(unscannedLines(withScreen, TRACKS, [job('a', 'SUCCEEDED', '2026-01-01')])).toEqual([]);
  });
  it('has none when the screen is not shown, or only by a disabled item', () => {
    expect(unscannedLines(list([track('c', 'VIDEO', [media('m2', 0, 5 * S)])]), TRACKS, [])).toEqual([]);
    const off = screenItem('m1', 0, 5 * S, 0);
    off.enabled = false;
    expect(unscannedLines(list([track('v', 'SCREEN', [off])]), TRACKS, [])).toEqual([]);
    expect(unscannedLines(null, TRACKS, [])).toEqual([]);
  });
});

describe('a proposal of the recording on a piece', () => {
  it('places a box as the render lays the layer out', () => {
    const src = { width: 1920, height: 1080 };
    // Full frame of the same proportions: unchanged.
    const same = placeBox({ x: 0.25, y: 0.5, w: 0.5, h: 0.25 }, src, { width: 1920, height: 1080 }, null, null)!;
    expect(same.x).toBeCloseTo(0.25);
    expect(same.w).toBeCloseTo(0.5);
    expect(same.h).toBeCloseTo(0.25);
    // 9:16 keeps the centre column of the screen (607.5 px wide): the centre box grows.
    const tall = placeBox({ x: 0.45, y: 0.45, w: 0.1, h: 0.1 }, src, { width: 1080, height: 1920 }, null, null)!;
    expect(tall.x).toBeCloseTo((0.45 * 1920 - 656.25) / 607.5);
    expect(tall.w).toBeCloseTo(192 / 607.5);
    expect(tall.y).toBeCloseTo(0.45);
    // A box outside the centre column is not on the picture at all.
    expect(placeBox({ x: 0.02, y: 0.02, w: 0.1, h: 0.05 }, src, { width: 1080, height: 1920 }, null, null)).toBeNull();
    // A placement puts the layer in a corner of the frame.
    const corner = placeBox({ x: 0, y: 0, w: 1, h: 1 }, src, { width: 1920, height: 1080 }, null, { x: 0.5, y: 0.5, w: 0.5, h: 0.5 })!;
    expect(corner).toEqual({ x: 0.5, y: 0.5, w: 0.5, h: 0.5 });
  });

  it('moves the times onto the timeline, one mask per stretch of the piece that shows the range', () => {
    // Recording 0–3 s plays at 0–3 s, recording 5–8 s at 3–6 s: the 2–6 s finding shows in both.
    const l = list([track('v', 'SCREEN', [screenItem('m1', 0, 3 * S, 0), screenItem('m2', 3 * S, 6 * S, 5 * S)]), track('k', 'MASKS', [])]);
    const placed = placeProposal({ ...l, width: 1920, height: 1080 }, PROPOSAL, { width: 1920, height: 1080 });
    expect(placed.map((p) => p.range)).toEqual([
      { start_ns: 2 * S, end_ns: 3 * S },
      { start_ns: 3 * S, end_ns: 4 * S },
    ]);
    expect(placed[0]!.x.map((k) => k.at_ns)).toEqual([2 * S, 3 * S]);
    expect(placed[0]!.x[0]!.value).toBeCloseTo(0.45);
    const { list: next, added } = withSessionMasks(l, PROPOSAL, { width: 1920, height: 1080 });
    expect(added).toBe(2);
    const masks = next.tracks.find((t) => t.kind === 'MASKS')!.items;
    expect(masks.map((m) => m.kind.type)).toEqual(['MASK', 'MASK']);
    expect(masks.every((m) => m.kind.type === 'MASK' && m.kind.privacy_finding_id === 'f1' && m.kind.needs_manual_review)).toBe(true);
    // Another track's finding places nothing.
    expect(placeProposal(l, { ...PROPOSAL, track_id: 'cam' }, { width: 1920, height: 1080 })).toEqual([]);
  });

  it('masks every piece that shows the stretch and only then marks the finding redacted', async () => {
    const shows = list([track('v', 'SCREEN', [screenItem('m1', 0, 8 * S, 0)]), track('k', 'MASKS', [])]);
    const elsewhere = list([track('v', 'SCREEN', [screenItem('m1', 0, 1 * S, 10 * S)]), track('k', 'MASKS', [])]);
    const saved: EditDecisionList[] = [];
    const resolved: string[] = [];
    const calls = {
      maskProposals: async () => [PROPOSAL],
      edlForPiece: async (id: string) => (id === 'p1' ? shows : id === 'p2' ? elsewhere : null),
      edlSave: async (edl: EditDecisionList) => {
        saved.push(edl);
        return { ...edl, revision: edl.revision + 1 };
      },
      resolve: async (id: string, _r: 'REDACTED', note: string) => {
        resolved.push(`${id}: ${note}`);
      },
    };
    const pieces = [
      { id: 'p1', title: 'Uno' },
      { id: 'p2', title: 'Dos' },
      { id: 'p3', title: 'Sin lista' },
    ];
    expect(await maskSessionFinding(calls, 'ses-1', pieces, 'f1', TRACKS)).toEqual(['Uno']);
    expect(saved).toHaveLength(1);
    expect(saved[0]!.tracks.find((t) => t.kind === 'MASKS')!.items).toHaveLength(1);
    expect(resolved).toEqual(['f1: Máscara añadida al montaje de «Uno» (revisión 2).']);

    saved.length = 0;
    resolved.length = 0;
    await expect(maskSessionFinding(calls, 'ses-1', [pieces[1]!], 'f1', TRACKS)).rejects.toThrow(NOT_IN_ANY_PIECE);
    await expect(maskSessionFinding(calls, 'ses-1', pieces, 'otro', TRACKS)).rejects.toThrow('No hay una propuesta');
    expect(saved).toEqual([]);
    expect(resolved).toEqual([]);
  });
});
