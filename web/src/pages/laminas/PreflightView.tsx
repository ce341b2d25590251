// The report of the export checks, shared by the editor's "Avisos" tab and the export dialog.
import { Button, Icon, Notice } from '../../events/kit';
import type { IconName } from '../../events/icons';
import { PREFLIGHT_CHECKS, type PreflightItem, type PreflightOutcome, type PreflightReport, type PrivacyState } from '../../brand/slides/preflight';
import c from './laminas.module.css';

const OUTCOMES: Record<PreflightOutcome, { text: string; icon: IconName; colour: string }> = {
  OK: { text: 'Correcto', icon: 'check', colour: 'var(--ok)' },
  WARNING: { text: 'Avisos', icon: 'triangle', colour: 'var(--warn)' },
  ERROR: { text: 'Errores', icon: 'octagon', colour: 'inherit' },
  NOT_AVAILABLE: { text: 'No comprobado', icon: 'circleDashed', colour: 'var(--warn)' },
};

export function PreflightView({
  report,
  privacy,
  onGo,
}: {
  report: PreflightReport;
  privacy: PrivacyState;
  onGo?: (item: PreflightItem) => void;
}) {
  return (
    <div className={c.group} data-testid="preflight-report">
      <ul className={c.list} aria-label="Comprobaciones previas a la exportación">
        {report.summary.checks.map((check) => {
          const o = OUTCOMES[check.outcome];
          let status = check.count ? `${o.text} (${check.count})` : o.text;
          if (check.id === 'privacy' && privacy.status === 'unavailable') status = 'Detector no disponible';
          if (check.id === 'privacy' && privacy.status === 'not_run') status = 'Se analiza al exportar';
          return (
            <li key={check.id} className={c.row} data-check={check.id} data-outcome={check.outcome}>
              <span style={{ color: o.colour }}>
                <Icon name={o.icon} size={16} />
              </span>
              <span>{PREFLIGHT_CHECKS.find((k) => k.id === check.id)!.label}</span>
              <span className="muted">{status}</span>
            </li>
          );
        })}
      </ul>
      {privacy.status === 'unavailable' ? (
        <Notice tone="warn" title="El texto de las láminas no se ha analizado en busca de datos personales">
          El detector local de privacidad no está disponible en esta instalación. Revisa a mano que no haya nombres, números de historia ni otros datos de
          pacientes; el manifiesto dejará constancia de que no se analizó.
        </Notice>
      ) : null}
      {!report.items.length ? (
        <p className="muted">Sin avisos: el mazo está listo para exportar.</p>
      ) : (
        <ul className={c.list} aria-label="Avisos del preflight">
          {report.items.map((item, i) => (
            <li key={i} className={c.row} data-severity={item.severity}>
              <span aria-label={item.severity === 'ERROR' ? 'Error' : 'Aviso'} role="img">
                <Icon name={item.severity === 'ERROR' ? 'octagon' : 'triangle'} size={16} />
              </span>
              <div>
                {item.slideIndex !== undefined ? <strong>{`Lámina ${item.slideIndex + 1}. `}</strong> : null}
                {item.message}
                {item.hint ? (
                  <div>
                    <small className="muted">{item.hint}</small>
                  </div>
                ) : null}
              </div>
              {item.slideIndex !== undefined && onGo ? (
                <Button size="sm" variant="ghost" onClick={() => onGo(item)}>
                  Ir
                </Button>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
