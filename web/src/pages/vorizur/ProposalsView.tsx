// "Propuestas de clip": the clip proposals of the session as cards, and the manual clip form; both
// create a piece with its edit list.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';

import { analysisApi, type CandidatePatch, type ClipCandidate } from '../../analysis';
import type { AspectPreset, TimeRange } from '../../edl/records';
import { Badge, Button, EmptyState, Notice, RpcError, SelectField, TextField, formatDuration, toast } from '../../events';
import { mediaApi, type SessionOverview } from './api';
import { ASPECTS, aspectInfo, nsToSeconds, secondsToNs, trimBlank } from './model';

const STATUS: Record<string, string> = {
  PROPOSED: 'Propuesta',
  ACCEPTED: 'Aceptada',
  REJECTED: 'Rechazada',
  EDITED: 'Editada',
  MERGED: 'Unida a otra',
};
const PROPOSERS: Record<string, string> = { rules: 'Reglas locales', fixture: 'Ejemplo sintético' };
const SCORES: Array<[keyof ClipCandidate['scores'], string]> = [
  ['hook', 'Interés / gancho'],
  ['educational_value', 'Valor educativo'],
  ['rigor', 'Rigor'],
  ['narrative_autonomy', 'Autonomía narrativa'],
];

/** The proposals shown: all but the merged ones, by start. */
export function shownProposals(all: readonly ClipCandidate[]): ClipCandidate[] {
  return all.filter((c) => c.status !== 'MERGED').sort((a, b) => a.range.start_ns - b.range.start_ns);
}

/** The manual form's first end: 30 s or the session's whole seconds; its maximum in hundredths. */
export function manualBounds(endNs: number): { end: number; max: number } {
  return { end: Math.min(30, Math.floor(endNs / 1e9)), max: Math.floor(endNs / 1e7) / 100 };
}

export const canSaveRange = (start: number, end: number) => end - start >= 1;
export const canCreateManual = (start: number, end: number) => end - start >= 0.5;

/** The accepted cuts of the session; a failed read counts as none. */
export async function acceptedCuts(sessionId: string): Promise<TimeRange[]> {
  try {
    return (await analysisApi.cuts(sessionId)).filter((c) => c.accepted).map((c) => c.range);
  } catch {
    return [];
  }
}

// Only the changed fields are sent.
const patch = (p: Partial<CandidatePatch>) => p as CandidatePatch;

function analysisFailure(e: unknown) {
  if (e instanceof RpcError && e.code === 'NOT_FOUND')
    toast.warn('El módulo de análisis no está disponible', 'Esta acción la gestiona el análisis local. Puedes crear el clip a mano con «Clip manual».');
  else toast.error(e);
}

export function ProposalsView({ overview, openPiece }: { overview: SessionOverview; openPiece: (id: string) => void }) {
  const sessionId = overview.session.id;
  const q = useQuery({
    queryKey: ['clip_candidate', 'sesion', sessionId],
    queryFn: () => mediaApi.candidates(sessionId) as Promise<ClipCandidate[]>,
  });
  const [aspect, setAspect] = useState<AspectPreset>('VERTICAL9X16');
  const [busy, setBusy] = useState(false);
  const shown = shownProposals(q.data ?? []);

  const create = async (range: TimeRange, title: string, candidateId: string | null) => {
    setBusy(true);
    try {
      const cuts = await acceptedCuts(sessionId);
      const made = await mediaApi.edlCreate({ session_id: sessionId, range, cuts, aspect, title, ...(candidateId ? { candidate_id: candidateId } : {}) });
      toast.ok('Pieza creada', `«${made.piece.title}» está lista en el editor.`);
      openPiece(made.piece.id);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="vz-proposals">
      <div className="lv-row">
        <SelectField
          label="Formato de las piezas nuevas"
          value={aspect}
          onValueChange={(v: string) => setAspect(v as AspectPreset)}
          options={ASPECTS.map((a) => ({ value: a.value, label: a.label }))}
        />
        <p className="muted">
          Las propuestas salen de la transcripción de esta sesión. Son puntos de partida: puedes aceptarlas, rechazarlas, ajustar el tramo o unirlas.
        </p>
      </div>
      {shown.length === 0 ? (
        <EmptyState icon="scissors" title="No hay propuestas de clip para esta sesión">
          {overview.transcript_id
            ? 'La sesión tiene transcripción pero aún no se han generado propuestas. Procesa la sesión o crea un clip manual.'
            : 'Las propuestas necesitan una transcripción de la sesión. Mientras no la haya, puedes crear clips a mano indicando el tramo.'}
        </EmptyState>
      ) : (
        <ul className="vz-cards" aria-label="Propuestas de clip">
          {shown.map((c, i) => (
            <ProposalCard
              key={`${c.id}-${c.status}-${c.range.start_ns}-${c.range.end_ns}`}
              candidate={c}
              next={shown[i + 1] ?? null}
              aspectWord={aspectInfo(aspect).label.split(' ')[0]!}
              busy={busy}
              create={() => void create(c.range, c.title, c.id)}
            />
          ))}
        </ul>
      )}
      <ManualClip endNs={overview.end_ns} busy={busy} create={(range, title) => void create(range, title, null)} />
    </div>
  );
}

function ProposalCard({
  candidate: c,
  next,
  aspectWord,
  busy,
  create,
}: {
  candidate: ClipCandidate;
  next: ClipCandidate | null;
  aspectWord: string;
  busy: boolean;
  create: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [start, setStart] = useState(nsToSeconds(c.range.start_ns));
  const [end, setEnd] = useState(nsToSeconds(c.range.end_ns));
  const blocked = c.editorial_safety?.passed === false;
  const issues = c.editorial_safety?.issues ?? [];
  const act = async (f: () => Promise<unknown>) => {
    try {
      await f();
    } catch (e) {
      analysisFailure(e);
    }
  };
  return (
    <li className="vz-card" aria-label={c.title}>
      <div className="vz-card__main">
        <h3>{c.title}</h3>
        <div className="lv-row">
          <span>{`${formatDuration(c.range.start_ns, { tenths: true })} – ${formatDuration(c.range.end_ns, { tenths: true })} · ${formatDuration(c.range.end_ns - c.range.start_ns)}`}</span>
          <Badge tone={c.status === 'ACCEPTED' ? 'accent' : 'neutral'}>{STATUS[c.status] ?? c.status}</Badge>
          <Badge>{PROPOSERS[c.proposed_by] ?? c.proposed_by}</Badge>
        </div>
        <p>{`${c.rationale ?? ''} Confianza: ${Math.round((c.confidence ?? 0) * 100)} %.`}</p>
        {blocked ? (
          <Notice tone="block" title="Bloqueada por seguridad editorial" recovery="Ajusta el tramo para que la frase quede completa. Las puntuaciones no compensan este bloqueo.">
            <ul>
              {issues.map((is, k) => (
                <li key={k}>{`${is.message} (${is.rule})`}</li>
              ))}
            </ul>
          </Notice>
        ) : issues.length > 0 ? (
          <ul>
            {issues.map((is, k) => (
              <li key={k}>{is.message}</li>
            ))}
          </ul>
        ) : null}
        {c.source_text ? <blockquote>{c.source_text}</blockquote> : null}
        {editing ? (
          <div className="lv-row">
            <TextField label="Inicio (s)" type="number" step={0.1} min={0} value={String(start)} onChange={(e) => setStart(Number(e.target.value))} />
            <TextField label="Fin (s)" type="number" step={0.1} min={0} value={String(end)} onChange={(e) => setEnd(Number(e.target.value))} />
            <Button
              disabled={!canSaveRange(start, end)}
              onClick={() =>
                void act(() => analysisApi.updateCandidate(c.id, patch({ status: 'EDITED', range: { start_ns: secondsToNs(start), end_ns: secondsToNs(end) } }))).finally(() =>
                  setEditing(false),
                )
              }
            >
              Guardar tramo
            </Button>
            <Button onClick={() => setEditing(false)}>Cancelar</Button>
          </div>
        ) : (
          <div className="lv-row">
            <Button variant="primary" disabled={blocked || busy} onClick={create}>
              {`Crear pieza ${aspectWord}`}
            </Button>
            {c.status !== 'ACCEPTED' ? <Button onClick={() => void act(() => analysisApi.updateCandidate(c.id, patch({ status: 'ACCEPTED' })))}>Aceptar</Button> : null}
            {c.status !== 'REJECTED' ? <Button onClick={() => void act(() => analysisApi.updateCandidate(c.id, patch({ status: 'REJECTED' })))}>Rechazar</Button> : null}
            <Button onClick={() => setEditing(true)}>Editar tramo</Button>
            {next ? <Button onClick={() => void act(() => analysisApi.mergeCandidates([c.id, next.id]))}>Unir con la siguiente</Button> : null}
          </div>
        )}
      </div>
      <div className="vz-card__scores" role="group" aria-label="Puntuaciones independientes de 0 a 100">
        {SCORES.map(([k, label]) => {
          const v = Math.round(c.scores?.[k] ?? 0);
          return (
            <div key={k} className="vz-score">
              <span>{label}</span>
              <span>{v}</span>
              <span className="vz-score__bar" style={{ width: `${Math.min(100, Math.max(0, v))}%` }} />
            </div>
          );
        })}
        <p className="muted">La seguridad editorial no es una puntuación: bloquea por sí sola.</p>
      </div>
    </li>
  );
}

function ManualClip({ endNs, busy, create }: { endNs: number; busy: boolean; create: (range: TimeRange, title: string) => void }) {
  const bounds = manualBounds(endNs);
  const [title, setTitle] = useState('');
  const [start, setStart] = useState(0);
  const [end, setEnd] = useState(bounds.end);
  useEffect(() => setEnd(bounds.end), [bounds.end]);
  const ok = canCreateManual(start, end);
  return (
    <section className="vz-manual" aria-label="Clip manual">
      <h3>
        Clip manual<span className="muted"> Funciona sin transcripción ni modelos.</span>
      </h3>
      <form
        className="lv-row"
        onSubmit={(e) => {
          e.preventDefault();
          if (ok) create({ start_ns: secondsToNs(start), end_ns: secondsToNs(end) }, trimBlank(title) || 'Clip sin título');
        }}
      >
        <TextField label="Título de la pieza" placeholder="Clip sin título" value={title} onChange={(e) => setTitle(e.target.value)} />
        <TextField label="Inicio (s)" type="number" step={0.1} min={0} max={bounds.max} value={String(start)} onChange={(e) => setStart(Number(e.target.value))} />
        <TextField
          label="Fin (s)"
          type="number"
          step={0.1}
          min={0}
          max={bounds.max}
          value={String(end)}
          onChange={(e) => setEnd(Number(e.target.value))}
          error={ok ? undefined : 'El fin debe ser posterior al inicio.'}
        />
        <Button type="submit" variant="primary" disabled={!ok || busy}>
          Crear pieza
        </Button>
      </form>
    </section>
  );
}
