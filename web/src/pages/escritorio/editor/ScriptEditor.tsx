// The rich-text editor of the desk: scene headings and blocks carrying their ids and kinds as
// element state, bold and italic, undo and redo. It repairs missing or repeated ids in the same
// undo step, reports content and selection changes, marks each block for the margin labels and
// offers the operations the tool panels use through a handle.
import { useEffect, useImperativeHandle, type Ref } from 'react';
import {
  $createLineBreakNode,
  $createParagraphNode,
  $createTextNode,
  $getRoot,
  $getSelection,
  $getState,
  $isElementNode,
  $isRangeSelection,
  $setState,
  createState,
  FORMAT_TEXT_COMMAND,
  REDO_COMMAND,
  UNDO_COMMAND,
  type ElementNode,
  type LexicalEditor,
  type LexicalNode,
} from 'lexical';
import { $createHeadingNode, $isHeadingNode, HeadingNode } from '@lexical/rich-text';
import { LexicalComposer } from '@lexical/react/LexicalComposer';
import { RichTextPlugin } from '@lexical/react/LexicalRichTextPlugin';
import { ContentEditable } from '@lexical/react/LexicalContentEditable';
import { HistoryPlugin } from '@lexical/react/LexicalHistoryPlugin';
import { LexicalErrorBoundary } from '@lexical/react/LexicalErrorBoundary';
import { useLexicalComposerContext } from '@lexical/react/LexicalComposerContext';
import { blockKindHints, blockKindLabels } from '../../../editorial/labels';
import { newId } from '../ids';
import type { Script } from '../types';
import { blockKindOf, editorStateMatches, type SerialisedDocument } from './document';

export const LOAD_TAG = 'lumivale-load';
export const MERGE_TAG = 'history-merge';

const parseText = (v: unknown) => (typeof v === 'string' ? v : '');
export const sceneIdState = createState('sceneId', { parse: parseText });
export const blockIdState = createState('blockId', { parse: parseText });
export const blockKindState = createState('blockKind', { parse: parseText });

export interface EditorSelection {
  block: string | null;
  scene: string;
}

export interface ScriptEditorHandle {
  setBlockKind(blockId: string, kind: string): void;
  setBlockText(blockId: string, text: string): void;
  insertBlock(afterBlockId: string | null, kind: string, text: string): string;
  insertScene(afterBlockId: string | null, title: string): void;
  removeBlock(blockId: string): void;
  format(kind: 'bold' | 'italic'): void;
  undo(): void;
  redo(): void;
  focus(): void;
  document(): SerialisedDocument;
}

const topLevel = () => $getRoot().getChildren();
const findBlock = (id: string) => topLevel().find((n) => !$isHeadingNode(n) && $getState(n, blockIdState) === id) as ElementNode | undefined;

function appendText(el: ElementNode, text: string) {
  text.split('\n').forEach((line, i) => {
    if (i > 0) el.append($createLineBreakNode());
    if (line) el.append($createTextNode(line));
  });
}

function $block(id: string, kind: string, text: string) {
  const p = $createParagraphNode();
  $setState(p, blockIdState, id);
  $setState(p, blockKindState, kind);
  appendText(p, text);
  return p;
}

function $scene(id: string, title: string) {
  const h = $createHeadingNode('h2');
  $setState(h, sceneIdState, id);
  if (title) h.append($createTextNode(title));
  return h;
}

/** The document rebuilt from the scenes; one empty block when that leaves nothing. */
export function $buildFromScenes(script: Script) {
  const root = $getRoot();
  root.clear();
  for (const sc of script.scenes) {
    root.append($scene(sc.id, sc.title));
    for (const b of sc.blocks) root.append($block(b.id, b.kind, b.text));
  }
  if (root.getChildrenSize() === 0) root.append($block(newId(), 'FREE', ''));
}

/** New ids for elements whose id is missing or already used earlier in the document. */
function $repairIds(): boolean {
  const seen = new Set<string>();
  let changed = false;
  for (const n of topLevel()) {
    const state = $isHeadingNode(n) ? sceneIdState : blockIdState;
    const id = $getState(n, state);
    if (!id || seen.has(id)) {
      const fresh = newId();
      $setState(n, state, fresh);
      seen.add(fresh);
      changed = true;
    } else seen.add(id);
  }
  return changed;
}

function idsNeedRepair(editor: LexicalEditor): boolean {
  return editor.getEditorState().read(() => {
    const seen = new Set<string>();
    for (const n of topLevel()) {
      const id = $getState(n, $isHeadingNode(n) ? sceneIdState : blockIdState);
      if (!id || seen.has(id)) return true;
      seen.add(id);
    }
    return false;
  });
}

function $topOf(node: LexicalNode): LexicalNode | null {
  return node.getTopLevelElement();
}

function $selectionOf(): EditorSelection | null {
  const sel = $getSelection();
  if (!$isRangeSelection(sel)) return null;
  const top = $topOf(sel.anchor.getNode());
  if (!top) return null;
  let scene = '';
  for (const n of topLevel()) {
    if ($isHeadingNode(n)) scene = $getState(n, sceneIdState);
    if (n.is(top)) break;
  }
  if ($isHeadingNode(top)) return { block: null, scene: $getState(top, sceneIdState) };
  return { block: $getState(top, blockIdState), scene: scene || '' };
}

export interface ScriptEditorProps {
  script: Script;
  readOnly: boolean;
  /** The implicit scene's id, for a selection before the first heading. */
  implicitSceneId: string;
  /** Marks text under each block, by block id. */
  marks: ReadonlyMap<string, string>;
  selectedBlock: string | null;
  onContent: (doc: SerialisedDocument) => void;
  onSelection: (sel: EditorSelection) => void;
  handle?: Ref<ScriptEditorHandle>;
}

function markBlocks(editor: LexicalEditor, marks: ReadonlyMap<string, string>, selected: string | null) {
  editor.getEditorState().read(() => {
    for (const n of topLevel()) {
      const el = editor.getElementByKey(n.getKey());
      if (!el) continue;
      const text = n.getTextContent();
      if ($isHeadingNode(n)) {
        el.dataset.empty = String(text.trim() === '');
        el.dataset.hint = 'Título de la escena';
        continue;
      }
      const id = $getState(n, blockIdState);
      const kind = blockKindOf($getState(n, blockKindState));
      el.dataset.kind = kind;
      el.dataset.kindLabel = blockKindLabels[kind] ?? kind;
      el.dataset.hint = blockKindHints[kind] ?? '';
      el.dataset.empty = String(text.trim() === '');
      el.dataset.blockId = id;
      el.dataset.selected = String(id !== '' && id === selected);
      const m = marks.get(id);
      if (m) el.dataset.marks = m;
      else delete el.dataset.marks;
    }
  });
}

function DeskPlugin({ script, readOnly, implicitSceneId, marks, selectedBlock, onContent, onSelection, handle }: ScriptEditorProps) {
  const [editor] = useLexicalComposerContext();

  useEffect(() => {
    editor.setEditable(!readOnly);
  }, [editor, readOnly]);

  // A script whose stored document no longer matches its scenes is rebuilt from them; the rebuild
  // is neither a change to save nor an undo step.
  useEffect(() => {
    if (editorStateMatches(script)) return;
    editor.update(() => $buildFromScenes(script), { tag: [LOAD_TAG, MERGE_TAG] });
    // Only once per editor: the editor is recreated for every opened script.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editor]);

  useEffect(() => {
    let lastKey: string | null = null;
    return editor.registerUpdateListener(({ editorState, dirtyElements, dirtyLeaves, tags }) => {
      const touched = dirtyElements.size > 0 || dirtyLeaves.size > 0;
      if (touched && idsNeedRepair(editor)) {
        editor.update(() => void $repairIds(), { tag: MERGE_TAG });
        return;
      }
      const sel = editorState.read(() => $selectionOf());
      if (sel) {
        const scene = sel.scene || implicitSceneId;
        const key = sel.block ?? `scene:${scene}`;
        if (key !== lastKey || touched) {
          lastKey = key;
          onSelection({ block: sel.block, scene });
        }
      }
      if (touched && !tags.has(LOAD_TAG)) onContent(editorState.toJSON() as unknown as SerialisedDocument);
    });
  }, [editor, implicitSceneId, onContent, onSelection]);

  useEffect(() => {
    markBlocks(editor, marks, selectedBlock);
    return editor.registerUpdateListener(() => markBlocks(editor, marks, selectedBlock));
  }, [editor, marks, selectedBlock]);

  useImperativeHandle(
    handle,
    (): ScriptEditorHandle => ({
      setBlockKind: (blockId, kind) =>
        editor.update(() => {
          const b = findBlock(blockId);
          if (b) $setState(b, blockKindState, kind);
        }),
      setBlockText: (blockId, text) =>
        editor.update(() => {
          const b = findBlock(blockId);
          if (!b) return;
          b.clear();
          appendText(b, text);
          b.selectEnd();
        }),
      insertBlock: (after, kind, text) => {
        const id = newId();
        editor.update(() => {
          const p = $block(id, kind, text);
          const anchor = after ? findBlock(after) : undefined;
          if (anchor) anchor.insertAfter(p);
          else $getRoot().append(p);
          p.selectEnd();
        });
        return id;
      },
      insertScene: (after, title) =>
        editor.update(() => {
          const h = $scene(newId(), title);
          const p = $block(newId(), 'FREE', '');
          const anchor = after ? findBlock(after) : undefined;
          if (anchor) anchor.insertAfter(h);
          else $getRoot().append(h);
          h.insertAfter(p);
          p.selectEnd();
        }),
      removeBlock: (blockId) =>
        editor.update(() => {
          const b = findBlock(blockId);
          if (!b) return;
          const next = b.getNextSibling() ?? b.getPreviousSibling();
          b.remove();
          if ($getRoot().getChildrenSize() === 0) {
            const p = $block(newId(), 'FREE', '');
            $getRoot().append(p);
            p.selectEnd();
          } else if (next && $isElementNode(next)) next.selectEnd();
        }),
      format: (kind) => editor.dispatchCommand(FORMAT_TEXT_COMMAND, kind),
      undo: () => editor.dispatchCommand(UNDO_COMMAND, undefined),
      redo: () => editor.dispatchCommand(REDO_COMMAND, undefined),
      focus: () => editor.focus(),
      document: () => editor.getEditorState().toJSON() as unknown as SerialisedDocument,
    }),
    [editor],
  );
  return null;
}

export function ScriptEditor(props: ScriptEditorProps) {
  const matches = editorStateMatches(props.script);
  return (
    <LexicalComposer
      initialConfig={{
        namespace: 'lumivale-guion',
        nodes: [HeadingNode],
        editable: !props.readOnly,
        editorState: matches ? props.script.editor_state! : undefined,
        theme: { text: { bold: 'lv-sheet__bold', italic: 'lv-sheet__italic' }, paragraph: 'lv-sheet__block', heading: { h2: 'lv-sheet__scene' } },
        onError: (error: Error) => console.error('Error del editor de guiones:', error.message),
      }}
    >
      <div className="lv-sheet">
        <RichTextPlugin
          contentEditable={<ContentEditable className="lv-sheet__page" aria-label="Texto del guion" spellCheck lang="es" />}
          ErrorBoundary={LexicalErrorBoundary}
        />
        <HistoryPlugin />
        <DeskPlugin {...props} />
      </div>
    </LexicalComposer>
  );
}
