// The board: pieces as cards in one column per workflow status, moved by dragging a card onto a
// column or with the arrow buttons of each card.
import { useMemo, useState, type DragEvent } from 'react';
import { IconButton, Loading, Notice, ReviewStatusChip, SelectField, Switch } from '../../events/kit';
import { toast } from '../../events/toast';
import { formatDayShort, pieceKindLabels, pieceStatusLabels } from '../../labels';
import { libraryApi, useLibData, type ContentPiece, type KanbanColumn } from '../../library';
import { acceptsDrop, neighbourStatus, PIECE_DRAG_TYPE, treeProjects } from './logic';
import { styles as s } from './styles';

const label = (status: string) => pieceStatusLabels[status] ?? status;

/** The piece a drop carries, when it is one of the board's cards. */
export function droppedPiece(columns: readonly KanbanColumn[], data: Pick<DataTransfer, 'getData'>): ContentPiece | null {
  const id = data.getData(PIECE_DRAG_TYPE);
  if (!id) return null;
  for (const c of columns) {
    const card = c.pieces.find((p) => p.piece.id === id);
    if (card) return card.piece;
  }
  return null;
}

/** Moves a piece to `target` unless it is there already; true when a move was sent and succeeded. */
export async function movePiece(piece: ContentPiece, target: string, reload: () => void): Promise<boolean> {
  if (target === piece.status) return false;
  try {
    await libraryApi.pieceUpdate(piece.id, { status: target });
    toast.ok(`«${piece.title}» pasa a ${label(target)}`);
    reload();
    return true;
  } catch (e) {
    toast.error(e);
    return false;
  }
}

/** What happens when a card is dropped on the column of `status`. */
export function dropOnColumn(
  status: string,
  columns: readonly KanbanColumn[],
  data: Pick<DataTransfer, 'getData'>,
  reload: () => void,
): Promise<boolean> {
  const piece = droppedPiece(columns, data);
  if (!piece || !acceptsDrop(status)) return Promise.resolve(false);
  return movePiece(piece, status, reload);
}

export function KanbanView({ onOpenPiece }: { onOpenPiece: (id: string) => void }) {
  const [projectId, setProjectId] = useState('');
  const [lineId, setLineId] = useState('');
  const [archived, setArchived] = useState(false);
  const [over, setOver] = useState<string | null>(null);
  const tree = useLibData('kanban-tree', () => libraryApi.tree(false), ['project', 'line']);
  const lines = useLibData('kanban-lines', () => libraryApi.lines(), ['line']);
  const board = useLibData(
    `kanban:${projectId}:${lineId}:${archived}`,
    () =>
      libraryApi.kanban({
        project_id: projectId || undefined,
        line_id: lineId || undefined,
        include_archived: archived,
      }),
    ['piece', 'project'],
  );
  const projects = useMemo(() => (tree.data ? treeProjects(tree.data) : []), [tree.data]);
  const columns = board.data ?? [];
  const empty = columns.every((c) => !c.pieces.length);

  const onDragOver = (status: string) => (e: DragEvent) => {
    if (!acceptsDrop(status) || !Array.from(e.dataTransfer.types).includes(PIECE_DRAG_TYPE)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    if (over !== status) setOver(status);
  };

  return (
    <div className="lv-stack">
      <div className={s.fields}>
        <SelectField
          label="Proyecto"
          options={[{ value: '', label: 'Todos los proyectos' }, ...projects.map((n) => ({ value: n.project.id, label: n.project.name }))]}
          value={projectId}
          onValueChange={setProjectId}
        />
        <SelectField
          label="Línea editorial"
          options={[{ value: '', label: 'Todas las líneas' }, ...(lines.data ?? []).map((l) => ({ value: l.id, label: l.name }))]}
          value={lineId}
          onValueChange={setLineId}
        />
        <Switch label="Ver archivadas" checked={archived} onCheckedChange={setArchived} />
      </div>
      {board.error ? <Notice tone="warn" title={board.error.message} /> : null}
      {board.loading && !board.data ? (
        <Loading label="Cargando tablero…" />
      ) : board.data ? (
        <>
          {empty ? (
            <p className={s.empty}>
              No hay piezas con estos filtros. El tablero sigue el recorrido de cada pieza: propuesta, investigación, guion,
              grabación, montaje, revisión, aprobación y exportación.
            </p>
          ) : null}
          <div className={s.board}>
            {columns.map((c) => (
              <section
                key={c.status}
                className={s.column}
                aria-label={`${label(c.status)}: ${c.pieces.length}`}
                data-status={c.status}
                data-over={over === c.status ? 'true' : undefined}
                onDragOver={onDragOver(c.status)}
                onDragLeave={() => setOver((o) => (o === c.status ? null : o))}
                onDrop={(e) => {
                  e.preventDefault();
                  setOver(null);
                  void dropOnColumn(c.status, columns, e.dataTransfer, board.reload);
                }}
              >
                <header className={s.columnHead}>
                  <span>{label(c.status)}</span>
                  <span className="mono">{c.pieces.length}</span>
                </header>
                {c.pieces.map(({ piece, project_name }) => {
                  const prev = neighbourStatus(piece.status, -1);
                  const next = neighbourStatus(piece.status, 1);
                  return (
                    <article
                      key={piece.id}
                      className={s.card}
                      draggable
                      onDragStart={(e) => {
                        e.dataTransfer.setData(PIECE_DRAG_TYPE, piece.id);
                        e.dataTransfer.effectAllowed = 'move';
                      }}
                      onDragEnd={() => setOver(null)}
                    >
                      <button type="button" className={s.cardTitle} onClick={() => onOpenPiece(piece.id)}>
                        {piece.title}
                      </button>
                      <div className={s.cardMeta}>
                        <span>{pieceKindLabels[piece.kind] ?? piece.kind}</span>
                        <span>{project_name}</span>
                        {piece.scheduled_for ? <span>{formatDayShort(piece.scheduled_for)}</span> : null}
                        <ReviewStatusChip status={piece.review_status} compact />
                      </div>
                      <div className="lv-row">
                        <IconButton
                          icon="arrowLeft"
                          size="sm"
                          label={prev ? `Mover «${piece.title}» a ${label(prev)}` : 'No hay estado anterior'}
                          disabled={!prev}
                          onClick={() => prev && void movePiece(piece, prev, board.reload)}
                        />
                        <IconButton
                          icon="arrowRight"
                          size="sm"
                          label={next ? `Mover «${piece.title}» a ${label(next)}` : 'El siguiente paso se hace en Revisión o Vorizur'}
                          disabled={!next}
                          onClick={() => next && void movePiece(piece, next, board.reload)}
                        />
                      </div>
                    </article>
                  );
                })}
              </section>
            ))}
          </div>
          <p className="muted">
            «Aprobada» y «Exportada» no se asignan a mano: las fijan tu firma en Revisión y una exportación validada en Vorizur.
          </p>
        </>
      ) : null}
    </div>
  );
}
