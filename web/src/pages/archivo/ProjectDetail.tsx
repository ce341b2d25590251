// One project in the folders view: its header and folder, status and tags, the pieces with the
// batch bar, the scripts, the recording sessions, the disk usage, and its dialogs (new piece,
// trash, relocation of a moved folder).
import { useState } from 'react';
import { Link } from 'react-router';
import {
  Badge,
  Button,
  Dialog,
  Loading,
  Notice,
  ReviewStatusChip,
  SelectField,
  TextField,
  Panel,
  type Option,
} from '../../events/kit';
import { toast } from '../../events/toast';
import { formatBytes, formatDate, formatDuration } from '../../events/format';
import { isDesktopShell, pickDirectory } from '../../events/rpc';
import { coreApi } from '../../api/core';
import {
  formatDayShort,
  formatSeconds,
  manualPieceStatuses,
  pieceKindLabels,
  pieceKindOptions,
  pieceStatusLabel,
  pieceStatusLabels,
  sessionStateLabels,
  visibleTags,
} from '../../labels';
import { libraryApi, useLibData, type ProjectDetail } from '../../library';
import { batchNotice, confirms, parseTagText, sameList } from './logic';
import { styles as s } from './styles';
import { makePiece, recipeOf, type PieceRecipe } from './pieceMaking';

const madeNotes: Record<PieceRecipe, string> = {
  PUBLICATION: 'Con su texto en Publicaciones, listo para escribir.',
  SCRIPT: 'Con su guion en el Escritorio, listo para escribir.',
  DECK: 'Con su mazo en Vazirud, vinculado a la pieza.',
};

const DETAIL_WATCH = ['project', 'piece', 'script', 'session'];

export const ASSET_CLASS_LABELS: Record<string, string> = {
  ORIGINAL: 'Originales',
  PROXY: 'Proxies',
  DERIVED: 'Derivados',
  EXPORT: 'Exportaciones',
  IMPORTED: 'Importados',
};

const FOLDER_NOTES: Record<string, string> = {
  originales: ' · nunca se borran sin tu decisión expresa',
  proxies: ' · se pueden regenerar',
};

/** The status choices of a record: the settable ones, plus a current APPROVED or EXPORTED shown disabled. */
export function statusOptions(current: string): Option[] {
  const options: Option[] = manualPieceStatuses.map((v) => ({ value: v, label: pieceStatusLabels[v] ?? v }));
  if (current === 'APPROVED' || current === 'EXPORTED') {
    options.push({ value: current, label: pieceStatusLabels[current] ?? current, disabled: true });
  }
  return options;
}

/** Runs one action of the page: its notice on success, the error notice on failure. */
export async function act<T>(run: () => Promise<T>, onDone: (value: T) => void): Promise<boolean> {
  try {
    onDone(await run());
    return true;
  } catch (e) {
    toast.error(e);
    return false;
  }
}

function TagsField({ tags, onSave }: { tags: string[]; onSave: (tags: string[]) => Promise<boolean> }) {
  const shown = tags.join(', ');
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <div className={s.grow}>
      <TextField
        label="Etiquetas"
        hint="Separadas por comas."
        value={draft ?? shown}
        onChange={(e) => setDraft(e.target.value)}
        onBlur={() => {
          if (draft === null) return;
          const parsed = parseTagText(draft);
          if (sameList(parsed, tags)) {
            setDraft(null);
            return;
          }
          void onSave(parsed).then((ok) => {
            if (ok) setDraft(null);
          });
        }}
      />
    </div>
  );
}

function RelinkNotice({ projectId, onDone }: { projectId: string; onDone: () => void }) {
  const [path, setPath] = useState('');
  const [busy, setBusy] = useState(false);
  const relink = async () => {
    let dir: string | null;
    try {
      if (isDesktopShell) dir = await pickDirectory();
      else dir = path.trim() ? await coreApi.authorizeDir(path.trim()) : null;
    } catch (e) {
      toast.error(e);
      return;
    }
    if (!dir) return;
    setBusy(true);
    await act(
      () => libraryApi.projectRelocate(projectId, dir!),
      () => {
        toast.ok('Proyecto enlazado con su nueva carpeta');
        onDone();
      },
    );
    setBusy(false);
  };
  return (
    <Notice
      tone="warn"
      title="La carpeta del proyecto no está en disco"
      action={
        <Button busy={busy} onClick={() => void relink()}>
          {isDesktopShell ? 'Elegir la carpeta nueva…' : 'Enlazar'}
        </Button>
      }
    >
      Si la has movido o renombrado, enlázala de nuevo. Los datos del proyecto siguen en la biblioteca.
      {isDesktopShell ? null : (
        <TextField
          label="Ruta de la carpeta movida"
          placeholder="/ruta/a/la/carpeta"
          value={path}
          onChange={(e) => setPath(e.target.value)}
        />
      )}
    </Notice>
  );
}

function PiecesSection({
  detail,
  onOpenPiece,
  reload,
}: {
  detail: ProjectDetail;
  onOpenPiece: (id: string) => void;
  reload: () => void;
}) {
  const [selected, setSelected] = useState<string[]>([]);
  const [tag, setTag] = useState('');
  const [busy, setBusy] = useState(false);
  const [creating, setCreating] = useState(false);
  const [title, setTitle] = useState('');
  const [kind, setKind] = useState(pieceKindOptions[0]!.value);
  const pieces = detail.pieces;
  const ids = new Set(pieces.map((p) => p.id));
  const chosen = selected.filter((id) => ids.has(id));
  const all = pieces.length > 0 && chosen.length === pieces.length;

  const batch = async (action: string, extra: Record<string, unknown> = {}) => {
    setBusy(true);
    await act(
      () => libraryApi.batch('piece', chosen, action, extra),
      (result) => {
        const n = batchNotice(result);
        if (n.tone === 'warn') toast.warn(n.title, n.body);
        else toast.ok(n.title);
        setSelected([]);
        reload();
      },
    );
    setBusy(false);
  };

  const createPiece = async () => {
    await act(
      () => makePiece(detail.project.id, kind, title),
      (piece) => {
        toast.ok('Pieza creada', madeNotes[recipeOf(kind)]);
        setCreating(false);
        setTitle('');
        reload();
        onOpenPiece(piece.id);
      },
    );
  };

  return (
    <section className={s.section}>
      <div className={s.sectionHead}>
        <h3>Piezas ({pieces.length})</h3>
        <div className="lv-row">
          <Link className="lv-btn lv-btn--sm" to={`/laminas?proyecto=${encodeURIComponent(detail.project.id)}&crear=1`}>
            Nuevo mazo en este proyecto
          </Link>
          <Button size="sm" icon="plus" onClick={() => setCreating(true)}>
            Nueva pieza
          </Button>
        </div>
      </div>
      {chosen.length ? (
        <div className={s.batchBar} role="toolbar" aria-label="Acciones por lote">
          <strong>
            {chosen.length} {chosen.length === 1 ? 'seleccionada' : 'seleccionadas'}
          </strong>
          <Button size="sm" disabled={busy} onClick={() => void batch('ARCHIVE')}>
            Archivar
          </Button>
          <Button size="sm" disabled={busy} onClick={() => void batch('RESTORE')}>
            Restaurar
          </Button>
          <SelectField
            label="Cambiar estado"
            hideLabel
            placeholder="Cambiar estado…"
            options={manualPieceStatuses
              .filter((v) => v !== 'ARCHIVED')
              .map((v) => ({ value: v, label: pieceStatusLabels[v] ?? v }))}
            value=""
            disabled={busy}
            onValueChange={(v) => void batch('SET_STATUS', { status: v })}
          />
          <TextField label="Etiqueta" maxLength={48} value={tag} onChange={(e) => setTag(e.target.value)} />
          <Button size="sm" disabled={busy || !tag.trim()} onClick={() => void batch('ADD_TAG', { tag })}>
            Añadir etiqueta
          </Button>
          <Button size="sm" disabled={busy || !tag.trim()} onClick={() => void batch('REMOVE_TAG', { tag })}>
            Quitar etiqueta
          </Button>
          <Button size="sm" variant="ghost" onClick={() => setSelected([])}>
            Quitar selección
          </Button>
        </div>
      ) : null}
      {pieces.length ? (
        <table className="lv-table">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label="Seleccionar todas las piezas"
                  checked={all}
                  onChange={(e) => setSelected(e.target.checked ? pieces.map((p) => p.id) : [])}
                />
              </th>
              <th>Pieza</th>
              <th>Tipo</th>
              <th>Estado</th>
              <th>Revisión</th>
              <th>Fecha</th>
            </tr>
          </thead>
          <tbody>
            {pieces.map((p) => (
              <tr key={p.id}>
                <td>
                  <input
                    type="checkbox"
                    aria-label={`Seleccionar «${p.title}»`}
                    checked={chosen.includes(p.id)}
                    onChange={(e) =>
                      setSelected((cur) => (e.target.checked ? [...cur.filter((x) => ids.has(x)), p.id] : cur.filter((x) => x !== p.id)))
                    }
                  />
                </td>
                <td>
                  <button type="button" className={s.linkButton} onClick={() => onOpenPiece(p.id)}>
                    {p.title}
                  </button>{' '}
                  {visibleTags(p.tags).map((t) => (
                    <Badge key={t}>{t}</Badge>
                  ))}
                </td>
                <td>{pieceKindLabels[p.kind] ?? p.kind}</td>
                <td>{pieceStatusLabel(p)}</td>
                <td>
                  <ReviewStatusChip status={p.review_status} />
                </td>
                <td>{p.scheduled_for ? formatDayShort(p.scheduled_for) : '—'}</td>
              </tr>
            ))}
          </tbody>
        </table>
      ) : (
        <p className={s.empty}>
          Este proyecto aún no tiene piezas. Una pieza es la unidad que se revisa y se exporta: un clip, un post, un carrusel…
          Puedes crearla aquí o dejar que nazca al grabar o al convertir una idea.
        </p>
      )}
      <Dialog
        open={creating}
        onClose={() => setCreating(false)}
        title="Nueva pieza"
        footer={
          <>
            <Button onClick={() => setCreating(false)}>Cancelar</Button>
            <Button variant="primary" disabled={!title.trim()} onClick={() => void createPiece()}>
              Crear pieza
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <TextField label="Título" value={title} onChange={(e) => setTitle(e.target.value)} />
          <SelectField label="Tipo" options={pieceKindOptions} value={kind} onValueChange={setKind} />
        </div>
      </Dialog>
    </section>
  );
}

function TrashDialog({
  open,
  name,
  projectId,
  onClose,
  onTrashed,
}: {
  open: boolean;
  name: string;
  projectId: string;
  onClose: () => void;
  onTrashed: () => void;
}) {
  const [typed, setTyped] = useState('');
  const [busy, setBusy] = useState(false);
  const trash = async () => {
    setBusy(true);
    const done = await act(
      () => libraryApi.projectDelete(projectId, typed),
      (r) => toast.ok('Proyecto en la papelera', r.note),
    );
    setBusy(false);
    if (done) {
      onClose();
      onTrashed();
    }
  };
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Mover el proyecto a la papelera"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" icon="trash" busy={busy} disabled={!confirms(typed, name)} onClick={() => void trash()}>
            Mover a la papelera
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <Notice tone="info" title="Tus grabaciones originales no se borran">
          El proyecto deja de aparecer en la biblioteca, pero su carpeta y todos sus archivos siguen intactos en disco. Podrás
          restaurarlo desde «Mantenimiento › Papelera». Eliminar los originales es otra acción, aparte y con doble confirmación.
        </Notice>
        <TextField label={`Escribe «${name}» para confirmar`} value={typed} onChange={(e) => setTyped(e.target.value)} />
      </div>
    </Dialog>
  );
}

function DiskSection({ detail }: { detail: ProjectDetail }) {
  const missing = detail.assets.filter((a) => a.missing > 0);
  return (
    <section className={s.section}>
      <div className={s.sectionHead}>
        <h3>Espacio en disco</h3>
      </div>
      <table className="lv-table">
        <thead>
          <tr>
            <th>Carpeta</th>
            <th>Archivos</th>
            <th>Tamaño</th>
          </tr>
        </thead>
        <tbody>
          {detail.folders.map((f) => (
            <tr key={f.folder}>
              <td>
                {f.folder}
                {FOLDER_NOTES[f.folder] ? <span className="muted">{FOLDER_NOTES[f.folder]}</span> : null}
              </td>
              <td>{f.files}</td>
              <td>{formatBytes(f.bytes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {missing.length ? (
        <Notice tone="warn" title="Hay recursos registrados que no están en disco">
          {missing.map((a) => `${ASSET_CLASS_LABELS[a.class] ?? a.class}: faltan ${a.missing} de ${a.count}`).join(' · ')}. Revisa
          «Mantenimiento» para ver el detalle.
        </Notice>
      ) : null}
    </section>
  );
}

export function ProjectDetailPanel({
  projectId,
  onOpenPiece,
  onGone,
}: {
  projectId: string;
  onOpenPiece: (id: string) => void;
  onGone: () => void;
}) {
  const detail = useLibData(`project:${projectId}`, () => libraryApi.projectDetail(projectId), DETAIL_WATCH);
  const [trashing, setTrashing] = useState(false);

  if (!detail.data) {
    if (detail.error)
      return (
        <Panel>
          <Notice tone="warn" title={detail.error.message} recovery={detail.error.recovery} />
        </Panel>
      );
    return (
      <Panel>
        <Loading label="Cargando proyecto…" />
      </Panel>
    );
  }
  const d = detail.data;
  const p = d.project;
  const update = (patch: Record<string, unknown>, notice: string) =>
    act(
      () => coreApi.updateProject(p.id, patch),
      () => {
        toast.ok(notice);
        detail.reload();
      },
    );

  return (
    <Panel>
      {detail.error ? <Notice tone="warn" title={detail.error.message} recovery={detail.error.recovery} /> : null}
      <div className={s.detailHead}>
        <div className="lv-stack">
          <h2 className="lv-panel__title">{p.name}</h2>
          {p.description ? <p>{p.description}</p> : null}
          <span className={s.path}>{p.root_dir}</span>
        </div>
        <div className="lv-row">
          {p.archived ? (
            <Button size="sm" onClick={() => void update({ archived: false }, 'Proyecto restaurado')}>
              Restaurar
            </Button>
          ) : (
            <Button size="sm" icon="archive" onClick={() => void update({ archived: true }, 'Proyecto archivado')}>
              Archivar
            </Button>
          )}
          <Button size="sm" icon="trash" onClick={() => setTrashing(true)}>
            Mover a la papelera…
          </Button>
        </div>
      </div>
      {!d.root_present ? <RelinkNotice projectId={p.id} onDone={detail.reload} /> : null}
      <div className={s.fields}>
        <SelectField
          label="Estado del proyecto"
          options={statusOptions(p.status)}
          value={p.status}
          onValueChange={(v) => void update({ status: v }, `Estado: ${pieceStatusLabels[v] ?? v}`)}
        />
        <TagsField tags={p.tags} onSave={(tags) => update({ tags }, 'Etiquetas guardadas')} />
      </div>
      <PiecesSection detail={d} onOpenPiece={onOpenPiece} reload={detail.reload} />
      <section className={s.section}>
        <div className={s.sectionHead}>
          <h3>Guiones ({d.scripts.length})</h3>
        </div>
        {d.scripts.length ? (
          <table className="lv-table">
            <tbody>
              {d.scripts.map((sc) => (
                <tr key={sc.id}>
                  <td>
                    <Link to={`/escritorio?guion=${encodeURIComponent(sc.id)}`}>{sc.title}</Link>
                  </td>
                  <td>{sc.status === 'APPROVED' ? 'Aprobado' : sc.status === 'ARCHIVED' ? 'Archivado' : 'Borrador'}</td>
                  <td>{sc.notes_only ? 'solo notas' : formatSeconds(sc.estimated_seconds)}</td>
                  <td>{formatDate(sc.updated_at)}</td>
                  <td>
                    <Button
                      size="sm"
                      icon="copy"
                      onClick={() =>
                        void act(
                          () => libraryApi.scriptDuplicate(sc.id),
                          () => {
                            toast.ok('Guion duplicado como borrador');
                            detail.reload();
                          },
                        )
                      }
                    >
                      Duplicar
                    </Button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p className={s.empty}>Sin guiones en este proyecto.</p>
        )}
      </section>
      <section className={s.section}>
        <div className={s.sectionHead}>
          <h3>Sesiones de grabación ({d.sessions.length})</h3>
        </div>
        {d.sessions.length ? (
          <table className="lv-table">
            <tbody>
              {d.sessions.map((se) => (
                <tr key={se.id}>
                  <td>
                    <Link to={`/vorizur?sesion=${encodeURIComponent(se.id)}`}>{se.title}</Link>
                  </td>
                  <td>{sessionStateLabels[se.state] ?? se.state}</td>
                  <td className="mono">{formatDuration(se.duration_ns)}</td>
                  <td>{se.has_transcript ? 'Con transcripción' : 'Sin transcripción'}</td>
                  <td>{formatDate(se.started_at)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : (
          <p className={s.empty}>Sin grabaciones en este proyecto.</p>
        )}
      </section>
      <DiskSection detail={d} />
      <TrashDialog open={trashing} name={p.name} projectId={p.id} onClose={() => setTrashing(false)} onTrashed={onGone} />
    </Panel>
  );
}
