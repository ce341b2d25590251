// The export of a publication as the back end composes it, and the Word document written from it
// in the page: the title, a meta line, the draft line when unsigned, then every item with its text
// in paragraphs.
import { loadDocx, xmlSafe } from '../../../editorial/word';
import type { ComposedItem } from './compose';

export interface PublicationExport {
  content: string;
  publishable: string;
  draft: boolean;
  draft_reasons: string[];
  items: ComposedItem[];
  title: string;
  kind_label?: string | null;
  platform_label?: string | null;
  audience_label?: string | null;
}

export const DRAFT_LINE = 'BORRADOR DE TRABAJO: sin firma de revisión vigente.';

/** The paragraphs of an item's text: split at blank lines, trimmed, empty ones left out. */
export function textParagraphs(text: string): string[] {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/\n{2,}/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

/** The heading of an item in a multi-unit document: its label, with " — " and its heading when it has one. */
export function itemHeading(item: ComposedItem): string {
  const heading = (item.heading ?? '').trim();
  return heading ? `${item.label} — ${heading}` : item.label;
}

export async function composePublicationDocument(exp: PublicationExport, multiUnit: boolean): Promise<Uint8Array> {
  const { Document, HeadingLevel, Packer, Paragraph, TextRun } = await loadDocx();
  const meta = [exp.kind_label, exp.platform_label, exp.audience_label].filter((t): t is string => Boolean(t)).join(' · ');
  const children = [
    new Paragraph({ heading: HeadingLevel.TITLE, children: [new TextRun(xmlSafe(exp.title))] }),
    new Paragraph({ spacing: { after: 200 }, children: [new TextRun({ text: xmlSafe(meta), italics: true })] }),
  ];
  if (exp.draft) children.push(new Paragraph({ spacing: { after: 200 }, children: [new TextRun({ text: DRAFT_LINE, bold: true })] }));
  for (const item of exp.items) {
    if (multiUnit) {
      children.push(new Paragraph({ heading: HeadingLevel.HEADING_2, children: [new TextRun(xmlSafe(itemHeading(item)))] }));
    }
    for (const paragraph of textParagraphs(item.text)) {
      children.push(
        new Paragraph({
          spacing: { after: 160 },
          children: paragraph.split('\n').map((line, i) => new TextRun({ text: xmlSafe(line), break: i > 0 ? 1 : undefined })),
        }),
      );
    }
  }
  const doc = new Document({
    creator: 'Lumivale',
    title: xmlSafe(exp.title),
    description: 'Publicación exportada desde Lumivale',
    sections: [{ children }],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
