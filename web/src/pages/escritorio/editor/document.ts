// The editor's document as the desk reads it: top-level scene headings (state "sceneId") and
// blocks (states "blockId" and "blockKind"), in the serialised form the editor stores in
// editor_state. Only the root's ordered children, their type, their "$" state object and the
// text of their descendants (a line break counting as "\n") are relied on.
import { blockKindLabels } from '../../../editorial/labels';
import type { Scene, Script, ScriptBlock } from '../types';

export interface SerialisedNode {
  type?: string;
  text?: string;
  children?: SerialisedNode[];
  $?: Record<string, unknown>;
  [key: string]: unknown;
}

export interface SerialisedDocument {
  root: SerialisedNode;
  [key: string]: unknown;
}

export interface BlockMeta {
  claim_ids: string[];
  source_ids: string[];
  pause_ms?: number | null;
  pronunciation: ScriptBlock['pronunciation'];
}

export const emptyMeta = (): BlockMeta => ({ claim_ids: [], source_ids: [], pronunciation: [] });

export interface ReadBlock {
  id: string;
  kind: string;
  text: string;
}

export interface ReadScene {
  id: string;
  title: string;
  blocks: ReadBlock[];
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** A kind outside the nine block kinds (or none) reads as FREE. */
export function blockKindOf(value: unknown): string {
  const k = str(value);
  return Object.prototype.hasOwnProperty.call(blockKindLabels, k) ? k : 'FREE';
}

export function nodeText(node: SerialisedNode): string {
  if (node.type === 'linebreak') return '\n';
  if (typeof node.text === 'string' && !node.children) return node.text;
  return (node.children ?? []).map(nodeText).join('');
}

export const isHeading = (node: SerialisedNode) => node.type === 'heading';

export function parseDocument(text: string | null | undefined): SerialisedDocument | null {
  if (!text) return null;
  try {
    const doc = JSON.parse(text) as SerialisedDocument;
    return doc && typeof doc === 'object' && doc.root && Array.isArray(doc.root.children) ? doc : null;
  } catch {
    return null;
  }
}

export function documentSignatures(doc: SerialisedDocument): string[] {
  return (doc.root.children ?? []).map((n) =>
    isHeading(n)
      ? `S:${str(n.$?.sceneId)}:${nodeText(n).trim()}`
      : `B:${str(n.$?.blockId)}:${str(n.$?.blockKind) || 'FREE'}:${nodeText(n)}`,
  );
}

export function scriptSignatures(script: Script): string[] {
  return script.scenes.flatMap((sc) => [`S:${sc.id}:${sc.title}`, ...sc.blocks.map((b) => `B:${b.id}:${b.kind}:${b.text}`)]);
}

/** Whether the stored editor document still says what the scenes say. */
export function editorStateMatches(script: Script): boolean {
  const doc = parseDocument(script.editor_state);
  if (!doc) return false;
  const a = documentSignatures(doc);
  const b = scriptSignatures(script);
  return a.length === b.length && a.every((s, i) => s === b[i]);
}

/** Scenes in document order; blocks before the first heading belong to the implicit scene. */
export function scenesFromDocument(doc: SerialisedDocument, implicitSceneId: string, makeId: () => string): ReadScene[] {
  const scenes: ReadScene[] = [];
  for (const n of doc.root.children ?? []) {
    if (isHeading(n)) {
      scenes.push({ id: str(n.$?.sceneId) || makeId(), title: nodeText(n).trim(), blocks: [] });
      continue;
    }
    if (!scenes.length) scenes.push({ id: implicitSceneId, title: 'Escena 1', blocks: [] });
    scenes.at(-1)!.blocks.push({ id: str(n.$?.blockId), kind: blockKindOf(n.$?.blockKind), text: nodeText(n) });
  }
  return scenes;
}

export interface DeskData {
  meta: ReadonlyMap<string, BlockMeta>;
  sceneNotes: ReadonlyMap<string, string>;
  implicitSceneId: string;
}

/** The script to save: the base with scenes and editor_state read from the document. */
export function scriptFromDocument(
  base: Script,
  doc: SerialisedDocument | null,
  data: DeskData,
  makeId: () => string,
): Script {
  if (!doc) return base;
  const savedScenes = new Map(base.scenes.map((s) => [s.id, s]));
  const scenes: Scene[] = scenesFromDocument(doc, data.implicitSceneId, makeId).map((sc) => ({
    id: sc.id,
    title: sc.title,
    estimated_seconds: savedScenes.get(sc.id)?.estimated_seconds ?? 0,
    notes: data.sceneNotes.get(sc.id) ?? '',
    blocks: sc.blocks
      .filter((b) => b.id !== '')
      .map((b) => {
        const m = data.meta.get(b.id) ?? emptyMeta();
        const block: ScriptBlock = {
          id: b.id,
          kind: b.kind,
          text: b.text,
          claim_ids: [...m.claim_ids],
          source_ids: [...m.source_ids],
          pronunciation: m.pronunciation.map((p) => ({ ...p })),
        };
        if (m.pause_ms && m.pause_ms > 0) block.pause_ms = m.pause_ms;
        return block;
      }),
  }));
  return { ...base, scenes, editor_state: JSON.stringify(doc) };
}

/** Block metadata, scene notes and the implicit scene id of an opened script. */
export function deskDataOf(script: Script, makeId: () => string): DeskData {
  const meta = new Map<string, BlockMeta>();
  const sceneNotes = new Map<string, string>();
  for (const sc of script.scenes) {
    sceneNotes.set(sc.id, sc.notes ?? '');
    for (const b of sc.blocks) {
      meta.set(b.id, {
        claim_ids: [...(b.claim_ids ?? [])],
        source_ids: [...(b.source_ids ?? [])],
        pause_ms: b.pause_ms ?? null,
        pronunciation: (b.pronunciation ?? []).map((p) => ({ ...p })),
      });
    }
  }
  return { meta, sceneNotes, implicitSceneId: script.scenes[0]?.id ?? makeId() };
}
