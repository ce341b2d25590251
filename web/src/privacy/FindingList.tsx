// The list of patient-data findings with its decisions: the one place where wording, actions and
// rules (who may accept a risk, that a reason is required) are defined.
import { useState, type FormEvent, type ReactNode } from 'react';
import type { FindingResolution, PrivacyFinding } from '../api/privacy';
import { Button, Icon, TextField, cx } from '../events/kit';
import {
  detectorLabels,
  findingPlace,
  labelOf,
  privacyCategoryLabels,
  privacyResolutionLabels,
  severityInfo,
} from './labels';
import './privacy.css';

export type ResolveFinding = (finding: PrivacyFinding, resolution: FindingResolution, note?: string) => Promise<unknown>;

export const REASON_MIN = 3;
export const REASON_MAX = 300;

/** Owners report their failures themselves; a rejected action must not go unhandled here. */
export function settle(p: Promise<unknown>): void {
  p.catch(() => undefined);
}

export function SeverityBadge({ severity }: { severity: string }) {
  const info = severityInfo(severity);
  return (
    <span className={cx('lv-sev', `lv-sev--${severity}`)}>
      <Icon name={info.icon} size={12} />
      {info.label}
    </span>
  );
}

export interface FindingRowData {
  key: string;
  finding: PrivacyFinding;
  /** The line under the excerpt, without the reason. */
  meta: string;
}

/**
 * Rows shared by the findings list and the export re-scan review. `pendingActions` draws the
 * owner's buttons before "Asumir el riesgo…"; the reason form belongs to one row at a time.
 */
export function FindingRows({
  label,
  rows,
  busyId,
  allowAcceptRisk,
  reasonHint,
  onResolve,
  pendingActions,
}: {
  label: string;
  rows: FindingRowData[];
  busyId: string | null | undefined;
  allowAcceptRisk: boolean;
  reasonHint: string;
  onResolve: ResolveFinding;
  pendingActions: (finding: PrivacyFinding, busy: boolean) => ReactNode;
}) {
  const [openKey, setOpenKey] = useState<string | null>(null);
  const [reason, setReason] = useState('');

  const toggleReason = (key: string) => {
    if (openKey === key) {
      setOpenKey(null);
    } else {
      setOpenKey(key);
      setReason('');
    }
  };

  const submit = async (e: FormEvent, key: string, finding: PrivacyFinding) => {
    e.preventDefault();
    const note = reason.trim();
    if (note.length < REASON_MIN) return;
    let ok = false;
    try {
      ok = (await onResolve(finding, 'ACCEPTED_RISK', note)) !== false;
    } catch {
      ok = false;
    }
    if (ok) setOpenKey((k) => (k === key ? null : k));
  };

  if (!rows.length) return null;
  return (
    <ul className="lv-findings" aria-label={label}>
      {rows.map(({ key, finding: f, meta }) => {
        const pending = f.resolution === 'PENDING';
        const busy = busyId === f.id;
        const note = f.resolution_note ? ` · Motivo: ${f.resolution_note}` : '';
        return (
          <li key={key} className={cx('lv-finding', !pending && 'lv-finding--decided')} data-finding={f.id}>
            <div className="lv-finding__head">
              <SeverityBadge severity={f.severity} />
              <span className="lv-finding__category">{labelOf(privacyCategoryLabels, f.category)}</span>
              {!pending ? <span className="muted">· {labelOf(privacyResolutionLabels, f.resolution)}</span> : null}
            </div>
            <div className="mono lv-finding__excerpt">{f.excerpt_masked}</div>
            <div className="muted lv-finding__meta">
              {meta}
              {note}
            </div>
            <div className="lv-row lv-finding__actions">
              {pending ? (
                <>
                  {pendingActions(f, busy)}
                  {allowAcceptRisk ? (
                    <Button
                      size="sm"
                      variant="ghost"
                      busy={busy}
                      aria-expanded={openKey === key}
                      onClick={() => toggleReason(key)}
                    >
                      Asumir el riesgo…
                    </Button>
                  ) : null}
                </>
              ) : (
                <Button size="sm" variant="ghost" icon="undo" busy={busy} onClick={() => settle(onResolve(f, 'PENDING'))}>
                  Reabrir
                </Button>
              )}
            </div>
            {pending && openKey === key ? (
              <form className="lv-finding__reason" onSubmit={(e) => void submit(e, key, f)}>
                <TextField
                  label="Motivo por el que asumes el riesgo"
                  hint={reasonHint}
                  required
                  maxLength={REASON_MAX}
                  value={reason}
                  onChange={(e) => setReason(e.target.value)}
                />
                <div className="lv-row">
                  <Button type="submit" variant="primary" size="sm" busy={busy} disabled={reason.trim().length < REASON_MIN}>
                    Registrar
                  </Button>
                </div>
              </form>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}

/** Where a finding lies in words the owner knows better than the generic place (a slide, an element). */
export type PlaceOf = (finding: PrivacyFinding) => string | null | undefined;

export function findingMeta(f: PrivacyFinding, placeOf?: PlaceOf): string {
  const confidence = Math.round((Number.isFinite(f.confidence) ? f.confidence : 0) * 100);
  return `${placeOf?.(f) || findingPlace(f.location)} · detectado por ${labelOf(detectorLabels, f.detector)} (${f.rule}) · confianza ${confidence} %`;
}

export function FindingList({
  findings,
  onResolve,
  allowAcceptRisk,
  busyId,
  placeOf,
  extraActions,
}: {
  findings: PrivacyFinding[];
  onResolve: ResolveFinding;
  allowAcceptRisk: boolean;
  busyId?: string | null;
  placeOf?: PlaceOf;
  /** The owner's own buttons for a pending finding, after the standard ones. */
  extraActions?: (finding: PrivacyFinding, busy: boolean) => ReactNode;
}) {
  return (
    <FindingRows
      label="Hallazgos de privacidad"
      rows={findings.map((f) => ({ key: f.id, finding: f, meta: findingMeta(f, placeOf) }))}
      busyId={busyId}
      allowAcceptRisk={allowAcceptRisk}
      reasonHint="Queda registrado con la fecha. Solo vale para este contenido."
      onResolve={onResolve}
      pendingActions={(f, busy) => (
        <>
          <Button size="sm" busy={busy} onClick={() => settle(onResolve(f, 'DISMISSED_FALSE_POSITIVE'))}>
            No es un dato personal
          </Button>
          {f.location?.type === 'FRAME' ? (
            <Button size="sm" busy={busy} onClick={() => settle(onResolve(f, 'REDACTED'))}>
              Ya está enmascarado
            </Button>
          ) : null}
          {extraActions?.(f, busy)}
        </>
      )}
    />
  );
}
