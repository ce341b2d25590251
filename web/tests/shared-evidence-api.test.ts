import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { fakeFetch, ok } from './helpers';
import { evidenceApi } from '../src/shared/evidenceApi';
import { evidenceStyles } from '../src/shared/styles';
import {
  alertKindInfo,
  labelFor,
  relationLabels,
  relationOrder,
  ruleLabel,
  ruleLabels,
  shortCitation,
  localizeDates,
} from '../src/shared/labels';
import { formatDate } from '../src/events/format';

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('evidenceApi', () => {
  // What each method puts on the wire: the command and the arguments exactly (undefined keys dropped).
  it.each<[string, () => Promise<unknown>, string, unknown]>([
    ['sourceResolve', () => evidenceApi.sourceResolve(' 10.1/x '), 'evidence.source_resolve', { identifier: ' 10.1/x ' }],
    ['sourceSearch default', () => evidenceApi.sourceSearch('ictus'), 'evidence.source_search', { query: 'ictus', max_results: 10 }],
    [
      'sourceSearch full',
      () => evidenceApi.sourceSearch('ictus', ['PUBMED'], 3),
      'evidence.source_search',
      { query: 'ictus', providers: ['PUBMED'], max_results: 3 },
    ],
    [
      'sourceAddDeclared',
      () => evidenceApi.sourceAddDeclared({ title: 'T', authors: [] }),
      'evidence.source_add_declared',
      { title: 'T', authors: [] },
    ],
    ['sources', () => evidenceApi.sources(), 'store.sources', { limit: 2000 }],
    ['source', () => evidenceApi.source('s1'), 'store.source', { id: 's1' }],
    ['revalidateAll', () => evidenceApi.revalidateAll(), 'evidence.revalidate_all', null],
    [
      'sourceFulltextSet',
      () => evidenceApi.sourceFulltextSet('s1', 'texto', 'pdf', 'CC-BY'),
      'evidence.source_fulltext_set',
      { source_id: 's1', text: 'texto', origin: 'pdf', license: 'CC-BY' },
    ],
    ['claimsExtract piece', () => evidenceApi.claimsExtract({ piece_id: 'p1' }), 'evidence.claims_extract', { piece_id: 'p1' }],
    ['claimsList script', () => evidenceApi.claimsList({ script_id: 'g1' }), 'evidence.claims_list', { script_id: 'g1' }],
    [
      'claimCreate',
      () => evidenceApi.claimCreate({ text: 'Reduce el riesgo', piece_id: 'p1' }),
      'evidence.claim_create',
      { text: 'Reduce el riesgo', piece_id: 'p1' },
    ],
    [
      'claimUpdate',
      () => evidenceApi.claimUpdate('c1', { kind: 'OPINION' }),
      'evidence.claim_update',
      { id: 'c1', patch: { kind: 'OPINION' } },
    ],
    ['claimDelete', () => evidenceApi.claimDelete('c1'), 'evidence.claim_delete', { id: 'c1' }],
    [
      'claimLink without excerpt',
      () => evidenceApi.claimLink('c1', 's1', 'SUPPORTS'),
      'evidence.claim_link',
      { claim_id: 'c1', source_id: 's1', relation: 'SUPPORTS' },
    ],
    [
      'claimLink with excerpt',
      () => evidenceApi.claimLink('c1', 's1', 'CONTEXT', 'el riesgo'),
      'evidence.claim_link',
      { claim_id: 'c1', source_id: 's1', relation: 'CONTEXT', quote: 'el riesgo' },
    ],
    ['claimUnlink', () => evidenceApi.claimUnlink('c1', 's1'), 'evidence.claim_unlink', { claim_id: 'c1', source_id: 's1' }],
    [
      'claimFindingResolve default note',
      () => evidenceApi.claimFindingResolve('c1', 'f1', false),
      'evidence.claim_finding_resolve',
      { claim_id: 'c1', finding_id: 'f1', resolved: false, note: '' },
    ],
    [
      'claimConfirm defaults',
      () => evidenceApi.claimConfirm('c1', false),
      'evidence.claim_confirm',
      { claim_id: 'c1', confirmed: false, reviewer_name: '', note: '' },
    ],
    [
      'claimConfirm named',
      () => evidenceApi.claimConfirm('c1', true, 'Ana'),
      'evidence.claim_confirm',
      { claim_id: 'c1', confirmed: true, reviewer_name: 'Ana', note: '' },
    ],
    ['reviewPiece', () => evidenceApi.reviewPiece('p1'), 'evidence.review_piece', { piece_id: 'p1' }],
    [
      'pieceFindingResolve',
      () => evidenceApi.pieceFindingResolve('p1', 'f1', true, 'nota larga'),
      'evidence.piece_finding_resolve',
      { piece_id: 'p1', finding_id: 'f1', resolved: true, note: 'nota larga' },
    ],
    [
      'sign',
      () => evidenceApi.sign('p1', 'APPROVED', '', 'Ana'),
      'evidence.sign',
      { piece_id: 'p1', decision: 'APPROVED', note: '', reviewer_name: 'Ana' },
    ],
    ['pieceDecks', () => evidenceApi.pieceDecks('p1'), 'evidence.piece_decks', { piece_id: 'p1' }],
    [
      'dossierExport',
      () => evidenceApi.dossierExport('p1', ['PDF']),
      'evidence.dossier_export',
      { piece_id: 'p1', formats: ['PDF'] },
    ],
    ['guardianOverview', () => evidenceApi.guardianOverview(), 'evidence.guardian_overview', null],
    [
      'guardianSettingsSet',
      () => evidenceApi.guardianSettingsSet({ cadence_days: 7 }),
      'evidence.guardian_settings_set',
      { cadence_days: 7 },
    ],
    ['watchAdd', () => evidenceApi.watchAdd('DOI', '10.1/x'), 'evidence.watch_add', { kind: 'DOI', target: '10.1/x' }],
    [
      'watchAdd extra',
      () => evidenceApi.watchAdd('PUBMED_QUERY', 'ictus', { line_id: 'l1' }),
      'evidence.watch_add',
      { kind: 'PUBMED_QUERY', target: 'ictus', line_id: 'l1' },
    ],
    ['guardianCheck', () => evidenceApi.guardianCheck('w1'), 'evidence.guardian_check', { watch_id: 'w1' }],
    [
      'alertAck defaults',
      () => evidenceApi.alertAck('a1'),
      'evidence.alert_ack',
      { id: 'a1', note: '', mark_consensus_change: false },
    ],
    ['aiStatus', () => evidenceApi.aiStatus(), 'evidence.ai_status', null],
    [
      'aiLinksPrepare',
      () => evidenceApi.aiLinksPrepare({ script_id: 'g1' }),
      'evidence.ai_links_prepare',
      { script_id: 'g1', extra_source_ids: [] },
    ],
    [
      'aiLinksPrepare extra',
      () => evidenceApi.aiLinksPrepare({ piece_id: 'p1' }, ['s9']),
      'evidence.ai_links_prepare',
      { piece_id: 'p1', extra_source_ids: ['s9'] },
    ],
    ['aiLinksRun', () => evidenceApi.aiLinksRun('t1'), 'evidence.ai_links_run', { token: 't1' }],
  ])('%s', async (_name, call, cmd, args) => {
    const { sent } = fakeFetch(() => ok({ answer: 1 }));
    await expect(call()).resolves.toEqual({ answer: 1 });
    expect(sent).toHaveLength(1);
    expect(sent[0]!.body).toStrictEqual({ cmd, args });
  });
});

describe('evidence vocabulary', () => {
  it('shows an unknown rule as its code', () => {
    expect(ruleLabel('EFFECT_MEASURE_UNSPECIFIED')).toBe('¿Relativo o absoluto?');
    expect(ruleLabel('SOMETHING_NEW')).toBe('SOMETHING_NEW');
    expect(ruleLabel('toString')).toBe('toString');
    expect(Object.keys(ruleLabels)).toHaveLength(31);
    expect(labelFor(relationLabels, 'CONTRADICTS')).toBe('Contradice');
  });

  it('keeps the relations in the order of the select', () => {
    expect(relationOrder.map((r) => relationLabels[r])).toEqual([
      'Respalda',
      'Respalda parcialmente',
      'Contradice',
      'Contexto',
    ]);
  });

  it('marks only a retraction and a consensus change as blocking', () => {
    const blocking = Object.entries(alertKindInfo)
      .filter(([, v]) => v.blocking)
      .map(([k]) => k);
    expect(blocking).toEqual(['RETRACTION', 'DEMONSTRATED_CONSENSUS_CHANGE']);
  });

  it('gives every style key a class of its own sheet', () => {
    const names = Object.values(evidenceStyles);
    expect(names.every((n) => n !== '')).toBe(true);
    expect(new Set(names).size).toBe(names.length);
  });
});

describe('shortCitation', () => {
  const a = (family: string) => ({ family });
  it.each<[string, Parameters<typeof shortCitation>[0], string]>([
    ['two authors', { authors: [a('García'), a('Pérez')], journal: 'Lancet', year: 2021 }, 'García et al., Lancet 2021'],
    ['one author', { authors: [a('García')], journal: 'Lancet', year: 2021 }, 'García, Lancet 2021'],
    ['name only', { authors: [a('García'), a('Ruiz'), a('Sanz')], journal: null, year: null }, 'García et al.'],
    ['no journal', { authors: [a('García')], year: 2019 }, 'García, 2019'],
    ['empty journal', { authors: [], journal: '', year: 2019 }, '2019'],
    ['no authors', { authors: [], journal: 'BMJ', year: null }, 'BMJ'],
    ['nothing', { authors: [], journal: null, year: null }, ''],
  ])('%s', (_name, source, text) => {
    expect(shortCitation(source)).toBe(text);
  });
});

describe('localizeDates', () => {
  const zone = process.env.TZ;
  afterAll(() => {
    process.env.TZ = zone;
  });

  it('formats dates and date-times inside a message and leaves other numbers alone', () => {
    expect(localizeDates('Retractado el 2024-03-01 (revisado 2024-03-05T10:15:00+01:00).')).toBe(
      `Retractado el ${formatDate('2024-03-01T12:00:00')} (revisado ${formatDate('2024-03-05T10:15:00+01:00', true)}).`,
    );
    for (const text of ['ref 2024-03-011', 'x2024-03-01', 'rango 2024-03-01-05', 'NCT-2024-03', '12024-03-01']) {
      expect(localizeDates(text)).toBe(text);
    }
  });

  it.each(['America/Los_Angeles', 'Pacific/Auckland', 'Europe/Madrid'])(
    'never moves a bare date to another day in %s',
    async (tz) => {
      process.env.TZ = tz;
      vi.resetModules();
      const fresh = await import('../src/shared/labels');
      expect(fresh.localizeDates('Desde 2024-03-01.')).toBe('Desde 1 mar 2024.');
      // A date-time is shown in local time, with its time of day.
      const shown = fresh.localizeDates('2024-03-01T23:30:00Z');
      expect(shown).toBe(
        { 'America/Los_Angeles': '1 mar 2024, 15:30', 'Pacific/Auckland': '2 mar 2024, 12:30', 'Europe/Madrid': '2 mar 2024, 00:30' }[tz],
      );
    },
  );
});
