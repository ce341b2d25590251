import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeEventSource, ok, type CommandReply } from './helpers';
import { renderDesk } from './escritorio-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { importFormatOf } from '../src/pages/escritorio/ImportDialogs';
import type { Script } from '../src/pages/escritorio/types';

beforeAll(() => {
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
  Range.prototype.getClientRects ??= () => [] as unknown as DOMRectList;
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

const imported: Script = {
  id: 'i1',
  title: 'Notas',
  kind: 'SHORT_VIDEO_VERTICAL',
  audience: 'GENERAL_PUBLIC',
  status: 'DRAFT',
  scenes: [{ id: 'sc', title: '', notes: '', estimated_seconds: 0, blocks: [] }],
  word_count: 12,
  estimated_seconds: 5,
  updated_at: '2026-01-01T10:00:00Z',
};

function page(commands: Record<string, CommandReply>) {
  return renderDesk('/escritorio', {
    'store.scripts': () => ok([]),
    'editorial.publications': () => ok([]),
    'editorial.comments': () => ok([]),
    'store.history': () => ok([]),
    'store.script': () => ok(imported),
    ...commands,
  }).calls;
}

describe('import format by extension', () => {
  it.each([
    ['notas.MD', 'MARKDOWN'],
    ['a.markdown', 'MARKDOWN'],
    ['b.txt', 'TEXT'],
    ['c.Docx', 'DOCX'],
    ['informe.final.pdf', 'PDF'],
    ['notas.rtf', null],
    ['sin-extension', null],
  ])('%s reads as %s', (name, format) => {
    expect(importFormatOf(name)).toBe(format);
  });
});

describe('import dialog', () => {
  const openImport = async () => {
    fireEvent.click(await screen.findByRole('button', { name: 'Importar texto o documento' }));
    return screen.findByRole('dialog', { name: 'Importar texto' });
  };

  it('imports pasted text, shows what came in and opens the script', async () => {
    const calls = page({
      'editorial.import_document': () =>
        ok({ script: imported, warnings: ['El texto pide algo al asistente de IA.', 'Se han quitado 2 enlaces.'], paragraphs: 3 }),
    });
    const dialog = await openImport();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    expect(await within(dialog).findByText('Pega el texto que quieres importar.')).toBeTruthy();
    expect(calls('editorial.import_document')).toHaveLength(0);

    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Texto' }), { target: { value: 'Título\n\nPárrafo' } });
    fireEvent.change(within(dialog).getByRole('textbox', { name: 'Título (opcional)' }), { target: { value: '  ' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    expect(await within(dialog).findByText('Importado como «Notas»')).toBeTruthy();
    expect(within(dialog).getByText('1 escena · 12 palabras.')).toBeTruthy();
    expect(within(dialog).getByText('El texto pide algo al asistente de IA.').closest('.lv-notice')!.className).toContain('warn');
    expect(within(dialog).getByText('Se han quitado 2 enlaces.').closest('.lv-notice')!.className).toContain('info');
    expect(calls('editorial.import_document')).toEqual([
      { format: 'TEXT', file_name: 'texto pegado.txt', content_b64: Buffer.from('Título\n\nPárrafo').toString('base64') },
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Abrir el guion importado' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?guion=i1'));
  });

  it('sends a .MD file as Markdown and refuses a .rtf file without a command', async () => {
    const calls = page({ 'editorial.import_document': () => ok({ script: imported, warnings: [] }) });
    const dialog = await openImport();
    fireEvent.click(within(dialog).getByRole('radio', { name: 'Elegir archivo' }));
    const input = dialog.querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(['x'], 'notas.rtf')] } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    expect(await within(dialog).findByText('Formato no admitido. Usa .txt, .md, .docx o .pdf.')).toBeTruthy();
    expect(calls('editorial.import_document')).toHaveLength(0);

    fireEvent.change(input, { target: { files: [new File(['# Hola'], 'notas.MD')] } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    expect(await within(dialog).findByText('Importado como «Notas»')).toBeTruthy();
    expect(calls('editorial.import_document')).toEqual([
      { format: 'MARKDOWN', file_name: 'notas.MD', content_b64: Buffer.from('# Hola').toString('base64') },
    ]);
  });
});

describe('script from a transcript', () => {
  it('offers the transcripts and creates a draft, showing each warning', async () => {
    const calls = page({
      'store.transcripts': () => ok([{ session_id: 'ses1', created_at: '2026-01-02T10:00:00Z', engine: 'local', segments: [{}, {}] }]),
      'editorial.reuse_transcript': () => ok({ script: imported, provenance: [], warnings: ['Hay tramos sin texto.'] }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Crear guion desde una transcripción' }));
    const dialog = await screen.findByRole('dialog', { name: 'Guion desde una transcripción' });
    const create = within(dialog).getByRole('button', { name: 'Crear guion' }) as HTMLButtonElement;
    expect(create.disabled).toBe(true);
    const select = await within(dialog).findByRole('combobox', { name: 'Transcripción' });
    expect(within(select).getByRole('option', { name: /· 2 tramos · local$/ })).toBeTruthy();
    fireEvent.change(select, { target: { value: 'ses1' } });
    fireEvent.click(create);
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?guion=i1'));
    expect(calls('editorial.reuse_transcript')).toEqual([{ session_id: 'ses1' }]);
    expect(useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body])).toContainEqual([
      'info',
      'Reutilización de charla',
      'Hay tramos sin texto.',
    ]);
  });
});
