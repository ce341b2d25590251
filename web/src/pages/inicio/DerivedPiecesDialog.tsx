// The pieces that one recording session gives: its one-take plan's proposals, to create several
// at once or discard one by one, and the pieces already made from it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Badge, Button, Checkbox, Dialog, Icon, Loading, Notice } from '../../events/kit';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { pieceKindIcons, pieceKindLabels } from '../../labels';
import { libraryApi } from '../../library';
import {
  BODY_SHOWN,
  createdPieceRoute,
  createdTitle,
  createLabel,
  proposalCounts,
  provenanceText,
  type DerivedProposal,
  type OneTakePlan,
} from './logic';
import css from './inicio.module.css';

const CREATED_BODY = 'Quedan enlazadas a la sesión, sin aprobar. Pásalas por Revisión antes de exportar.';

function ProposalItem({
  p,
  selected,
  onToggle,
  onDiscard,
}: {
  p: DerivedProposal;
  selected: boolean;
  onToggle: (on: boolean) => void;
  onDiscard: () => void;
}) {
  const body = p.body ?? [];
  const more = body.length - BODY_SHOWN;
  return (
    <li className={css.proposal} data-proposal-id={p.id}>
      <div>
        <Checkbox label={<span className="sr-only">{`Seleccionar: ${p.title}`}</span>} checked={selected} onCheckedChange={onToggle} />
      </div>
      <div className="lv-stack">
        <div className="lv-row">
          <Icon name={pieceKindIcons[p.kind] ?? 'clapper'} />
          <strong>{p.title}</strong>
          <Badge tone="outline">{pieceKindLabels[p.kind] ?? p.kind}</Badge>
        </div>
        <div className={css.meta}>
          <span className="mono">{provenanceText(p)}</span>
          {proposalCounts(p).map((t) => (
            <span key={t}>{t}</span>
          ))}
          {p.coi_statements.length > 0 ? <Badge icon="info">Lleva declaración de conflicto de intereses</Badge> : null}
        </div>
        {body.length > 0 ? (
          <blockquote className={css.quote}>
            {body.slice(0, BODY_SHOWN).map((para, i) => (
              <p key={i}>{para}</p>
            ))}
            {more > 0 ? <p className="muted">{`… y ${more} más`}</p> : null}
          </blockquote>
        ) : null}
        {p.rationale ? <p className={css.small}>{p.rationale}</p> : null}
        {p.uncertainty_statements.length > 0 ? (
          <p className={css.small}>
            {'Frases de incertidumbre del pasaje que debes conservar: '}
            {p.uncertainty_statements.map((u) => `«${u}»`).join(' ')}
          </p>
        ) : null}
        {p.warnings.map((w, i) => (
          <p key={i} className={css.warning}>
            <Icon name="triangle" size={14} /> {w}
          </p>
        ))}
        <div>
          <Button variant="ghost" size="sm" onClick={onDiscard}>
            Descartar propuesta
          </Button>
        </div>
      </div>
    </li>
  );
}

export function DerivedPiecesDialog({ sessionId, onClose }: { sessionId: string | null; onClose: () => void }) {
  const [plan, setPlan] = useState<OneTakePlan | null>(null);
  const [error, setError] = useState<{ message: string; recovery: string | null | undefined } | null>(null);
  const [selected, setSelected] = useState<string[]>([]);
  const [busy, setBusy] = useState(false);
  const loads = useRef(0);

  const load = useCallback((id: string) => {
    const mine = ++loads.current;
    setPlan(null);
    setError(null);
    libraryApi.onetakePlan(id).then(
      (p) => {
        if (loads.current !== mine) return;
        setPlan(p as OneTakePlan);
        setSelected([]);
      },
      (e: unknown) => {
        if (loads.current !== mine) return;
        const err = toRpcError(e);
        setError({ message: err.message, recovery: err.recovery });
      },
    );
  }, []);

  useEffect(() => {
    if (sessionId) load(sessionId);
    else loads.current += 1;
  }, [sessionId, load]);

  const create = async () => {
    if (!sessionId || selected.length === 0) return;
    setBusy(true);
    try {
      const r = (await libraryApi.onetakeAccept(sessionId, selected)) as { pieces?: unknown[] };
      toast.ok(createdTitle(r.pieces?.length ?? 0), CREATED_BODY);
      load(sessionId);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const discard = async (id: string) => {
    try {
      await libraryApi.onetakeDiscard(id);
      setPlan((p) => (p ? { ...p, proposals: p.proposals.filter((x) => x.id !== id) } : p));
      setSelected((s) => s.filter((x) => x !== id));
    } catch (e) {
      toast.error(e);
    }
  };

  const toggle = (id: string, on: boolean) =>
    setSelected((s) => (on ? (s.includes(id) ? s : [...s, id]) : s.filter((x) => x !== id)));

  const proposed = plan?.proposals.filter((p) => p.status === 'PROPOSED') ?? [];
  const accepted = plan?.proposals.filter((p) => p.status === 'ACCEPTED') ?? [];

  let content;
  if (error) {
    content = <Notice tone="warn" title={error.message} recovery={error.recovery} />;
  } else if (!plan) {
    content = <Loading label="Leyendo la sesión…" />;
  } else {
    content = (
      <div className="lv-stack">
        <p className="muted">
          Son propuestas, no cuotas: solo aparece lo que la sesión permite. El texto son extractos literales de tu
          transcripción, recortados por frases; nada se inventa y nada se publica.
        </p>
        {plan.notes.map((n, i) => (
          <Notice key={i} tone="info">
            {n}
          </Notice>
        ))}
        {proposed.length === 0 && accepted.length === 0 ? (
          <Notice tone="info" title="Todavía no hay propuestas">
            {plan.has_transcript
              ? 'La transcripción no tiene pasajes con contenido suficiente.'
              : 'Monta la sesión para obtener la transcripción y las propuestas de clip.'}
          </Notice>
        ) : null}
        {proposed.length > 0 ? (
          <ul className={css.proposals} aria-label="Propuestas">
            {proposed.map((p) => (
              <ProposalItem
                key={p.id}
                p={p}
                selected={selected.includes(p.id)}
                onToggle={(on) => toggle(p.id, on)}
                onDiscard={() => void discard(p.id)}
              />
            ))}
          </ul>
        ) : null}
        {accepted.length > 0 ? (
          <section className="lv-stack" aria-labelledby="derivadas-creadas">
            <h3 id="derivadas-creadas">Ya creadas</h3>
            <ul className={css.rows}>
              {accepted.map((p) => (
                <li key={p.id} className={css.row} data-proposal-id={p.id}>
                  <div>
                    <div>{p.title}</div>
                    <div className={css.meta}>
                      {pieceKindLabels[p.kind] ?? p.kind}
                      {' · '}
                      <span className="mono">{provenanceText(p)}</span>
                    </div>
                  </div>
                  {p.piece_id ? (
                    <Link to={createdPieceRoute(p.kind, p.piece_id)} onClick={onClose}>
                      Abrir pieza
                    </Link>
                  ) : null}
                </li>
              ))}
            </ul>
          </section>
        ) : null}
      </div>
    );
  }

  return (
    <Dialog
      open={sessionId !== null}
      onClose={onClose}
      wide
      title={plan ? `Piezas derivadas de «${plan.session_title}»` : 'Piezas derivadas'}
      footer={
        <>
          <Button onClick={onClose}>Cerrar</Button>
          <Button variant="primary" disabled={selected.length === 0} busy={busy} onClick={() => void create()}>
            {createLabel(selected.length)}
          </Button>
        </>
      }
    >
      {content}
    </Dialog>
  );
}
