// The library's housekeeping: backups (make, list, verify, restore), the read-only check of
// broken references, freeing space (proxies and the temporary cache) and the projects' trash.
import { useState } from 'react';
import { Button, Checkbox, Dialog, Loading, Notice, Panel, TextField } from '../../events/kit';
import { toast, DEFAULT_ERROR_TITLE } from '../../events/toast';
import { countOf, formatBytes, formatDate } from '../../events/format';
import { isDesktopShell, pickDirectory } from '../../events/rpc';
import { waitForJob } from '../../events/waitForJob';
import { coreApi } from '../../api/core';
import {
  libraryApi,
  useLibData,
  type BackupInfo,
  type BackupVerification,
  type CleanupResult,
  type ReconcileReport,
  type RestoreReport,
  type TrashedProject,
} from '../../library';
import { confirms } from './logic';
import { act } from './ProjectDetail';
import { styles as s } from './styles';

export const BROKEN_KIND_LABELS: Record<string, string> = {
  project_root: 'Carpeta de proyecto ausente',
  asset: 'Recurso ausente',
  session_root: 'Carpeta de sesión ausente',
  segment: 'Faltan segmentos de grabación',
};

export const RESTORE_WORD = 'RESTAURAR';
export const PURGE_PHRASE = 'BORRAR ORIGINALES';
const BACKUP_WAIT_MS = 1_800_000;
const LISTED_FILES = 5;
const LISTED_BROKEN = 40;

export function verificationNotice(v: BackupVerification): { tone: 'ok' | 'warn'; title: string; body: string } {
  let body = `${v.note} Archivos comprobados: ${v.files_checked}.`;
  if (v.missing.length) body += ` Faltan: ${v.missing.slice(0, LISTED_FILES).join(', ')}.`;
  if (v.mismatched.length) body += ` No coinciden: ${v.mismatched.slice(0, LISTED_FILES).join(', ')}.`;
  return {
    tone: v.passed && v.schema_compatible ? 'ok' : 'warn',
    title: v.passed ? 'Copia íntegra' : 'La copia no supera la verificación',
    body,
  };
}

// What the user reads for a setting of this installation that a restore kept.
const KEPT_LABELS: Record<string, string> = {
  'core.authorized_roots': 'las carpetas autorizadas',
  'egress.extra_hosts': 'los destinos de red permitidos',
  'egress.audio_hosts': 'los destinos de audio permitidos',
  'privacy.fingerprint_salt': 'la huella de privacidad de este equipo',
  ai_providers: 'los proveedores de IA',
};
export function keptLabel(key: string): string {
  if (KEPT_LABELS[key]) return KEPT_LABELS[key]!;
  return /secret|api_key|signing_key|token|password/.test(key) ? `una clave guardada (${key})` : key;
}

export function restoreText(r: RestoreReport): string {
  let text = `${countOf(r.tables_restored, 'tabla', 'tablas')} y ${countOf(r.rows_restored, 'registro restaurado', 'registros restaurados')}; ${countOf(r.media_files_copied, 'archivo de medios copiado', 'archivos de medios copiados')}.`;
  if (r.media_conflicts.length)
    text += r.media_conflicts.length === 1 ? ' 1 archivo existente con contenido distinto NO se ha sobrescrito.' : ` ${r.media_conflicts.length} archivos existentes con contenido distinto NO se han sobrescrito.`;
  text += r.broken.length ? ` Hay ${r.broken.length} referencias rotas: revisa «Referencias rotas».` : ' Sin referencias rotas.';
  if (r.settings_kept?.length)
    text += ` Se han conservado los ajustes de esta instalación, no los de la copia, para: ${r.settings_kept.map(keptLabel).join(', ')}.`;
  return text;
}

// The row a verified backup of another folder gets in the restore dialog: its content is known
// only once restored, so the media choice is offered (a copy without media copies nothing).
export function otherBackup(dir: string, v: BackupVerification): BackupInfo {
  return { dir, created_at: '', include_media: true, files: v.files_checked, total_bytes: 0 };
}

function BackupsPanel() {
  const backups = useLibData('backups', () => libraryApi.backups(), []);
  const [running, setRunning] = useState<'none' | 'library' | 'full'>('none');
  const [dest, setDest] = useState('');
  const [other, setOther] = useState('');
  const [verifying, setVerifying] = useState<string | null>(null);
  const [verification, setVerification] = useState<BackupVerification | null>(null);
  const [verifiedOther, setVerifiedOther] = useState<string | null>(null);
  const [restoring, setRestoring] = useState<BackupInfo | null>(null);
  const [restoreMedia, setRestoreMedia] = useState(false);
  const [confirm, setConfirm] = useState('');
  const [restoreBusy, setRestoreBusy] = useState(false);
  const [report, setReport] = useState<RestoreReport | null>(null);

  const backup = async (full: boolean) => {
    setRunning(full ? 'full' : 'library');
    try {
      const job = await libraryApi.backupCreate(full, dest.trim() || undefined);
      const end = await waitForJob(job.id, BACKUP_WAIT_MS);
      const result = end.result as { files?: number; total_bytes?: number; dir?: string } | undefined;
      if (end.state === 'SUCCEEDED') {
        toast.ok(
          'Copia de seguridad terminada',
          `${countOf(result?.files ?? 0, 'archivo', 'archivos')} · ${formatBytes(result?.total_bytes ?? 0)} · ${result?.dir ?? ''}`,
        );
      } else if (end.error) {
        toast.warn(DEFAULT_ERROR_TITLE, end.error.message);
      }
    } catch (e) {
      toast.error(e);
    } finally {
      backups.reload();
      setRunning('none');
    }
  };

  const chooseDest = async () => {
    try {
      if (isDesktopShell) {
        const dir = await pickDirectory();
        if (dir) setDest(dir);
      } else if (dest.trim()) {
        setDest(await coreApi.authorizeDir(dest.trim()));
        toast.ok('Carpeta autorizada como destino');
      }
    } catch (e) {
      toast.error(e);
    }
  };

  const verify = async (dir: string, fromOther = false) => {
    setVerification(null);
    setVerifiedOther(null);
    setVerifying(dir);
    await act(
      () => libraryApi.backupVerify(dir),
      (r) => {
        setVerification(r);
        if (fromOther) setVerifiedOther(dir);
      },
    );
    setVerifying(null);
  };

  const verifyOther = async () => {
    try {
      const dir = isDesktopShell ? await pickDirectory() : await coreApi.authorizeDir(other.trim());
      if (dir) await verify(dir, true);
    } catch (e) {
      toast.error(e);
    }
  };

  const restore = async () => {
    if (!restoring) return;
    setRestoreBusy(true);
    const done = await act(
      () => libraryApi.backupRestore(restoring.dir, restoreMedia, confirm),
      (r) => {
        setReport(r);
        toast.ok('Biblioteca restaurada', `Se guardó antes una copia del estado anterior en ${r.safety_backup_dir}`);
      },
    );
    setRestoreBusy(false);
    if (done) {
      setRestoring(null);
      setConfirm('');
      backups.reload();
    }
  };

  const v = verification ? verificationNotice(verification) : null;
  const list = backups.data;
  return (
    <Panel title="Copias de seguridad">
      <div className="lv-stack">
        <p>
          Una copia contiene la biblioteca (guiones, fuentes, afirmaciones, piezas, ajustes) y un manifiesto con el tamaño y el
          SHA-256 de cada archivo. La copia completa añade las carpetas de proyecto, originales incluidos.
        </p>
        <div className="lv-row">
          <Button variant="primary" busy={running === 'library'} disabled={running !== 'none'} onClick={() => void backup(false)}>
            Copiar la biblioteca
          </Button>
          <Button busy={running === 'full'} disabled={running !== 'none'} onClick={() => void backup(true)}>
            Copia completa con medios
          </Button>
        </div>
        {isDesktopShell ? (
          <div className="lv-row">
            <span className="muted">{dest || 'Destino: carpeta «copias» dentro de tus datos de Lumivale'}</span>
            <Button size="sm" icon="folder" onClick={() => void chooseDest()}>
              Elegir otro destino…
            </Button>
          </div>
        ) : (
          <div className={s.fields}>
            <div className={s.grow}>
              <TextField
                label="Destino (opcional)"
                hint="Por defecto, la carpeta «copias» dentro de los datos de Lumivale."
                placeholder="/ruta/a/un/disco/externo"
                value={dest}
                onChange={(e) => setDest(e.target.value)}
              />
            </div>
            <Button size="sm" onClick={() => void chooseDest()}>
              Autorizar destino
            </Button>
          </div>
        )}
        {!list ? (
          <Loading label="Buscando copias…" />
        ) : list.length ? (
          <table className="lv-table">
            <thead>
              <tr>
                <th>Fecha</th>
                <th>Contenido</th>
                <th>Tamaño</th>
                <th>
                  <span className="sr-only">Acciones</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {list.map((b) => (
                <tr key={b.dir}>
                  <td>
                    {formatDate(b.created_at, true)}
                    <div className={s.path}>{b.dir}</div>
                  </td>
                  <td>
                    {b.include_media ? 'Biblioteca y medios' : 'Solo biblioteca'} · {countOf(b.files, 'archivo', 'archivos')}
                  </td>
                  <td>{formatBytes(b.total_bytes)}</td>
                  <td>
                    <div className="lv-row">
                      <Button size="sm" busy={verifying === b.dir} onClick={() => void verify(b.dir)}>
                        Verificar
                      </Button>
                      <Button
                        size="sm"
                        onClick={() => {
                          setRestoring(b);
                          setRestoreMedia(b.include_media);
                        }}
                      >
                        Restaurar…
                      </Button>
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p className={s.empty}>Todavía no hay copias en la carpeta por defecto.</p>
        )}
        {isDesktopShell ? (
          <div>
            <Button size="sm" onClick={() => void verifyOther()}>
              Verificar una copia de otra carpeta…
            </Button>
          </div>
        ) : (
          <div className={s.fields}>
            <div className={s.grow}>
              <TextField
                label="Verificar una copia de otra carpeta"
                placeholder="/ruta/a/copia-AAAAMMDD-HHMMSS"
                value={other}
                onChange={(e) => setOther(e.target.value)}
              />
            </div>
            <Button size="sm" disabled={!other.trim()} onClick={() => void verifyOther()}>
              Verificar
            </Button>
          </div>
        )}
        {v ? (
          <Notice tone={v.tone} title={v.title}>
            {v.body}
            {verification && verifiedOther && verification.passed && verification.schema_compatible ? (
              <div className="lv-row">
                <span className={s.path}>{verifiedOther}</span>
                <Button
                  size="sm"
                  onClick={() => {
                    setRestoring(otherBackup(verifiedOther, verification));
                    setRestoreMedia(true);
                  }}
                >
                  Restaurar…
                </Button>
              </div>
            ) : null}
          </Notice>
        ) : null}
        {report ? (
          <Notice tone={!report.broken.length && !report.media_conflicts.length ? 'ok' : 'warn'} title="Resultado de la restauración">
            {restoreText(report)}
            <div className={s.path}>Copia previa: {report.safety_backup_dir}</div>
          </Notice>
        ) : null}
      </div>
      <Dialog
        open={restoring !== null}
        onClose={() => setRestoring(null)}
        title="Restaurar copia de seguridad"
        footer={
          <>
            <Button onClick={() => setRestoring(null)}>Cancelar</Button>
            <Button variant="primary" busy={restoreBusy} disabled={!confirms(confirm, RESTORE_WORD)} onClick={() => void restore()}>
              Restaurar
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <Notice tone="warn" title="Se sustituirán los datos actuales de la biblioteca">
            Antes se verifica la copia contra su manifiesto y se guarda automáticamente una copia del estado actual. El registro de
            auditoría y el de red de esta instalación no se sustituyen. Ningún archivo de medios existente se sobrescribe.
          </Notice>
          {restoring ? <div className={s.path}>{restoring.dir}</div> : null}
          {restoring?.include_media ? (
            <Checkbox label="Copiar también las carpetas de proyecto que falten" checked={restoreMedia} onCheckedChange={setRestoreMedia} />
          ) : (
            <p className="muted">Esta copia no incluye medios: si faltan carpetas de proyecto, aparecerán como referencias rotas.</p>
          )}
          <TextField label="Escribe RESTAURAR para confirmar" value={confirm} onChange={(e) => setConfirm(e.target.value)} />
        </div>
      </Dialog>
    </Panel>
  );
}

function BrokenReferencesPanel() {
  const [report, setReport] = useState<ReconcileReport | null>(null);
  const [checking, setChecking] = useState(false);
  const check = async () => {
    setChecking(true);
    await act(() => libraryApi.reconcile(), setReport);
    setChecking(false);
  };
  return (
    <Panel title="Referencias rotas">
      <div className="lv-stack">
        <p>
          Comprueba que las carpetas de proyecto, las sesiones, sus segmentos y los recursos registrados siguen en disco. Solo lee;
          no modifica ni borra nada.
        </p>
        <div>
          <Button icon="search" busy={checking} onClick={() => void check()}>
            Comprobar ahora
          </Button>
        </div>
        {report && !report.broken.length ? (
          <Notice tone="ok" title="Todo en su sitio">
            {countOf(report.assets_checked, 'recurso', 'recursos')} y {countOf(report.sessions_checked, 'sesión', 'sesiones')} {report.assets_checked + report.sessions_checked === 1 ? 'comprobado' : 'comprobados'}.
            {report.assets_restored > 0 ? ` ${report.assets_restored} recursos que faltaban han vuelto a aparecer.` : ''}
          </Notice>
        ) : null}
        {report && report.broken.length ? (
          <Notice tone="warn" title={`${report.broken.length} referencias rotas`}>
            Si has movido una carpeta de proyecto, ábrelo en «Carpetas» y enlázalo con su nueva ubicación.
            <ul>
              {report.broken.slice(0, LISTED_BROKEN).map((b, i) => (
                <li key={`${b.kind}:${b.entity_id}:${i}`}>
                  {BROKEN_KIND_LABELS[b.kind] ?? b.kind}: {b.title}
                  <div className={s.path}>{b.path}</div>
                </li>
              ))}
              {report.broken.length > LISTED_BROKEN ? <li>… y {report.broken.length - LISTED_BROKEN} más.</li> : null}
            </ul>
          </Notice>
        ) : null}
      </div>
    </Panel>
  );
}

function FreeSpacePanel() {
  const preview = useLibData('cleanup', () => libraryApi.cleanupPreview(), ['project']);
  const [cache, setCache] = useState(true);
  const [running, setRunning] = useState(false);
  const [result, setResult] = useState<CleanupResult | null>(null);
  const p = preview.data;
  const amount = p ? p.items.reduce((n, i) => n + i.bytes, 0) + (cache ? p.cache_bytes : 0) : 0;
  const run = async () => {
    setRunning(true);
    await act(
      () => libraryApi.cleanupRun(cache),
      (r) => {
        setResult(r);
        preview.reload();
      },
    );
    setRunning(false);
  };
  return (
    <Panel title="Liberar espacio">
      {!p ? (
        <Loading label="Calculando…" />
      ) : (
        <div className="lv-stack">
          <p>{p.note}</p>
          {p.items.length ? (
            <table className="lv-table">
              <thead>
                <tr>
                  <th>Proyecto</th>
                  <th>Proxies</th>
                  <th>Tamaño</th>
                </tr>
              </thead>
              <tbody>
                {p.items.map((i) => (
                  <tr key={i.project_id}>
                    <td>{i.project_name}</td>
                    <td>{i.files}</td>
                    <td>{formatBytes(i.bytes)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
          ) : (
            <p className="muted">No hay proxies que limpiar.</p>
          )}
          <Checkbox
            label={`Vaciar también la caché temporal (${countOf(p.cache_files, 'archivo', 'archivos')}, ${formatBytes(p.cache_bytes)})`}
            checked={cache}
            onCheckedChange={setCache}
          />
          <div>
            <Button icon="trash" busy={running} disabled={amount === 0} onClick={() => void run()}>
              {amount === 0 ? 'Nada que liberar' : `Liberar ${formatBytes(amount)}`}
            </Button>
          </div>
          {result ? (
            <Notice tone="ok" title={`${formatBytes(result.bytes_freed)} liberados`}>
              {countOf(result.files_removed, 'archivo eliminado', 'archivos eliminados')}. Originales tocados: {result.originals_touched}.
            </Notice>
          ) : null}
        </div>
      )}
    </Panel>
  );
}

function TrashPanel() {
  const trash = useLibData('trash', () => libraryApi.trash(), ['project']);
  const [purging, setPurging] = useState<TrashedProject | null>(null);
  const [name, setName] = useState('');
  const [phrase, setPhrase] = useState('');
  const [busy, setBusy] = useState(false);
  const purge = async () => {
    if (!purging) return;
    setBusy(true);
    const done = await act(
      () => libraryApi.projectPurge(purging.id, name, phrase),
      (r) =>
        toast.ok(
          'Proyecto eliminado definitivamente',
          `${countOf(r.files_removed, 'archivo', 'archivos')}, ${formatBytes(r.bytes_freed)}. Queda registrado en la auditoría local.`,
        ),
    );
    setBusy(false);
    if (done) {
      setPurging(null);
      setName('');
      setPhrase('');
      trash.reload();
    }
  };
  const list = trash.data;
  return (
    <Panel title="Papelera">
      {!list ? (
        <Loading label="Cargando…" />
      ) : !list.length ? (
        <p className={s.empty}>La papelera está vacía. Mover un proyecto a la papelera no borra ningún archivo.</p>
      ) : (
        <ul className="lv-list">
          {list.map((t) => (
            <li key={t.id} className="lv-list__item">
              <div className="lv-stack">
                <strong>{t.name}</strong>
                <span className={s.path}>{t.root_dir}</span>
                <small className="muted">
                  En la papelera desde el {formatDate(t.deleted_at, true)} ·{' '}
                  {t.root_present ? 'archivos intactos en disco' : 'la carpeta ya no está en disco'}
                </small>
                <div className="lv-row">
                  <Button
                    size="sm"
                    onClick={() =>
                      void act(
                        () => libraryApi.projectUndelete(t.id),
                        () => {
                          toast.ok('Proyecto restaurado');
                          trash.reload();
                        },
                      )
                    }
                  >
                    Restaurar
                  </Button>
                  <Button size="sm" icon="trash" onClick={() => setPurging(t)}>
                    Eliminar con sus originales…
                  </Button>
                </div>
              </div>
            </li>
          ))}
        </ul>
      )}
      <Dialog
        open={purging !== null}
        onClose={() => setPurging(null)}
        title="Eliminar definitivamente"
        footer={
          <>
            <Button onClick={() => setPurging(null)}>Cancelar</Button>
            <Button
              variant="primary"
              busy={busy}
              disabled={!purging || !confirms(name, purging.name) || !confirms(phrase, PURGE_PHRASE)}
              onClick={() => void purge()}
            >
              Eliminar proyecto y originales
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <Notice tone="block" title="Esta acción borra las grabaciones originales y no se puede deshacer">
            Se eliminará de disco la carpeta completa del proyecto «{purging?.name}»: originales, derivados y exportaciones. Si
            quieres conservarlos, haz antes una copia completa con medios.
          </Notice>
          <TextField label={`Escribe el nombre del proyecto: ${purging?.name ?? ''}`} value={name} onChange={(e) => setName(e.target.value)} />
          <TextField label="Escribe BORRAR ORIGINALES" value={phrase} onChange={(e) => setPhrase(e.target.value)} />
        </div>
      </Dialog>
    </Panel>
  );
}

export function MaintenanceView() {
  return (
    <div className={s.maintenance}>
      <BackupsPanel />
      <div className="lv-stack">
        <BrokenReferencesPanel />
        <FreeSpacePanel />
        <TrashPanel />
      </div>
    </div>
  );
}
