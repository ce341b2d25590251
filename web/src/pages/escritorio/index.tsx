// The script desk: the shelf of scripts, the open script's desk and the creation and delete
// dialogs. The open script is part of the address ("/escritorio?guion={id}").
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useLocation, useSearchParams } from 'react-router';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Badge,
  Button,
  ConfirmDialog,
  EmptyState,
  Icon,
  IconButton,
  Loading,
  Notice,
  SelectField,
  Tabs,
  TextField,
} from '../../events/kit';
import { OutputsPanel } from './panels/OutputsPanel';
import { BlockPanel } from './panels/BlockPanel';
import { AnalysisPanel } from './panels/AnalysisPanel';
import { HooksPanel } from './panels/HooksPanel';
import { QuestionsPanel } from './panels/QuestionsPanel';
import type { PanelProps } from './panels/shared';
import { VersionsPanel } from './panels/VersionsPanel';
import { CommentsPanel } from './panels/CommentsPanel';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import {
  audienceOptions,
  formatDuration,
  labelOf,
  loadPublicationScriptIds,
  pieceKindLabels,
  scriptStatusLabels,
  scriptsApi,
} from '../../editorial';
import { Autosaver, type SaveState } from './autosave';
import { blockKindOptions } from '../../editorial';
import {
  deskDataOf,
  scenesFromDocument,
  scriptFromDocument,
  type BlockMeta,
  type DeskData,
  type SerialisedDocument,
} from './editor/document';
import { ScriptEditor, type EditorSelection, type ScriptEditorHandle } from './editor/ScriptEditor';
import { newId } from './ids';
import { NewScriptDialog } from './NewScriptDialog';
import { ImportDialog, ReuseDialog } from './ImportDialogs';
import { emptyShelfText, shelfScripts, statusFilterOptions } from './shelf';
import type { FieldEdits, Script } from './types';
import { createScriptFromQuery, scriptQuery } from './fromQuery';
import './escritorio.css';

const sideTabs = [
  { value: 'bloque', label: 'Bloque' },
  { value: 'analisis', label: 'Análisis' },
  { value: 'ganchos', label: 'Ganchos' },
  { value: 'salidas', label: 'Salidas' },
  { value: 'preguntas', label: 'Preguntas' },
  { value: 'versiones', label: 'Versiones' },
  { value: 'comentarios', label: 'Comentarios' },
];

type DialogKind = 'none' | 'new' | 'import' | 'reuse' | 'delete';

const statusToasts: Record<string, string> = {
  APPROVED: 'Guion aprobado',
  ARCHIVED: 'Guion archivado',
  DRAFT: 'Guion devuelto a borrador',
};

export const deleteConfirmText = (title: string) =>
  `Se eliminarán «${title}» y sus comentarios. Las grabaciones hechas con este guion no se tocan. Esta acción no se puede deshacer.`;

const saveStateText: Record<SaveState, string> = {
  saved: 'Guardado',
  dirty: 'Cambios sin guardar…',
  saving: 'Guardando…',
  error: 'No se ha podido guardar',
};

function withFields(script: Script, edits: FieldEdits): Script {
  return { ...script, ...edits };
}

/** "{n} fuente(s) · {m} comentario(s)" under each block that has either. */
export function blockMarks(
  data: DeskData | null,
  comments: ReadonlyArray<{ block_id?: string | null; resolved?: boolean }>,
): Map<string, string> {
  const open = new Map<string, number>();
  for (const c of comments) if (c.block_id && !c.resolved) open.set(c.block_id, (open.get(c.block_id) ?? 0) + 1);
  const ids = new Set([...(data?.meta.keys() ?? []), ...open.keys()]);
  const out = new Map<string, string>();
  for (const id of ids) {
    const n = data?.meta.get(id)?.source_ids.length ?? 0;
    const m = open.get(id) ?? 0;
    const parts = [];
    if (n) parts.push(`${n} ${n === 1 ? 'fuente' : 'fuentes'}`);
    if (m) parts.push(`${m} ${m === 1 ? 'comentario' : 'comentarios'}`);
    if (parts.length) out.set(id, parts.join(' · '));
  }
  return out;
}

function Shelf({
  openId,
  status,
  onStatus,
  onOpen,
  onNew,
  onImport,
  onReuse,
}: {
  openId: string | null;
  status: string;
  onStatus: (s: string) => void;
  onOpen: (id: string) => void;
  onNew: () => void;
  onImport: () => void;
  onReuse: () => void;
}) {
  const [search, setSearch] = useState('');
  const scripts = useQuery({ queryKey: ['script', 'list'], queryFn: async () => (await scriptsApi.scripts()) as Script[] });
  const pubIds = useQuery({ queryKey: ['piece', 'publication-scripts'], queryFn: loadPublicationScriptIds });
  const shown = useMemo(
    () => shelfScripts(scripts.data ?? [], { status, search, openId, publicationIds: pubIds.data }),
    [scripts.data, status, search, openId, pubIds.data],
  );
  return (
    <aside className="lv-desk__shelf" aria-label="Guiones">
      <div className="lv-desk__shelfhead">
        <h1 className="lv-desk__title">Escritorio</h1>
        <IconButton icon="upload" label="Importar texto o documento" onClick={onImport} />
        <IconButton icon="text" label="Crear guion desde una transcripción" onClick={onReuse} />
      </div>
      <Button variant="primary" icon="plus" onClick={onNew}>
        Nuevo guion
      </Button>
      <TextField
        label="Buscar guion"
        hideLabel
        type="search"
        placeholder="Buscar por título…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
      />
      <SelectField label="Estado de los guiones" value={status} options={statusFilterOptions} onValueChange={onStatus} />
      {scripts.error ? (
        <Notice tone="warn" title="No se han podido cargar los guiones">
          {scripts.error.message}
        </Notice>
      ) : scripts.isPending ? (
        <Loading label="Cargando guiones…" />
      ) : shown.length ? (
        <ul className="lv-desk__list" aria-label="Lista de guiones">
          {shown.map((s) => (
            <li key={s.id}>
              <button
                type="button"
                className="lv-desk__entry"
                aria-current={s.id === openId ? 'true' : undefined}
                onClick={() => onOpen(s.id)}
              >
                <span className="lv-desk__entrytitle">{s.title}</span>
                <span className="lv-desk__entrymeta">
                  {labelOf(pieceKindLabels, s.kind)} · {formatDuration(s.estimated_seconds)} · {formatDate(s.updated_at)}
                </span>
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="muted">{emptyShelfText(search, status)}</p>
      )}
    </aside>
  );
}

/**
 * The creations an address has already started, keyed by the navigation's key and query string:
 * a second effect run of one navigation (StrictMode) creates nothing.
 */
const startedCreations = new Set<string>();

export default function EscritorioPage() {
  const [params, setParams] = useSearchParams();
  const location = useLocation();
  const openId = params.get('guion');
  const queryClient = useQueryClient();
  const creation = useMemo(() => scriptQuery(params), [params]);

  useEffect(() => {
    if (!creation) return;
    const key = `${location.key}|${location.search}`;
    if (startedCreations.has(key)) return;
    startedCreations.add(key);
    void createScriptFromQuery(creation).then(
      (script) => {
        void queryClient.invalidateQueries({ queryKey: ['script'] });
        setParams(new URLSearchParams({ guion: script.id }), { replace: true });
        toast.ok('Guion creado', creation.sourceId ? 'La fuente queda vinculada al primer bloque.' : undefined);
      },
      (e) => {
        toast.error(e);
        setParams(new URLSearchParams(), { replace: true });
      },
    );
  }, [creation, location.key, location.search, queryClient, setParams]);

  const [status, setStatus] = useState('DRAFT');
  const [dialog, setDialog] = useState<DialogKind>('none');
  const [displayed, setDisplayed] = useState<Script | null>(null);
  const [openError, setOpenError] = useState<string | null>(null);
  const [saveState, setSaveState] = useState<SaveState>('saved');
  const [saveError, setSaveError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const [loads, setLoads] = useState(0);
  const [editorScript, setEditorScript] = useState<Script | null>(null);
  const [selection, setSelection] = useState<EditorSelection | null>(null);
  const [data, setData] = useState<DeskData | null>(null);

  const fields = useRef<FieldEdits>({});
  const pendingDoc = useRef<SerialisedDocument | null>(null);
  const editor = useRef<ScriptEditorHandle>(null);
  const dataRef = useRef<DeskData | null>(null);
  dataRef.current = data;
  const openRef = useRef<string | null>(openId);
  openRef.current = openId;
  const loadedId = useRef<string | null>(null);

  const saver = useMemo(
    () =>
      new Autosaver({
        build: (base) => {
          const doc = pendingDoc.current ?? editor.current?.document() ?? null;
          const d = dataRef.current;
          const withEdits = withFields(base, fields.current);
          return d ? scriptFromDocument(withEdits, doc, d, newId) : withEdits;
        },
        send: async (script) => (await scriptsApi.scriptSave(script)) as Script,
        isOpen: (id) => loadedId.current === id,
        saved: (answer) => setDisplayed(withFields(answer, fields.current)),
        state: (state, error) => {
          setSaveState(state);
          setSaveError(error);
        },
      }),
    [],
  );

  const setOpen = useCallback(
    (id: string | null) => {
      const next = new URLSearchParams(params);
      if (id) next.set('guion', id);
      else next.delete('guion');
      setParams(next);
    },
    [params, setParams],
  );

  const reloadList = () => void queryClient.invalidateQueries({ queryKey: ['script'] });

  const load = useCallback(
    async (id: string) => {
      try {
        const script = (await scriptsApi.script(id)) as Script;
        if (openRef.current !== id) return;
        fields.current = {};
        pendingDoc.current = null;
        saver.reset(script);
        const d = deskDataOf(script, newId);
        dataRef.current = d;
        setData(d);
        setSelection(null);
        setEditorScript(script);
        setDisplayed(script);
        setLoads((n) => n + 1);
        setSaveState('saved');
        setSaveError(null);
      } catch (e) {
        if (openRef.current === id) setOpenError(e instanceof Error ? e.message : String(e));
      }
    },
    [saver],
  );

  // Opening a script: the previous one is saved first, then the new one is read outside the cache.
  useEffect(() => {
    if (loadedId.current === openId) return;
    void (async () => {
      if (loadedId.current) await saver.save();
      if (openRef.current !== openId) return;
      loadedId.current = openId;
      fields.current = {};
      pendingDoc.current = null;
      saver.reset(null);
      setDisplayed(null);
      setSelection(null);
      setOpenError(null);
      if (openId) await load(openId);
    })();
  }, [openId, saver, load]);

  // Leaving the page or the window saves what is pending.
  useEffect(() => {
    const onUnload = () => void saver.save();
    window.addEventListener('beforeunload', onUnload);
    return () => {
      window.removeEventListener('beforeunload', onUnload);
      void saver.save();
    };
  }, [saver]);

  const onContent = useCallback(
    (doc: SerialisedDocument) => {
      pendingDoc.current = doc;
      saver.schedule();
    },
    [saver],
  );
  const onSelection = useCallback((sel: EditorSelection) => setSelection(sel), []);

  const editField = (edit: FieldEdits) => {
    fields.current = { ...fields.current, ...edit };
    if (!pendingDoc.current && editor.current) pendingDoc.current = editor.current.document();
    if (saver.lastSaved) setDisplayed(withFields(saver.lastSaved, fields.current));
    saver.schedule();
  };

  // Metadata and scene-notes edits live beside the editor; they are saved like text changes.
  const editData = (change: (d: DeskData) => DeskData) => {
    const d = dataRef.current;
    if (!d) return;
    const next = change(d);
    dataRef.current = next;
    setData(next);
    if (!pendingDoc.current && editor.current) pendingDoc.current = editor.current.document();
    saver.schedule();
  };
  const editMeta = (blockId: string, meta: BlockMeta) => editData((d) => ({ ...d, meta: new Map(d.meta).set(blockId, meta) }));
  const editNotes = (sceneId: string, notes: string) =>
    editData((d) => ({ ...d, sceneNotes: new Map(d.sceneNotes).set(sceneId, notes) }));

  const changeStatus = async (next: string) => {
    if (!displayed) return;
    const stored = await saver.save();
    if (!stored) return;
    setBusy(true);
    try {
      const answer = (await scriptsApi.scriptSetStatus(stored.id, next)) as Script;
      fields.current = {};
      saver.lastSaved = answer;
      setDisplayed(answer);
      reloadList();
      toast.ok(statusToasts[next] ?? 'Guion actualizado');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const duplicate = async (audience?: string) => {
    if (!displayed) return;
    await saver.save();
    try {
      const copy = (await scriptsApi.scriptDuplicate(displayed.id, audience)) as Script;
      reloadList();
      setOpen(copy.id);
      if (audience) toast.ok('Variante creada', 'Comprueba en «Bloque» que conserva cifras, cautelas y condiciones.');
      else toast.ok('Guion duplicado');
    } catch (e) {
      toast.error(e);
    }
  };

  const remove = async () => {
    if (!displayed) return;
    setBusy(true);
    try {
      await scriptsApi.scriptDelete(displayed.id);
      setDialog('none');
      setOpen(null);
      reloadList();
      toast.ok('Guion eliminado');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const created = (script: Script) => {
    setDialog('none');
    setStatus('DRAFT');
    reloadList();
    setOpen(script.id);
  };

  const readOnly = displayed?.status === 'ARCHIVED';
  const [tab, setTab] = useState(sideTabs[0]!.value);
  // The selected block and scene as the editor holds them; the selection is reported after every
  // change of the document, so this follows the typing too.
  const current = useMemo(() => {
    if (!selection || !editor.current || !data) return { block: null, scene: null };
    const scenes = scenesFromDocument(editor.current.document(), data.implicitSceneId, () => '');
    return {
      scene: scenes.find((s) => s.id === selection.scene) ?? null,
      block: selection.block ? (scenes.flatMap((s) => s.blocks).find((b) => b.id === selection.block) ?? null) : null,
    };
  }, [selection, data]);
  const linkedSourceIds = useMemo(
    () => [...new Set([...(data?.meta.values() ?? [])].flatMap((m) => m.source_ids))],
    [data],
  );
  const panelProps: PanelProps = displayed
    ? {
        script: displayed,
        readOnly,
        selection,
        save: () => saver.save(),
        reopen: () => load(displayed.id),
        editor,
        block: current.block,
        scene: current.scene,
        meta: current.block ? (data?.meta.get(current.block.id) ?? null) : null,
        sceneNotes: selection ? (data?.sceneNotes.get(selection.scene) ?? '') : '',
        linkedSourceIds,
        onMeta: editMeta,
        onSceneNotes: editNotes,
        onFields: editField,
        duplicate,
      }
    : null!;
  const comments = useQuery({
    queryKey: ['script_comment', openId],
    queryFn: async () => (await scriptsApi.comments(openId!)) as Array<{ block_id?: string | null; resolved?: boolean }>,
    enabled: Boolean(openId),
  });
  const marks = useMemo(() => blockMarks(data, comments.data ?? []), [data, comments.data]);
  const selectedKind = current.block?.kind ?? '';

  return (
    <div className={displayed ? 'lv-desk' : 'lv-desk lv-desk--two'}>
      <Shelf
        openId={openId}
        status={status}
        onStatus={setStatus}
        onOpen={(id) => setOpen(id)}
        onNew={() => setDialog('new')}
        onImport={() => setDialog('import')}
        onReuse={() => setDialog('reuse')}
      />
      <main className="lv-desk__main">
        {openError ? (
          <Notice
            tone="warn"
            title="No se ha podido abrir el guion"
            action={
              <Button size="sm" onClick={() => setOpen(null)}>
                Cerrar
              </Button>
            }
          >
            {openError}
          </Notice>
        ) : displayed ? (
          <>
            <header className="lv-desk__head">
              <div className="lv-desk__titlerow">
                <TextField
                  label="Título del guion"
                  hideLabel
                  className="lv-desk__titlefield"
                  placeholder="Guion sin título"
                  value={displayed.title}
                  disabled={readOnly}
                  onChange={(e) => editField({ title: e.target.value })}
                />
                <Badge tone="outline">{labelOf(scriptStatusLabels, displayed.status)}</Badge>
                {displayed.status === 'DRAFT' ? (
                  <Button icon="check" busy={busy} onClick={() => void changeStatus('APPROVED')}>
                    Aprobar
                  </Button>
                ) : displayed.status === 'APPROVED' ? (
                  <Button icon="undo" busy={busy} onClick={() => void changeStatus('DRAFT')}>
                    Volver a borrador
                  </Button>
                ) : (
                  <Button icon="undo" busy={busy} onClick={() => void changeStatus('DRAFT')}>
                    Restaurar
                  </Button>
                )}
                <Link
                  className="lv-btn"
                  to={`/plato?guion=${encodeURIComponent(displayed.id)}&preparar=1`}
                  onClick={() => void saver.save()}
                >
                  <Icon name="camera" />
                  Grabar
                </Link>
                <IconButton icon="copy" label="Duplicar guion" onClick={() => void duplicate()} />
                {readOnly ? (
                  <IconButton icon="trash" label="Eliminar definitivamente" onClick={() => setDialog('delete')} />
                ) : (
                  <IconButton icon="archive" label="Archivar guion" onClick={() => void changeStatus('ARCHIVED')} />
                )}
              </div>
              <div className="lv-desk__meta">
                <span>{labelOf(pieceKindLabels, displayed.kind)}</span>
                <span>{displayed.word_count} palabras</span>
                <span>{formatDuration(displayed.estimated_seconds)} estimados</span>
                {displayed.variant_of ? <Badge tone="accent">Variante por audiencia</Badge> : null}
                <span role="status" aria-live="polite" className="lv-desk__save">
                  <Icon name={saveState === 'error' ? 'triangle' : saveState === 'saved' ? 'check' : 'save'} />
                  {saveStateText[saveState]}
                </span>
              </div>
              {saveState === 'error' ? (
                <Notice
                  tone="warn"
                  title="El guion no se ha guardado"
                  action={
                    <Button size="sm" onClick={() => void saver.save()}>
                      Reintentar
                    </Button>
                  }
                >
                  {saveError}
                </Notice>
              ) : null}
            </header>
            {readOnly ? (
              <Notice tone="info" title="Guion archivado">
                Está en modo de solo lectura. Restáuralo para volver a editarlo.
              </Notice>
            ) : (
              <div className="lv-desk__toolbar" role="toolbar" aria-label="Herramientas del guion">
                <IconButton icon="undo" label="Deshacer" shortcut="Ctrl Z" onClick={() => editor.current?.undo()} />
                <IconButton icon="redo" label="Rehacer" shortcut="Ctrl Y" onClick={() => editor.current?.redo()} />
                <button type="button" className="lv-btn lv-desk__fmt" aria-label="Negrita" onClick={() => editor.current?.format('bold')}>
                  <b>N</b>
                </button>
                <button type="button" className="lv-btn lv-desk__fmt" aria-label="Cursiva" onClick={() => editor.current?.format('italic')}>
                  <i>C</i>
                </button>
                <SelectField
                  label="Tipo del bloque seleccionado"
                  hideLabel
                  placeholder="Tipo de bloque"
                  value={selectedKind}
                  disabled={!selection?.block}
                  options={blockKindOptions}
                  onValueChange={(v) => selection?.block && editor.current?.setBlockKind(selection.block, v)}
                />
                <Button icon="plus" onClick={() => editor.current?.insertBlock(selection?.block ?? null, 'FREE', '')}>
                  Bloque
                </Button>
                <Button icon="layers" onClick={() => editor.current?.insertScene(selection?.block ?? null, 'Nueva escena')}>
                  Escena
                </Button>
                <SelectField
                  label="Audiencia del guion"
                  value={displayed.audience}
                  options={audienceOptions}
                  onValueChange={(v) => editField({ audience: v })}
                />
              </div>
            )}
            {editorScript && data && editorScript.id === displayed.id ? (
              <ScriptEditor
                key={`${displayed.id}:${loads}`}
                script={editorScript}
                readOnly={readOnly}
                implicitSceneId={data.implicitSceneId}
                marks={marks}
                selectedBlock={selection?.block ?? null}
                onContent={onContent}
                onSelection={onSelection}
                handle={editor}
              />
            ) : null}
          </>
        ) : openId ? (
          <Loading label="Abriendo guion…" />
        ) : (
          <EmptyState
            icon="pen"
            title="Elige un guion o empieza uno nuevo"
            action={
              <>
                <Button variant="primary" icon="plus" onClick={() => setDialog('new')}>
                  Nuevo guion
                </Button>
                <Button icon="upload" onClick={() => setDialog('import')}>
                  Importar texto
                </Button>
              </>
            }
          >
            Escribe por escenas, enlaza cada afirmación a su fuente y comprueba la legibilidad antes de grabar.
          </EmptyState>
        )}
      </main>
      {displayed ? (
        <aside className="lv-desk__side" aria-label="Herramientas del guion">
          <Tabs label="Herramientas" tabs={sideTabs} value={tab} onValueChange={setTab} idPrefix="escritorio" />
          <div
            className="lv-desk__panel"
            role="tabpanel"
            id={`escritorio-panel-${tab}`}
            aria-labelledby={`escritorio-tab-${tab}`}
          >
            {tab === 'bloque' ? (
              <BlockPanel {...panelProps} />
            ) : tab === 'analisis' ? (
              <AnalysisPanel {...panelProps} />
            ) : tab === 'ganchos' ? (
              <HooksPanel {...panelProps} />
            ) : tab === 'preguntas' ? (
              <QuestionsPanel {...panelProps} />
            ) : tab === 'salidas' ? (
              <OutputsPanel {...panelProps} />
            ) : tab === 'versiones' ? (
              <VersionsPanel {...panelProps} />
            ) : (
              <CommentsPanel {...panelProps} />
            )}
          </div>
        </aside>
      ) : null}
      <NewScriptDialog open={dialog === 'new'} onClose={() => setDialog('none')} onCreated={created} />
      <ImportDialog open={dialog === 'import'} onClose={() => setDialog('none')} onOpen={created} />
      <ReuseDialog open={dialog === 'reuse'} onClose={() => setDialog('none')} onCreated={created} />
      <ConfirmDialog
        open={dialog === 'delete'}
        title="Eliminar el guion definitivamente"
        confirmLabel="Eliminar"
        busy={busy}
        onConfirm={() => void remove()}
        onClose={() => setDialog('none')}
      >
        <p>{deleteConfirmText(displayed?.title ?? '')}</p>
      </ConfirmDialog>
    </div>
  );
}
