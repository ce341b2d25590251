// What the tool panels receive from the desk.
import type { RefObject } from 'react';
import type { EditorSelection, ScriptEditorHandle } from '../editor/ScriptEditor';
import type { BlockMeta, ReadBlock, ReadScene } from '../editor/document';
import type { FieldEdits, Script } from '../types';

export interface PanelProps {
  script: Script;
  readOnly: boolean;
  selection: EditorSelection | null;
  /** Runs the desk's save; the stored script, or null when the save failed. */
  save: () => Promise<Script | null>;
  /** Reads the open script again from the store (the editor is recreated). */
  reopen: () => Promise<void>;
  /** The editor's operations. */
  editor: RefObject<ScriptEditorHandle | null>;
  /** The selected block and scene as the editor holds them now. */
  block: ReadBlock | null;
  scene: ReadScene | null;
  /** The metadata of the selected block, and the notes of the selected scene. */
  meta: BlockMeta | null;
  sceneNotes: string;
  /** Every source id linked anywhere in the script, each once. */
  linkedSourceIds: string[];
  onMeta: (blockId: string, meta: BlockMeta) => void;
  onSceneNotes: (sceneId: string, notes: string) => void;
  onFields: (edits: FieldEdits) => void;
  /** Duplicates the script, for an audience when one is given, and opens the copy. */
  duplicate: (audience?: string) => Promise<void>;
}

export const exportFileName = (name: string, format: string) =>
  format === 'DOCX' ? name.replace(/\.md$/, '.docx') : name.replace(/\.teleprompter\.txt$/, ' (locución).txt');

/** The texts of every block but NOTE blocks, trimmed, blank ones dropped, a blank line between. */
export function analysisText(script: Script): string {
  return script.scenes
    .flatMap((s) => s.blocks)
    .filter((b) => b.kind !== 'NOTE')
    .map((b) => b.text.trim())
    .filter(Boolean)
    .join('\n\n');
}

/** The first block of a kind, if any. */
export const firstBlockOf = (script: Script, kind: string) =>
  script.scenes.flatMap((s) => s.blocks).find((b) => b.kind === kind);
