// The Word document of a script, composed in the page. The DOCX writer is loaded on first use.
// Runs lose the C0 control characters that XML cannot hold (tab, line feed and carriage return
// stay), so the file always opens; the stored text is untouched.
import { blockKindLabels } from '../../../editorial/labels';
import { loadDocx, xmlSafe } from '../../../editorial/word';
import type { Script } from '../types';

export { xmlSafe };

export async function composeWordDocument(script: Script, references: readonly string[]): Promise<Uint8Array> {
  const { Document, HeadingLevel, Packer, Paragraph, TextRun } = await loadDocx();
  const children = [new Paragraph({ heading: HeadingLevel.TITLE, children: [new TextRun(xmlSafe(script.title))] })];
  const manyScenes = script.scenes.length > 1;
  for (const scene of script.scenes) {
    if (manyScenes || scene.title) {
      children.push(new Paragraph({ heading: HeadingLevel.HEADING_2, children: [new TextRun(xmlSafe(scene.title || 'Escena'))] }));
    }
    for (const block of scene.blocks) {
      const text = block.text.trim();
      if (!text) continue;
      children.push(
        new Paragraph({
          spacing: { after: 160 },
          children: [
            new TextRun({ text: xmlSafe(`${blockKindLabels[block.kind] ?? block.kind}. `), bold: true }),
            new TextRun({ text: xmlSafe(text), italics: block.kind === 'NOTE' }),
          ],
        }),
      );
    }
    const notes = (scene.notes ?? '').trim();
    if (notes) children.push(new Paragraph({ children: [new TextRun({ text: xmlSafe(`Notas de escena: ${notes}`), italics: true })] }));
  }
  if (references.length) {
    children.push(new Paragraph({ heading: HeadingLevel.HEADING_2, children: [new TextRun('Referencias')] }));
    references.forEach((r, i) => children.push(new Paragraph({ children: [new TextRun(xmlSafe(`${i + 1}. ${r}`))] })));
  }
  const doc = new Document({
    creator: 'Lumivale',
    title: xmlSafe(script.title),
    description: 'Guion exportado desde Lumivale',
    sections: [{ children }],
  });
  return new Uint8Array(await Packer.toArrayBuffer(doc));
}
