// One idea of the board: its head (score, title, origin, line, flags), and when open its origin,
// evidence, inline choices, decisions with their two dialogs, and why it is proposed.
import { forwardRef, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { Badge, Button, Dialog, Icon, SelectField, TextArea, TextField, Tooltip, cx } from '../../events/kit';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import { audienceLabels, formatDayShort, ideaOriginLabels, pieceKindOptions, pieceOpenTarget, sourceFlagLabels, textPieceKinds, visibleTags } from '../../labels';
import { libraryApi, localIsoDate, type EditorialLine, type IdeaView } from '../../library';
import {
  DISCARD_REASONS,
  INFO_NOTICES,
  PRIORITY_OPTIONS,
  WARNING_NOTICES,
  contributionText,
  isHttpUrl,
  localDatePlus,
  localNoon,
  roundedPoints,
  roundedScore,
} from './logic';
import { styles as s } from './styles';

const POSTPONE_DAYS = 14;

/** An address from a user or a provider: a link only when it is a plain web address. */
export function SafeLink({ text }: { text: string }) {
  if (!isHttpUrl(text)) return <span>{text}</span>;
  return (
    <a href={text.trim()} target="_blank" rel="noopener noreferrer">
      {text}
    </a>
  );
}

function Contributions({ view }: { view: IdeaView }) {
  const e = view.explanation;
  return (
    <div>
      <h4>Por qué te la propongo</h4>
      <table className={s.contributions}>
        <tbody>
          {e.contributions.map((c, i) => {
            const base = c.feature === 'base';
            const points = base ? String(roundedScore(c.points)) : contributionText(c.points);
            return (
              <tr key={`${c.feature}:${i}`}>
                <td
                  className={cx('mono', !base && (roundedPoints(c.points) >= 0 ? s.positive : s.negative))}
                  data-testid="contribution-points"
                >
                  {points}
                </td>
                <td>{c.label}</td>
              </tr>
            );
          })}
          <tr>
            <td className="mono">
              <strong>{roundedScore(e.score)}</strong>
            </td>
            <td>
              Relevancia <span className="muted">(de 0 a 100)</span>
            </td>
          </tr>
        </tbody>
      </table>
      <p className="muted">
        {e.learned
          ? 'Incluye lo aprendido de tus decisiones anteriores; puedes reiniciarlo en «Cómo se ordenan».'
          : 'Todavía sin aprendizaje: la puntuación usa solo reglas fijas.'}
      </p>
    </div>
  );
}

export const IdeaItem = forwardRef<
  HTMLElement,
  {
    view: IdeaView;
    open: boolean;
    lines: EditorialLine[];
    onToggle: () => void;
    onChanged: () => void;
  }
>(function IdeaItem({ view, open, lines, onToggle, onChanged }, ref) {
  const idea = view.idea;
  const navigate = useNavigate();
  const [busy, setBusy] = useState(false);
  const [dialog, setDialog] = useState<'postpone' | 'discard' | null>(null);
  const [reason, setReason] = useState('');
  // Fixed when the item is first shown, so a page left open past midnight keeps its date.
  const firstDay = useRef({ today: localIsoDate(), until: localDatePlus(POSTPONE_DAYS) });
  const [until, setUntil] = useState(firstDay.current.until);
  const score = roundedScore(view.explanation.score);
  const warned = view.sources.some((src) => src.notices.some((n) => WARNING_NOTICES.has(n)));
  const tags = visibleTags(idea.tags).slice(0, 4);
  const discarded = idea.status === 'DISCARDED';

  const run = async <T,>(call: () => Promise<T>, notice: string | null, after?: (value: T) => void) => {
    setBusy(true);
    try {
      const value = await call();
      if (notice) toast.ok(notice);
      setDialog(null);
      setReason('');
      onChanged();
      after?.(value);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const convert = () =>
    run(
      () => libraryApi.ideaConvert(idea.id),
      null,
      (c) => {
        toast.ok('Borrador de guion creado', 'Contiene el título, tus notas y las fuentes enlazadas. El texto lo escribes tú.');
        navigate(`/escritorio?guion=${encodeURIComponent(c.script_id)}`);
      },
    );

  const publish = () =>
    run(
      () => libraryApi.ideaPublish(idea.id, idea.suggested_kind && textPieceKinds.includes(idea.suggested_kind) ? idea.suggested_kind : 'POST_LINKEDIN'),
      null,
      (c) => {
        toast.ok('Publicación creada', 'Lleva el título y las fuentes de la idea; la idea queda convertida. El texto lo escribes tú.');
        navigate(`/publicaciones?pieza=${encodeURIComponent(c.piece_id)}`);
      },
    );

  // What a converted idea became: a publication opens in Publicaciones, a script in the Escritorio.
  const openConverted = async (scriptId: string) => {
    try {
      const [piece] = await libraryApi.piecesOfScript(scriptId);
      navigate(piece && textPieceKinds.includes(piece.kind) ? pieceOpenTarget(piece).to : `/escritorio?guion=${encodeURIComponent(scriptId)}`);
    } catch (e) {
      toast.error(e);
    }
  };

  return (
    <article ref={ref} className={s.item} data-idea-id={idea.id} aria-label={idea.title}>
      <button type="button" className={s.itemHead} aria-expanded={open} onClick={onToggle}>
        <Tooltip content="Relevancia de 0 a 100, calculada con reglas que puedes inspeccionar">
          <span className={s.score}>
            <span aria-hidden="true" className="mono">
              {score}
            </span>
            <span className={s.scoreBar} aria-hidden="true">
              <span style={{ width: `${Math.max(0, Math.min(100, score))}%` }} />
            </span>
            <span className="sr-only">Relevancia {score} sobre 100</span>
          </span>
        </Tooltip>
        <span className="lv-stack">
          <strong>{idea.title}</strong>
          <span className={s.meta}>
            <Badge tone="outline">{ideaOriginLabels[idea.origin] ?? idea.origin}</Badge>
            <span>{formatDate(localNoon(idea.origin_date))}</span>
            <span>{view.line_name ?? 'Sin línea'}</span>
            {idea.audience ? <span>{audienceLabels[idea.audience] ?? idea.audience}</span> : null}
            {idea.suggested_kind ? (
              <span>{pieceKindOptions.find((k) => k.value === idea.suggested_kind)?.label ?? idea.suggested_kind}</span>
            ) : null}
            {idea.status === 'POSTPONED' && idea.postponed_until ? (
              <span>Pospuesta hasta el {formatDayShort(idea.postponed_until)}</span>
            ) : null}
            {warned ? <Badge icon="triangle">Fuente con aviso</Badge> : null}
            {tags.map((t) => (
              <Badge key={t}>{t}</Badge>
            ))}
          </span>
        </span>
        <Icon name={open ? 'chevronUp' : 'chevronDown'} />
      </button>
      {open ? (
        <div className={s.itemBody}>
          <div className="lv-stack">
            {idea.summary ? (
              <div>
                <h4>Resumen</h4>
                <p>{idea.summary}</p>
              </div>
            ) : null}
            <div>
              <h4>Origen comprobable</h4>
              <p>{idea.rationale}</p>
              {idea.origin_ref ? (
                <p className={s.ref}>
                  <SafeLink text={idea.origin_ref} />
                </p>
              ) : null}
            </div>
            <div>
              <h4>Evidencia enlazada</h4>
              {!view.sources.length ? (
                <p className="muted">
                  Sin fuentes bibliográficas enlazadas. Antes de afirmar nada, busca y verifica la evidencia en Revisión.
                </p>
              ) : (
                <ul className={s.sources}>
                  {view.sources.map((src) => (
                    <li key={src.id}>
                      <Link to={`/revision?fuente=${encodeURIComponent(src.id)}`}>{src.title}</Link>
                      <div className={s.meta}>
                        {[src.journal, src.year ? String(src.year) : null].filter(Boolean).length ? (
                          <span>{[src.journal, src.year ? String(src.year) : null].filter(Boolean).join(' · ')}</span>
                        ) : null}
                        {src.doi ? <span className="mono">doi:{src.doi}</span> : null}
                        {src.pmid ? <span className="mono">PMID {src.pmid}</span> : null}
                        {src.last_checked_at ? <span>Comprobada el {formatDate(src.last_checked_at)}</span> : null}
                        {src.notices.map((n) => (
                          <Badge key={n} icon={INFO_NOTICES.has(n) ? 'info' : 'triangle'}>
                            {sourceFlagLabels[n] ?? n}
                          </Badge>
                        ))}
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </div>
            {idea.decision_reason ? (
              <p>
                Motivo de tu decisión: <span>{idea.decision_reason}</span>
              </p>
            ) : null}
            <div className={s.selects}>
              <SelectField
                label="Línea editorial"
                options={[{ value: '', label: 'Sin línea' }, ...lines.map((l) => ({ value: l.id, label: l.name }))]}
                value={idea.line_id ?? ''}
                disabled={busy}
                onValueChange={(v) => void run(() => libraryApi.ideaUpdate(idea.id, { line_id: v }), null)}
              />
              <SelectField
                label="Formato sugerido"
                placeholder="Sin decidir"
                options={pieceKindOptions}
                value={idea.suggested_kind ?? ''}
                disabled={busy}
                onValueChange={(v) => void run(() => libraryApi.ideaUpdate(idea.id, { suggested_kind: v }), null)}
              />
              <SelectField
                label="Tu prioridad"
                options={PRIORITY_OPTIONS}
                value={String(idea.priority)}
                disabled={busy}
                onValueChange={(v) => void run(() => libraryApi.ideaUpdate(idea.id, { priority: Number(v) }), null)}
              />
            </div>
            <div className="lv-row">
              {idea.status === 'CONVERTED' && idea.converted_script_id ? (
                <Button
                  variant="primary"
                  icon="pen"
                  onClick={() => void openConverted(idea.converted_script_id!)}
                >
                  Abrir la pieza
                </Button>
              ) : (
                <>
                  <Button variant="primary" icon="pen" busy={busy} disabled={discarded} onClick={() => void convert()}>
                    Convertir en guion
                  </Button>
                  <Button
                    icon="send"
                    disabled={busy || discarded}
                    onClick={() => void publish()}
                  >
                    Crear publicación
                  </Button>
                  {idea.status !== 'ACCEPTED' ? (
                    <Button icon="check" disabled={busy} onClick={() => void run(() => libraryApi.ideaDecide(idea.id, 'ACCEPT'), 'Idea aceptada')}>
                      Aceptar
                    </Button>
                  ) : null}
                  {idea.status !== 'POSTPONED' ? (
                    <Button icon="clock" disabled={busy} onClick={() => setDialog('postpone')}>
                      Posponer
                    </Button>
                  ) : null}
                  {!discarded ? (
                    <Button icon="x" disabled={busy} onClick={() => setDialog('discard')}>
                      Descartar
                    </Button>
                  ) : null}
                  {idea.status !== 'NEW' ? (
                    <Button
                      variant="ghost"
                      icon="undo"
                      disabled={busy}
                      onClick={() => void run(() => libraryApi.ideaDecide(idea.id, 'REOPEN'), 'Decisión deshecha')}
                    >
                      Deshacer decisión
                    </Button>
                  ) : null}
                </>
              )}
            </div>
          </div>
          <Contributions view={view} />
        </div>
      ) : null}
      <Dialog
        open={dialog === 'postpone'}
        onClose={() => setDialog(null)}
        title="Posponer idea"
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancelar</Button>
            <Button
              variant="primary"
              busy={busy}
              onClick={() =>
                void run(() => libraryApi.ideaDecide(idea.id, 'POSTPONE', { postponed_until: until, reason }), 'Idea pospuesta')
              }
            >
              Posponer
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <TextField
            label="Recordármela el"
            type="date"
            min={firstDay.current.today}
            value={until}
            onChange={(e) => setUntil(e.target.value)}
          />
          <TextField label="Motivo (opcional)" value={reason} onChange={(e) => setReason(e.target.value)} />
        </div>
      </Dialog>
      <Dialog
        open={dialog === 'discard'}
        onClose={() => setDialog(null)}
        title="Descartar idea"
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancelar</Button>
            <Button
              variant="primary"
              busy={busy}
              onClick={() => void run(() => libraryApi.ideaDecide(idea.id, 'DISCARD', { reason }), 'Idea descartada')}
            >
              Descartar
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <p>El motivo ayuda al ranking local a proponerte menos ideas parecidas. Puedes deshacerlo después.</p>
          <div className="lv-row" role="group" aria-label="Motivos frecuentes">
            {DISCARD_REASONS.map((r) => (
              <Button key={r} size="sm" variant="ghost" aria-pressed={reason === r} onClick={() => setReason(r)}>
                {r}
              </Button>
            ))}
          </div>
          <TextArea label="Motivo" rows={2} value={reason} onChange={(e) => setReason(e.target.value)} />
        </div>
      </Dialog>
    </article>
  );
});
