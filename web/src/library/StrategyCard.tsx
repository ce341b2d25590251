// One stored search strategy: its query and window to edit, a test request, a reset to the rules,
// pause and resume, and an AI proposal that is only stored once accepted.
import { useState } from 'react';
import { Badge, Button, Notice, Switch, TextArea, TextField } from '../events/kit';
import { toast } from '../events/toast';
import { formatDate } from '../events/format';
import { useAiSendConfirm } from '../ai/useAiSendConfirm';
import type { PendingAiRequest } from '../ai/records';
import { areasApi } from './useLib';
import {
  ORIGIN_LABELS,
  OUTCOME_LABELS,
  PURPOSE_LABELS,
  outcomeText,
  parseWindow,
  type SearchStrategy,
  type StrategyCheck,
  type StrategyProposal,
  type StrategyView,
} from './areas';
import classes from './focusAreas.module.css';

type Action = 'save' | 'check' | 'reset' | 'ai' | 'accept' | 'switch' | null;

export function StrategyCard({
  view,
  areaLabel,
  aiAvailable,
  onChanged,
}: {
  view: StrategyView;
  areaLabel?: string;
  aiAvailable: boolean;
  onChanged: () => void;
}) {
  const s: SearchStrategy = view.strategy;
  const [query, setQuery] = useState(s.query);
  const [windowText, setWindowText] = useState(String(s.recency_days));
  const [running, setRunning] = useState<Action>(null);
  const [check, setCheck] = useState<StrategyCheck | null>(null);
  const [proposal, setProposal] = useState<StrategyProposal | null>(null);
  const { confirm, dialog } = useAiSendConfirm();

  const windowDays = parseWindow(windowText);
  const queryChanged = query.trim() !== s.query;
  const windowChanged = windowDays !== null && windowDays !== s.recency_days;
  const purpose = PURPOSE_LABELS[s.purpose] ?? s.purpose;
  const title = `${view.provider_label} · ${purpose}${areaLabel ? ` · ${areaLabel}` : ''}`;

  const act = async (action: Action, body: () => Promise<void>) => {
    setRunning(action);
    try {
      await body();
    } catch (e) {
      toast.error(e);
    } finally {
      setRunning(null);
    }
  };

  const save = () =>
    act('save', async () => {
      const fields: Record<string, unknown> = {};
      if (queryChanged) fields.query = query.trim();
      if (windowChanged) fields.recency_days = windowDays;
      await areasApi.strategyUpdate(s.id, fields);
      toast.ok('Estrategia guardada', 'Se usará tal cual la ves en la próxima búsqueda.');
      onChanged();
    });
  const test = () =>
    act('check', async () => {
      setCheck((await areasApi.strategyCheck(s.id, queryChanged ? query.trim() : undefined)) as StrategyCheck);
    });
  const reset = () =>
    act('reset', async () => {
      await areasApi.strategyReset(s.id);
      toast.ok('Estrategia restablecida', 'Vuelve a ser la generada por reglas a partir del área.');
      onChanged();
    });
  const toggle = (enabled: boolean) =>
    act('switch', async () => {
      await areasApi.strategyUpdate(s.id, { enabled });
      onChanged();
    });
  const propose = () =>
    act('ai', async () => {
      const pending = (await areasApi.strategyAiPrepare(s.id)) as PendingAiRequest;
      const p = pending.preview;
      if (!p.sendable && !p.covered_by_consent_id) {
        toast.block(
          'No se puede enviar este texto',
          p.block_reasons.length ? p.block_reasons.join(' ') : 'Revisa los hallazgos de privacidad.',
        );
        return;
      }
      if (!(await confirm(pending, { allowProjectPolicy: true }))) {
        toast.info('No se ha enviado nada', 'El texto no ha salido de tu equipo.');
        return;
      }
      setProposal((await areasApi.strategyAiRun(pending.token)) as StrategyProposal);
    });
  const accept = (p: StrategyProposal) =>
    act('accept', async () => {
      await areasApi.strategyAiAccept(s.id, p.query);
      setProposal(null);
      toast.ok('Propuesta aceptada', 'La consulta queda guardada, visible y editable.');
      onChanged();
    });

  let lastRun = 'Última consulta: ';
  lastRun += s.last_run_at ? `${formatDate(s.last_run_at, true)} · ${outcomeText(s.last_outcome)}` : 'aún no se ha ejecutado';
  if (view.last_total !== null && view.last_success_at) {
    lastRun += ` · ${view.last_total} resultados en ${view.provider_label} el ${formatDate(view.last_success_at, true)}`;
  }
  if (view.next_attempt_at) lastRun += ` · reintento a partir del ${formatDate(view.next_attempt_at, true)}`;

  return (
    <article className={classes.card} aria-label={title}>
      <div className={classes.head}>
        <h3>{title}</h3>
        <Badge tone={s.origin === 'RULES' ? 'outline' : 'accent'}>{ORIGIN_LABELS[s.origin] ?? s.origin}</Badge>
        <Switch
          label={<span aria-label={`Estrategia activa: ${title}`}>{s.enabled ? 'Activa' : 'Pausada'}</span>}
          checked={s.enabled}
          disabled={running !== null}
          onCheckedChange={toggle}
        />
      </div>
      <p className={classes.muted}>{s.explanation}</p>
      <div className={classes.edit}>
        <div className={classes.mono}>
          <TextArea
            label="Consulta"
            rows={s.provider === 'pubmed' ? 3 : 4}
            spellCheck={false}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </div>
        <TextField
          label="Ventana (días)"
          type="number"
          min={1}
          max={3650}
          value={windowText}
          error={windowDays === null ? 'Entre 1 y 3.650 días.' : undefined}
          onChange={(e) => setWindowText(e.target.value)}
        />
      </div>
      {s.provider === 'openalex' ? (
        <p className={classes.muted}>
          Hoy se envía: <code>{view.resolved_query}</code>
        </p>
      ) : null}
      <div className={classes.actions}>
        <Button
          variant="primary"
          busy={running === 'save'}
          disabled={!(queryChanged || windowChanged) || windowDays === null}
          onClick={save}
        >
          Guardar cambios
        </Button>
        <Button busy={running === 'check'} onClick={test}>
          Probar consulta
        </Button>
        {!view.matches_rules ? (
          <Button busy={running === 'reset'} onClick={reset}>
            Restablecer a reglas
          </Button>
        ) : null}
        {s.provider === 'pubmed' && aiAvailable ? (
          <Button busy={running === 'ai'} onClick={propose}>
            Proponer con Lumivale Cloud
          </Button>
        ) : null}
      </div>
      {check ? (
        <div className={classes.panel} data-testid="strategy-check">
          {check.outcome === 'OK' ? (
            <p>
              <strong>
                {view.provider_label} encuentra {check.total ?? 0} resultados
              </strong>{' '}
              con esta consulta ({formatDate(check.checked_at, true)}). No se ha guardado nada.
            </p>
          ) : (
            <Notice tone="warn" title={OUTCOME_LABELS[check.outcome] ?? check.outcome}>
              {check.message}
            </Notice>
          )}
          {check.warnings.map((w) => (
            <Notice key={w} tone="warn">
              {w}
            </Notice>
          ))}
          {check.translation ? (
            <p className={classes.muted}>
              Así la interpreta {view.provider_label}: {check.translation}
            </p>
          ) : null}
        </div>
      ) : null}
      {proposal ? (
        <div className={classes.panel}>
          <strong>Propuesta de Lumivale Cloud (sin guardar)</strong>
          <code className={classes.mono}>{proposal.query}</code>
          {proposal.rationale ? <p>{proposal.rationale}</p> : null}
          <p className={classes.muted}>
            Solo usa descriptores MeSH confirmados en la NLM para esta área. La explicación es del modelo y no está
            verificada: prueba la consulta antes de fiarte.
          </p>
          <div className={classes.actions}>
            <Button variant="primary" busy={running === 'accept'} onClick={() => accept(proposal)}>
              Aceptar propuesta
            </Button>
            <Button onClick={() => setProposal(null)}>Descartar</Button>
          </div>
        </div>
      ) : null}
      <p className={classes.muted}>{lastRun}</p>
      {view.last_error ? <p className={classes.muted}>{view.last_error}</p> : null}
      {view.warnings.map((w) => (
        <Notice key={w} tone="warn">
          {w}
        </Notice>
      ))}
      {dialog}
    </article>
  );
}
