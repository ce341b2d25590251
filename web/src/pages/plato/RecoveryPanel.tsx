// Sessions left behind by an unexpected close, and their recovery with the report of what was
// verified and taken in.
import { Link } from 'react-router';
import { Button, Icon, Notice, Panel } from '../../events/kit';
import { formatDate, formatDuration } from '../../events/format';
import type { RecordingSession, RecoveryReport } from '../../capture/api';

export interface RecoveryPanelProps {
  sessions: RecordingSession[];
  busyId: string | null;
  reports: RecoveryReport[];
  onRecover: (id: string) => void;
  /** The session the page was opened to recover ("?sesion={id}"), or "". */
  target?: string;
  /** Whether the list of sessions to recover has been read. */
  loaded?: boolean;
}

export function RecoveryReportView({ report }: { report: RecoveryReport }) {
  const s = report.session;
  const ok = s.state === 'READY_TO_EDIT';
  return (
    <div className="lv-plato__report" aria-label={`Informe de recuperación de «${s.title}»`}>
      <Notice tone={ok ? 'ok' : 'block'} title={ok ? `«${s.title}» recuperada` : `«${s.title}» no se ha podido recuperar`}>
        Se han recuperado {formatDuration(report.recovered_ms * 1_000_000, { hours: true })} de grabación.
      </Notice>
      <ul className="lv-plato__reportlist">
        <li>Segmentos verificados: {report.segments_verified}</li>
        <li>Segmentos sin sellar incorporados: {report.segments_recovered}</li>
        {report.segments_damaged.length ? (
          <li>
            Segmentos dañados o ausentes ({report.segments_damaged.length}):{' '}
            <span className="mono">{report.segments_damaged.join(', ')}</span>
          </li>
        ) : null}
        {report.unreadable_files.length ? (
          <li>
            Archivos ilegibles que no se han incorporado ({report.unreadable_files.length}):{' '}
            <span className="mono">{report.unreadable_files.join(', ')}</span>
          </li>
        ) : null}
        {report.orphan_process_stopped ? <li>Se ha detenido un proceso de captura que seguía en marcha.</li> : null}
      </ul>
      {ok ? (
        <Link className="lv-btn lv-btn--sm" to={`/vorizur?sesion=${encodeURIComponent(s.id)}`}>
          <Icon name="scissors" />
          Abrir en Vorizur
        </Link>
      ) : null}
    </div>
  );
}

export function RecoveryPanel({ sessions, busyId, reports, onRecover, target = '', loaded = true }: RecoveryPanelProps) {
  const wanted = target ? sessions.find((s) => s.id === target) ?? null : null;
  const done = target ? reports.some((r) => r.session.id === target) : false;
  const missing = Boolean(target) && loaded && !wanted && !done;
  if (!sessions.length && !reports.length && !missing) return null;
  // The session asked for goes first.
  const ordered = wanted ? [wanted, ...sessions.filter((s) => s !== wanted)] : sessions;
  return (
    <Panel title="Sesiones por recuperar" className="lv-plato__recovery">
      {wanted ? (
        <Notice tone="warn" title={`Recuperar «${wanted.title || 'Sesión sin título'}»`}>
          Pulsa «Recuperar»: se comprueba cada segmento ya escrito y se incorpora a la sesión lo que se llegó a grabar.
        </Notice>
      ) : null}
      {missing ? (
        <Notice tone="info" title="Esa sesión no está pendiente de recuperar">
          Puede que ya se haya recuperado o que se haya cerrado bien. Las sesiones terminadas se abren en Vorizur.
        </Notice>
      ) : null}
      {sessions.length ? (
        <>
          <p className="muted">
            Estas grabaciones se interrumpieron sin cerrarse. Al recuperarlas se comprueba cada segmento y se incorpora lo que
            se llegó a escribir.
          </p>
          <ul className="lv-list" aria-label="Sesiones recuperables">
            {ordered.map((s) => (
              <li
                key={s.id}
                className={`lv-list__item lv-plato__recoverable${s === wanted ? ' lv-plato__recoverable--target' : ''}`}
                aria-current={s === wanted ? 'true' : undefined}
              >
                <div>
                  <div>{s.title || 'Sesión sin título'}</div>
                  <div className="muted">
                    {formatDate(s.started_at, true)} · {s.tracks.length} {s.tracks.length === 1 ? 'pista' : 'pistas'}
                  </div>
                </div>
                <Button
                  size="sm"
                  icon="refresh"
                  variant={s === wanted ? 'primary' : undefined}
                  autoFocus={s === wanted}
                  busy={busyId === s.id}
                  disabled={busyId !== null}
                  onClick={() => onRecover(s.id)}
                >
                  Recuperar
                </Button>
              </li>
            ))}
          </ul>
        </>
      ) : null}
      {reports.map((r) => (
        <RecoveryReportView key={r.session.id} report={r} />
      ))}
    </Panel>
  );
}
