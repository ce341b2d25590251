// The folders view: the project tree, by editorial line or as one list, with the new-project
// dialog, and the detail of the selected project beside it.
import { useMemo, useState } from 'react';
import { countOf } from '../../events/format';
import {
  Button,
  Dialog,
  EmptyState,
  Icon,
  Loading,
  Notice,
  Panel,
  SegmentedControl,
  SelectField,
  Switch,
  TextArea,
  TextField,
  cx,
} from '../../events/kit';
import { toast } from '../../events/toast';
import { coreApi } from '../../api/core';
import { libraryApi, useLibData, type LibraryTree, type ProjectNode } from '../../library';
import { byProjectName, treeProjects } from './logic';
import { ProjectDetailPanel } from './ProjectDetail';
import { styles as s } from './styles';

const TREE_WATCH = ['project', 'piece', 'script', 'session', 'line', 'series'];

export function ProjectTreeItem({
  node,
  selected,
  onSelect,
}: {
  node: ProjectNode;
  selected: boolean;
  onSelect: () => void;
}) {
  const p = node.project;
  return (
    <li>
      <button
        type="button"
        className={cx(s.node, p.archived && s.archived)}
        aria-current={selected ? 'true' : undefined}
        onClick={onSelect}
      >
        <Icon name="folder" />
        <span>{p.name}</span>
        {p.archived ? <small className="muted">archivado</small> : null}
        <span className={s.nodeCount} title={`${countOf(node.pieces, 'pieza', 'piezas')} · ${countOf(node.scripts, 'guion', 'guiones')} · ${countOf(node.sessions, 'sesión', 'sesiones')}`}>
          {node.pieces}
        </span>
      </button>
    </li>
  );
}

function TreeByLine({
  tree,
  selected,
  onSelect,
}: {
  tree: LibraryTree;
  selected: string | null;
  onSelect: (id: string) => void;
}) {
  const item = (n: ProjectNode) => (
    <ProjectTreeItem key={n.project.id} node={n} selected={n.project.id === selected} onSelect={() => onSelect(n.project.id)} />
  );
  return (
    <nav aria-label="Proyectos por línea editorial">
      <ul className={s.tree}>
        {tree.lines.map((l) => (
          <li key={l.line.id}>
            <div className={s.groupLabel}>{l.line.name}</div>
            <ul>
              {l.series.map((sn) => (
                <li key={sn.series.id}>
                  <div className={s.groupLabel}>{sn.series.name}</div>
                  {sn.projects.length ? <ul>{sn.projects.map(item)}</ul> : <p className="muted">Serie sin proyectos</p>}
                </li>
              ))}
              {l.projects.map(item)}
            </ul>
            {!l.series.length && !l.projects.length ? <p className="muted">Línea sin proyectos</p> : null}
          </li>
        ))}
        {tree.unassigned.length ? (
          <li>
            <div className={s.groupLabel}>Sin línea editorial</div>
            <ul>{tree.unassigned.map(item)}</ul>
          </li>
        ) : null}
      </ul>
    </nav>
  );
}

export function FoldersView({
  projectId,
  onSelectProject,
  onOpenPiece,
}: {
  projectId: string | null;
  onSelectProject: (id: string | null) => void;
  onOpenPiece: (id: string) => void;
}) {
  const [grouping, setGrouping] = useState('linea');
  const [archived, setArchived] = useState(false);
  const [creating, setCreating] = useState(false);
  const tree = useLibData(`tree:${archived}`, () => libraryApi.tree(archived), TREE_WATCH);
  const all = useMemo(() => (tree.data ? treeProjects(tree.data) : []), [tree.data]);
  const sorted = useMemo(() => byProjectName(all), [all]);

  let body;
  if (tree.loading && !tree.data) body = <Loading label="Cargando biblioteca…" />;
  else if (tree.error && !tree.data) body = <Notice tone="warn" title={tree.error.message} />;
  else if (!all.length)
    body = (
      <p className={s.empty}>Aún no hay proyectos. Crea uno o graba tu primera sesión: se guardará en «Sesiones rápidas».</p>
    );
  else if (grouping === 'carpeta')
    body = (
      <nav aria-label="Proyectos por carpeta">
        <ul className={s.tree}>
          {sorted.map((n) => (
            <ProjectTreeItem
              key={n.project.id}
              node={n}
              selected={n.project.id === projectId}
              onSelect={() => onSelectProject(n.project.id)}
            />
          ))}
        </ul>
      </nav>
    );
  else body = <TreeByLine tree={tree.data!} selected={projectId} onSelect={onSelectProject} />;

  return (
    <div className={s.split}>
      <Panel>
        <div className="lv-stack">
          <SegmentedControl
            label="Agrupar proyectos"
            options={[
              { value: 'linea', label: 'Por línea' },
              { value: 'carpeta', label: 'Por carpeta' },
            ]}
            value={grouping}
            onValueChange={setGrouping}
          />
          <div className="lv-row">
            <Button size="sm" icon="plus" onClick={() => setCreating(true)}>
              Proyecto
            </Button>
            <Switch label="Mostrar archivados" checked={archived} onCheckedChange={setArchived} />
          </div>
          {tree.error && tree.data ? <Notice tone="warn" title={tree.error.message} /> : null}
          {body}
        </div>
      </Panel>
      <div>
        {projectId ? (
          <ProjectDetailPanel
            key={projectId}
            projectId={projectId}
            onOpenPiece={onOpenPiece}
            onGone={() => onSelectProject(null)}
          />
        ) : (
          <Panel>
            <EmptyState icon="folder" title="Elige un proyecto">
              Cada proyecto guarda sus guiones, sus grabaciones originales, sus piezas y sus exportaciones en una carpeta propia.
              Un mismo guion o una misma sesión puede servir a varias piezas sin duplicar el original.
            </EmptyState>
          </Panel>
        )}
      </div>
      <NewProjectDialog
        open={creating}
        onClose={() => setCreating(false)}
        onCreated={(id) => {
          setCreating(false);
          tree.reload();
          onSelectProject(id);
        }}
      />
    </div>
  );
}

export function NewProjectDialog({
  open,
  onClose,
  onCreated,
}: {
  open: boolean;
  onClose: () => void;
  onCreated: (projectId: string) => void;
}) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [lineId, setLineId] = useState('');
  const [seriesId, setSeriesId] = useState('');
  const [newSeries, setNewSeries] = useState('');
  const [busy, setBusy] = useState(false);
  const lines = useLibData('np-lines', () => libraryApi.lines(), ['line']);
  const series = useLibData(`np-series:${lineId}`, () => (lineId ? libraryApi.seriesList(lineId) : Promise.resolve([])), [
    'series',
  ]);
  const allLines = lines.data ?? [];
  const activeLines = allLines.filter((l) => !l.archived);

  const create = async () => {
    setBusy(true);
    try {
      let chosen = seriesId;
      if (lineId && newSeries.trim()) {
        const made = await libraryApi.seriesCreate(lineId, newSeries, '');
        chosen = made.id;
        // The series exists now: a retry after a failed project creation must reuse it.
        setSeriesId(made.id);
        setNewSeries('');
      }
      const project = (await coreApi.createProject(name, description, lineId || undefined, chosen || undefined)) as { id: string };
      toast.ok('Proyecto creado', 'Tiene su propia carpeta con originales, proxies, derivados y exportaciones.');
      setName('');
      setDescription('');
      setNewSeries('');
      onCreated(project.id);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Nuevo proyecto"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" busy={busy} disabled={!name.trim()} onClick={() => void create()}>
            Crear proyecto
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <TextField label="Nombre" value={name} onChange={(e) => setName(e.target.value)} />
        <TextArea label="Descripción (opcional)" rows={2} value={description} onChange={(e) => setDescription(e.target.value)} />
        <SelectField
          label="Línea editorial"
          hint={allLines.length ? undefined : 'Las líneas editoriales se crean en Perfil.'}
          options={[{ value: '', label: 'Sin línea' }, ...activeLines.map((l) => ({ value: l.id, label: l.name }))]}
          value={lineId}
          onValueChange={(v) => {
            setLineId(v);
            setSeriesId('');
          }}
        />
        {lineId ? (
          <>
            <SelectField
              label="Serie"
              options={[{ value: '', label: 'Sin serie' }, ...(series.data ?? []).map((x) => ({ value: x.id, label: x.name }))]}
              value={seriesId}
              onValueChange={setSeriesId}
            />
            <TextField label="…o crea una serie nueva" value={newSeries} onChange={(e) => setNewSeries(e.target.value)} />
          </>
        ) : null}
      </div>
    </Dialog>
  );
}
