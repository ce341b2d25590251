// What the tool panels receive from the desk.
import type { EditorSelection } from '../editor/ScriptEditor';
import type { Script } from '../types';

export interface PanelProps {
  script: Script;
  readOnly: boolean;
  selection: EditorSelection | null;
  /** Runs the desk's save; the stored script, or null when the save failed. */
  save: () => Promise<Script | null>;
  /** Reads the open script again from the store (the editor is recreated). */
  reopen: () => Promise<void>;
}

export const exportFileName = (name: string, format: string) =>
  format === 'DOCX' ? name.replace(/\.md$/, '.docx') : name.replace(/\.teleprompter\.txt$/, ' (locución).txt');
