// The piece dialog: one piece's fields and actions, what it depends on and what reuses it, and its
// change history. Open exactly while the address carries "pieza".
import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { Badge, Button, Dialog, Field, Icon, Loading, Notice, ReviewStatusChip, SelectField, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import {
  entityIcons,
  entityLabels,
  entityRoute,
  pieceKindLabels,
  pieceOpenTarget,
  pieceStatusLabels,
  statusLabel,
  videoPieceKinds,
  visibleTags,
} from '../../labels';
import { libraryApi, useLibData, type ContentPiece, type DepNode } from '../../library';
import { pieceTagsToSave } from './logic';
import { openDeckOf } from './pieceMaking';
import { act, statusOptions } from './ProjectDetail';
import { styles as s } from './styles';

const DEPS_WATCH = ['piece', 'script', 'session', 'claim', 'source', 'export'];

export function DependencyGroup({
  heading,
  nodes,
  onNavigate,
}: {
  heading: string;
  nodes: DepNode[];
  onNavigate: () => void;
}) {
  if (!nodes.length) return null;
  return (
    <div className={s.depGroup}>
      <h4>{heading}</h4>
      {nodes.map((n) => {
        const to = entityRoute(n.entity_type, n.id);
        const text = n.title || entityLabels[n.entity_type] || n.entity_type;
        return (
          <div key={`${n.entity_type}:${n.id}:${n.relation}`} className={s.depRow}>
            <Icon name={entityIcons[n.entity_type] ?? 'link'} />
            {to ? (
              <Link to={to} onClick={onNavigate}>
                {text}
              </Link>
            ) : (
              <span>{n.title}</span>
            )}
            <small className="muted">
              {n.relation}
              {n.status ? ` · ${statusLabel(n.status)}` : ''}
            </small>
          </div>
        );
      })}
    </div>
  );
}

/**
 * A date field that sends only its committed value (the native change event: blur or picker).
 * While one part of a date is retyped the field reads "", which must not clear the stored date.
 */
export function DateField({
  label,
  hint,
  stored,
  onCommit,
}: {
  label: string;
  hint?: string;
  stored: string;
  onCommit: (value: string) => Promise<boolean>;
}) {
  const ref = useRef<HTMLInputElement>(null);
  const latest = useRef({ stored, onCommit });
  latest.current = { stored, onCommit };
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onChange = () => {
      const value = el.value;
      if (value === latest.current.stored) return;
      void latest.current.onCommit(value).then((ok) => {
        if (!ok) el.value = latest.current.stored;
      });
    };
    el.addEventListener('change', onChange);
    return () => el.removeEventListener('change', onChange);
  }, []);
  return (
    <Field label={label} hint={hint}>
      {({ id, describedBy }) => (
        <input ref={ref} id={id} type="date" className="lv-input" defaultValue={stored} aria-describedby={describedBy} />
      )}
    </Field>
  );
}

export function PieceDetail({
  piece,
  onClose,
  onChanged,
}: {
  piece: ContentPiece;
  onClose: () => void;
  onChanged: () => void;
}) {
  const [title, setTitle] = useState(piece.title);
  const [tags, setTags] = useState(visibleTags(piece.tags).join(', '));
  const [confirmDelete, setConfirmDelete] = useState(false);
  const history = useLibData(`piece-history:${piece.id}`, () => libraryApi.history('piece', piece.id), ['piece']);
  const deps = useLibData(`piece-deps:${piece.id}`, () => libraryApi.dependencies('piece', piece.id), DEPS_WATCH);
  const target = pieceOpenTarget(piece);
  const navigate = useNavigate();
  const [opening, setOpening] = useState(false);
  const deckKind = piece.kind === 'CAROUSEL' || piece.kind === 'SLIDE_DECK';
  // A deck piece opens its own deck (made now when it has none), never the list of decks.
  const deckIsTarget = deckKind && target.to === '/laminas';
  const openDeck = async () => {
    setOpening(true);
    try {
      const to = await openDeckOf(piece);
      onClose();
      navigate(to);
    } catch (e) {
      toast.error(e);
    } finally {
      setOpening(false);
    }
  };
  const scriptLink =
    videoPieceKinds.includes(piece.kind) && piece.script_id && !target.to.startsWith('/escritorio')
      ? `/escritorio?guion=${encodeURIComponent(piece.script_id)}`
      : null;

  const save = (patch: Record<string, unknown>, notice: string) =>
    act(
      () => libraryApi.pieceUpdate(piece.id, patch),
      () => {
        toast.ok(notice);
        onChanged();
      },
    );

  return (
    <div className="lv-stack">
      <div className="lv-row">
        <Badge tone="outline">{pieceKindLabels[piece.kind] ?? piece.kind}</Badge>
        <ReviewStatusChip status={piece.review_status} />
        {piece.derived_from_piece_id ? <Badge>Derivada de una sesión</Badge> : null}
        <small className="muted">Actualizada el {formatDate(piece.updated_at, true)}</small>
      </div>
      <div className={s.formGrid}>
        <div className={s.wide}>
          <TextField
            label="Título"
            value={title}
            onChange={(e) => setTitle(e.target.value)}
            onBlur={() => {
              if (title.trim() && title !== piece.title) void save({ title }, 'Título guardado');
            }}
          />
        </div>
        <SelectField
          label="Estado"
          hint="«Aprobada» la fija tu firma en Revisión; «Exportada», una exportación validada."
          options={statusOptions(piece.status)}
          value={piece.status}
          onValueChange={(v) => void save({ status: v }, `Estado: ${pieceStatusLabels[v] ?? v}`)}
        />
        <DateField
          label="Fecha planificada"
          hint="Agenda local. Lumivale no publica por ti."
          stored={piece.scheduled_for ?? ''}
          onCommit={(v) => save({ scheduled_for: v }, v ? 'Fecha guardada' : 'Fecha quitada')}
        />
        <div className={s.wide}>
          <TextField
            label="Etiquetas"
            hint="Separadas por comas."
            value={tags}
            onChange={(e) => setTags(e.target.value)}
            onBlur={() => {
              const next = pieceTagsToSave(tags, piece.tags);
              if (next) void save({ tags: next }, 'Etiquetas guardadas');
            }}
          />
        </div>
      </div>
      <div className="lv-row">
        {target.to.startsWith('/archivo') || deckIsTarget ? null : (
          <Link className="lv-btn lv-btn--primary" to={target.to} onClick={onClose}>
            {target.label}
          </Link>
        )}
        {scriptLink ? (
          <Link className="lv-btn" to={scriptLink} onClick={onClose}>
            Abrir el guion en Escritorio
          </Link>
        ) : null}
        {deckKind ? (
          <Button variant={deckIsTarget ? 'primary' : undefined} icon="slides" busy={opening} onClick={() => void openDeck()}>
            Abrir en Vazirud
          </Button>
        ) : null}
        <Button
          icon="copy"
          onClick={() =>
            void act(
              () => libraryApi.pieceDuplicate(piece.id),
              () => {
                toast.ok('Pieza duplicada', 'Reutiliza el mismo guion y la misma sesión; la copia vuelve a «sin evaluar».');
                onChanged();
              },
            )
          }
        >
          Duplicar
        </Button>
        {confirmDelete ? (
          <>
            <Button
              variant="primary"
              icon="trash"
              onClick={() =>
                void act(
                  () => libraryApi.pieceDelete(piece.id),
                  () => {
                    toast.ok('Pieza eliminada', 'El guion, la sesión y los archivos de medios se conservan.');
                    onClose();
                  },
                )
              }
            >
              Confirmar eliminación
            </Button>
            <Button onClick={() => setConfirmDelete(false)}>Cancelar</Button>
          </>
        ) : (
          <Button icon="trash" onClick={() => setConfirmDelete(true)}>
            Eliminar pieza…
          </Button>
        )}
      </div>
      {confirmDelete ? (
        <Notice tone="warn" title="Solo se elimina la ficha de la pieza">
          No se borra ningún archivo: la grabación original, el guion y las exportaciones siguen en su sitio.
        </Notice>
      ) : null}
      {deps.data ? (
        <div>
          {deps.data.broken.map((b) => (
            <Notice key={b} tone="warn" title="Referencia rota">
              {b}
            </Notice>
          ))}
          <DependencyGroup heading="Depende de" nodes={deps.data.uses} onNavigate={onClose} />
          <DependencyGroup heading="Se reutiliza en" nodes={deps.data.used_by} onNavigate={onClose} />
          {!deps.data.uses.length && !deps.data.used_by.length ? <p className="muted">Sin dependencias registradas.</p> : null}
        </div>
      ) : null}
      <section>
        <h3>Historial de cambios</h3>
        {(history.data ?? []).map((h) => (
          <div key={h.version} className={s.depRow}>
            <span className="mono">v{h.version}</span>
            <span>{h.summary}</span>
            <small className="muted">{formatDate(h.created_at, true)}</small>
          </div>
        ))}
      </section>
    </div>
  );
}

export function PieceDialog({
  pieceId,
  onClose,
  onChanged,
}: {
  pieceId: string | null;
  onClose: () => void;
  onChanged?: () => void;
}) {
  const id = pieceId ?? '';
  const piece = useLibData(`piece:${id}`, () => (id ? libraryApi.piece(id) : Promise.resolve(null)), ['piece']);
  const p = id && piece.data && piece.data.id === id ? piece.data : null;
  return (
    <Dialog open={Boolean(pieceId)} onClose={onClose} title={p?.title ?? 'Pieza'} wide>
      {p ? (
        <PieceDetail
          key={`${p.id}:${p.updated_at}`}
          piece={p}
          onClose={onClose}
          onChanged={() => {
            piece.reload();
            onChanged?.();
          }}
        />
      ) : piece.error ? (
        <Notice tone="warn" title={piece.error.message} />
      ) : (
        <Loading label="Cargando pieza…" />
      )}
    </Dialog>
  );
}
