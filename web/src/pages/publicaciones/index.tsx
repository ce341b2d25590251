// The publications page: the list with its filters, the creation bar and the "Partir de…" dialog,
// and the switch into the editor of one publication ("/publicaciones?pieza={id}"). A link with
// "?nueva={kind word}" (and optionally "fuente", "idea", "guion" or "transcripcion") creates a
// publication at once.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Link, useLocation, useNavigate, useSearchParams } from 'react-router';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Button,
  ConfirmDialog,
  EmptyState,
  IconButton,
  Loading,
  Notice,
  Page,
  ReviewStatusChip,
  SelectField,
  TextField,
  Tooltip,
} from '../../events/kit';
import { callRpc, toRpcError, type RpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import { useEntityChanged } from '../../events/bridge';
import { publicationsApi } from '../../editorial';
import { SourcePicker } from '../../shared';
import { libraryApi } from '../../library';
import {
  aiLine,
  bareplatformLabel,
  creationFromQuery,
  creationGroups,
  creationTooltip,
  defaultFilters,
  filterPublications,
  filtersDiffer,
  formatNumber,
  kindLongLabels,
  kindShortLabels,
  multiUnitKinds,
  NO_LINE,
  platformFilterOptions,
  publicationKindList,
  rowMeta,
  statusFilterOptions,
  statusLabel,
  type AiStatus,
  type CreationRequest,
  type EditorialLine,
  type Filters,
  type KindInfo,
  type PublicationSummary,
} from './model';
import { PublicationEditor } from './editor/PublicationEditor';
import { StartDialog } from './StartDialog';
import { useKinds } from './kinds';
import './publicaciones.css';

/**
 * The address creations already started, keyed by the navigation's location key and query string:
 * a second effect run of the same navigation (StrictMode) creates nothing, while a later visit
 * through the same link is a new navigation with a new key and creates again.
 */
const startedCreations = new Set<string>();


interface CreationFailure {
  message: string;
  recovery: string | null;
}

export default function PublicacionesPage() {
  const [params] = useSearchParams();
  const location = useLocation();
  const navigate = useNavigate();
  const pieceId = params.get('pieza');
  const [creating, setCreating] = useState(false);
  const [failure, setFailure] = useState<CreationFailure | null>(null);

  const create = useCallback(
    async (request: CreationRequest, fromQuery: boolean) => {
      setCreating(true);
      setFailure(null);
      try {
        // From an idea, the library makes the publication and marks the idea converted with it.
        const id =
          request.origin_kind === 'IDEA' && request.origin_id
            ? (await libraryApi.ideaPublish(request.origin_id, request.kind)).piece_id
            : ((await publicationsApi.create({ ...request, brief: '' })) as { piece?: { id?: string } })?.piece?.id;
        if (!id) throw new Error('sin id');
        navigate(`/publicaciones?pieza=${encodeURIComponent(id)}`, { replace: fromQuery });
      } catch (e) {
        const error = toRpcError(e);
        setFailure({ message: error.message, recovery: error.recovery ?? null });
        if (fromQuery) navigate('/publicaciones', { replace: true });
      } finally {
        setCreating(false);
      }
    },
    [navigate],
  );

  const queryCreation = useMemo(() => creationFromQuery(params), [params]);

  useEffect(() => {
    if (!queryCreation) return;
    const key = `${location.key}|${location.search}`;
    if (startedCreations.has(key)) return;
    startedCreations.add(key);
    if ('badWord' in queryCreation) {
      setFailure({
        message: `«${queryCreation.badWord}» no es un tipo de publicación.`,
        recovery: 'Elige el tipo de pieza en la lista.',
      });
      navigate('/publicaciones', { replace: true });
      return;
    }
    void create(queryCreation.request, true);
  }, [queryCreation, location.key, location.search, create, navigate]);

  if (pieceId) return <PublicationEditor key={pieceId} pieceId={pieceId} />;
  if (queryCreation && 'request' in queryCreation) return <Loading label="Creando la publicación…" />;
  return (
    <ListPage
      creating={creating}
      failure={failure}
      onCreate={(r) => void create(r, false)}
    />
  );
}

function ListPage({
  creating,
  failure,
  onCreate,
}: {
  creating: boolean;
  failure: CreationFailure | null;
  onCreate: (request: CreationRequest) => void;
}) {
  const queryClient = useQueryClient();
  const [filters, setFilters] = useState<Filters>(defaultFilters);
  const [startOpen, setStartOpen] = useState(false);
  const [pickerKind, setPickerKind] = useState<string | null>(null);
  const [busyRow, setBusyRow] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<PublicationSummary | null>(null);

  const list = useQuery({
    queryKey: ['piece', 'list'],
    queryFn: async () => {
      const answer = await publicationsApi.list();
      return (Array.isArray(answer) ? answer : []) as PublicationSummary[];
    },
  });
  useEntityChanged(['script'], () => void list.refetch());
  const kinds = useKinds();
  const lines = useQuery({
    queryKey: ['line', 'list'],
    queryFn: async () => {
      const answer = await callRpc<unknown>('store.lines', {});
      return (Array.isArray(answer) ? answer : []) as EditorialLine[];
    },
  });
  const ai = useQuery({
    queryKey: ['piece', 'ai-status'],
    queryFn: async () => (await publicationsApi.aiStatus()) as AiStatus,
    staleTime: 20_000,
  });

  const kindInfo = useMemo(() => new Map((kinds.data ?? []).map((k) => [k.kind, k])), [kinds.data]);
  const lineNames = useMemo(() => new Map((lines.data ?? []).map((l) => [l.id, l.name])), [lines.data]);
  const titles = useMemo(() => new Map((list.data ?? []).map((p) => [p.piece.id, p.piece.title])), [list.data]);
  const rows = useMemo(() => filterPublications(list.data ?? [], filters), [list.data, filters]);
  const set = (patch: Partial<Filters>) => setFilters((f) => ({ ...f, ...patch }));

  const rowAction = async (p: PublicationSummary, run: () => Promise<unknown>, done: string) => {
    setBusyRow(p.piece.id);
    try {
      await run();
      toast.ok(done);
      await queryClient.invalidateQueries({ queryKey: ['piece'] });
    } catch (e) {
      toast.error(toRpcError(e));
    } finally {
      setBusyRow(null);
    }
  };

  return (
    <Page
      title="Publicaciones"
      description="Escribe, revisa y exporta piezas de texto. Nada se publica desde aquí: tú copias o exportas el resultado."
      actions={
        <Button onClick={() => setStartOpen(true)} disabled={creating}>
          Partir de…
        </Button>
      }
    >
      <div className="lv-stack">
        {failure ? <Notice tone="warn" title={failure.message} recovery={failure.recovery} /> : null}
        <section className="pub-create" aria-labelledby="pub-create-title">
          <h2 id="pub-create-title" className="pub-create__title">
            Nueva publicación
          </h2>
          <div className="pub-create__groups">
            {creationGroups.map((g) => (
              <div key={g.label} className="pub-create__group" role="group" aria-label={g.label}>
                <span className="pub-create__label">{g.label}</span>
                <div className="lv-row">
                  {g.kinds.map((k) => (
                    <Tooltip key={k} content={creationTooltip(k, kindInfo.get(k))}>
                      <Button
                        size="sm"
                        aria-label={`Nueva publicación: ${kindLongLabels[k]}`}
                        disabled={creating}
                        onClick={() => onCreate({ kind: k })}
                      >
                        {kindShortLabels[k]}
                      </Button>
                    </Tooltip>
                  ))}
                </div>
              </div>
            ))}
          </div>
        </section>
        {ai.data ? <p className="muted pub-ai">{aiLine(ai.data)}</p> : null}
        <div className="pub-filters">
          <TextField
            label="Buscar por título o texto…"
            hideLabel
            placeholder="Buscar por título o texto…"
            value={filters.search}
            onChange={(e) => set({ search: e.target.value })}
          />
          <SelectField label="Estado" hideLabel value={filters.status} onValueChange={(v) => set({ status: v })} options={statusFilterOptions} />
          <SelectField
            label="Tipo"
            hideLabel
            value={filters.kind}
            onValueChange={(v) => set({ kind: v })}
            options={[{ value: '', label: 'Todos los tipos' }, ...publicationKindList.map(([value, label]) => ({ value, label }))]}
          />
          <SelectField
            label="Plataforma"
            hideLabel
            value={filters.platform}
            onValueChange={(v) => set({ platform: v })}
            options={[{ value: '', label: 'Todas las plataformas' }, ...platformFilterOptions]}
          />
          <SelectField
            label="Línea editorial"
            hideLabel
            value={filters.line}
            onValueChange={(v) => set({ line: v })}
            options={[
              { value: '', label: 'Todas las líneas' },
              { value: NO_LINE, label: 'Sin línea' },
              ...(lines.data ?? [])
                .filter((l) => !l.archived)
                .sort((a, b) => a.name.localeCompare(b.name, 'es'))
                .map((l) => ({ value: l.id, label: l.name })),
            ]}
          />
        </div>
        {list.isLoading ? (
          <Loading label="Cargando publicaciones…" />
        ) : list.error ? (
          <ListError error={toRpcError(list.error)} onRetry={() => void list.refetch()} />
        ) : (list.data ?? []).length === 0 ? (
          <EmptyState icon="pen" title="Aún no tienes publicaciones">
            Elige arriba el tipo de pieza para empezar en blanco, o usa «Partir de…» para arrancar desde una fuente, una idea,
            un guion o una transcripción. Lo que escribas aquí se revisa con las mismas reglas que un vídeo antes de darlo por
            aprobado.
          </EmptyState>
        ) : rows.length === 0 && filtersDiffer(filters) ? (
          <EmptyState icon="search" title="Ninguna publicación coincide con los filtros">
            Cambia el estado, el tipo, la plataforma o la línea, o borra la búsqueda.
          </EmptyState>
        ) : (
          <table className="lv-table pub-table">
            <thead>
              <tr>
                <th scope="col">Publicación</th>
                <th scope="col">Tipo</th>
                <th scope="col">Extensión</th>
                <th scope="col">Estado</th>
                <th scope="col">Revisión</th>
                <th scope="col">Actualizada</th>
                <th scope="col">
                  <span className="sr-only">Acciones</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {rows.map((p) => (
                <Row
                  key={p.piece.id}
                  p={p}
                  meta={rowMeta(p, titles, lineNames, (d) => formatDate(d))}
                  busy={busyRow === p.piece.id}
                  onArchive={() =>
                    void rowAction(p, () => publicationsApi.setStatus(p.piece.id, 'ARCHIVED'), 'Publicación archivada')
                  }
                  onRestore={() => void rowAction(p, () => publicationsApi.setStatus(p.piece.id, 'SCRIPT'), 'Publicación restaurada')}
                  onDelete={() => setDeleting(p)}
                />
              ))}
            </tbody>
          </table>
        )}
      </div>
      <StartDialog
        open={startOpen}
        onClose={() => setStartOpen(false)}
        onCreate={onCreate}
        onPickOther={(kind) => setPickerKind(kind)}
      />
      <SourcePicker
        open={pickerKind !== null}
        onClose={() => setPickerKind(null)}
        onPick={(source) => {
          const kind = pickerKind ?? 'POST_LINKEDIN';
          setPickerKind(null);
          onCreate({ kind, origin_kind: 'SOURCE', origin_id: source.id });
        }}
      />
      <ConfirmDialog
        open={deleting !== null}
        title={deleting ? `¿Eliminar «${deleting.piece.title}»?` : ''}
        confirmLabel="Eliminar publicación"
        busy={deleting !== null && busyRow === deleting.piece.id}
        onClose={() => setDeleting(null)}
        onConfirm={() => {
          const p = deleting;
          if (!p) return;
          void rowAction(p, () => publicationsApi.delete(p.piece.id), 'Publicación eliminada').then(() => setDeleting(null));
        }}
      >
        Se eliminan el texto y su historial de versiones. Esta acción no se puede deshacer. Las fuentes vinculadas siguen en tu
        biblioteca.
      </ConfirmDialog>
    </Page>
  );
}

function ListError({ error, onRetry }: { error: RpcError; onRetry: () => void }) {
  return (
    <Notice
      tone="warn"
      title="No se han podido cargar las publicaciones"
      recovery={error.recovery || 'Vuelve a intentarlo.'}
      action={<Button onClick={onRetry}>Reintentar</Button>}
    >
      {error.message}
    </Notice>
  );
}

function Row({
  p,
  meta,
  busy,
  onArchive,
  onRestore,
  onDelete,
}: {
  p: PublicationSummary;
  meta: string[];
  busy: boolean;
  onArchive: () => void;
  onRestore: () => void;
  onDelete: () => void;
}) {
  const multi = multiUnitKinds.has(p.piece.kind);
  const title = p.piece.title;
  return (
    <tr>
      <td>
        <Link to={`/publicaciones?pieza=${encodeURIComponent(p.piece.id)}`} className="pub-title">
          {title}
        </Link>
        <div className="muted pub-excerpt">{p.excerpt || 'Sin texto todavía'}</div>
        {meta.length ? <div className="muted pub-meta">{meta.join(' · ')}</div> : null}
      </td>
      <td>
        {p.kind_label}
        {p.piece.kind === 'CAROUSEL' ? <div className="muted">{bareplatformLabel(p.platform_label)}</div> : null}
      </td>
      <td>
        <span>
          {formatNumber(p.chars)}
          {p.limit > 0 && !multi ? ` / ${formatNumber(p.limit)}` : ''}
        </span>
        <div className="muted">{p.units > 1 ? `${formatNumber(p.units)} unidades` : 'caracteres'}</div>
        {p.over_limit ? <div className="pub-over">supera el límite</div> : null}
      </td>
      <td>
        <span className="lv-badge" data-status={p.piece.status}>
          {statusLabel(p.piece.status)}
        </span>
      </td>
      <td>
        <ReviewStatusChip status={p.piece.review_status} compact />
      </td>
      <td>{formatDate(p.piece.updated_at)}</td>
      <td>
        <div className="lv-row">
          {p.piece.status === 'ARCHIVED' ? (
            <>
              <IconButton icon="undo" label={`Restaurar «${title}»`} disabled={busy} onClick={onRestore} />
              <IconButton icon="trash" label={`Eliminar «${title}»`} disabled={busy} onClick={onDelete} />
            </>
          ) : (
            <IconButton icon="archive" label={`Archivar «${title}»`} disabled={busy} onClick={onArchive} />
          )}
        </div>
      </td>
    </tr>
  );
}
