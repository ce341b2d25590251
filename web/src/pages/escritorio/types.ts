// Records of the script desk as the back end sends them. Fields the desk does not read are carried
// along untouched (the index signature keeps them on save).

export interface PronunciationHint {
  term: string;
  say_as: string;
}

export interface ScriptBlock {
  id: string;
  kind: string;
  text: string;
  claim_ids: string[];
  source_ids: string[];
  pause_ms?: number | null;
  pronunciation: PronunciationHint[];
  [key: string]: unknown;
}

export interface Scene {
  id: string;
  title: string;
  notes: string;
  estimated_seconds: number;
  blocks: ScriptBlock[];
  [key: string]: unknown;
}

export interface Script {
  id: string;
  title: string;
  kind: string;
  audience: string;
  status: string;
  line_id?: string | null;
  variant_of?: string | null;
  scenes: Scene[];
  editor_state?: string | null;
  word_count: number;
  estimated_seconds: number;
  updated_at: string;
  [key: string]: unknown;
}

export interface ScriptTemplate {
  id: string;
  label: string;
  kind: string;
  description: string;
  [key: string]: unknown;
}

export interface EditorialLine {
  id: string;
  name: string;
  archived?: boolean;
  [key: string]: unknown;
}

/** The unsaved header edits of the open script. */
export interface FieldEdits {
  title?: string;
  audience?: string;
  line_id?: string | null;
}
