// The guardian: what is watched (DOIs, PMIDs, PubMed queries), the alerts the checks raised with
// their acknowledgement, the automatic check and a check on demand. It only warns; it never
// changes a piece. Alert titles and explanations are outside text and shown as text only.
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import type { JobStatus } from '../../api/types';
import { useAppEvent } from '../../events/bridge';
import { formatDate } from '../../events/format';
import {
  Button,
  Checkbox,
  EmptyState,
  Icon,
  IconButton,
  Loading,
  Notice,
  Panel,
  SelectField,
  Switch,
  TextField,
} from '../../events/kit';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { waitForJob } from '../../events/waitForJob';
import {
  alertKindInfo,
  evidenceApi,
  evidenceStyles as s,
  localizeDates,
  type GuardianAlert,
  type GuardianWatch,
  type WatchKind,
} from '../../shared';
import type { GuardianCheckSummary, GuardianOverview, GuardianSettings } from './types';

/** How long a check on demand is waited for. */
export const CHECK_WAIT_MS = 600_000;
/** A consensus change needs a note of at least this many characters after trimming. */
export const MIN_CONSENSUS_NOTE = 20;

export const watchKindLabels: Record<WatchKind, string> = {
  DOI: 'DOI',
  PMID: 'PMID',
  PUBMED_QUERY: 'Consulta de PubMed',
};
const WATCH_KINDS = (Object.keys(watchKindLabels) as WatchKind[]).map((k) => ({ value: k, label: watchKindLabels[k] }));
const PLACEHOLDERS: Record<WatchKind, string> = {
  PUBMED_QUERY: 'hypertension AND older adults AND randomized controlled trial[pt]',
  DOI: '10.xxxx/…',
  PMID: '12345678',
};
const FREQUENCIES = [
  { value: '6', label: 'Cada 6 horas' },
  { value: '24', label: 'Cada día' },
  { value: '168', label: 'Cada semana' },
];

export function outcomeText(outcome: string | null | undefined): string {
  if (!outcome) return '—';
  if (outcome === 'OFFLINE') return 'Sin conexión (fecha anterior conservada)';
  if (outcome === 'NOT_FOUND') return 'No encontrado';
  return outcome;
}

/** The toast that tells how a finished check went. */
export function reportCheck(job: JobStatus): void {
  if (job.state === 'SUCCEEDED') {
    const sum = job.result as GuardianCheckSummary;
    if (sum.offline > 0 && sum.checked === 0) {
      toast.warn(
        'No se ha podido comprobar nada',
        'Sin conexión con los proveedores. La fecha del último control no ha cambiado.',
      );
      return;
    }
    toast.ok(
      sum.new_alerts > 0 ? `${sum.new_alerts} alerta(s) nueva(s)` : 'Sin novedades en lo comprobado',
      sum.offline > 0 ? `${sum.offline} vigilancia(s) no se pudieron comprobar.` : undefined,
    );
    return;
  }
  if (job.state !== 'QUEUED' && job.state !== 'RUNNING' && job.error) toast.error(toRpcError(job.error));
}

function AlertRow({ alert, onDone }: { alert: GuardianAlert; onDone: () => void }) {
  const [formOpen, setFormOpen] = useState(false);
  const [ackNote, setAckNote] = useState('');
  const [consensus, setConsensus] = useState(false);
  const [busy, setBusy] = useState(false);
  const info = alertKindInfo[alert.kind] ?? { label: alert.kind, icon: 'info' as const, blocking: false };
  const mayMarkConsensus = alert.kind === 'NEW_POTENTIALLY_RELEVANT_ARTICLE';
  const ackDisabled = consensus && Array.from(ackNote.trim()).length < MIN_CONSENSUS_NOTE;
  const pieces = alert.affected_piece_ids ?? [];

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (ackDisabled) return;
    setBusy(true);
    try {
      await evidenceApi.alertAck(alert.id, ackNote, consensus && mayMarkConsensus);
      setFormOpen(false);
      onDone();
    } catch (err) {
      toast.error(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={s.finding} data-alert={alert.id}>
      <span className={s.findingIcon}>
        <Icon name={info.icon} size={15} />
      </span>
      <div className="lv-stack">
        <div className={s.alertTitle}>{alert.title}</div>
        <div className={s.alertBody}>
          {info.label} · {`Detectada el ${formatDate(alert.detected_at, true)}`}
          {alert.acknowledged ? ' · Revisada' : null}
        </div>
        <div>{localizeDates(alert.explanation)}</div>
        {alert.human_note ? <div className={s.findingHelp}>{`Tu nota: ${alert.human_note}`}</div> : null}
        {pieces.map((id, i) => (
          <Link key={id} to={`/revision?pieza=${encodeURIComponent(id)}`}>
            {`Revisar pieza afectada ${pieces.length >= 2 ? i + 1 : ''}`}
          </Link>
        ))}
        {alert.new_source_id ? (
          <Link to={`/revision?fuente=${encodeURIComponent(alert.new_source_id)}`}>Ver el artículo en tu biblioteca</Link>
        ) : null}
        {formOpen ? (
          <form className={s.inlineForm} onSubmit={(e) => void submit(e)}>
            <TextField label="Nota (qué has decidido)" value={ackNote} onChange={(e) => setAckNote(e.target.value)} />
            {mayMarkConsensus ? (
              <Checkbox
                label="Tras leerlo, considero que es un cambio demostrado de consenso"
                description="Solo tú puedes afirmarlo. Exige una nota que explique en qué te basas (guía, revisión…)."
                checked={consensus}
                onCheckedChange={setConsensus}
              />
            ) : null}
            <div className="lv-row">
              <Button type="submit" size="sm" variant="primary" busy={busy} disabled={ackDisabled}>
                Marcar como revisada
              </Button>
              <Button size="sm" onClick={() => setFormOpen(false)}>
                Cancelar
              </Button>
            </div>
          </form>
        ) : null}
      </div>
      <div>
        {!alert.acknowledged && !formOpen ? (
          <Button size="sm" onClick={() => setFormOpen(true)}>
            Revisar…
          </Button>
        ) : null}
      </div>
    </div>
  );
}

function WatchTable({ watches, onChanged }: { watches: GuardianWatch[]; onChanged: () => void }) {
  const act = async (command: () => Promise<unknown>) => {
    try {
      await command();
      onChanged();
    } catch (e) {
      toast.error(e);
    }
  };
  return (
    <table className="lv-table">
      <thead>
        <tr>
          <th>Tipo</th>
          <th>Qué</th>
          <th>Último control</th>
          <th>Resultado</th>
          <th>Activa</th>
          <th>
            <span className="sr-only">Acciones</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {watches.map((w) => (
          <tr key={w.id}>
            <td>{watchKindLabels[w.kind] ?? w.kind}</td>
            <td className={s.mono}>{w.target}</td>
            <td>{w.last_checked_at ? formatDate(w.last_checked_at, true) : 'Nunca'}</td>
            <td>{outcomeText(w.last_outcome)}</td>
            <td>
              <label className="lv-switch">
                <input
                  type="checkbox"
                  role="switch"
                  aria-label={`Vigilancia activa de ${w.target}`}
                  checked={w.enabled}
                  onChange={(e) => void act(() => evidenceApi.watchToggle(w.id, e.target.checked))}
                />
              </label>
            </td>
            <td>
              <IconButton
                icon="trash"
                size="sm"
                label={`Dejar de vigilar ${w.target}`}
                onClick={() => void act(() => evidenceApi.watchDelete(w.id))}
              />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function GuardianTab() {
  const [overview, setOverview] = useState<GuardianOverview | null>(null);
  const [checking, setChecking] = useState(false);
  const [watchKind, setWatchKind] = useState<WatchKind>('PUBMED_QUERY');
  const [watchTarget, setWatchTarget] = useState('');

  const load = useCallback(async () => {
    try {
      setOverview((await evidenceApi.guardianOverview()) as GuardianOverview);
    } catch (e) {
      toast.error(e);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);
  useAppEvent((e) => {
    if (e.type === 'GUARDIAN_ALERT_RAISED') void load();
  });

  if (!overview) return <Loading label="Cargando el Guardian…" />;

  const saveSettings = async (settings: GuardianSettings) => {
    try {
      await evidenceApi.guardianSettingsSet(settings);
      await load();
    } catch (e) {
      toast.error(e);
    }
  };

  const checkNow = async () => {
    setChecking(true);
    try {
      const job = (await evidenceApi.guardianCheck()) as JobStatus;
      reportCheck(await waitForJob(job.id, CHECK_WAIT_MS));
    } catch (e) {
      toast.error(e);
    } finally {
      setChecking(false);
      void load();
    }
  };

  const addWatch = async (e: FormEvent) => {
    e.preventDefault();
    if (watchTarget.trim().length < 3) return;
    try {
      await evidenceApi.watchAdd(watchKind, watchTarget);
      setWatchTarget('');
      await load();
    } catch (err) {
      toast.error(err);
    }
  };

  const { settings, last_run: lastRun, alerts, watches } = overview;
  const pending = alerts.filter((a) => !a.acknowledged);
  const done = alerts.filter((a) => a.acknowledged);
  const reload = () => void load();

  return (
    <>
      <Notice tone="info" title="El Guardian advierte; nunca cambia tus piezas">
        {`${overview.offline_notice} Un artículo nuevo es solo eso: un resultado que leer, no un cambio de consenso.`}
      </Notice>
      <div className="lv-row" role="toolbar" aria-label="Control del Guardian">
        <Button variant="primary" icon="refresh" busy={checking} disabled={!watches.length} onClick={() => void checkNow()}>
          Comprobar ahora
        </Button>
        <span className="muted">
          {lastRun
            ? `Último control: ${formatDate(lastRun.checked_at, true)} · ${lastRun.checked} comprobadas, ${lastRun.offline} sin conexión`
            : 'Todavía no se ha hecho ningún control.'}
        </span>
      </div>
      <Panel title="Control automático">
        <div className={s.formRow}>
          <Switch
            label="Comprobar al abrir Lumivale y periódicamente mientras esté abierto"
            description="Opcional y local. Solo consulta PubMed, Crossref y OpenAlex por los identificadores y consultas que has registrado."
            checked={settings.auto_check}
            onCheckedChange={(on) => void saveSettings({ ...settings, auto_check: on })}
          />
          <SelectField
            label="Frecuencia"
            options={FREQUENCIES}
            value={String(settings.interval_hours)}
            disabled={!settings.auto_check}
            onValueChange={(v) => void saveSettings({ ...settings, interval_hours: Number(v) })}
          />
        </div>
      </Panel>
      <Panel title={`Alertas pendientes (${pending.length})`} flush>
        <div className={s.tabBody} data-testid="alertas-pendientes">
          {pending.length ? (
            pending.map((a) => <AlertRow key={a.id} alert={a} onDone={reload} />)
          ) : (
            <p className="muted">
              {`No hay alertas pendientes${lastRun ? ` desde el control del ${formatDate(lastRun.checked_at)}` : ''}. Esto solo refleja lo comprobado en esa fecha.`}
            </p>
          )}
        </div>
      </Panel>
      {done.length ? (
        <Panel title={`Alertas revisadas (${done.length})`} flush>
          <div className={s.tabBody} data-testid="alertas-revisadas">
            {done.map((a) => (
              <AlertRow key={a.id} alert={a} onDone={reload} />
            ))}
          </div>
        </Panel>
      ) : null}
      <Panel title={`Qué se vigila (${watches.length})`}>
        <div className="lv-stack">
          <form className={s.formRow} onSubmit={(e) => void addWatch(e)}>
            <SelectField
              label="Tipo"
              options={WATCH_KINDS}
              value={watchKind}
              onValueChange={(v) => setWatchKind(v as WatchKind)}
            />
            <TextField
              label={watchKind === 'PUBMED_QUERY' ? 'Ecuación de búsqueda' : watchKindLabels[watchKind]}
              placeholder={PLACEHOLDERS[watchKind]}
              value={watchTarget}
              onChange={(e) => setWatchTarget(e.target.value)}
            />
            <Button type="submit" className={s.fixed} disabled={watchTarget.trim().length < 3}>
              Vigilar
            </Button>
          </form>
          {watches.length ? (
            <WatchTable watches={watches} onChanged={reload} />
          ) : (
            <EmptyState icon="bell" title="Nada vigilado todavía">
              Las fuentes que enlaces a una afirmación se añaden solas. También puedes vigilar una consulta de PubMed para
              enterarte de artículos nuevos.
            </EmptyState>
          )}
        </div>
      </Panel>
    </>
  );
}
