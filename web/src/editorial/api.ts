// The command tables through which pages reach every "editorial." command (scripts, text tools,
// profile, memory and AI drafting in `scriptsApi`; publications in `publicationsApi`), the two
// base64 encoders used to send file contents, and the test for the backing script of a publication.
// Each method is a thin call: it names the command, builds the argument object and returns the
// answer as it comes. Keys whose value is undefined are left out by the JSON encoding.
import { callRpc } from '../events/rpc';

type Args = Record<string, unknown>;

export const scriptsApi = {
  // record reads
  scripts: () => callRpc<unknown[]>('store.scripts', { limit: 2000 }),
  script: (id: string) => callRpc<unknown>('store.script', { id }),
  history: (id: string) => callRpc<unknown[]>('store.history', { entity_type: 'script', entity_id: id }),
  lines: () => callRpc<unknown[]>('store.lines', {}),
  conflicts: () => callRpc<unknown[]>('store.conflicts', {}),
  source: (id: string) => callRpc<unknown>('store.source', { id }),
  transcripts: () => callRpc<unknown[]>('store.transcripts', { limit: 200 }),

  // scripts
  templates: () => callRpc<unknown>('editorial.templates'),
  scriptCreate: (args: Args) => callRpc<unknown>('editorial.script_create', args),
  scriptSave: (script: unknown) => callRpc<unknown>('editorial.script_save', { script }),
  scriptSnapshot: (id: string, summary: string) => callRpc<unknown>('editorial.script_snapshot', { id, summary }),
  scriptVersion: (id: string, version: number) => callRpc<unknown>('editorial.script_version_get', { id, version }),
  scriptRestore: (id: string, version: number) => callRpc<unknown>('editorial.script_restore', { id, version }),
  scriptDiff: (id: string, fromVersion: number, toVersion?: number) =>
    callRpc<unknown>('editorial.script_diff', { id, from_version: fromVersion, to_version: toVersion }),
  scriptDuplicate: (id: string, audience?: string) => callRpc<unknown>('editorial.script_duplicate', { id, audience }),
  scriptSetStatus: (id: string, status: string) => callRpc<unknown>('editorial.script_set_status', { id, status }),
  scriptDelete: (id: string) => callRpc<unknown>('editorial.script_delete', { id }),
  scriptExport: (id: string, format: string) => callRpc<unknown>('editorial.script_export', { id, format }),
  exportSave: (scriptId: string, fileName: string, contentB64: string) =>
    callRpc<unknown>('editorial.export_save', { script_id: scriptId, file_name: fileName, content_b64: contentB64 }),
  scriptProvenance: (id: string) => callRpc<unknown>('editorial.script_provenance', { id }),
  reuseTranscript: (args: Args) => callRpc<unknown>('editorial.reuse_transcript', args),
  importDocument: (args: Args) => callRpc<unknown>('editorial.import_document', args),
  comments: (id: string) => callRpc<unknown[]>('editorial.comments', { id }),
  commentAdd: (scriptId: string, body: string, blockId?: string) =>
    callRpc<unknown>('editorial.comment_add', { script_id: scriptId, body, block_id: blockId }),
  commentResolve: (id: string, resolved: boolean) => callRpc<unknown>('editorial.comment_resolve', { id, resolved }),
  commentDelete: (id: string) => callRpc<unknown>('editorial.comment_delete', { id }),

  // text tools
  analyzeText: (text: string, options: Args = {}) => callRpc<unknown>('editorial.analyze_text', { text, ...options }),
  audiences: () => callRpc<unknown[]>('editorial.audiences'),
  hooksGenerate: (topic: string, thesis: string, audience: string) =>
    callRpc<unknown>('editorial.hooks_generate', { topic, thesis, audience }),
  hookScore: (text: string) => callRpc<unknown>('editorial.hook_score', { text }),
  platformSpecs: () => callRpc<unknown>('editorial.platform_specs'),
  platformSpecsSave: (specs: unknown) => callRpc<unknown>('editorial.platform_specs_save', { specs }),
  platformSpecsReset: () => callRpc<unknown>('editorial.platform_specs_reset'),
  adapt: (scriptId: string, platform: string) => callRpc<unknown>('editorial.adapt', { script_id: scriptId, platform }),
  hardQuestions: (id: string) => callRpc<unknown>('editorial.hard_questions', { id }),
  commentReply: (comment: string, scriptId: string) =>
    callRpc<unknown>('editorial.comment_reply', { comment, script_id: scriptId }),
  variantCheck: (original: string, variant: string) => callRpc<unknown>('editorial.variant_check', { original, variant }),
  scriptVariantCheck: (id: string) => callRpc<unknown>('editorial.script_variant_check', { id }),

  // profile, lines, declarations and memory
  profile: () => callRpc<unknown>('editorial.profile_get'),
  profileSave: (profile: unknown) => callRpc<unknown>('editorial.profile_save', { profile }),
  profileApplyOrcid: (importRecord: unknown, applyName: boolean, applyAffiliations: boolean) =>
    callRpc<unknown>('editorial.profile_apply_orcid', {
      import: importRecord,
      apply_name: applyName,
      apply_affiliations: applyAffiliations,
    }),
  orcidFetch: (orcidId: string) => callRpc<unknown>('evidence.orcid_fetch', { orcid_id: orcidId }),
  logoImport: (fileName: string, contentB64: string, license: string, sourceUrl?: string | null) =>
    callRpc<unknown>('editorial.logo_import', {
      file_name: fileName,
      content_b64: contentB64,
      license,
      source_url: sourceUrl,
    }),
  logo: () => callRpc<unknown>('editorial.logo'),
  lineSave: (args: Args) => callRpc<unknown>('editorial.line_save', args),
  lineDelete: (id: string) => callRpc<unknown>('editorial.line_delete', { id }),
  conflictSave: (args: Args) => callRpc<unknown>('editorial.conflict_save', args),
  conflictDelete: (id: string) => callRpc<unknown>('editorial.conflict_delete', { id }),
  conflictsMatch: (args: Args) => callRpc<unknown>('editorial.conflicts_match', args),
  memory: () => callRpc<unknown>('editorial.memory_state'),
  memorySave: (args: Args) => callRpc<unknown>('editorial.memory_save', args),
  memoryDelete: (id: string) => callRpc<unknown>('editorial.memory_delete', { id }),
  memoryReset: (onlyLearned: boolean) => callRpc<unknown>('editorial.memory_reset', { only_learned: onlyLearned }),
  memorySetEnabled: (enabled: boolean) => callRpc<unknown>('editorial.memory_set_enabled', { enabled }),
  memoryFeedback: (args: Args) => callRpc<unknown>('editorial.memory_feedback', args),

  // AI drafting
  aiStatus: () => callRpc<unknown>('editorial.ai_status'),
  aiPrepare: (request: Args) => callRpc<unknown>('editorial.ai_prepare', request),
  aiRun: (token: string) => callRpc<unknown>('editorial.ai_run', { token }),
};

/** Publications, each addressed by its piece id. */
export const publicationsApi = {
  kinds: () => callRpc<unknown>('editorial.publication_kinds'),
  list: () => callRpc<unknown[]>('editorial.publications'),
  create: (args: Args) => callRpc<unknown>('editorial.publication_create', args),
  get: (pieceId: string) => callRpc<unknown>('editorial.publication_get', { piece_id: pieceId }),
  save: (args: Args) => callRpc<unknown>('editorial.publication_save', args),
  check: (pieceId: string) => callRpc<unknown>('editorial.publication_check', { piece_id: pieceId }),
  gate: (pieceId: string) => callRpc<unknown>('editorial.publication_gate', { piece_id: pieceId }),
  setStatus: (pieceId: string, status: string) =>
    callRpc<unknown>('editorial.publication_set_status', { piece_id: pieceId, status }),
  setKind: (pieceId: string, kind: string) => callRpc<unknown>('editorial.publication_set_kind', { piece_id: pieceId, kind }),
  setDeck: (pieceId: string, deckId: string | null) =>
    callRpc<unknown>('editorial.publication_set_deck', { piece_id: pieceId, deck_id: deckId }),
  delete: (pieceId: string) => callRpc<unknown>('editorial.publication_delete', { piece_id: pieceId }),
  variantCreate: (args: Args) => callRpc<unknown>('editorial.publication_variant_create', args),
  family: (pieceId: string) => callRpc<unknown>('editorial.publication_family', { piece_id: pieceId }),
  snapshot: (pieceId: string, summary: string) =>
    callRpc<unknown>('editorial.publication_snapshot', { piece_id: pieceId, summary }),
  restore: (pieceId: string, version: number) =>
    callRpc<unknown>('editorial.publication_restore', { piece_id: pieceId, version }),
  export: (pieceId: string, format: string) => callRpc<unknown>('editorial.publication_export', { piece_id: pieceId, format }),
  exportSave: (pieceId: string, extension: string, contentB64: string) =>
    callRpc<unknown>('editorial.publication_export_save', { piece_id: pieceId, extension, content_b64: contentB64 }),
  aiStatus: () => callRpc<unknown>('editorial.publication_ai_status'),
  aiPrepare: (request: Args) => callRpc<unknown>('editorial.publication_ai_prepare', request),
  aiRun: (token: string) => callRpc<unknown>('editorial.publication_ai_run', { token }),
};

/** The piece kinds written as publications. */
export const publicationKinds: ReadonlySet<string> = new Set([
  'POST_LINKEDIN',
  'POST_INSTAGRAM',
  'POST_X',
  'POST_FACEBOOK',
  'THREAD',
  'NEWSLETTER',
  'CAROUSEL',
  'RESEARCH_SUMMARY',
  'VIDEO_CAPTION',
]);

const SLICE = 32768;

/** Standard padded base64 of the bytes. */
export function bytesToBase64(bytes: Uint8Array): string {
  // One character per byte, built in slices so no single call takes too many arguments; the
  // whole string is encoded at once, so slicing never splits a base64 group.
  const parts: string[] = [];
  for (let i = 0; i < bytes.length; i += SLICE) {
    parts.push(String.fromCharCode(...bytes.subarray(i, i + SLICE)));
  }
  return btoa(parts.join(''));
}

/** Base64 of the text's UTF-8 bytes. */
export function textToBase64(text: string): string {
  return bytesToBase64(new TextEncoder().encode(text));
}

/** The script ids behind publications; an empty set when the list cannot be read. */
export async function loadPublicationScriptIds(): Promise<Set<string>> {
  try {
    const list = await publicationsApi.list();
    const ids = new Set<string>();
    for (const p of Array.isArray(list) ? list : []) {
      const id = (p as { script_id?: unknown } | null)?.script_id;
      if (typeof id === 'string') ids.add(id);
    }
    return ids;
  } catch {
    return new Set();
  }
}

/** Whether a script is the backing script of a publication. */
export function isPublicationScript(script: { id: string; kind?: string | null }, ids?: ReadonlySet<string> | null): boolean {
  return Boolean(script.kind && publicationKinds.has(script.kind) && ids?.has(script.id));
}
