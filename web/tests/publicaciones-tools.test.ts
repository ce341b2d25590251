import { beforeEach, describe, expect, it } from 'vitest';
import type { Unit } from '../src/pages/publicaciones/editor/draft';
import { activeUnit, citedSourceIds, esNumber, fullText } from '../src/pages/publicaciones/editor/tools';
import {
  clarityFigures,
  forbiddenExcerpts,
  genericFindings,
  hookOriginLabel,
  longSentencesTitle,
  placeOpening,
  type TextAnalysis,
} from '../src/pages/publicaciones/editor/voice';
import { citingLabels, insertCitation, linkSource, originLink, unlinkSource } from '../src/pages/publicaciones/editor/references';
import { canMarkApproved, draftOnlyText, forgetScans, scanOnce, type PublicationGate } from '../src/pages/publicaciones/editor/review';
import { changedBlocks, diffSummaryText, newestFirst, versionSummary, type ScriptDiff } from '../src/pages/publicaciones/editor/versions';

const u = (id: string, role: string, text: string, extra: Partial<Unit> = {}): Unit => ({ id, role, text, source_ids: [], ...extra });

describe('draft texts the tools share', () => {
  it('joins trimmed headings and texts with a blank line, leaving blank ones out', () => {
    const units = [u('a', 'SUBJECT', '  Asunto '), u('b', 'SECTION', ' Uno ', { heading: ' Titular ' }), u('c', 'SECTION', '   ', { heading: '' })];
    expect(fullText(units)).toBe('Asunto\n\nTitular\n\nUno');
    expect(fullText([u('a', 'ITEM', ' ')])).toBe('');
  });

  it.each([
    ['the last focused unit', 'b', 'b'],
    ['the first ordinary unit when a subject was focused', 's', 'a'],
    ['the first ordinary unit when nothing was focused', null, 'a'],
    ['the first ordinary unit when the focused one is gone', 'gone', 'a'],
  ])('the active unit is %s', (_, focused, expected) => {
    const units = [u('s', 'SUBJECT', ''), u('p', 'PREHEADER', ''), u('a', 'SECTION', ''), u('b', 'SECTION', '')];
    expect(activeUnit(units, focused)?.id).toBe(expected);
  });

  it('has no active unit when only fixed units remain', () => {
    expect(activeUnit([u('s', 'SUBJECT', '')], 's')).toBeUndefined();
  });

  it('lists cited sources unit by unit, each once, compared exactly', () => {
    const units = [u('a', 'ITEM', '', { source_ids: ['f2', 'f1'] }), u('b', 'ITEM', '', { source_ids: ['f1', 'F1', 'f3', 'f2'] })];
    expect(citedSourceIds(units)).toEqual(['f2', 'f1', 'F1', 'f3']);
  });

  it('writes numbers in the Spanish way', () => {
    expect([esNumber(62.46), esNumber(18.25, 1), esNumber(null), esNumber(12345)]).toEqual(['62', '18,3', '—', '12345']);
  });
});

const analysis = (findings: TextAnalysis['style']['findings']): TextAnalysis => ({
  style: { level: 'MEDIO', findings, disclaimer: 'Orientativo.' },
  readability: {
    fernandez_huerta: 64.6,
    inflesz_level: 'Normal',
    avg_sentence_words: 18.25,
    max_sentence_words: 41,
    term_density: 0.046,
    long_sentences: [],
    disclaimer: 'Aproximado.',
  },
  audience_notes: [],
  memory_applied: false,
});
const finding = (rule: string, excerpts: string[]) => ({
  rule,
  label: rule,
  explanation: 'Por qué',
  suggestion: 'Cámbialo',
  matches: excerpts.map((excerpt, i) => ({ excerpt, char_start: i })),
});

describe('voice and clarity', () => {
  it('separates the forbidden expressions from the generic style, keeping four excerpts of each finding', () => {
    const a = analysis([finding('FORBIDDEN_EXPRESSION', ['sin duda', 'milagro']), finding('CLICHE', ['a', 'b', 'c', 'd', 'e'])]);
    expect(forbiddenExcerpts(a)).toEqual(['«sin duda»', '«milagro»']);
    const generic = genericFindings(a);
    expect(generic.map((f) => [f.rule, f.matches.map((m) => m.excerpt)])).toEqual([['CLICHE', ['a', 'b', 'c', 'd']]]);
    expect(forbiddenExcerpts(analysis([]))).toEqual([]);
  });

  it('shows the clarity figures rounded, with one decimal for the words per sentence', () => {
    expect(clarityFigures(analysis([]).readability!)).toEqual([
      ['Fernández-Huerta', '65'],
      ['INFLESZ', 'Normal'],
      ['Palabras por frase', '18,3 · máx. 41'],
      ['Términos técnicos', '5 %'],
    ]);
    expect(clarityFigures({ ...analysis([]).readability!, fernandez_huerta: null, inflesz_level: null }).slice(0, 2)).toEqual([
      ['Fernández-Huerta', '—'],
      ['INFLESZ', '—'],
    ]);
  });

  it('names hook origins and long sentences', () => {
    expect([hookOriginLabel('template'), hookOriginLabel('user'), hookOriginLabel('ai')]).toEqual(['Plantilla local', 'Tuya', 'ai']);
    expect([longSentencesTitle(1), longSentencesTitle(3)]).toEqual(['1 frase larga', '3 frases largas']);
  });

  it.each([
    ['a subject takes it as its text', [u('p', 'PREHEADER', 'Pre'), u('s', 'SUBJECT', 'Viejo'), u('x', 'SECTION', 'T', { heading: 'H' })], 's', { text: 'Nueva' }],
    ['a unit with a heading field takes it as its heading', [u('p', 'PREHEADER', 'Pre'), u('x', 'SLIDE', 'Texto', { heading: 'Viejo' })], 'x', { heading: 'Nueva', text: 'Texto' }],
    ['a blank body takes it as its text', [u('b', 'BODY', '  ')], 'b', { text: 'Nueva' }],
    ['a body with text gets it before, a blank line between', [u('b', 'BODY', 'Resto.')], 'b', { text: 'Nueva\n\nResto.' }],
    ['the first item, not a later one', [u('i1', 'ITEM', ''), u('i2', 'ITEM', 'Dos')], 'i1', { text: 'Nueva' }],
  ])('placing an opening: %s', (_, units, target, expected) => {
    const out = placeOpening(units, 'Nueva')!;
    expect(out.find((x) => x.id === target)).toMatchObject(expected);
    expect(out.filter((x) => x.id !== target)).toEqual(units.filter((x) => x.id !== target));
  });

  it('has nowhere to place an opening in a draft of fixed units only', () => {
    expect(placeOpening([u('p', 'PREHEADER', '')], 'Nueva')).toBeNull();
  });
});

describe('references', () => {
  it.each([
    ['never focused: at the end, a space before', 'Texto.', null, 'Texto. (Ruiz, BMJ 2024)'],
    ['never focused, ending in white space: no space', 'Texto.\n', null, 'Texto.\n(Ruiz, BMJ 2024)'],
    ['empty text: nothing before', '', null, '(Ruiz, BMJ 2024)'],
    ['after the selection', 'Uno dos', 3, 'Uno (Ruiz, BMJ 2024) dos'],
    ['at the start', 'Uno', 0, '(Ruiz, BMJ 2024)Uno'],
    ['a selection past the end is the end', 'Uno', 99, 'Uno (Ruiz, BMJ 2024)'],
  ])('inserts a short citation %s', (_, text, at, expected) => {
    const out = insertCitation(text, at, 'Ruiz, BMJ 2024');
    expect(out.text).toBe(expected);
    expect(out.text.slice(0, out.caret).endsWith('(Ruiz, BMJ 2024)')).toBe(true);
  });

  it('links once, unlinks from one unit, and removes from every unit', () => {
    const units = [u('a', 'ITEM', '', { source_ids: ['f1'] }), u('b', 'ITEM', '', { source_ids: ['f1', 'f2'] })];
    expect(linkSource(units, 'a', 'f1')).toEqual(units);
    expect(linkSource(units, 'a', 'f2')[0]!.source_ids).toEqual(['f1', 'f2']);
    expect(unlinkSource(units, 'b', 'f1').map((x) => x.source_ids)).toEqual([['f1'], ['f2']]);
    expect(unlinkSource(units, null, 'f1').map((x) => x.source_ids)).toEqual([[], ['f2']]);
    expect(citingLabels(units, ['Elemento 1', 'Elemento 2'], 'f1')).toEqual(['Elemento 1', 'Elemento 2']);
  });

  it.each([
    [{ kind: 'SOURCE', id: 'a b' }, '/revision?fuente=a%20b'],
    [{ kind: 'SCRIPT', id: 's1' }, '/escritorio?guion=s1'],
    [{ kind: 'IDEA', id: 'i&1' }, '/ideas?idea=i%261'],
    [{ kind: 'TRANSCRIPT', id: 't1' }, null],
    [{ kind: 'SOURCE', id: null }, null],
  ])('opens the starting point %j at %s', (origin, address) => {
    expect(originLink(origin)).toBe(address);
  });
});

describe('review', () => {
  beforeEach(() => forgetScans());

  it('scans a text once per publication, one scan after the other, and again after a failure', async () => {
    const log: string[] = [];
    let release: () => void = () => undefined;
    const slow = (t: string) =>
      new Promise<void>((resolve) => {
        log.push(`start ${t}`);
        release = () => {
          log.push(`end ${t}`);
          resolve();
        };
      });
    const first = scanOnce('p1', 'A', slow);
    const second = scanOnce('p1', 'A', slow);
    await Promise.resolve();
    expect(log).toEqual(['start A']);
    release();
    expect(await first).toBe(true);
    expect(await second).toBe(false);
    expect(log).toEqual(['start A', 'end A']);

    expect(await scanOnce('p2', 'A', async () => undefined)).toBe(true);
    await expect(scanOnce('p1', 'B', async () => Promise.reject(new Error('caído')))).rejects.toThrow('caído');
    expect(await scanOnce('p1', 'B', async () => undefined)).toBe(true);
    expect(await scanOnce('p1', 'B', async () => undefined)).toBe(false);
  });

  const gate = (over: Partial<PublicationGate>): PublicationGate => ({
    review_status: 'REVISAR',
    human_approved: false,
    available: true,
    blocking: [],
    draft_only_reasons: ['Falta la firma.', 'Hay hallazgos.'],
    can_approve: true,
    ...over,
  });

  it.each([
    [gate({}), 'Falta la firma. Hay hallazgos.'],
    [gate({ human_approved: true }), ''],
    [gate({ blocking: ['Dato de paciente'] }), ''],
  ])('says why the piece is only a draft', (g, text) => {
    expect(draftOnlyText(g)).toBe(text);
  });

  it.each([
    [true, 'REVIEW', true],
    [true, 'APPROVED', false],
    [true, 'EXPORTED', false],
    [false, 'REVIEW', false],
  ])('offers approval when the gate allows it (%s) and the status is %s', (can, status, offered) => {
    expect(canMarkApproved(gate({ can_approve: can }), status)).toBe(offered);
  });
});

describe('versions', () => {
  const diff: ScriptDiff = {
    from_label: 'v1',
    to_label: 'actual',
    title_from: 'T',
    title_to: 'T',
    blocks: [
      { block_id: 'a', kind: 'NARRATION', change: 'UNCHANGED', segments: [], sources_added: [], sources_removed: [] },
      { block_id: 'b', kind: 'NARRATION', change: 'CHANGED', segments: [], sources_added: [], sources_removed: [] },
    ],
    changed: 1,
    added: 0,
    removed: 2,
    words_from: 40,
    words_to: 35,
  };

  it('summarises a comparison and keeps only the blocks that differ', () => {
    expect(diffSummaryText(diff)).toBe('1 unidades cambiadas, 0 añadidas, 2 eliminadas · 40 → 35 palabras.');
    expect(changedBlocks(diff).map((b) => b.block_id)).toEqual(['b']);
  });

  it('lists the newest version first and names unnamed ones', () => {
    const list = [
      { version: 1, summary: 'Primera', created_at: '2026-01-01T10:00:00Z' },
      { version: 3, summary: ' ', created_at: '2026-01-03T10:00:00Z' },
      { version: 2, summary: null, created_at: '2026-01-02T10:00:00Z' },
    ];
    expect(newestFirst(list).map((v) => [v.version, versionSummary(v)])).toEqual([
      [3, 'Versión'],
      [2, 'Versión'],
      [1, 'Primera'],
    ]);
  });
});
