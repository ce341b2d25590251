// One source of the library: title, citation, validation badges and, in the full card, its study
// design, last check and identifiers.
import { cx, Icon, Tooltip } from '../events/kit';
import { formatDate } from '../events/format';
import {
  evidenceTypeLabels,
  labelFor,
  noticeLabels,
  providerLabels,
  shortCitation,
  textAvailabilityLabels,
  validationStatusInfo,
} from './labels';
import type { SourceRecord } from './records';
import { evidenceStyles as s } from './styles';

const BAD_STATUS = new Set(['NOT_FOUND', 'MISMATCH']);
const BLOCKING_NOTICES = new Set(['RETRACTED', 'WITHDRAWN']);

function identifiers(source: SourceRecord): string {
  const ids = [source.doi ? `doi:${source.doi}` : '', source.pmid ? `PMID ${source.pmid}` : ''].filter(Boolean);
  return ids.length ? ids.join(' · ') : source.canonical_url;
}

export function SourceCard({ source, compact = false }: { source: SourceRecord; compact?: boolean }) {
  const status = Object.prototype.hasOwnProperty.call(validationStatusInfo, source.validation_status)
    ? validationStatusInfo[source.validation_status]
    : { label: source.validation_status, icon: 'circle' as const, help: source.validation_status };
  const citation = shortCitation(source);
  const providers = [source.provider, ...(source.confirmed_by ?? [])].map((p) => labelFor(providerLabels, p)).join(' · ');
  const mono = compact ? '' : identifiers(source);
  return (
    <div className={cx(s.source, compact && s.sourceCompact)} data-source-id={source.id}>
      <div className={s.sourceTitle}>{source.title || '(sin título)'}</div>
      <div className={s.sourceRef}>{citation || 'Sin autores ni revista declarados'}</div>
      <div className={s.sourceBadges}>
        <Tooltip content={status.help}>
          <span
            className={cx('lv-badge', s.state)}
            data-bad={BAD_STATUS.has(source.validation_status) ? 'true' : undefined}
            tabIndex={0}
          >
            <Icon name={status.icon} size={13} />
            {status.label}
          </span>
        </Tooltip>
        {(source.notices ?? []).map((n) => (
          <span
            key={n}
            className={cx('lv-badge', s.notice)}
            data-blocking={BLOCKING_NOTICES.has(n) ? 'true' : undefined}
          >
            <Icon name={BLOCKING_NOTICES.has(n) ? 'octagon' : 'triangle'} size={12} />
            {labelFor(noticeLabels, n)}
          </span>
        ))}
        <span className="lv-badge">{providers}</span>
        <span className="lv-badge">{labelFor(textAvailabilityLabels, source.text_availability)}</span>
        {compact ? null : (
          <>
            <span className="lv-badge">{labelFor(evidenceTypeLabels, source.evidence_type)}</span>
            <span className="lv-badge">Comprobada el {formatDate(source.last_checked_at)}</span>
          </>
        )}
      </div>
      {mono ? <div className={s.mono}>{mono}</div> : null}
    </div>
  );
}
