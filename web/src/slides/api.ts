// The command table of the slides area: every request of the deck pages leaves through here.
// Whole files (images, exported slides) go as chunked uploads: begin, base64 chunks in order, then
// a commit carrying the SHA-256 of the whole file.
import { callRpc } from '../events/rpc';
import { bytesToBase64 } from '../editorial/api';
import type {
  Deck,
  DeckCreateArgs,
  DeckExportClearance,
  DeckImage,
  DeckSummary,
  ExportBatch,
  ExportedFile,
  ExportFinished,
  HistoryEntry,
  SaveOptions,
  SlidesPresets,
  TemplateSummary,
  UploadBegun,
} from './types';

/** No chunk is larger than this, whatever the back end allows. */
export const CHUNK_CEILING = 737280;

/** Lower-case hexadecimal SHA-256 of the bytes (digested from a copy of them). */
export async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes.slice());
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/**
 * Sends the bytes as the chunks of an upload the back end has opened, one at a time and in order.
 * A failed chunk aborts the upload once (the abort's own failure is ignored) and the chunk's error
 * reaches the caller; nothing is retried. Any upload store that speaks "upload_chunk" and
 * "upload_abort" can use it through `commands`.
 */
export async function uploadInChunks(
  begun: UploadBegun,
  bytes: Uint8Array,
  commands: { chunk: string; abort: string } = { chunk: 'slides.upload_chunk', abort: 'slides.upload_abort' },
): Promise<void> {
  const size = Math.max(1, Math.min(begun.max_chunk_bytes, CHUNK_CEILING));
  for (let offset = 0, index = 0; offset < bytes.length; offset += size, index += 1) {
    try {
      await callRpc<number>(commands.chunk, {
        upload_id: begun.upload_id,
        index,
        data_b64: bytesToBase64(bytes.subarray(offset, offset + size)),
      });
    } catch (e) {
      try {
        await callRpc(commands.abort, { upload_id: begun.upload_id });
      } catch {
        // The chunk's error is the one the caller needs.
      }
      throw e;
    }
  }
}

async function sendFile<T>(begun: UploadBegun, bytes: Uint8Array, commit: string): Promise<T> {
  await uploadInChunks(begun, bytes);
  const sha256 = await sha256Hex(bytes);
  return callRpc<T>(commit, { upload_id: begun.upload_id, sha256 });
}

export interface UploadFile {
  name: string;
  bytes: Uint8Array;
}

export const slidesApi = {
  presets: () => callRpc<SlidesPresets>('slides.presets', null),
  decks: (filter: { project_id?: string; include_archived?: boolean } = {}) => callRpc<DeckSummary[]>('slides.decks', filter),
  deck: (id: string) => callRpc<Deck>('slides.deck_get', { id }),
  createDeck: (args: DeckCreateArgs) => callRpc<Deck>('slides.deck_create', args),
  saveDeck: (deck: Deck, options: SaveOptions = {}) => callRpc<Deck>('slides.deck_save', { deck, ...options }),
  duplicateDeck: (id: string) => callRpc<Deck>('slides.deck_duplicate', { id }),
  archiveDeck: (id: string, archived: boolean) => callRpc<boolean>('slides.deck_archive', { id, archived }),
  deleteDeck: (id: string) => callRpc<boolean>('slides.deck_delete', { id }),
  history: (id: string) => callRpc<HistoryEntry[]>('slides.deck_history', { id }),
  linkPiece: (id: string, pieceId?: string | null) => callRpc<Deck>('slides.deck_link_piece', { id, piece_id: pieceId ?? null }),
  projectPieces: (projectId: string) => callRpc<unknown[]>('store.pieces', { key: 'project_id', value: projectId }),
  /** Every piece of every project: a deck may belong to a piece of any of them. */
  allPieces: () => callRpc<unknown[]>('store.pieces', {}),
  exportClearance: (id: string) => callRpc<DeckExportClearance>('slides.export_clearance', { id }),
  restore: (id: string, version: number) => callRpc<Deck>('slides.deck_restore', { id, version }),
  templates: () => callRpc<TemplateSummary[]>('slides.templates', null),
  saveTemplate: (deckId: string, name: string, description = '') =>
    callRpc<TemplateSummary>('slides.template_save', { deck_id: deckId, name, description }),
  deleteTemplate: (id: string) => callRpc<boolean>('slides.template_delete', { id }),
  images: (projectId: string) => callRpc<DeckImage[]>('slides.images', { project_id: projectId }),
  async importImage(deckId: string, file: UploadFile, license: string, sourceUrl?: string | null): Promise<DeckImage> {
    const begun = await callRpc<UploadBegun>('slides.image_begin', {
      deck_id: deckId,
      original_name: file.name,
      license,
      source_url: sourceUrl ?? null,
    });
    return sendFile<DeckImage>(begun, file.bytes, 'slides.image_commit');
  },
  exportBegin: (deckId: string, revision: number, final = false) =>
    callRpc<ExportBatch>('slides.export_begin', { deck_id: deckId, revision, final_export: final }),
  async exportFile(batchId: string, format: 'PNG' | 'PDF' | 'PPTX', fileName: string, bytes: Uint8Array): Promise<ExportedFile> {
    const begun = await callRpc<UploadBegun>('slides.export_file_begin', { batch_id: batchId, format, file_name: fileName });
    return sendFile<ExportedFile>(begun, bytes, 'slides.export_file_commit');
  },
  exportFinish: (batchId: string, preflight: unknown) => callRpc<ExportFinished>('slides.export_finish', { batch_id: batchId, preflight }),
  exports: (deckId: string) => callRpc<ExportedFile[]>('slides.exports', { id: deckId }),
};
