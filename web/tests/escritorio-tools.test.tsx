// The desk's tool panels Bloque, Análisis, Ganchos, Preguntas and the adaptation in Salidas, over a
// fake back end, and the AI proposals they make through the send confirmation.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { $getRoot, type ElementNode, type LexicalEditor } from 'lexical';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { renderDesk } from './escritorio-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { clockText, pauseMs, sourceOptionLabel, variantAudiences, withPronunciation } from '../src/pages/escritorio/panels/BlockPanel';
import { charCounter, limitValue, platformOptionLabel, type PlatformTextSpec } from '../src/pages/escritorio/panels/OutputsPanel';
import { excerptText } from '../src/pages/escritorio/panels/AnalysisPanel';
import { analysisText } from '../src/pages/escritorio/panels/shared';
import { originText } from '../src/pages/escritorio/panels/tools';
import type { SourceRecord } from '../src/shared';
import type { Script } from '../src/pages/escritorio/types';

beforeAll(() => {
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const block = (id: string, kind: string, text: string) => ({ id, kind, text, claim_ids: [], source_ids: [] as string[], pronunciation: [] });
const script = (over: Partial<Script> = {}): Script => ({
  id: 's1',
  title: 'Estatinas',
  kind: 'SHORT_VIDEO_VERTICAL',
  audience: 'GENERAL_PUBLIC',
  status: 'DRAFT',
  scenes: [
    {
      id: 'sc1',
      title: 'Inicio',
      notes: '',
      estimated_seconds: 0,
      blocks: [block('b1', 'THESIS', 'Las estatinas reducen un 25 % el riesgo.'), block('b2', 'NOTE', 'idea suelta')],
    },
  ],
  editor_state: null,
  word_count: 7,
  estimated_seconds: 5,
  updated_at: '2026-01-01T10:00:00Z',
  ...over,
});

const SENDABLE = { token: 't1', preview: { sendable: true, covered_by_consent_id: 'c1', block_reasons: [] } };
const aiReady = (...kinds: string[]) => ({
  'editorial.ai_status': () => ok({ available: true, note: '', tasks: kinds.map((kind) => ({ kind, available: true })) }),
});

/** Opens the desk on `initial`; saves are answered with the saved script and kept. */
function open(initial: Script, commands: Record<string, CommandReply> = {}) {
  let current = initial;
  const saves: Script[] = [];
  const { calls } = renderDesk(`/escritorio?guion=${initial.id}`, {
    'store.scripts': () => ok([current]),
    'editorial.publications': () => ok([]),
    'editorial.comments': () => ok([]),
    'store.script': () => ok(current),
    'editorial.script_save': (a) => {
      saves.push(a.script);
      current = { ...a.script, updated_at: `2026-02-01T00:00:0${saves.length}Z` };
      return ok(current);
    },
    'editorial.memory_feedback': () => ok(null),
    ...commands,
  });
  return { calls, saves };
}

async function editorOf(): Promise<LexicalEditor> {
  const box = await screen.findByRole('textbox', { name: 'Texto del guion' });
  await waitFor(() => expect(box.textContent).toContain('Inicio'));
  return (box as unknown as { __lexicalEditor: LexicalEditor }).__lexicalEditor;
}

/** Puts the cursor at the end of the top-level element at `index`. */
async function select(e: LexicalEditor, index: number) {
  await act(async () => {
    e.update(() => void ($getRoot().getChildAtIndex(index) as ElementNode).selectEnd());
    await Promise.resolve();
  });
}

const lastSave = async (saves: Script[], count: number) => {
  await waitFor(() => expect(saves.length).toBe(count), { timeout: 3000 });
  return saves.at(-1)!;
};

const tab = (name: string) => fireEvent.click(screen.getByRole('tab', { name }));

describe('small rules of the panels', () => {
  it.each([
    [0, '00:00'],
    [65_900_000_000, '01:05'],
    [3_600_000_000_000 + 61_000_000_000, '01:01:01'],
  ])('a transcript time of %d ns reads %s', (ns, text) => expect(clockText(ns)).toBe(text));

  it.each([
    ['20', 15000],
    ['0', 0],
    ['2.25', 2250],
    ['-1', 0],
    ['abc', 0],
  ])('a pause typed as %s is stored as %d ms', (typed, ms) => expect(pauseMs(typed)).toBe(ms));

  it('replaces the pronunciation of the same trimmed term and appends it last', () => {
    const list = [
      { term: 'iSGLT2', say_as: 'viejo' },
      { term: 'HbA1c', say_as: 'hache be a uno ce' },
    ];
    expect(withPronunciation(list, ' iSGLT2 ', ' i ese ge ele te dos ')).toEqual([
      { term: 'HbA1c', say_as: 'hache be a uno ce' },
      { term: 'iSGLT2', say_as: 'i ese ge ele te dos' },
    ]);
  });

  it('labels a library source by first author, year and the first 60 characters of its title', () => {
    const s = (over: Partial<SourceRecord>) => ({ id: 'x', title: 'Título', authors: [], ...over }) as SourceRecord;
    expect(sourceOptionLabel(s({ authors: [{ family: 'Ruiz' }, { family: 'Gil' }], year: 2024 }))).toBe('Ruiz 2024 · Título');
    expect(sourceOptionLabel(s({ title: 'á'.repeat(61) }))).toBe(`Sin autor  · ${'á'.repeat(60)}`);
  });

  it.each([
    ['GENERAL_PUBLIC', 'PATIENTS'],
    ['PATIENTS', 'GENERAL_PUBLIC'],
  ])('a script for %s offers a variant first for %s, never its own audience', (own, first) => {
    const v = variantAudiences(own);
    expect(v.first).toBe(first);
    expect(v.options.map((o) => o.value)).not.toContain(own);
    expect(v.options).toHaveLength(6);
  });

  it.each([
    [120, 100, '120 / 100 caracteres · supera el límite', true],
    [100, 100, '100 / 100 caracteres', false],
    [5000, 0, '5000 caracteres', false],
  ])('%d characters against a limit of %d read "%s"', (n, limit, text, over) => {
    expect(charCounter(n, limit)).toEqual({ text, over });
  });

  it.each([
    ['12.6', 13],
    ['-3', 0],
    ['', 0],
  ])('a typed limit %s is kept as %d', (typed, value) => expect(limitValue(typed)).toBe(value));

  it('names a platform with its limit only when it has one', () => {
    const spec = (max_chars: number) => ({ id: 'x', label: 'LinkedIn', max_chars, max_hashtags: 0, notes: '', reviewed_on: '' }) as PlatformTextSpec;
    expect(platformOptionLabel(spec(3000))).toBe('LinkedIn · 3000 car.');
    expect(platformOptionLabel(spec(0))).toBe('LinkedIn');
  });

  it('analyses every block but notes, trimmed, blank ones dropped', () => {
    const s = script({
      scenes: [
        { id: 'a', title: '', notes: '', estimated_seconds: 0, blocks: [block('1', 'HOOK', ' Uno '), block('2', 'NOTE', 'nota'), block('3', 'FREE', '  ')] },
        { id: 'b', title: '', notes: '', estimated_seconds: 0, blocks: [block('4', 'CLOSING', 'Dos')] },
      ],
    });
    expect(analysisText(s)).toBe('Uno\n\nDos');
  });

  it('names origins and cuts long excerpts', () => {
    expect([originText('template'), originText('user', true), originText('user'), originText('Anthropic')]).toEqual([
      'Plantilla local',
      'Tuyo',
      'Propuesta de user',
      'Propuesta de Anthropic',
    ]);
    expect(excerptText('a'.repeat(71))).toBe(`${'a'.repeat(70)}…`);
    expect(excerptText('a'.repeat(70))).toBe('a'.repeat(70));
  });
});

describe('Bloque', () => {
  const library = [
    { id: 'src1', title: 'Estatinas y riesgo', authors: [{ family: 'Ruiz' }], year: 2024 },
    { id: 'src2', title: 'Otra', authors: [], year: null },
  ];
  const sourceRecord = {
    ...library[0],
    provider: 'PUBMED',
    confirmed_by: [],
    canonical_url: '',
    publication_types: [],
    evidence_type: 'RCT',
    text_availability: 'ABSTRACT',
    notices: [],
    validation_status: 'VERIFIED',
    validation_level: 'L1',
  };

  it('links a library source, sets a pause and replaces a pronunciation, all saved as block metadata', async () => {
    const { saves } = open(script(), {
      'store.sources': () => ok(library),
      'store.source': (a) => (a.id === 'src1' ? ok(sourceRecord) : err({ code: 'NOT_FOUND', message: 'No existe.' })),
    });
    const e = await editorOf();
    await select(e, 1);
    expect(await screen.findByRole('heading', { name: 'Tesis' })).toBeTruthy();
    expect(screen.getByText(/Este bloque no tiene fuente/)).toBeTruthy();

    const pick = await screen.findByRole('combobox', { name: 'Fuente de tu biblioteca' });
    expect(within(pick).getByRole('option', { name: 'Ruiz 2024 · Estatinas y riesgo' })).toBeTruthy();
    fireEvent.change(pick, { target: { value: 'src1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Enlazar' }));
    expect(await screen.findByText('Estatinas y riesgo', { selector: 'div' })).toBeTruthy();
    // The linked source is no longer offered.
    expect(within(screen.getByRole('combobox', { name: 'Fuente de tu biblioteca' })).queryByRole('option', { name: /Ruiz/ })).toBeNull();

    fireEvent.change(screen.getByLabelText('Pausa después del bloque (segundos)'), { target: { value: '20' } });
    expect((screen.getByLabelText('Pausa después del bloque (segundos)') as HTMLInputElement).value).toBe('15');
    for (const sayAs of ['primera', 'segunda']) {
      fireEvent.change(screen.getByLabelText('Término'), { target: { value: 'iSGLT2' } });
      fireEvent.change(screen.getByLabelText('Cómo se dice'), { target: { value: sayAs } });
      fireEvent.click(screen.getByRole('button', { name: 'Añadir' }));
    }
    expect(screen.getByText('iSGLT2 se dice «segunda»')).toBeTruthy();
    expect(screen.queryByText('iSGLT2 se dice «primera»')).toBeNull();
    // Edits made within the autosave delay go out in one save.
    let saved = await lastSave(saves, 1);
    expect(saved.scenes[0]!.blocks[0]).toMatchObject({
      source_ids: ['src1'],
      pause_ms: 15000,
      pronunciation: [{ term: 'iSGLT2', say_as: 'segunda' }],
    });

    fireEvent.change(screen.getByLabelText('Pausa después del bloque (segundos)'), { target: { value: '0' } });
    saved = await lastSave(saves, 2);
    expect(saved.scenes[0]!.blocks[0]).not.toHaveProperty('pause_ms');
  }, 15000);

  it('shows a source gone from the library and the transcript stretch a block came from', async () => {
    const s = script();
    s.scenes[0]!.blocks[0]!.source_ids = ['gone'];
    open(s, {
      'store.source': () => err({ code: 'NOT_FOUND', message: 'No existe.' }),
      'editorial.script_provenance': () =>
        ok([{ block_id: 'b1', session_id: 'ses 1', transcript_id: 't', start_ns: 65_000_000_000, end_ns: 3_725_000_000_000 }]),
    });
    await select(await editorOf(), 1);
    expect(await screen.findByText('Esta fuente ya no está en tu biblioteca.')).toBeTruthy();
    const origin = await screen.findByRole('link', { name: 'Procede de la transcripción, tramo 01:05–01:02:05.' });
    expect(origin.getAttribute('href')).toBe('/vorizur?sesion=ses%201');
  });

  it('with the cursor in a scene heading shows the scene and its notes, but no source or delivery sections', async () => {
    const { saves } = open(script());
    await select(await editorOf(), 0);
    expect(await screen.findByRole('heading', { name: 'Escena: Inicio' })).toBeTruthy();
    expect(screen.queryByText('Fuentes enlazadas')).toBeNull();
    expect(screen.queryByText('Locución')).toBeNull();
    expect(screen.getByText('Variantes por audiencia')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Notas para improvisar en «Inicio»'), { target: { value: 'sonreír' } });
    const saved = await lastSave(saves, 1);
    expect(saved.scenes[0]!.notes).toBe('sonreír');
  });

  it.each([
    ['a preserved rewrite is applied to the block asked about', true],
    ['a rewrite that changes figures can only be discarded', false],
  ])('%s', async (_name, preserved) => {
    const check = preserved
      ? { preserved: true, warnings: [] }
      : { preserved: false, warnings: [{ rule: 'numbers', message: 'Cambian las cifras', items: ['25 %', '30 %'], blocking: true }] };
    const proposed = preserved ? 'Las estatinas bajan un 25 % el riesgo.' : 'Las estatinas bajan un 30 % el riesgo.';
    const { calls, saves } = open(script(), {
      ...aiReady('REWRITE'),
      'editorial.ai_prepare': () => ok(SENDABLE),
      'editorial.ai_run': () => ok({ type: 'REWRITE', original: 'Las estatinas reducen un 25 % el riesgo.', text: proposed, check }),
    });
    const e = await editorOf();
    await select(e, 1);
    fireEvent.click(await screen.findByRole('button', { name: 'Proponer reescritura' }));
    const dialog = await screen.findByRole('dialog', { name: 'Propuesta de reescritura' });
    expect(calls('editorial.ai_prepare')).toEqual([
      { kind: 'REWRITE', script_id: 's1', text: 'Las estatinas reducen un 25 % el riesgo.', audience: 'GENERAL_PUBLIC', source_ids: [] },
    ]);
    expect(calls('editorial.ai_run')).toEqual([{ token: 't1' }]);
    // The selection moves before the answer is used: the proposal still goes to the block asked about.
    await select(e, 2);
    const use = within(dialog).getByRole('button', { name: 'Usar esta versión' }) as HTMLButtonElement;
    if (preserved) {
      expect(within(dialog).getByText('Conserva cifras, cautelas y condiciones')).toBeTruthy();
      fireEvent.click(use);
      const saved = await lastSave(saves, 1);
      expect(saved.scenes[0]!.blocks.map((b) => b.text)).toEqual([proposed, 'idea suelta']);
      await waitFor(() =>
        expect(calls('editorial.memory_feedback')).toEqual([
          { accepted: true, subject_type: 'rewrite', before: 'Las estatinas reducen un 25 % el riesgo.', after: proposed, subject_id: 's1' },
        ]),
      );
    } else {
      expect(use.disabled).toBe(true);
      expect(within(dialog).getByText('Cambian las cifras')).toBeTruthy();
      expect(within(dialog).getByText('25 % · 30 %')).toBeTruthy();
      expect(within(dialog).getByText(/no puede aplicarse tal cual/)).toBeTruthy();
      fireEvent.click(within(dialog).getByRole('button', { name: 'Descartar' }));
      await waitFor(() =>
        expect(calls('editorial.memory_feedback')).toEqual([
          { accepted: false, subject_type: 'rewrite', before: proposed, after: '', subject_id: 's1' },
        ]),
      );
      expect(saves).toHaveLength(0);
    }
  });

  it('offers no rewrite without AI, with the status note or a fixed text', async () => {
    open(script(), { 'editorial.ai_status': () => ok({ available: false, note: 'Configura un proveedor en Ajustes.', tasks: [] }) });
    await select(await editorOf(), 1);
    expect(await screen.findByText('Configura un proveedor en Ajustes.')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Proponer reescritura' })).toBeNull();
  });

  it('reads a failing AI status as no AI, without a note', async () => {
    open(script(), { 'editorial.ai_status': () => err({ code: 'INTERNAL', message: 'roto' }) });
    await select(await editorOf(), 1);
    expect(await screen.findByText('Sin proveedor de IA configurado.')).toBeTruthy();
  });

  it('starts the variant choice on the first offered audience for a script for patients, and duplicates for it', async () => {
    const { calls } = open(script({ audience: 'PATIENTS' }), {
      'editorial.script_duplicate': () => ok(script({ id: 's2', variant_of: 's1' })),
    });
    await editorOf();
    const choice = (await screen.findByRole('combobox', { name: 'Crear variante para' })) as HTMLSelectElement;
    expect(choice.value).toBe('GENERAL_PUBLIC');
    expect(within(choice).queryByRole('option', { name: 'Pacientes' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Crear' }));
    await waitFor(() => expect(calls('editorial.script_duplicate')).toEqual([{ id: 's1', audience: 'GENERAL_PUBLIC' }]));
    expect(toasts()).toContainEqual(['ok', 'Variante creada', 'Comprueba en «Bloque» que conserva cifras, cautelas y condiciones.']);
  });

  it('checks a variant against its original', async () => {
    const { calls } = open(script({ variant_of: 's0' }), {
      'editorial.script_variant_check': () =>
        ok({ preserved: false, warnings: [{ rule: 'hedges', message: 'Se pierde una cautela', items: ['puede'], blocking: false }] }),
    });
    await editorOf();
    fireEvent.click(await screen.findByRole('button', { name: 'Comprobar frente al original' }));
    expect(await screen.findByText('Se pierde una cautela')).toBeTruthy();
    expect(calls('editorial.script_variant_check')).toEqual([{ id: 's1' }]);
    expect(screen.queryByRole('combobox', { name: 'Crear variante para' })).toBeNull();
  });

  it('keeps an archived current line among the choices and saves a line change', async () => {
    const { saves } = open(script({ line_id: 'old' }), {
      'store.lines': () =>
        ok([
          { id: 'old', name: 'Antigua', archived: true },
          { id: 'gone', name: 'Retirada', archived: true },
          { id: 'new', name: 'Divulgación', archived: false },
        ]),
    });
    await editorOf();
    const line = (await screen.findByRole('combobox', { name: 'Línea editorial del guion' })) as HTMLSelectElement;
    expect(Array.from(line.options).map((o) => o.textContent)).toEqual(['Sin línea', 'Antigua', 'Divulgación']);
    fireEvent.change(line, { target: { value: '' } });
    const saved = await lastSave(saves, 1);
    expect(saved.line_id).toBeNull();
  });

  it('adds a drafted block at the end with its sources, and discards another', async () => {
    const s = script();
    s.scenes[0]!.blocks[0]!.source_ids = ['src1'];
    const { calls, saves } = open(s, {
      ...aiReady('DRAFT'),
      'editorial.ai_prepare': () => ok(SENDABLE),
      'editorial.ai_run': () =>
        ok({
          type: 'DRAFT',
          blocks: [
            { kind: 'CONTEXT', text: 'Contexto propuesto.', source_ids: ['src1'] },
            { kind: 'CLOSING', text: 'Cierre propuesto.', source_ids: [] },
          ],
        }),
    });
    await editorOf();
    expect(await screen.findByText(/Solo puede citar las 1 fuente\(s\) ya enlazadas/)).toBeTruthy();
    expect((screen.getByLabelText('Idea o notas de partida') as HTMLTextAreaElement).value).toBe('idea suelta');
    fireEvent.click(screen.getByRole('button', { name: 'Proponer borrador' }));
    const list = await screen.findByRole('list', { name: 'Bloques propuestos' });
    expect(calls('editorial.ai_prepare')).toEqual([{ kind: 'DRAFT', text: 'idea suelta', audience: 'GENERAL_PUBLIC', source_ids: ['src1'] }]);
    expect(within(list).getByText('Contexto · 1 fuente(s)')).toBeTruthy();
    expect(within(list).getByText('Cierre · sin fuente')).toBeTruthy();
    fireEvent.click(within(list).getAllByRole('button', { name: 'Añadir al final del guion' })[0]!);
    fireEvent.click(within(screen.getByRole('list', { name: 'Bloques propuestos' })).getByRole('button', { name: 'Descartar' }));
    expect(screen.queryByRole('list', { name: 'Bloques propuestos' })).toBeNull();
    const saved = await lastSave(saves, 1);
    const last = saved.scenes.at(-1)!.blocks.at(-1)!;
    expect([last.kind, last.text, last.source_ids]).toEqual(['CONTEXT', 'Contexto propuesto.', ['src1']]);
    await waitFor(() =>
      expect(calls('editorial.memory_feedback').map((f) => [f.accepted, f.subject_type, f.before])).toEqual([
        [true, 'draft', 'Contexto propuesto.'],
        [false, 'draft', 'Cierre propuesto.'],
      ]),
    );
  });

  it('shows the related conflicts of interest and a sponsorship notice', async () => {
    open(script(), {
      'editorial.conflicts_match': () =>
        ok({
          matches: [
            { conflict: { id: 'c1', entity: 'Farma SA', relationship: 'ponente', statement: 'He dado charlas para Farma SA.' }, matched_terms: ['estatinas', 'riesgo'], in_period: true },
            { conflict: { id: 'c2', entity: 'Lab SL', relationship: 'asesor', statement: 'x' }, matched_terms: ['riesgo'], in_period: false },
          ],
          sponsorship_notice: 'Declara el patrocinio al principio.',
        }),
    });
    await editorOf();
    expect(await screen.findByText('Farma SA · ponente')).toBeTruthy();
    expect(screen.getByText(/Coincide por: estatinas, riesgo\. Declaración para la pieza: «He dado charlas para Farma SA\.»/)).toBeTruthy();
    expect(screen.getByText(/Coincide por: riesgo\. Fuera del periodo declarado/)).toBeTruthy();
    expect(screen.getByText('Posible contenido patrocinado')).toBeTruthy();
  });
});

describe('an archived script', () => {
  it('hides or disables every editing action of the panels', async () => {
    const s = script({ status: 'ARCHIVED' });
    s.scenes[0]!.blocks[0]!.source_ids = ['src1'];
    s.scenes[0]!.blocks[0]!.pronunciation = [{ term: 'LDL', say_as: 'ele de ele' }];
    open(s, {
      ...aiReady('REWRITE', 'DRAFT'),
      'store.sources': () => ok([{ id: 'src2', title: 'Otra', authors: [] }]),
      'store.source': () => err({ code: 'NOT_FOUND', message: 'No existe.' }),
      'store.lines': () => ok([{ id: 'l1', name: 'Divulgación' }]),
      'editorial.hooks_generate': () => ok([{ text: 'Gancho', clarity: 80, reasons: [], misleading: false, origin: 'template' }]),
    });
    await select(await editorOf(), 1);
    expect(await screen.findByText('LDL se dice «ele de ele»')).toBeTruthy();
    for (const name of ['Eliminar este bloque', 'Quitar esta fuente del bloque', 'Enlazar', 'Buscar o importar una fuente…', 'Añadir', 'Quitar la pronunciación de LDL', 'Proponer reescritura']) {
      expect(screen.queryByRole('button', { name })).toBeNull();
    }
    expect(screen.queryByText('Borrador asistido')).toBeNull();
    expect((screen.getByLabelText('Pausa después del bloque (segundos)') as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByLabelText('Notas para improvisar en «Inicio»') as HTMLTextAreaElement).disabled).toBe(true);
    expect((screen.getByRole('combobox', { name: 'Línea editorial del guion' }) as HTMLSelectElement).disabled).toBe(true);
    tab('Ganchos');
    fireEvent.click(screen.getByRole('button', { name: 'Generar por reglas' }));
    expect(((await screen.findByRole('button', { name: 'Usar como gancho' })) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('AI proposals', () => {
  it('never runs nor asks about a request that may not be sent', async () => {
    const { calls } = open(script(), {
      ...aiReady('HOOKS'),
      'editorial.ai_prepare': () =>
        ok({ token: 't1', preview: { sendable: false, covered_by_consent_id: null, block_reasons: ['Hay un dato personal.', 'Revísalo.'] } }),
      'editorial.ai_run': () => ok({ type: 'HOOKS', hooks: [] }),
    });
    await editorOf();
    tab('Ganchos');
    fireEvent.click(await screen.findByRole('button', { name: 'Proponer con IA' }));
    await waitFor(() => expect(toasts()).toContainEqual(['block', 'No se puede enviar este texto', 'Hay un dato personal. Revísalo.']));
    expect(calls('editorial.ai_run')).toEqual([]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('sends nothing when the user declines, and says so', async () => {
    const { calls } = open(script(), {
      ...aiReady('HOOKS'),
      'editorial.ai_prepare': () =>
        ok({
          token: 't1',
          preview: {
            provider: 'anthropic',
            model: 'm',
            destination_host: 'api.example',
            payload_text: 'texto',
            payload_sha256: 'ab',
            payload_chars: 5,
            estimated_input_tokens: 2,
            critical_findings_pending: 0,
            covered_by_consent_id: null,
            sendable: true,
            block_reasons: [],
          },
        }),
      'ai.providers': () => ok([]),
      'ai.pending_cancel': () => ok(null),
    });
    await editorOf();
    tab('Ganchos');
    fireEvent.click(await screen.findByRole('button', { name: 'Proponer con IA' }));
    fireEvent.click(await screen.findByRole('button', { name: 'No enviar' }));
    await waitFor(() => expect(toasts()).toContainEqual(['info', 'No se ha enviado nada', 'El texto no ha salido de tu equipo.']));
    expect(calls('editorial.ai_run')).toEqual([]);
  });

  it('ignores a result of another type', async () => {
    open(script(), {
      ...aiReady('HOOKS'),
      'editorial.ai_prepare': () => ok(SENDABLE),
      'editorial.ai_run': () => ok({ type: 'DRAFT', hooks: [{ text: 'Intruso', clarity: 80, reasons: [], misleading: false, origin: 'x' }] }),
    });
    await editorOf();
    tab('Ganchos');
    fireEvent.click(await screen.findByRole('button', { name: 'Proponer con IA' }));
    await waitFor(() => expect((screen.getByRole('button', { name: 'Proponer con IA' }) as HTMLButtonElement).disabled).toBe(false));
    expect(screen.queryByText('Intruso')).toBeNull();
  });
});

describe('Análisis', () => {
  const analysis = {
    readability: {
      fernandez_huerta: 71.44,
      szigriszt_pazos: 66.6,
      inflesz_level: 'Bastante fácil',
      avg_sentence_words: 12.34,
      max_sentence_words: 30,
      term_density: 0.0612,
      estimated_seconds: 75,
      pace_wpm: 150,
      words: 1234,
      sentences: 100,
      disclaimer: 'Indicadores orientativos de forma.',
      long_sentences: [{ text: 'Una frase muy larga.', words: 30, char_start: 0, char_end: 20 }],
      technical_terms: [{ term: 'estatinas', count: 2 }],
    },
    style: {
      score: 10,
      level: 'Bajo',
      disclaimer: 'No decide quién escribió el texto.',
      findings: [
        { rule: 'cliche', label: 'Clichés', explanation: 'Frases hechas.', suggestion: 'Dilo con tus palabras.', matches: [{ excerpt: 'b'.repeat(80), char_start: 0, char_end: 80 }], weight: 1 },
      ],
    },
    audience_profile: { label: 'Público general' },
    audience_notes: [],
    memory_applied: true,
  };

  it('shows the figures, the style findings and the privacy summary of the text without notes', async () => {
    const { calls } = open(script(), {
      'editorial.analyze_text': () => ok(analysis),
      'privacy.scan_text': () => ok({ findings: [], critical_pending: 0, redacted_text: '', disclaimer: 'Revisión automática.' }),
      'privacy.findings': () => ok([]),
    });
    await editorOf();
    tab('Análisis');
    expect(await screen.findByText('Sin hallazgos críticos')).toBeTruthy();
    expect(calls('editorial.analyze_text')).toEqual([{ text: 'Las estatinas reducen un 25 % el riesgo.', audience: 'GENERAL_PUBLIC' }]);
    expect(calls('privacy.scan_text')).toEqual([
      { subject_type: 'script', subject_id: 's1', text: 'Las estatinas reducen un 25 % el riesgo.', persist: true },
    ]);
    for (const text of ['71', '12,3', 'máx. 30', '6 %', '1 min 15 s', 'a 150 palabras/min', '1234 · 100', 'Bastante fácil']) {
      expect(screen.getByText(text)).toBeTruthy();
    }
    expect(screen.getByText('Dentro de los márgenes orientativos para «Público general».')).toBeTruthy();
    expect(screen.getByText('30 palabras')).toBeTruthy();
    expect(screen.getByText(`«${'b'.repeat(70)}…»`)).toBeTruthy();
    expect(screen.getByText(/Se aplican tus expresiones prohibidas/)).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Ver memoria editorial' }).getAttribute('href')).toBe('/perfil?seccion=memoria');
  });

  it('warns when the privacy scan fails and blocks the cloud while critical findings are pending', async () => {
    let fail = true;
    open(script(), {
      'editorial.analyze_text': () => ok({ ...analysis, audience_notes: ['Frases demasiado largas para pacientes.'] }),
      'privacy.scan_text': () =>
        fail ? err({ code: 'INTERNAL', message: 'El detector no responde.' }) : ok({ findings: [], critical_pending: 2, redacted_text: '', disclaimer: '' }),
      'privacy.findings': () => ok([]),
    });
    await editorOf();
    tab('Análisis');
    expect(await screen.findByText('No se ha podido analizar la privacidad del guion')).toBeTruthy();
    expect(screen.getByText('El detector no responde.')).toBeTruthy();
    expect(screen.getByText('Frases demasiado largas para pacientes.')).toBeTruthy();
    fail = false;
    tab('Ganchos');
    tab('Análisis');
    expect(await screen.findByText('2 posible(s) dato(s) personal(es) pendiente(s) de revisar')).toBeTruthy();
  });

  it('asks for text and sends nothing for a script whose only text is in notes', async () => {
    const { calls } = open(
      script({ scenes: [{ id: 'sc1', title: 'Inicio', notes: '', estimated_seconds: 0, blocks: [block('b2', 'NOTE', 'idea suelta')] }] }),
    );
    await editorOf();
    tab('Análisis');
    expect(screen.getByText(/Escribe algo en el guion y aquí verás su legibilidad/)).toBeTruthy();
    await new Promise((r) => setTimeout(r, 50));
    expect(calls('editorial.analyze_text')).toEqual([]);
    expect(calls('privacy.scan_text')).toEqual([]);
  });

  it('shows a failed analysis', async () => {
    open(script(), { 'editorial.analyze_text': () => err({ code: 'INTERNAL', message: 'Texto demasiado largo.' }) });
    await editorOf();
    tab('Análisis');
    expect(await screen.findByText('No se ha podido analizar el texto')).toBeTruthy();
    expect(screen.getByText('Texto demasiado largo.')).toBeTruthy();
  });
});

describe('Ganchos', () => {
  const hook = (text: string, over = {}) => ({ text, clarity: 72.6, reasons: ['Una sola idea.'], misleading: false, origin: 'template', ...over });

  it('replaces the list on each rule run, puts AI hooks first and adds a used hook as the last block', async () => {
    let run = 0;
    const { calls, saves } = open(script(), {
      ...aiReady('HOOKS'),
      'editorial.hooks_generate': () => ok(++run === 1 ? [hook('Primero'), hook('Segundo')] : [hook('Tercero')]),
      'editorial.ai_prepare': () => ok(SENDABLE),
      'editorial.ai_run': () => ok({ type: 'HOOKS', hooks: [hook('De la IA', { origin: 'Anthropic' }), hook('Engañoso', { misleading: true })] }),
    });
    await editorOf();
    tab('Ganchos');
    expect((screen.getByLabelText('Tema de la pieza') as HTMLInputElement).value).toBe('Estatinas');
    fireEvent.click(screen.getByRole('button', { name: 'Generar por reglas' }));
    await screen.findByText('Segundo');
    expect(calls('editorial.hooks_generate')).toEqual([{ topic: 'Estatinas', thesis: 'Las estatinas reducen un 25 % el riesgo.', audience: 'GENERAL_PUBLIC' }]);
    fireEvent.click(screen.getByRole('button', { name: 'Generar por reglas' }));
    await screen.findByText('Tercero');
    expect(screen.queryByText('Segundo')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Proponer con IA' }));
    await screen.findByText('De la IA');
    const list = screen.getByRole('list', { name: 'Ganchos propuestos' });
    const items = within(list).getAllByRole('listitem').filter((li) => li.parentElement === list);
    expect(items.map((li) => li.firstElementChild!.firstElementChild!.textContent)).toEqual(['De la IA', 'Engañoso', 'Tercero']);
    expect(within(items[0]!).getByText(/Propuesta de Anthropic/)).toBeTruthy();
    expect(within(items[0]!).getByText('73')).toBeTruthy();
    expect(within(items[1]!).getByText('Puede resultar engañoso')).toBeTruthy();
    expect((within(items[1]!).getByRole('button', { name: 'Usar como gancho' }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.click(within(items[2]!).getByRole('button', { name: 'Usar como gancho' }));
    expect(toasts()).toContainEqual(['info', 'Gancho añadido al final', 'El guion no tenía un bloque de gancho: muévelo al principio.']);
    expect(screen.queryByText('Tercero')).toBeNull();
    const saved = await lastSave(saves, 1);
    const last = saved.scenes.at(-1)!.blocks.at(-1)!;
    expect([last.kind, last.text]).toEqual(['HOOK', 'Tercero']);
    await waitFor(() => expect(calls('editorial.memory_feedback').map((f) => [f.accepted, f.subject_type, f.before])).toEqual([[true, 'hook', 'Tercero']]));
  });

  it('puts a used hook into the first hook block', async () => {
    const s = script();
    s.scenes[0]!.blocks.unshift(block('h1', 'HOOK', 'Gancho viejo'));
    const { saves } = open(s, { 'editorial.hooks_generate': () => ok([hook('Gancho nuevo')]) });
    await editorOf();
    tab('Ganchos');
    fireEvent.click(screen.getByRole('button', { name: 'Generar por reglas' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Usar como gancho' }));
    const saved = await lastSave(saves, 1);
    expect(saved.scenes[0]!.blocks.map((b) => [b.id, b.text])[0]).toEqual(['h1', 'Gancho nuevo']);
    expect(toasts()).toEqual([]);
  });

  it('scores the first hook block when the field is blank', async () => {
    const s = script();
    s.scenes[0]!.blocks.unshift(block('h1', 'HOOK', 'Gancho viejo'));
    const { calls } = open(s, { 'editorial.hook_score': (a) => ok(hook(a.text, { clarity: 40.4, origin: 'user' })) });
    await editorOf();
    tab('Ganchos');
    expect(screen.getByPlaceholderText('Gancho viejo')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Puntuar claridad' }));
    const mine = await screen.findByRole('list', { name: 'Tu gancho' });
    expect(within(mine).getByText(/Tuyo/)).toBeTruthy();
    expect(calls('editorial.hook_score')).toEqual([{ text: 'Gancho viejo' }]);
    fireEvent.click(within(mine).getByRole('button', { name: 'Descartar' }));
    expect(screen.queryByRole('list', { name: 'Tu gancho' })).toBeNull();
    expect(calls('editorial.memory_feedback')).toEqual([]);
  });
});

describe('Preguntas', () => {
  it('lists the questions with their support, AI ones first', async () => {
    const q = (question: string, support: string, origin = 'template') => ({
      persona: 'CRITIC',
      question,
      answer_guidance: 'Cita el ensayo.',
      references: support === 'BACKED' ? ['Ruiz 2024'] : [],
      support,
      origin,
    });
    open(script(), {
      ...aiReady('HARD_QUESTIONS'),
      'editorial.hard_questions': () => ok([q('¿Qué población?', 'BACKED'), q('¿Y los efectos adversos?', 'UNSUPPORTED')]),
      'editorial.ai_prepare': () => ok(SENDABLE),
      'editorial.ai_run': () => ok({ type: 'HARD_QUESTIONS', questions: [q('¿Quién financia?', 'HYPOTHETICAL', 'Anthropic')] }),
    });
    await editorOf();
    tab('Preguntas');
    expect(await screen.findByText('Respaldada por una fuente')).toBeTruthy();
    expect(screen.getByText('Sin fuente enlazada')).toBeTruthy();
    expect(screen.getByText('Ruiz 2024')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Más con IA' }));
    await screen.findByText('¿Quién financia?');
    const questions = within(screen.getByRole('list', { name: 'Preguntas difíciles' }))
      .getAllByRole('listitem')
      .map((li) => li.querySelector('strong')?.textContent)
      .filter(Boolean);
    expect(questions).toEqual(['¿Quién financia?', '¿Qué población?', '¿Y los efectos adversos?']);
    expect(screen.getByText('Propuesta de Anthropic')).toBeTruthy();
    expect(screen.getByText('Hipotética')).toBeTruthy();
  });

  it('shows a failure to prepare the questions', async () => {
    open(script(), { 'editorial.hard_questions': () => err({ code: 'NOT_FOUND', message: 'El guion no existe.' }) });
    await editorOf();
    tab('Preguntas');
    expect(await screen.findByText('No se han podido preparar las preguntas')).toBeTruthy();
  });

  it.each([
    ['copies a reply and reports it accepted', true],
    ['warns when the clipboard refuses', false],
  ])('%s', async (_name, clipboardWorks) => {
    const writeText = vi.fn(async () => {
      if (!clipboardWorks) throw new Error('denied');
    });
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText } });
    const { calls } = open(script(), {
      'editorial.hard_questions': () => ok([]),
      'editorial.comment_reply': () =>
        ok({ kind: 'PERSONAL_MEDICAL_QUESTION', origin: 'template', reply: 'Consulta con tu médico.', moderation: 'Amable', warnings: ['No des consejo personal.'] }),
    });
    await editorOf();
    tab('Preguntas');
    const prepare = screen.getByRole('button', { name: 'Preparar respuesta' }) as HTMLButtonElement;
    expect(prepare.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Comentario recibido'), { target: { value: '¿Las tomo yo?' } });
    fireEvent.click(prepare);
    expect(await screen.findByText('Consulta personal')).toBeTruthy();
    expect(calls('editorial.comment_reply')).toEqual([{ comment: '¿Las tomo yo?', script_id: 's1' }]);
    expect(screen.getByText('Moderación: Amable')).toBeTruthy();
    expect(screen.getByText('No des consejo personal.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Copiar respuesta' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('Consulta con tu médico.'));
    if (clipboardWorks) {
      await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Respuesta copiado al portapapeles', null]));
      await waitFor(() =>
        expect(calls('editorial.memory_feedback')).toEqual([
          { accepted: true, subject_type: 'reply', before: 'Consulta con tu médico.', after: '', subject_id: 's1' },
        ]),
      );
    } else {
      await waitFor(() => expect(toasts()).toContainEqual(['warn', 'No se ha podido copiar', 'Selecciona el texto y cópialo a mano.']));
    }
  });
});

describe('Salidas: adaptation and limits', () => {
  const specs = [
    { id: 'linkedin', label: 'LinkedIn', max_chars: 100, threaded: false, max_hashtags: 3, include_references: true, notes: 'Sin enlaces.', reviewed_on: '2026-01-01' },
    { id: 'blog', label: 'Blog', max_chars: 0, threaded: false, max_hashtags: 0, include_references: true, notes: '', reviewed_on: '2026-01-01' },
  ];

  it('saves first, adapts and marks an item over the limit', async () => {
    const order: string[] = [];
    const { calls } = open(script(), {
      'editorial.platform_specs': () => ok(specs),
      'editorial.script_save': (a) => {
        order.push('save');
        return ok({ ...a.script, updated_at: '2026-02-01T00:00:00Z' });
      },
      'editorial.adapt': () => {
        order.push('adapt');
        return ok({ label: 'LinkedIn', items: ['Largo', 'Corto'], char_counts: [120, 50], limit: 100, warnings: ['Supera el límite de LinkedIn.', 'Añadidas tus referencias.'] });
      },
    });
    const e = await editorOf();
    tab('Salidas');
    const platform = (await screen.findByRole('combobox', { name: 'Plataforma' })) as HTMLSelectElement;
    await waitFor(() => expect(platform.value).toBe('linkedin'));
    expect(Array.from(platform.options).map((o) => o.textContent)).toEqual(['LinkedIn · 100 car.', 'Blog']);
    await act(async () => {
      e.update(() => void ($getRoot().getChildAtIndex(1) as ElementNode).selectEnd().insertText(' Más.'));
      await Promise.resolve();
    });
    fireEvent.click(screen.getByRole('button', { name: 'Adaptar' }));
    expect(await screen.findByText('120 / 100 caracteres · supera el límite')).toBeTruthy();
    expect(order).toEqual(['save', 'adapt']);
    expect(calls('editorial.adapt')).toEqual([{ script_id: 's1', platform: 'linkedin' }]);
    expect(screen.getByText('50 / 100 caracteres')).toBeTruthy();
    expect(screen.getByText('Supera el límite de LinkedIn.').closest('.lv-notice')!.className).toContain('lv-notice--warn');
    expect(screen.getByText('Añadidas tus referencias.').closest('.lv-notice')!.className).toContain('lv-notice--info');
    fireEvent.change(platform, { target: { value: 'blog' } });
    expect(screen.queryByText('50 / 100 caracteres')).toBeNull();
  });

  it('copies an AI adaptation only when it keeps the figures', async () => {
    const { calls } = open(script(), {
      ...aiReady('ADAPTATION'),
      'editorial.platform_specs': () => ok(specs),
      'editorial.ai_prepare': () => ok(SENDABLE),
      'editorial.ai_run': () =>
        ok({ type: 'ADAPTATION', platform: 'linkedin', text: 'Versión para LinkedIn.', check: { preserved: false, warnings: [{ rule: 'n', message: 'Cambian las cifras', items: [], blocking: true }] } }),
    });
    await editorOf();
    tab('Salidas');
    fireEvent.click(await screen.findByRole('button', { name: 'Proponer redacción con IA' }));
    const proposal = await screen.findByRole('group', { name: 'Propuesta de redacción' });
    expect(calls('editorial.ai_prepare')).toEqual([{ kind: 'ADAPTATION', script_id: 's1', platform: 'linkedin', source_ids: [] }]);
    expect((within(proposal).getByRole('button', { name: 'Copiar' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(within(proposal).getByRole('button', { name: 'Descartar' }));
    expect(screen.queryByRole('group', { name: 'Propuesta de redacción' })).toBeNull();
    await waitFor(() => expect(calls('editorial.memory_feedback').map((f) => [f.accepted, f.subject_type])).toEqual([[false, 'adaptation']]));
  });

  it('edits the limits as whole numbers not below 0, resets and saves them', async () => {
    let stored = specs;
    const { calls } = open(script(), {
      'editorial.platform_specs': () => ok(stored),
      'editorial.platform_specs_reset': () => ok([{ ...specs[0], max_chars: 3000 }, specs[1]]),
      'editorial.platform_specs_save': (a) => {
        stored = a.specs;
        return ok(stored);
      },
    });
    await editorOf();
    tab('Salidas');
    await screen.findByRole('option', { name: 'LinkedIn · 100 car.' });
    fireEvent.click(screen.getByRole('button', { name: 'Configurar límites por plataforma' }));
    const dialog = await screen.findByRole('dialog', { name: 'Límites por plataforma' });
    expect(within(dialog).getByText('Sin enlaces.')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Restablecer valores por defecto' }));
    await waitFor(() => expect((within(dialog).getByLabelText('Máximo de caracteres en LinkedIn') as HTMLInputElement).value).toBe('3000'));
    fireEvent.change(within(dialog).getByLabelText('Máximo de caracteres en LinkedIn'), { target: { value: '280.6' } });
    fireEvent.change(within(dialog).getByLabelText('Máximo de etiquetas en Blog'), { target: { value: '-2' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Guardar' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Límites guardados', null]));
    const sent = calls('editorial.platform_specs_save')[0]!.specs as PlatformTextSpec[];
    expect(sent.map((s) => [s.id, s.max_chars, s.max_hashtags, s.notes])).toEqual([
      ['linkedin', 281, 3, 'Sin enlaces.'],
      ['blog', 0, 0, ''],
    ]);
    expect(sent[0]).toHaveProperty('include_references', true);
    expect(await screen.findByRole('option', { name: 'LinkedIn · 281 car.' })).toBeTruthy();
  });
});
