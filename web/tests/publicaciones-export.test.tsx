import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, ok } from './helpers';
import { unzip } from './zip';
import { renderEditor, thread, unit } from './publicaciones-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { composePublicationDocument, textParagraphs, type PublicationExport } from '../src/pages/publicaciones/editor/exporting';
import { itemClipboardText } from '../src/pages/publicaciones/editor/ExportDialog';
import type { ComposedItem } from '../src/pages/publicaciones/editor/compose';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const item = (label: string, text: string, over: Partial<ComposedItem> = {}): ComposedItem => ({
  label,
  kind: 'CONTENT',
  text,
  chars: [...text].length,
  limit: 280,
  over: false,
  ...over,
});

const exported = (over: Partial<PublicationExport> = {}): PublicationExport => ({
  content: 'Uno\n\nDos',
  publishable: '1/2 Uno\n\n2/2 Dos',
  draft: true,
  draft_reasons: ['Falta la firma.', 'Hay afirmaciones sin revisar.'],
  items: [item('Elemento 1', '1/2 Uno'), item('Elemento 2', '2/2 Dos')],
  title: 'Mi hilo',
  kind_label: 'Hilo',
  platform_label: 'X (hilo)',
  audience_label: 'Público general',
  ...over,
});

/** The texts of the document's paragraphs, in order, each with the run properties it carries. */
function paragraphs(xml: string): string[] {
  return [...xml.matchAll(/<w:p>(.*?)<\/w:p>/gs)].map((m) => {
    const p = m[1]!;
    const style = /<w:pStyle w:val="([^"]+)"\/>/.exec(p)?.[1] ?? '';
    const after = /<w:spacing w:after="(\d+)"\/>/.exec(p)?.[1] ?? '';
    const runs = [...p.matchAll(/<w:r>(.*?)<\/w:r>/gs)]
      .map((r) => {
        const body = r[1]!;
        const marks = `${body.includes('<w:b/>') ? '*' : ''}${body.includes('<w:i/>') ? '_' : ''}`;
        return `${body.includes('<w:br/>') ? '⏎' : ''}${marks}${[...body.matchAll(/<w:t[^>]*>(.*?)<\/w:t>/gs)].map((t) => t[1]).join('')}`;
      })
      .join('|');
    return [style, after, runs].filter(Boolean).join(' ');
  });
}

describe('the Word document of a publication', () => {
  it('has the title, the italic meta line, the bold draft line, one heading per item and the text in paragraphs', async () => {
    const exp = exported({
      title: 'Mi\u0007 hilo',
      items: [
        item('Elemento 1', '1/3 Hola\u0001\n\n\n  segunda  \nlínea\r\n\r\nfin', { heading: 'Portada' }),
        item('Elemento 2', '2/3 Dos'),
        item('Referencias', '  \n\n '),
      ],
    });
    const files = unzip(await composePublicationDocument(exp, true));
    expect(paragraphs(files.get('word/document.xml')!)).toEqual([
      'Title Mi hilo',
      '200 _Hilo · X (hilo) · Público general',
      '200 *BORRADOR DE TRABAJO: sin firma de revisión vigente.',
      'Heading2 Elemento 1 — Portada',
      '160 1/3 Hola',
      '160 segunda  |⏎línea',
      '160 fin',
      'Heading2 Elemento 2',
      '160 2/3 Dos',
      'Heading2 Referencias',
    ]);
    const core = files.get('docProps/core.xml')!;
    expect(core).toContain('<dc:creator>Lumivale</dc:creator>');
    expect(core).toContain('<dc:title>Mi hilo</dc:title>');
    expect(core).toContain('<dc:description>Publicación exportada desde Lumivale</dc:description>');
  });

  it('has no item headings in a single-text publication and no draft line once signed', async () => {
    const exp = exported({ draft: false, items: [item('Texto', 'Un post.')], platform_label: null });
    const doc = unzip(await composePublicationDocument(exp, false)).get('word/document.xml')!;
    expect(paragraphs(doc)).toEqual(['Title Mi hilo', '200 _Hilo · Público general', '160 Un post.']);
  });

  it.each([
    ['a\n\nb', ['a', 'b']],
    ['a\nb', ['a\nb']],
    ['  a \r\n\r\n\r\n b ', ['a', 'b']],
    ['\n\n', []],
  ])('splits %j into paragraphs', (text, out) => {
    expect(textParagraphs(text)).toEqual(out);
  });

  it.each([
    [item('Elemento 1', ' uno '), 'uno'],
    [item('Lámina 2', ' texto ', { heading: ' Titular ' }), 'Titular\ntexto'],
  ])('copies an item as heading and text %#', (i, text) => {
    expect(itemClipboardText(i)).toBe(text);
  });
});

describe('the export dialog', () => {
  it('saves first, shows the draft notice and saves each format through the back end one at a time', async () => {
    const writes: string[] = [];
    Object.assign(navigator, { clipboard: { writeText: async (t: string) => void writes.push(t) } });
    const sent = renderEditor(thread([unit('u1', 'Uno'), unit('u2', 'Dos')]), {
      'editorial.publication_export': (a) => ok(a.format === 'MARKDOWN' ? { ...exported(), content: '# Mi hilo' } : exported()),
      'editorial.publication_export_save': (a) =>
        ok({ path: `/datos/documentos/Mi hilo-BORRADOR.${a.extension}` }),
    });
    fireEvent.change(await screen.findByLabelText('Texto de Elemento 1'), { target: { value: 'Uno más' } });
    fireEvent.click(screen.getByRole('button', { name: 'Exportar…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Copiar o exportar' });
    // The change was saved before the export was asked.
    expect(sent('editorial.publication_save')[0]!.units[0].text).toBe('Uno más');
    await within(dialog).findByText('Borrador de trabajo: falta la firma de revisión');
    expect(
      within(dialog).getByText('Falta la firma. Hay afirmaciones sin revisar. Los archivos se guardan con «-BORRADOR» en el nombre.'),
    ).toBeTruthy();
    const list = within(dialog).getByRole('heading', { name: 'Fragmentos de la pieza' }).parentElement!;
    expect(within(list).getByText('Elemento 2')).toBeTruthy();
    expect(within(list).getAllByText('7 / 280')).toHaveLength(2);

    fireEvent.click(within(dialog).getByRole('button', { name: 'Copiar todo' }));
    await waitFor(() => expect(writes).toEqual(['1/2 Uno\n\n2/2 Dos']));
    fireEvent.click(within(list).getAllByRole('button', { name: 'Copiar' })[1]!);
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Elemento 2 copiado al portapapeles', null]));

    fireEvent.click(within(dialog).getByRole('button', { name: 'Word (.docx)' }));
    // One file at a time: the other formats wait.
    expect((within(dialog).getByRole('button', { name: 'Texto (.txt)' }) as HTMLButtonElement).disabled).toBe(true);
    await within(dialog).findByText('/datos/documentos/Mi hilo-BORRADOR.docx');
    const docx = sent('editorial.publication_export_save')[0]!;
    expect(docx.extension).toBe('docx');
    const doc = unzip(Buffer.from(docx.content_b64, 'base64')).get('word/document.xml')!;
    expect(doc).toContain('BORRADOR DE TRABAJO: sin firma de revisión vigente.');

    fireEvent.click(within(dialog).getByRole('button', { name: 'Markdown (.md)' }));
    await within(dialog).findByText('/datos/documentos/Mi hilo-BORRADOR.md');
    const md = sent('editorial.publication_export_save')[1]!;
    expect(Buffer.from(md.content_b64, 'base64').toString('utf8')).toBe('# Mi hilo');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Texto (.txt)' }));
    await within(dialog).findByText('/datos/documentos/Mi hilo-BORRADOR.txt');
    expect(Buffer.from(sent('editorial.publication_export_save')[2]!.content_b64, 'base64').toString('utf8')).toBe('Uno\n\nDos');
    // Each saved file reads the publication again.
    expect(sent('editorial.publication_get').length).toBeGreaterThanOrEqual(4);
  }, 30_000);

  it('shows a signed export as reviewed', async () => {
    renderEditor(thread([unit('u1', 'Uno')]), { 'editorial.publication_export': () => ok(exported({ draft: false })) });
    fireEvent.click(await screen.findByRole('button', { name: 'Exportar…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Copiar o exportar' });
    await within(dialog).findByText('Texto revisado y firmado');
    expect(within(dialog).queryByText(/falta la firma/)).toBeNull();
  });

  it.each([
    ['REVIEW_REQUIRED', 'Falta la revisión', true],
    ['PRIVACY_BLOCKED', 'Hay datos de pacientes', false],
    ['INTERNAL', 'Algo ha fallado', false],
  ])('keeps a %s export error in the dialog', async (code, message, review) => {
    renderEditor(thread([unit('u1', 'Uno')]), {
      'editorial.publication_export': () => err({ code, message, recovery: 'Haz algo.', retryable: false }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Exportar…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Copiar o exportar' });
    const notice = (await within(dialog).findByText(message)).closest('.lv-notice')!;
    expect(notice.className).toContain(code === 'INTERNAL' ? 'lv-notice--warn' : 'lv-notice--block');
    expect(within(dialog).getByText('Haz algo.')).toBeTruthy();
    expect(within(dialog).queryByRole('button', { name: 'Ir a Revisión' }) !== null).toBe(review);
    expect(toasts()).toEqual([]);
    if (review) {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Ir a Revisión' }));
      await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Copiar o exportar' })).toBeNull());
      expect(screen.getByRole('tab', { name: 'Revisión' }).getAttribute('aria-selected')).toBe('true');
    }
  });
});
