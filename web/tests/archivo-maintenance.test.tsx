import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { FakeEventSource, ok, type CommandReply } from './helpers';
import { renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { MaintenanceView, restoreText, verificationNotice } from '../src/pages/archivo/MaintenanceView';
import type { BackupInfo, BackupVerification } from '../src/library';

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

const backup = (over: Partial<BackupInfo> = {}): BackupInfo => ({
  dir: '/datos/copias/copia-20250305-101500',
  created_at: '2025-03-05T10:15:00Z',
  include_media: false,
  files: 12,
  total_bytes: 2048,
  ...over,
});

const quiet: Record<string, CommandReply> = {
  'library.backups': () => ok([backup()]),
  'library.cleanup_preview': () =>
    ok({ note: 'Solo se borran proxies.', items: [{ project_id: 'p1', project_name: 'Vacunas', files: 3, bytes: 2048 }], cache_files: 4, cache_bytes: 1024 }),
  'library.trash': () => ok([]),
};

const mount = (commands: Record<string, CommandReply> = {}) =>
  renderAt(<MaintenanceView />, '/archivo/*', '/archivo?vista=mantenimiento', { ...quiet, ...commands });
const panel = (title: string) => screen.getByRole('heading', { name: title }).closest('section') as HTMLElement;

describe('maintenance texts', () => {
  it('lists at most five missing and five differing files of a verification', () => {
    const files = (n: number, p: string) => Array.from({ length: n }, (_, i) => `${p}${i + 1}`);
    const v: BackupVerification = {
      passed: false,
      schema_compatible: true,
      note: 'La copia tiene errores.',
      files_checked: 30,
      missing: files(8, 'm'),
      mismatched: files(2, 'x'),
    };
    expect(verificationNotice(v)).toEqual({
      tone: 'warn',
      title: 'La copia no supera la verificación',
      body: 'La copia tiene errores. Archivos comprobados: 30. Faltan: m1, m2, m3, m4, m5. No coinciden: x1, x2.',
    });
    expect(verificationNotice({ ...v, passed: true, missing: [], mismatched: [], schema_compatible: false }).tone).toBe('warn');
  });

  it('words a restore report with and without conflicts', () => {
    const base = { tables_restored: 9, rows_restored: 120, media_files_copied: 0, media_conflicts: [], broken: [], safety_backup_dir: '/c/previa' };
    expect(restoreText(base)).toBe('9 tablas y 120 registros restaurados; 0 archivos de medios copiados. Sin referencias rotas.');
    expect(restoreText({ ...base, media_conflicts: ['a'], broken: ['b', 'c'] })).toBe(
      '9 tablas y 120 registros restaurados; 0 archivos de medios copiados. 1 archivo existente con contenido distinto NO se ha sobrescrito. Hay 2 referencias rotas: revisa «Referencias rotas».',
    );
    expect(restoreText({ ...base, tables_restored: 1, rows_restored: 1, media_files_copied: 1, media_conflicts: ['a', 'b'] })).toBe(
      '1 tabla y 1 registro restaurado; 1 archivo de medios copiado. 2 archivos existentes con contenido distinto NO se han sobrescrito. Sin referencias rotas.',
    );
  });
});

describe('backups panel', () => {
  it('runs one backup at a time, reports its job and reloads the list even after a failure', async () => {
    const jobs = [
      { id: 'j1', state: 'SUCCEEDED', result: { files: 14, total_bytes: 4096, dir: '/datos/copias/copia-2' }, error: null },
      { id: 'j2', state: 'FAILED', result: null, error: { code: 'IO', message: 'Disco lleno.' } },
    ];
    const { calls } = mount({
      'library.backup_create': () => ok({ id: jobs[0]!.id, state: 'QUEUED' }),
      'jobs.get': () => ok(jobs.shift()),
    });
    const p = await waitFor(() => panel('Copias de seguridad'));
    const library = within(p).getByRole('button', { name: 'Copiar la biblioteca' }) as HTMLButtonElement;
    const full = within(p).getByRole('button', { name: 'Copia completa con medios' }) as HTMLButtonElement;
    // A destination typed without authorising it still goes, trimmed.
    fireEvent.change(within(p).getByLabelText('Destino (opcional)'), { target: { value: ' /media/disco ' } });
    fireEvent.click(library);
    expect(library.disabled && full.disabled).toBe(true);
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Copia de seguridad terminada', '14 archivos · 4 KB · /datos/copias/copia-2']]));
    await waitFor(() => expect(full.disabled).toBe(false));
    fireEvent.click(full);
    await waitFor(() => expect(toasts()[1]).toEqual(['warn', 'No se ha podido completar la operación', 'Disco lleno.']));
    expect(calls('library.backup_create')).toEqual([
      { include_media: false, dest_dir: '/media/disco' },
      { include_media: true, dest_dir: '/media/disco' },
    ]);
    await waitFor(() => expect(calls('library.backups')).toHaveLength(3));
  });

  it('restores only after the confirmation word, trimmed and in capitals, without media for a library copy', async () => {
    const { calls } = mount({
      'library.backup_restore': () =>
        ok({ tables_restored: 9, rows_restored: 120, media_files_copied: 0, media_conflicts: [], broken: [], safety_backup_dir: '/c/previa' }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Restaurar…' }));
    const dialog = screen.getByRole('dialog', { name: 'Restaurar copia de seguridad' });
    expect(within(dialog).queryByRole('checkbox')).toBeNull();
    const go = within(dialog).getByRole('button', { name: 'Restaurar' }) as HTMLButtonElement;
    const word = within(dialog).getByLabelText('Escribe RESTAURAR para confirmar');
    fireEvent.change(word, { target: { value: 'restaurar' } });
    expect(go.disabled).toBe(true);
    fireEvent.change(word, { target: { value: ' RESTAURAR ' } });
    fireEvent.click(go);
    await waitFor(() => expect(calls('library.backup_restore')).toEqual([{ dir: backup().dir, restore_media: false, confirm: ' RESTAURAR ' }]));
    await screen.findByText('Resultado de la restauración');
    expect(toasts()).toEqual([['ok', 'Biblioteca restaurada', 'Se guardó antes una copia del estado anterior en /c/previa']]);
  });
});

describe('a backup of another folder', () => {
  const verification = (over: Partial<BackupVerification> = {}): BackupVerification => ({
    passed: true,
    schema_compatible: true,
    note: 'La copia es íntegra: todos los archivos coinciden con el manifiesto.',
    files_checked: 7,
    missing: [],
    mismatched: [],
    ...over,
  });

  it('is restored from the verification, with the same confirmation, and says which settings were kept', async () => {
    const { calls } = mount({
      'paths.authorize_dir': () => ok('/media/disco/copia-20250305-101500'),
      'library.backup_verify': () => ok(verification()),
      'library.backup_restore': () =>
        ok({
          tables_restored: 9,
          rows_restored: 120,
          media_files_copied: 3,
          media_conflicts: [],
          broken: [],
          safety_backup_dir: '/c/previa',
          settings_kept: ['core.authorized_roots', 'ai_providers'],
        }),
    });
    const p = await waitFor(() => panel('Copias de seguridad'));
    fireEvent.change(within(p).getByLabelText('Verificar una copia de otra carpeta'), {
      target: { value: ' /media/disco/copia-20250305-101500 ' },
    });
    fireEvent.click(within(p).getAllByRole('button', { name: 'Verificar' }).at(-1)!);
    await within(p).findByText('Copia íntegra');
    const buttons = within(p).getAllByRole('button', { name: 'Restaurar…' });
    expect(buttons).toHaveLength(2); // the listed backup's and the verified one's
    fireEvent.click(buttons[1]!);
    const dialog = screen.getByRole('dialog', { name: 'Restaurar copia de seguridad' });
    expect(within(dialog).getByText('/media/disco/copia-20250305-101500')).toBeTruthy();
    const media = within(dialog).getByRole('checkbox', { name: 'Copiar también las carpetas de proyecto que falten' });
    expect(media.getAttribute('aria-checked') ?? String((media as HTMLInputElement).checked)).toBe('true');
    const go = within(dialog).getByRole('button', { name: 'Restaurar' }) as HTMLButtonElement;
    expect(go.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Escribe RESTAURAR para confirmar'), { target: { value: 'RESTAURAR' } });
    fireEvent.click(go);
    await waitFor(() =>
      expect(calls('library.backup_restore')).toEqual([
        { dir: '/media/disco/copia-20250305-101500', restore_media: true, confirm: 'RESTAURAR' },
      ]),
    );
    expect(calls('paths.authorize_dir')).toEqual([{ dir: '/media/disco/copia-20250305-101500' }]);
    await screen.findByText('Resultado de la restauración');
    expect(screen.getByText(/Se han conservado los ajustes de esta instalación, no los de la copia, para: las carpetas autorizadas, los proveedores de IA\./)).toBeTruthy();
  });

  it('offers no restore for a backup that fails verification or comes from another schema', async () => {
    for (const v of [verification({ passed: false, mismatched: ['x'] }), verification({ schema_compatible: false })]) {
      const view = mount({ 'paths.authorize_dir': () => ok('/otra'), 'library.backup_verify': () => ok(v) });
      const p = await waitFor(() => panel('Copias de seguridad'));
      fireEvent.change(within(p).getByLabelText('Verificar una copia de otra carpeta'), { target: { value: '/otra' } });
      fireEvent.click(within(p).getAllByRole('button', { name: 'Verificar' }).at(-1)!);
      await waitFor(() => expect(view.calls('library.backup_verify')).toHaveLength(1));
      await within(p).findByText(v.passed ? 'Copia íntegra' : 'La copia no supera la verificación');
      expect(within(p).getAllByRole('button', { name: 'Restaurar…' })).toHaveLength(1);
      view.view.unmount();
    }
  });
});

describe('broken references, free space and trash', () => {
  it('lists forty broken references and counts the rest', async () => {
    const broken = Array.from({ length: 41 }, (_, i) => ({ kind: i ? 'asset' : 'segment', entity_id: `a${i}`, title: `Recurso ${i}`, path: `/p/${i}` }));
    mount({ 'library.reconcile': () => ok({ broken, assets_checked: 50, sessions_checked: 2, assets_restored: 0 }) });
    fireEvent.click(screen.getByRole('button', { name: 'Comprobar ahora' }));
    const notice = await screen.findByText('41 referencias rotas');
    const list = notice.closest('.lv-notice')!.querySelector('ul')!;
    expect(list.querySelectorAll('li')).toHaveLength(41);
    expect(list.querySelector('li')!.textContent).toContain('Faltan segmentos de grabación: Recurso 0');
    expect(list.querySelector('li:last-child')!.textContent).toBe('… y 1 más.');
  });

  it('frees the proxies and, when ticked, the cache', async () => {
    const { calls } = mount({
      'library.cleanup_run': () => ok({ files_removed: 7, bytes_freed: 3072, originals_touched: 0 }),
    });
    const button = await screen.findByRole('button', { name: 'Liberar 3 KB' });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Vaciar también la caché temporal (4 archivos, 1 KB)' }));
    expect(button.textContent).toBe('Liberar 2 KB');
    fireEvent.click(button);
    await waitFor(() => expect(calls('library.cleanup_run')).toEqual([{ include_cache: false }]));
    await screen.findByText('3 KB liberados');
  });

  it('has nothing to free without proxies once the cache is left out', async () => {
    mount({ 'library.cleanup_preview': () => ok({ note: '', items: [], cache_files: 2, cache_bytes: 512 }) });
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Vaciar también la caché temporal (2 archivos, 512 B)' }));
    expect((screen.getByRole('button', { name: 'Nada que liberar' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('deletes a trashed project for good only with its name and the phrase', async () => {
    const { calls } = mount({
      'library.trash': () => ok([{ id: 'p1', name: 'Vacunas', root_dir: '/d/Vacunas', deleted_at: '2025-03-05T10:00:00Z', root_present: true }]),
      'library.project_purge': () => ok({ files_removed: 3, bytes_freed: 1024 }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Eliminar con sus originales…' }));
    const dialog = screen.getByRole('dialog', { name: 'Eliminar definitivamente' });
    const go = within(dialog).getByRole('button', { name: 'Eliminar proyecto y originales' }) as HTMLButtonElement;
    fireEvent.change(within(dialog).getByLabelText('Escribe el nombre del proyecto: Vacunas'), { target: { value: ' Vacunas' } });
    expect(go.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Escribe BORRAR ORIGINALES'), { target: { value: 'borrar originales' } });
    expect(go.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText('Escribe BORRAR ORIGINALES'), { target: { value: 'BORRAR ORIGINALES ' } });
    fireEvent.click(go);
    await waitFor(() =>
      expect(calls('library.project_purge')).toEqual([{ id: 'p1', confirm_name: ' Vacunas', confirm_phrase: 'BORRAR ORIGINALES ' }]),
    );
    await waitFor(() =>
      expect(toasts()).toEqual([['ok', 'Proyecto eliminado definitivamente', '3 archivos, 1 KB. Queda registrado en la auditoría local.']]),
    );
  });
});
