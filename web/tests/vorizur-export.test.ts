// The export view's rules without a screen: single or batch requests, the clearance notice, the
// state of an export record, its validation lines, and masking a re-scan finding in the list.
import { describe, expect, it } from 'vitest';

import type { EditDecisionList } from '../src/edl/records';
import {
  DEFAULT_FILES,
  NO_MASKS_TRACK,
  NO_PROPOSAL,
  NO_TIMELINE,
  clearanceNotice,
  exportBadges,
  exportState,
  finalIsValid,
  jobsToAsk,
  finalAllowed,
  maskFinding,
  privacyCheckLine,
  startExport,
  validationLines,
  type ExportCalls,
  type ExportClearance,
  type ExportJob,
  type ExportPrivacyCheck,
  type ExportPrivacyState,
  type MaskCalls,
  type MaskProposal,
} from '../src/pages/vorizur/exporting';
import { list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;

function exportCalls(lists: Record<string, EditDecisionList | null>) {
  const sent: Array<{ cmd: string; args: any }> = []; // eslint-disable-line @typescript-eslint/no-explicit-any
  const calls: ExportCalls = {
    edlForPiece: async (id) => lists[id] ?? null,
    exportPiece: async (r) => {
      sent.push({ cmd: 'export', args: r });
      return {};
    },
    exportBatch: async (r) => {
      sent.push({ cmd: 'batch', args: r });
      return { jobs: r.items.flatMap((i) => i.aspects), output_dir: '/p/exports/Lote', rejected: [{ edl_id: 'x', title: 'Otra', reason: 'Bloqueada' }] };
    },
  };
  return { calls, sent };
}

const withId = (id: string) => ({ ...list([track('cam', 'VIDEO', [media('m', 0, 4 * S)])]), id });

describe('starting an export', () => {
  const choice = { files: DEFAULT_FILES, batchName: '  ', final: false };

  it('one piece in one format is a single export with the preset settings', async () => {
    const { calls, sent } = exportCalls({ a: withId('edl-a') });
    const started = await startExport(calls, { ...choice, pieceIds: ['a'], formats: ['HORIZONTAL16X9'] });
    expect(sent).toEqual([
      {
        cmd: 'export',
        args: {
          edl_id: 'edl-a',
          final_export: false,
          settings: { aspect: 'HORIZONTAL16X9', width: 1920, height: 1080, fps: 30, crf: 20, audio_kbps: 192, audio_sample_rate: 48000, ...DEFAULT_FILES },
        },
      },
    ]);
    expect(started).toMatchObject({ title: 'Exportación en marcha', rejected: [] });
  });

  it('one piece in two formats is a batch named "Lote" with the first format\'s settings', async () => {
    const { calls, sent } = exportCalls({ a: withId('edl-a') });
    const started = await startExport(calls, { ...choice, final: true, pieceIds: ['a'], formats: ['SQUARE1X1', 'VERTICAL9X16'] });
    expect(sent).toHaveLength(1);
    expect(sent[0]!.cmd).toBe('batch');
    expect(sent[0]!.args).toMatchObject({
      name: 'Lote',
      final_export: true,
      items: [{ edl_id: 'edl-a', aspects: ['SQUARE1X1', 'VERTICAL9X16'] }],
      options: { aspect: 'SQUARE1X1', width: 1080, height: 1080 },
    });
    expect(started.title).toBe('Lote en marcha: 2 exportación(es)');
    expect(started.body).toBe('/p/exports/Lote');
    expect(started.rejected).toEqual([{ edl_id: 'x', title: 'Otra', reason: 'Bloqueada' }]);
  });

  it('two pieces of which one has no list send a batch with the other alone', async () => {
    const { calls, sent } = exportCalls({ a: withId('edl-a'), b: null });
    await startExport(calls, { ...choice, batchName: ' Campaña ', pieceIds: ['a', 'b'], formats: ['VERTICAL9X16'] });
    expect(sent.map((s) => s.cmd)).toEqual(['batch']);
    expect(sent[0]!.args).toMatchObject({ name: 'Campaña', items: [{ edl_id: 'edl-a', aspects: ['VERTICAL9X16'] }] });
  });

  it('pieces without any list fail and send nothing', async () => {
    const { calls, sent } = exportCalls({ a: null, b: null });
    await expect(startExport(calls, { ...choice, pieceIds: ['a', 'b'], formats: ['VERTICAL9X16'] })).rejects.toThrow(NO_TIMELINE);
    expect(sent).toEqual([]);
  });
});

describe('clearance notice', () => {
  const c = (over: Partial<ExportClearance>): ExportClearance => ({
    review_status: 'APROBADO',
    human_approved: true,
    blocking: [],
    draft_only_reasons: [],
    ...over,
  });
  const generic = 'Falta la aprobación humana vigente para el contenido actual.';

  it.each([
    ['blocked', c({ blocking: ['Dato de paciente'], human_approved: false }), 'block', ['Dato de paciente'], false],
    ['not approved', c({ human_approved: false }), 'warn', [generic], false],
    ['not approved, reason already says so', c({ human_approved: false, draft_only_reasons: ['Sin APROBACIÓN HUMANA del guion'] }), 'warn', ['Sin APROBACIÓN HUMANA del guion'], false],
    ['approved with a draft-only reason', c({ draft_only_reasons: ['Afirmación sin fuente'] }), 'warn', ['Afirmación sin fuente'], false],
    ['approved', c({}), 'ok', [], true],
  ])('%s', (_name, clearance, tone, lines, final) => {
    const n = clearanceNotice(clearance)!;
    expect(n.tone).toBe(tone);
    expect(n.lines).toEqual(lines);
    expect(finalAllowed(clearance)).toBe(final);
  });

  it('shows nothing and allows no final version without a clearance', () => {
    expect(clearanceNotice(null)).toBeNull();
    expect(finalAllowed(null)).toBe(false);
  });
});

describe('an export record', () => {
  const rec = (over: Partial<ExportJob>): ExportJob =>
    ({
      id: 'e',
      job_id: 'j',
      piece_id: 'p',
      edl_id: 'edl',
      edl_revision: 3,
      output_dir: '/x',
      review_status_at_export: 'NO_EVALUADO',
      completed: false,
      created_at: '2026-01-01T10:00:00Z',
      settings: { width: 1080, height: 1920 },
      ...over,
    }) as ExportJob;
  const job = (state: string, step: string | null = null) => ({ id: 'j', state, step }) as never;
  const check = (state: ExportPrivacyState, critical = 0): ExportPrivacyCheck => ({ state, findings: critical, critical_pending: critical, scan_job_id: 'j2' });

  it.each([
    ['completed final', rec({ completed: true, output_file: '/x/pieza.mp4' }), undefined, 'completed', 'Versión final', 'Validado'],
    ['completed draft', rec({ completed: true, output_file: 'C:\\x\\pieza-BORRADOR.mp4' }), undefined, 'completed', 'Borrador de trabajo', 'Validado'],
    ['running with its job step', rec({}), job('RUNNING', 'Renderizando 40 %'), 'running', null, 'Renderizando 40 %'],
    ['running, job unknown', rec({}), undefined, 'running', null, 'En curso'],
    ['finished without completing', rec({ finished_at: '2026-01-01T10:01:00Z' }), undefined, 'failed', null, 'No válido: descartado'],
    ['left open after its job failed', rec({}), job('FAILED'), 'failed', null, 'No válido: descartado'],
    ['left open after its job was cancelled', rec({ output_file: '/x/a-BORRADOR.mp4' }), job('CANCELLED'), 'failed', 'Borrador de trabajo', 'No válido: descartado'],
    ['final waiting for its re-scan', rec({ completed: true, output_file: '/x/p.mp4', privacy_check: check('PENDING') }), undefined, 'completed', 'Versión final', 'Pendiente del reescaneo de privacidad'],
    ['final whose re-scan is clear', rec({ completed: true, output_file: '/x/p.mp4', privacy_check: check('CLEAR') }), undefined, 'completed', 'Versión final', 'Validado'],
    ['final whose re-scan found critical data', rec({ completed: true, output_file: '/x/p.mp4', privacy_check: check('BLOCKED', 2) }), undefined, 'completed', 'Versión final', 'No válido: datos personales en pantalla'],
    ['final never re-scanned', rec({ completed: true, output_file: '/x/p.mp4', privacy_check: check('UNCHECKED') }), undefined, 'completed', 'Versión final', 'No válido: sin reescaneo de privacidad'],
  ])('%s', (_name, e, j, state, kind, badge) => {
    const s = exportState(e, j);
    expect(s).toBe(state);
    expect(exportBadges(e, s, (j as { step?: string } | undefined)?.step)).toEqual({ kind, state: badge });
  });

  it('a final is valid only once its re-scan is clear, and says why it is not', () => {
    const final = (c: ExportPrivacyCheck | null) => rec({ completed: true, output_file: '/x/p.mp4', privacy_check: c });
    expect(finalIsValid(final(check('CLEAR')))).toBe(true);
    expect(finalIsValid(final(null))).toBe(true); // written before finals had a check
    for (const s of ['PENDING', 'BLOCKED', 'UNCHECKED'] as const) expect(finalIsValid(final(check(s)))).toBe(false);
    expect(privacyCheckLine(final(check('BLOCKED', 2)))).toMatch(/^El reescaneo ha encontrado 2 posible\(s\) dato\(s\) personal\(es\) crítico\(s\)/);
    expect(privacyCheckLine(final({ ...check('UNCHECKED'), note: 'Se ha cancelado.' }))).toBe('Se ha cancelado.');
    expect(privacyCheckLine(final(check('CLEAR')))).toBeNull();
    expect(privacyCheckLine(rec({ completed: true, output_file: '/x/p-BORRADOR.mp4', privacy_check: check('BLOCKED', 1) }))).toBeNull();
  });

  it('asks "jobs.get" only about open records whose job the frame does not know, once each', () => {
    const list = [
      rec({ id: 'a', job_id: 'j1' }),
      rec({ id: 'b', job_id: 'j2' }),
      rec({ id: 'c', job_id: 'j3', completed: true }),
      rec({ id: 'd', job_id: 'j4', finished_at: '2026-01-01T10:01:00Z' }),
      rec({ id: 'e', job_id: 'j1' }),
      rec({ id: 'f', job_id: 'j5' }),
    ];
    expect(jobsToAsk(list, { j2: job('RUNNING') })).toEqual(['j1', 'j5']);
    expect(jobsToAsk([], {})).toEqual([]);
  });

  it('validation lines', () => {
    const lines = validationLines({
      passed: true,
      video_codec: 'h264',
      pixel_format: 'yuv420p',
      audio_codec: 'aac',
      audio_sample_rate: 48000,
      width: 1080,
      height: 1920,
      fps: 30,
      duration_ms: 8033.4,
      expected_duration_ms: 8000,
      av_duration_delta_ms: 12.6,
      faststart: true,
      black_frame_ranges: [],
      max_true_peak_db: -1.04,
      sha256: 'ab'.repeat(32),
      size_bytes: 2048,
      failures: [],
      warnings: [],
    });
    expect(lines[0]).toBe('h264/yuv420p · aac 48000 Hz · 1080×1920 · 30,00 fps');
    expect(lines[1]).toBe('Duración 00:08.0 (esperada 00:08.0) · diferencia audio/vídeo 13 ms · arranque rápido sí');
    expect(lines[2]).toMatch(/^Fotogramas negros: ninguno · pico real -1,0 dBTP · 2(,0)? KB$/);
  });
});

describe('masking a re-scan finding', () => {
  const proposal: MaskProposal = {
    finding_id: 'f1',
    range: { start_ns: -S, end_ns: 9 * S },
    effect: 'BLUR',
    x: [{ at_ns: 0, value: 0.1, easing: 'LINEAR' }],
    y: [{ at_ns: 0, value: 0.2, easing: 'LINEAR' }],
    w: [{ at_ns: 0, value: 0.3, easing: 'LINEAR' }],
    h: [{ at_ns: 0, value: 0.1, easing: 'LINEAR' }],
  };
  function maskCalls(edl: EditDecisionList | null) {
    const log: string[] = [];
    let saved: EditDecisionList | null = null;
    const calls: MaskCalls = {
      maskProposals: async () => [proposal],
      edlForPiece: async () => edl,
      edlSave: async (l, summary) => {
        log.push(`save ${summary}`);
        saved = { ...l, revision: l.revision + 1 };
        return saved;
      },
      resolve: async (id, resolution, note) => {
        log.push(`${id} ${resolution} ${note}`);
      },
    };
    return { calls, log, saved: () => saved };
  }

  it('adds the mask over the clamped range, saves, then marks the finding REDACTED', async () => {
    const edl = list([track('cam', 'VIDEO', [media('m', 0, 4 * S)]), track('mk', 'MASKS', [])]);
    const { calls, log, saved } = maskCalls(edl);
    await maskFinding(calls, 'p-1', 'f1');
    const masks = saved()!.tracks.find((t) => t.kind === 'MASKS')!.items;
    expect(masks).toHaveLength(1);
    expect(masks[0]!.timeline).toEqual({ start_ns: 0, end_ns: 4 * S });
    expect(masks[0]!.kind).toEqual({
      type: 'MASK',
      effect: 'BLUR',
      x: proposal.x,
      y: proposal.y,
      w: proposal.w,
      h: proposal.h,
      strength: 1,
      needs_manual_review: true,
      privacy_finding_id: 'f1',
    });
    expect(log).toEqual(['save Máscara de privacidad desde el reescaneo', 'f1 REDACTED Máscara añadida al montaje (revisión 2).']);
  });

  it.each([
    ['no MASKS track', list([track('cam', 'VIDEO', [media('m', 0, 4 * S)])]), 'f1', NO_MASKS_TRACK],
    ['no proposal for the finding', list([track('mk', 'MASKS', [])], 4 * S), 'f2', NO_PROPOSAL],
    ['no list', null, 'f1', NO_PROPOSAL],
  ])('%s: fails and saves nothing', async (_name, edl, finding, message) => {
    const { calls, log } = maskCalls(edl);
    await expect(maskFinding(calls, 'p-1', finding)).rejects.toThrow(message);
    expect(log).toEqual([]);
  });
});
