import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { unzip } from './zip';
import { FakeEventSource, ok, type CommandReply } from './helpers';
import { renderDesk } from './escritorio-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { composeWordDocument, xmlSafe } from '../src/pages/escritorio/panels/wordDocument';
import { diffSummary, type ScriptDiff } from '../src/pages/escritorio/panels/DiffView';
import { exportFileName } from '../src/pages/escritorio/panels/shared';
import { commentTarget } from '../src/pages/escritorio/panels/CommentsPanel';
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

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const block = (id: string, kind: string, text: string) => ({ id, kind, text, claim_ids: [], source_ids: [], pronunciation: [] });
const script = (over: Partial<Script> = {}): Script => ({
  id: 's1',
  title: 'Charla',
  kind: 'SHORT_VIDEO_VERTICAL',
  audience: 'GENERAL_PUBLIC',
  status: 'DRAFT',
  scenes: [{ id: 'sc1', title: '', notes: '', estimated_seconds: 0, blocks: [block('b1', 'HOOK', 'Hola')] }],
  editor_state: null,
  word_count: 1,
  estimated_seconds: 5,
  updated_at: '2026-01-01T10:00:00Z',
  ...over,
});

describe('the Word document', () => {
  it('has the title, scene headings, bold labels, italic notes, spacing after blocks, references and properties', async () => {
    const s = script({
      title: 'Charla\u0007 sobre colesterol',
      scenes: [
        { id: 'a', title: '', notes: '  repasar cifras ', estimated_seconds: 0, blocks: [block('b1', 'HOOK', ' Hola\u0001 '), block('b2', 'FREE', '   ')] },
        { id: 'b', title: 'Cierre', notes: '', estimated_seconds: 0, blocks: [block('b3', 'NOTE', 'improvisar')] },
      ],
    });
    const files = unzip(await composeWordDocument(s, ['Ruiz A. Estatinas. 2024.']));
    const doc = files.get('word/document.xml')!;
    const paragraphs = doc.split('<w:p>').slice(1).concat(doc.split('<w:p ').slice(1)).join('\n');
    expect(doc).toMatch(/<w:pStyle w:val="Title"\/>.*Charla sobre colesterol/s);
    // Two scenes: the untitled one is headed "Escena".
    expect(doc).toMatch(/<w:pStyle w:val="Heading2"\/>.*?<w:t[^>]*>Escena<\/w:t>/s);
    expect(doc).toMatch(/<w:pStyle w:val="Heading2"\/>.*?<w:t[^>]*>Cierre<\/w:t>/s);
    expect(doc).toMatch(/<w:spacing w:after="160"\/>.*?<w:b\/>.*?<w:t[^>]*>Gancho\. <\/w:t>.*?<w:t[^>]*>Hola<\/w:t>/s);
    expect(doc).toMatch(/<w:b\/>.*?<w:t[^>]*>Nota\. <\/w:t><\/w:r><w:r><w:rPr><w:i\/>.*?<w:t[^>]*>improvisar<\/w:t>/s);
    expect(doc).toMatch(/<w:i\/>.*?<w:t[^>]*>Notas de escena: repasar cifras<\/w:t>/s);
    expect(doc).toMatch(/<w:pStyle w:val="Heading2"\/>.*?Referencias.*1\. Ruiz A\. Estatinas\. 2024\./s);
    expect(doc).not.toContain('Texto. ');
    expect(paragraphs).not.toMatch(/[\u0000-\u0008]/);
    const core = files.get('docProps/core.xml')!;
    expect(core).toContain('<dc:creator>Lumivale</dc:creator>');
    expect(core).toContain('<dc:title>Charla sobre colesterol</dc:title>');
    expect(core).toContain('<dc:description>Guion exportado desde Lumivale</dc:description>');
  });

  it('leaves out the heading of a single untitled scene', async () => {
    const doc = unzip(await composeWordDocument(script(), [])).get('word/document.xml')!;
    expect(doc).not.toContain('Heading2');
    expect(doc).not.toContain('Referencias');
  });

  it('drops only the C0 controls XML cannot hold', () => {
    expect(xmlSafe('a\u0000b\u0008c\td\ne\rf\u000b\u000c\u001fg')).toBe('abc\td\ne\rfg');
    // Noncharacters and lone surrogate halves are not XML either; a whole pair (an emoji) stays.
    expect(xmlSafe('x\uFFFEy\uFFFFz')).toBe('xyz');
    expect(xmlSafe('a\uD83Db\uDE00c🎬')).toBe('abc🎬');
  });
});

describe('small texts of the panels', () => {
  const d = (changed: number, added: number, removed: number) =>
    ({ from_label: 'v1', to_label: 'actual', changed, added, removed, words_from: 10, words_to: 12 }) as ScriptDiff;
  it.each([
    [d(1, 1, 1), 'De «v1» a «actual»: 1 bloque cambiado, 1 añadido, 1 eliminado · 10 → 12 palabras.'],
    [d(0, 2, 0), 'De «v1» a «actual»: 0 bloques cambiados, 2 añadidos, 0 eliminados · 10 → 12 palabras.'],
  ])('diff summary %#', (diff, text) => {
    expect(diffSummary(diff)).toBe(text);
  });

  it.each([
    ['Charla.teleprompter.txt', 'TELEPROMPTER', 'Charla (locución).txt'],
    ['Charla.md', 'DOCX', 'Charla.docx'],
    ['Charla.md', 'MARKDOWN', 'Charla.md'],
    ['Charla.txt', 'TEXT', 'Charla.txt'],
  ])('%s exported as %s is saved as %s', (name, format, saved) => {
    expect(exportFileName(name, format)).toBe(saved);
  });

  it('names the target of a comment', () => {
    const s = script({ scenes: [{ ...script().scenes[0]!, blocks: [block('b1', 'THESIS', 'á'.repeat(41)), block('b2', 'HOOK', 'corto')] }] });
    expect(commentTarget({ id: 'c', body: '', resolved: false, created_at: '', block_id: 'b1' }, s)).toBe(`Tesis: «${'á'.repeat(40)}…»`);
    expect(commentTarget({ id: 'c', body: '', resolved: false, created_at: '', block_id: 'b2' }, s)).toBe('Gancho: «corto»');
    expect(commentTarget({ id: 'c', body: '', resolved: false, created_at: '', block_id: 'gone' }, s)).toBe('bloque eliminado');
    expect(commentTarget({ id: 'c', body: '', resolved: false, created_at: '', block_id: null }, s)).toBe('guion entero');
  });
});

function open(commands: Record<string, CommandReply>) {
  return renderDesk('/escritorio?guion=s1', {
    'store.scripts': () => ok([script()]),
    'editorial.publications': () => ok([]),
    'editorial.comments': () => ok([]),
    'store.script': () => ok(script()),
    'store.history': () => ok([]),
    ...commands,
  }).calls;
}

describe('side panels', () => {
  it('exports a Word document composed in the page under the Markdown name', async () => {
    const calls = open({
      'editorial.script_export': () => ok({ file_name: 'Charla.md', content: '# Charla', references: ['Ref uno'] }),
      'editorial.export_save': () => ok('/datos/exportaciones/guiones/Charla.docx'),
    });
    fireEvent.click(await screen.findByRole('tab', { name: 'Salidas' }));
    fireEvent.click(screen.getByRole('button', { name: 'Word (.docx)' }));
    expect(await screen.findByText('Archivo guardado')).toBeTruthy();
    expect(calls('editorial.script_export')).toEqual([{ id: 's1', format: 'MARKDOWN' }]);
    const saved = calls('editorial.export_save')[0]!;
    expect(saved.file_name).toBe('Charla.docx');
    const files = unzip(Buffer.from(String(saved.content_b64), 'base64'));
    expect(files.get('word/document.xml')).toContain('1. Ref uno');
    expect(toasts()).toContainEqual(['ok', 'Guion exportado', '/datos/exportaciones/guiones/Charla.docx']);
  });

  it('compares with a saved version as text and restores it', async () => {
    let restored = false;
    const calls = open({
      'store.history': () => ok([{ version: 2, summary: 'Antes de la revisión', created_at: '2026-01-02T10:00:00Z' }]),
      'store.script': () => ok(script({ title: restored ? 'Restaurado' : 'Charla' })),
      'editorial.script_diff': () =>
        ok({
          from_label: 'Antes de la revisión',
          to_label: 'actual',
          title_from: 'Charla',
          title_to: 'Charla',
          blocks: [{ block_id: 'b1', kind: 'HOOK', change: 'CHANGED', segments: [{ op: 'EQUAL', text: 'Ho' }, { op: 'INSERT', text: '<b>la</b>' }], sources_added: [], sources_removed: [] }],
          changed: 1,
          added: 0,
          removed: 0,
          words_from: 1,
          words_to: 1,
        }),
      'editorial.script_restore': () => {
        restored = true;
        return ok(script({ title: 'Restaurado' }));
      },
    });
    fireEvent.click(await screen.findByRole('tab', { name: 'Versiones' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Comparar con el actual' }));
    const dialog = await screen.findByRole('dialog', { name: 'Comparar versiones' });
    expect(within(dialog).getByText('<b>la</b>').tagName).toBe('INS');
    expect(dialog.querySelector('b')).toBeNull();
    expect(calls('editorial.script_diff')).toEqual([{ id: 's1', from_version: 2 }]);
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Cerrar' }).at(-1)!);
    await waitFor(() => expect(screen.queryByRole('dialog', { name: 'Comparar versiones' })).toBeNull());

    fireEvent.click(screen.getByRole('button', { name: 'Restaurar' }));
    const confirm = await screen.findByRole('dialog', { name: 'Restaurar esta versión' });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Restaurar' }));
    await waitFor(() => expect((screen.getByRole('textbox', { name: 'Título del guion' }) as HTMLInputElement).value).toBe('Restaurado'));
    expect(calls('editorial.script_restore')).toEqual([{ id: 's1', version: 2 }]);
    expect(toasts()).toContainEqual(['ok', 'Versión restaurada', 'El estado anterior queda guardado en el historial por si quieres volver.']);
  });

  it('adds a comment on the whole script when no block is selected, and resolves it', async () => {
    let list: Array<Record<string, unknown>> = [];
    const calls = open({
      'editorial.comments': () => ok(list),
      'editorial.comment_add': (a) => {
        list = [{ id: 'c1', block_id: a.block_id ?? null, body: a.body, resolved: false, created_at: '2026-01-03T10:00:00Z' }];
        return ok(list[0]);
      },
      'editorial.comment_resolve': (a) => {
        list = [{ ...list[0]!, resolved: a.resolved }];
        return ok(list[0]);
      },
    });
    fireEvent.click(await screen.findByRole('tab', { name: 'Comentarios' }));
    expect(screen.getByText('No hay comentarios pendientes.')).toBeTruthy();
    expect(screen.getByLabelText('Sobre el bloque seleccionado (ninguno ahora: irá al guion entero)')).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText('Nota de revisión para ti o para quien revise contigo en este equipo.'), {
      target: { value: 'Revisar la cifra' },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Añadir comentario' }));
    expect(await screen.findByText('Abiertos (1)')).toBeTruthy();
    expect(calls('editorial.comment_add')).toEqual([{ script_id: 's1', body: 'Revisar la cifra' }]);
    expect(screen.getByText(/ · guion entero$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Marcar como resuelto' }));
    expect(await screen.findByText('Resuelto')).toBeTruthy();
    expect(screen.getByText('Abiertos (0)')).toBeTruthy();
    expect(calls('editorial.comment_resolve')).toEqual([{ id: 'c1', resolved: true }]);
  });
});
