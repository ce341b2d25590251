// One export run of a deck, strictly in sequence: open the batch, one PNG per visible slide, the
// PDF, the PPTX, then the manifest. Each file is produced and uploaded before the next one is made.
import { mediaUrl } from '../../events/rpc';
import { slidesApi } from '../../slides/api';
import type { Deck, DeckImage, ExportFinished } from '../../slides/types';
import type { SlideFonts } from './fonts';
import { renderSlidePng, type Bitmaps } from './draw';
import { layoutDeck, type DeckResources } from './layout';
import type { ImageBytes } from './pdf';
import { plainDeck, plainResources } from './plainText';
import type { PreflightReport } from './preflight';
import { deckImageRefs, visibleSlides } from './utils';

export interface ExportOptions {
  png: boolean;
  pngScale: 1 | 2 | 3;
  pdf: boolean;
  pptx: boolean;
}

export const DEFAULT_EXPORT_OPTIONS: ExportOptions = { png: true, pngScale: 2, pdf: true, pptx: true };

export interface ExportInput {
  deck: Deck;
  fonts: SlideFonts;
  res: DeckResources;
  bitmaps: Bitmaps;
  images: DeckImage[];
  report: PreflightReport;
  acknowledged: boolean;
  options: ExportOptions;
  finalExport: boolean;
  onProgress: (label: string, step: number, total: number) => void;
}

/**
 * The name a file is sent under: the base with its extension, so the back end, which removes only
 * that extension, keeps dots of the base ("Guía 2.0"); path separators become dashes.
 */
export const exportFileName = (base: string, ext: string): string => `${base.replace(/[/\\]/g, '-')}.${ext}`;

export const pngBase = (i: number, count: number, name: string): string => `${String(i).padStart(Math.max(2, String(count).length), '0')} ${name}`;

/** The bytes of each image the deck uses, fetched from the local server; failed fetches are left out. */
export async function fetchImageBytes(deck: Deck, images: DeckImage[]): Promise<ImageBytes> {
  const out: ImageBytes = new Map();
  const known = new Map(images.map((i) => [i.path, i]));
  for (const path of deckImageRefs(deck)) {
    const record = known.get(path);
    if (!record) continue;
    try {
      const res = await fetch(mediaUrl(path));
      if (!res.ok) continue;
      out.set(path, { bytes: new Uint8Array(await res.arrayBuffer()), mime: record.mime || res.headers.get('content-type') || '' });
    } catch {
      // An image that cannot be read is drawn neither in the PDF nor in the PPTX; the preflight names it.
    }
  }
  return out;
}

export async function runDeckExport(input: ExportInput): Promise<ExportFinished> {
  const { fonts, options, onProgress } = input;
  // Control characters pasted from office programs (a vertical tab is a line break) are settled
  // before the layout, so every file of the batch breaks the lines alike.
  const deck = plainDeck(input.deck);
  const res = plainResources(input.res);
  const visible = visibleSlides(deck);
  const renders = layoutDeck(deck, res, fonts, 'export');
  const total = (options.png ? visible.length : 0) + (options.pdf ? 1 : 0) + (options.pptx ? 1 : 0) + 1;
  let step = 0;

  onProgress('Abriendo el lote de exportación', step, total);
  const batch = await slidesApi.exportBegin(deck.id, deck.revision, input.finalExport);
  step += 1;

  if (options.png) {
    for (let i = 1; i <= visible.length; i++) {
      onProgress(`Lámina ${i} de ${visible.length} (PNG)`, step, total);
      const bytes = await renderSlidePng(renders[i - 1]!, options.pngScale, input.bitmaps);
      await slidesApi.exportFile(batch.batch_id, 'PNG', exportFileName(pngBase(i, visible.length, visible[i - 1]!.name), 'png'), bytes);
      step += 1;
    }
  }
  const imageBytes = options.pdf || options.pptx ? await fetchImageBytes(deck, input.images) : new Map();
  if (options.pdf) {
    onProgress('Componiendo el PDF vectorial', step, total);
    const { buildPdf } = await import('./pdf');
    const bytes = await buildPdf(deck, renders, fonts, imageBytes);
    await slidesApi.exportFile(batch.batch_id, 'PDF', exportFileName(deck.title, 'pdf'), bytes);
    step += 1;
  }
  if (options.pptx) {
    onProgress('Componiendo el PPTX editable', step, total);
    const { buildPptx } = await import('./pptx');
    const bytes = await buildPptx(deck, res, fonts, imageBytes);
    await slidesApi.exportFile(batch.batch_id, 'PPTX', exportFileName(deck.title, 'pptx'), bytes);
    step += 1;
  }
  onProgress('Verificando archivos y escribiendo el manifiesto', total - 1, total);
  const finished = await slidesApi.exportFinish(batch.batch_id, { ...input.report.summary, acknowledged: input.acknowledged });
  onProgress('Exportación verificada', total, total);
  return finished;
}
