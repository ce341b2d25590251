import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, screen, waitFor } from '@testing-library/react';
import {
  $createParagraphNode,
  $createTextNode,
  $getRoot,
  $getState,
  $isTextNode,
  $setState,
  INSERT_PARAGRAPH_COMMAND,
  UNDO_COMMAND,
  type ElementNode,
  type LexicalEditor,
} from 'lexical';
import { FakeEventSource, ok, type CommandReply } from './helpers';
import { renderDesk } from './escritorio-harness';
import { startEventBridge } from '../src/events/bridge';
import { blockMarks } from '../src/pages/escritorio';
import {
  deskDataOf,
  editorStateMatches,
  parseDocument,
  scenesFromDocument,
  scriptFromDocument,
  type SerialisedDocument,
} from '../src/pages/escritorio/editor/document';
import { blockIdState, blockKindState, sceneIdState } from '../src/pages/escritorio/editor/ScriptEditor';
import type { Script } from '../src/pages/escritorio/types';

beforeAll(() => {
  // jsdom lays nothing out; the editor asks for the caret's box when it moves the selection.
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const block = (id: string, kind: string, text: string) => ({ id, kind, text, claim_ids: [], source_ids: [], pronunciation: [] });

const script = (over: Partial<Script> = {}): Script => ({
  id: 's1',
  title: 'Guion',
  kind: 'SHORT_VIDEO_VERTICAL',
  audience: 'GENERAL_PUBLIC',
  status: 'DRAFT',
  scenes: [
    { id: 'sc1', title: 'Inicio', notes: 'nota', estimated_seconds: 12, blocks: [block('b1', 'HOOK', 'Hola'), block('b2', 'THESIS', 'Tesis\nen dos')] },
  ],
  editor_state: null,
  word_count: 3,
  estimated_seconds: 12,
  updated_at: '2026-01-01T10:00:00Z',
  ...over,
});

// A stored document as the editor serialises it (only what the desk reads).
const el = (type: string, state: Record<string, string>, ...texts: Array<string | null>) => ({
  type,
  $: state,
  children: texts.map((t) => (t === null ? { type: 'linebreak' } : { type: 'text', text: t })),
});
const stored = (...children: unknown[]) => JSON.stringify({ root: { type: 'root', children } });

describe('stored editor document against the scenes', () => {
  const good = [
    el('heading', { sceneId: 'sc1' }, ' Inicio '),
    el('paragraph', { blockId: 'b1', blockKind: 'HOOK' }, 'Ho', 'la'),
    el('paragraph', { blockId: 'b2', blockKind: 'THESIS' }, 'Tesis', null, 'en dos'),
  ];
  it.each([
    ['the same elements, the heading trimmed, text split in runs and a line break', stored(...good), true],
    ['a changed block text', stored(good[0], good[1], el('paragraph', { blockId: 'b2', blockKind: 'THESIS' }, 'Otra')), false],
    ['a changed kind', stored(good[0], el('paragraph', { blockId: 'b1', blockKind: 'CONTEXT' }, 'Hola'), good[2]), false],
    ['a missing block', stored(good[0], good[1]), false],
    ['unreadable text', '{root', false],
    ['none', null, false],
  ])('%s', (_name, editorState, matches) => {
    expect(editorStateMatches(script({ editor_state: editorState }))).toBe(matches);
  });

  it('reads blocks before the first heading into the implicit scene, unknown kinds as FREE', () => {
    const doc = parseDocument(
      stored(
        el('paragraph', { blockId: 'b0', blockKind: 'RARO' }, 'antes'),
        el('heading', {}, ' Dos '),
        el('paragraph', { blockId: '' }, 'sin id'),
      ),
    )!;
    let n = 0;
    expect(scenesFromDocument(doc, 'sc-implicit', () => `new${++n}`)).toEqual([
      { id: 'sc-implicit', title: 'Escena 1', blocks: [{ id: 'b0', kind: 'FREE', text: 'antes' }] },
      { id: 'new1', title: 'Dos', blocks: [{ id: '', kind: 'FREE', text: 'sin id' }] },
    ]);
    const base = script();
    const data = deskDataOf(
      script({
        scenes: [{ ...base.scenes[0]!, id: 'sc-implicit', blocks: [{ ...block('b0', 'HOOK', ''), source_ids: ['f1'], pause_ms: 0 }] }],
      }),
      () => 'x',
    );
    const built = scriptFromDocument(base, doc, data, () => 'fresh');
    expect(built.scenes.map((s) => [s.id, s.notes, s.estimated_seconds, s.blocks.map((b) => b.id)])).toEqual([
      ['sc-implicit', 'nota', 0, ['b0']],
      ['fresh', '', 0, []],
    ]);
    expect(built.scenes[0]!.blocks[0]).toEqual({ id: 'b0', kind: 'FREE', text: 'antes', claim_ids: [], source_ids: ['f1'], pronunciation: [] });
    expect(JSON.parse(built.editor_state!)).toEqual(doc);
  });

  it('counts sources and open comments under a block', () => {
    const data = deskDataOf(script({ scenes: [{ ...script().scenes[0]!, blocks: [{ ...block('b1', 'HOOK', 'x'), source_ids: ['a', 'b'] }, block('b2', 'FREE', 'y')] }] }), () => 'x');
    const marks = blockMarks(data, [{ block_id: 'b1' }, { block_id: 'b2' }, { block_id: 'b2' }, { block_id: 'b2', resolved: true }, { block_id: null }]);
    expect([...marks]).toEqual([
      ['b1', '2 fuentes · 1 comentario'],
      ['b2', '2 comentarios'],
    ]);
  });
});

function open(initial: Script, extra: Record<string, CommandReply> = {}) {
  const saves: Script[] = [];
  let current = initial;
  const { view, net } = renderDesk(`/escritorio?guion=${initial.id}`, {
    'store.scripts': () => ok([current]),
    'editorial.publications': () => ok([]),
    'editorial.comments': () => ok([]),
    'store.script': () => ok(current),
    'editorial.script_save': (a) => {
      saves.push(a.script);
      current = { ...a.script, updated_at: '2026-02-01T00:00:00Z' };
      return ok(current);
    },
    ...extra,
  });
  return { view, saves, net };
}

async function editorOf(): Promise<LexicalEditor> {
  const box = await screen.findByRole('textbox', { name: 'Texto del guion' });
  await waitFor(() => expect(box.textContent).toContain('Hola'));
  return (box as unknown as { __lexicalEditor: LexicalEditor }).__lexicalEditor;
}

const top = (e: LexicalEditor) =>
  e.getEditorState().read(() =>
    $getRoot()
      .getChildren()
      .map((n) =>
        n.getType() === 'heading'
          ? [n.getType(), $getState(n, sceneIdState), '', n.getTextContent()]
          : [n.getType(), $getState(n, blockIdState), $getState(n, blockKindState), n.getTextContent()],
      ),
  );

async function update(e: LexicalEditor, fn: () => void) {
  await act(async () => {
    e.update(fn);
    await Promise.resolve();
  });
}

const para = (e: LexicalEditor, i: number) => $getRoot().getChildAtIndex(i) as ElementNode;

describe('the desk editor', () => {
  beforeEach(() => {
    vi.stubGlobal('EventSource', FakeEventSource);
  });

  it('rebuilds a script whose stored document no longer matches, without a save', async () => {
    const { saves } = open(script({ editor_state: stored(el('paragraph', { blockId: 'old' }, 'viejo')) }));
    const e = await editorOf();
    expect(top(e)).toEqual([
      ['heading', 'sc1', '', 'Inicio'],
      ['paragraph', 'b1', 'HOOK', 'Hola'],
      ['paragraph', 'b2', 'THESIS', 'Tesis\nen dos'],
    ]);
    await act(() => new Promise((r) => setTimeout(r, 900)));
    expect(saves).toHaveLength(0);
    expect(screen.getByText('Guardado')).toBeTruthy();
  });

  it('saves once 700 ms after typing and never for bold alone, then keeps the bold in the next save', async () => {
    const { saves } = open(script());
    const e = await editorOf();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    await update(e, () => {
      const t = para(e, 1).getFirstChild()!;
      if ($isTextNode(t)) t.select(0, 4).formatText('bold');
    });
    await act(async () => void vi.advanceTimersByTime(2000));
    expect(saves).toHaveLength(0);

    await update(e, () => para(e, 2).selectEnd().insertText(' más'));
    expect(screen.getByText('Cambios sin guardar…')).toBeTruthy();
    await act(async () => void vi.advanceTimersByTime(699));
    expect(saves).toHaveLength(0);
    await act(async () => void vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(saves[0]!.scenes[0]!.blocks.map((b) => b.text)).toEqual(['Hola', 'Tesis\nen dos más']);
    expect(saves[0]!.scenes[0]!.notes).toBe('nota');
    const doc = JSON.parse(saves[0]!.editor_state!) as SerialisedDocument;
    expect(doc.root.children![1]!.children![0]).toMatchObject({ text: 'Hola', format: 1 });
    expect(editorStateMatches(saves[0]!)).toBe(true);
    expect(await screen.findByText('Guardado')).toBeTruthy();
  });

  it('reopens from the stored document when it matches, keeping the formatting', async () => {
    const doc = {
      root: {
        type: 'root', version: 1, direction: null, format: '', indent: 0,
        children: [
          { type: 'heading', tag: 'h2', version: 1, direction: null, format: '', indent: 0, $: { sceneId: 'sc1' }, children: [{ type: 'text', text: 'Inicio', format: 0, detail: 0, mode: 'normal', style: '', version: 1 }] },
          { type: 'paragraph', version: 1, direction: null, format: '', indent: 0, textFormat: 0, textStyle: '', $: { blockId: 'b1', blockKind: 'HOOK' }, children: [{ type: 'text', text: 'Hola', format: 2, detail: 0, mode: 'normal', style: '', version: 1 }] },
        ],
      },
    };
    const s = script({ scenes: [{ ...script().scenes[0]!, blocks: [block('b1', 'HOOK', 'Hola')] }], editor_state: JSON.stringify(doc) });
    open(s);
    const e = await editorOf();
    expect(e.getEditorState().read(() => (para(e, 1).getFirstChild() as unknown as { hasFormat(f: string): boolean }).hasFormat('italic'))).toBe(true);
    expect(top(e)[0]).toEqual(['heading', 'sc1', '', 'Inicio']);
  });

  it('gives a block made by Enter a new id in the same undo step, and the later of two equal ids a new one', async () => {
    open(script());
    const e = await editorOf();
    await update(e, () => void para(e, 1).selectEnd());
    await act(async () => {
      e.dispatchCommand(INSERT_PARAGRAPH_COMMAND, undefined);
      await Promise.resolve();
    });
    await waitFor(() => expect(top(e)).toHaveLength(4));
    const rows = top(e);
    expect(rows[1]!.slice(1, 3)).toEqual(['b1', 'HOOK']);
    expect(rows[2]![1]).toMatch(/^[0-9a-f-]{32,36}$/);
    expect(rows[2]![2]).toBe('');
    await act(async () => {
      e.dispatchCommand(UNDO_COMMAND, undefined);
      await Promise.resolve();
    });
    await waitFor(() => expect(top(e)).toHaveLength(3));

    await update(e, () => {
      const copy = $createParagraphNode();
      $setState(copy, blockIdState, 'b1');
      $setState(copy, blockKindState, 'HOOK');
      copy.append($createTextNode('pegado'));
      para(e, 2).insertAfter(copy);
    });
    await waitFor(() => expect(top(e)[3]![1]).not.toBe('b1'));
    expect(top(e)[1]![1]).toBe('b1');
    expect(top(e)[3]!.slice(2)).toEqual(['HOOK', 'pegado']);
  });
});
