// The session's cut suggestions beside its transcript: silences, fillers and repetitions that the
// analysis found and cuts made by hand, each with its kind, time and text, to accept, reject,
// move or add. Accepted cuts are taken out of the pieces made afterwards.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';

import { analysisApi, type CutSuggestion } from '../../analysis';
import { Badge, Button, EmptyState, Loading, RpcError, TextField, cx, toast } from '../../events';
import { cutReason, cutText, cutTime, nsField, rangeError, secondsField, sortedCuts } from './cuts';
import './cuts.css';

export const cutsKey = (sessionId: string) => ['cut', 'sesion', sessionId] as const;

/** The session's cuts, read again whenever a cut of it changes. */
export function useSessionCuts(sessionId: string) {
  return useQuery({ queryKey: cutsKey(sessionId), queryFn: () => analysisApi.cuts(sessionId) });
}

function failure(e: unknown) {
  if (e instanceof RpcError && e.code === 'NOT_FOUND' && e.message !== 'No se ha encontrado: corte')
    toast.warn('El módulo de análisis no está disponible', 'Los cortes propuestos los gestiona el análisis local, que no está cargado.');
  else toast.error(e);
}

export function CutList({ sessionId, sessionEnd, onSeek }: { sessionId: string; sessionEnd: number; onSeek?: (ns: number) => void }) {
  const q = useSessionCuts(sessionId);
  const client = useQueryClient();
  const [busy, setBusy] = useState<string | null>(null);
  const [moving, setMoving] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);

  const run = async (id: string, f: () => Promise<unknown>, done?: () => void) => {
    setBusy(id);
    try {
      await f();
      await client.invalidateQueries({ queryKey: cutsKey(sessionId) });
      done?.();
    } catch (e) {
      failure(e);
    } finally {
      setBusy(null);
    }
  };
  const decide = (c: CutSuggestion, accepted: boolean) =>
    run(c.id, () => analysisApi.updateCut(c.id, { accepted }), () =>
      accepted
        ? toast.ok('Corte aceptado', 'Las piezas que crees a partir de ahora lo llevarán quitado.')
        : toast.ok('Corte rechazado', 'No se quitará de las piezas nuevas, y una nueva búsqueda no lo vuelve a proponer.'),
    );

  let body;
  if (q.isPending) body = <Loading label="Cargando cortes…" />;
  else if (q.isError)
    body = (
      <p className="muted" role="status">
        {q.error instanceof RpcError && q.error.code === 'NOT_FOUND'
          ? 'Los cortes propuestos los gestiona el análisis local, que no está cargado en esta instalación.'
          : `No se han podido leer los cortes: ${(q.error as Error).message}`}
      </p>
    );
  else {
    const cuts = sortedCuts(q.data ?? []);
    const accepted = cuts.filter((c) => c.accepted).length;
    body = (
      <>
        <p className="muted" role="status">
          {cuts.length === 0
            ? ''
            : `${cuts.length} ${cuts.length === 1 ? 'corte' : 'cortes'} · ${accepted} ${accepted === 1 ? 'aceptado' : 'aceptados'}`}
        </p>
        {cuts.length === 0 ? (
          <EmptyState icon="scissors" title="Sin cortes propuestos">
            Al procesar la sesión se buscan silencios largos, muletillas y repeticiones en la transcripción. También puedes añadir un corte a mano.
          </EmptyState>
        ) : (
          <ol className="vz-cuts" aria-label="Cortes propuestos">
            {cuts.map((c) => (
              <li key={c.id} className={cx('vz-cut', c.accepted && 'vz-cut--accepted')} aria-busy={busy === c.id || undefined}>
                <div className="vz-cut__head">
                  <Badge>{cutReason(c.reason)}</Badge>
                  <button
                    type="button"
                    className="vz-cut__time"
                    disabled={!onSeek}
                    aria-label={`Escuchar el corte desde ${cutTime(c.range)}`}
                    onClick={() => onSeek?.(c.range.start_ns)}
                  >
                    {cutTime(c.range)}
                  </button>
                  <span className="vz-cut__state">{c.accepted ? 'Se corta' : 'No se corta'}</span>
                </div>
                <q className="vz-cut__text">{cutText(c)}</q>
                {moving === c.id ? (
                  <RangeForm
                    initial={c.range}
                    sessionEnd={sessionEnd}
                    submitLabel="Guardar tramo"
                    busy={busy === c.id}
                    onCancel={() => setMoving(null)}
                    onSubmit={(range) =>
                      void run(c.id, () => analysisApi.updateCut(c.id, { range }), () => {
                        setMoving(null);
                        toast.ok('Corte movido');
                      })
                    }
                  />
                ) : (
                  <div className="lv-row vz-cut__actions">
                    <Button size="sm" icon="check" aria-pressed={c.accepted} disabled={busy !== null} onClick={() => void decide(c, true)}>
                      {c.accepted ? 'Aceptado' : 'Aceptar'}
                    </Button>
                    <Button size="sm" icon="x" disabled={busy !== null} onClick={() => void decide(c, false)}>
                      Rechazar
                    </Button>
                    <Button size="sm" disabled={busy !== null} onClick={() => setMoving(c.id)}>
                      Mover
                    </Button>
                  </div>
                )}
              </li>
            ))}
          </ol>
        )}
        {adding ? (
          <RangeForm
            initial={null}
            sessionEnd={sessionEnd}
            withText
            submitLabel="Añadir el corte"
            busy={busy === 'nuevo'}
            onCancel={() => setAdding(false)}
            onSubmit={(range, text) =>
              void run('nuevo', () => analysisApi.addCut(sessionId, range, text || null), () => {
                setAdding(false);
                toast.ok('Corte añadido', 'Los cortes hechos a mano quedan aceptados.');
              })
            }
          />
        ) : (
          <Button size="sm" icon="plus" disabled={busy !== null} onClick={() => setAdding(true)}>
            Añadir un corte
          </Button>
        )}
      </>
    );
  }
  return (
    <section className="vz-cut-list" aria-labelledby="vz-cuts-title">
      <h3 id="vz-cuts-title" className="vz-cut-list__title">
        Cortes propuestos
      </h3>
      <p className="muted">
        Silencios, muletillas y repeticiones que el análisis ha encontrado. Nada se quita de la grabación: los cortes aceptados se saltan en las
        piezas que crees después; las piezas ya montadas no cambian.
      </p>
      {body}
    </section>
  );
}

function RangeForm({
  initial,
  sessionEnd,
  withText,
  submitLabel,
  busy,
  onCancel,
  onSubmit,
}: {
  initial: { start_ns: number; end_ns: number } | null;
  sessionEnd: number;
  withText?: boolean;
  submitLabel: string;
  busy: boolean;
  onCancel: () => void;
  onSubmit: (range: { start_ns: number; end_ns: number }, text: string) => void;
}) {
  const [start, setStart] = useState(initial ? nsField(initial.start_ns) : '');
  const [end, setEnd] = useState(initial ? nsField(initial.end_ns) : '');
  const [text, setText] = useState('');
  const s = secondsField(start);
  const e = secondsField(end);
  const error = start === '' && end === '' ? null : rangeError(s, e, sessionEnd);
  const ready = s !== null && e !== null && rangeError(s, e, sessionEnd) === null;
  return (
    <form
      className="vz-cut-form"
      onSubmit={(ev) => {
        ev.preventDefault();
        if (ready) onSubmit({ start_ns: s, end_ns: e }, text.trim());
      }}
    >
      <div className="lv-row">
        <TextField label="Inicio (s)" inputMode="decimal" value={start} onChange={(ev) => setStart(ev.target.value)} />
        <TextField label="Fin (s)" inputMode="decimal" value={end} onChange={(ev) => setEnd(ev.target.value)} error={error ?? undefined} />
      </div>
      {withText ? <TextField label="Qué se dice (opcional)" value={text} onChange={(ev) => setText(ev.target.value)} /> : null}
      <div className="lv-row">
        <Button type="submit" size="sm" variant="primary" busy={busy} disabled={!ready}>
          {submitLabel}
        </Button>
        <Button size="sm" onClick={onCancel}>
          Cancelar
        </Button>
      </div>
    </form>
  );
}
