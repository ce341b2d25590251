// One claim: its sentence and status, and, opened, its structure, findings, linked evidence with
// the link form, and the human confirmation.
import { useEffect, useState } from 'react';
import { Button, Icon, IconButton, ReviewStatusChip, TextField } from '../events/kit';
import { formatDuration } from '../events/format';
import { toast } from '../events/toast';
import { ClaimLinkForm } from './ClaimLinkForm';
import { evidenceApi } from './evidenceApi';
import { FindingRow } from './FindingRow';
import { claimKindLabels, labelFor, relationLabels, spanLocationLabels, validationLevelLabels } from './labels';
import type { Claim, ClaimStructure, EvidenceSpan, ReviewFinding, SourceRecord } from './records';
import { SourceCard } from './SourceCard';
import { SourcePicker } from './SourcePicker';
import { evidenceStyles as s } from './styles';

const structureParts: Array<[keyof ClaimStructure, string]> = [
  ['population', 'Población'],
  ['comparator', 'Comparador'],
  ['absolute_effect', 'Efecto absoluto'],
  ['relative_effect', 'Efecto relativo'],
  ['timeframe', 'Plazo'],
  ['uncertainty', 'Incertidumbre'],
];

/** Findings that hold back a confirmation: open, not a notice, not an outdated confirmation. */
export function pendingFindings(findings: readonly ReviewFinding[]): ReviewFinding[] {
  return findings.filter((f) => !f.resolved && f.severity !== 'INFO' && f.rule !== 'DEPENDENCY_CHANGED');
}

export function sourcesCountText(n: number): string {
  if (n === 0) return 'Sin fuentes';
  return n === 1 ? '1 fuente' : `${n} fuentes`;
}

export function pendingText(n: number): string {
  return n === 1 ? 'queda 1 hallazgo pendiente' : `quedan ${n} hallazgos pendientes`;
}

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export function ClaimCard({
  claim,
  sources,
  spans,
  reviewer,
  onChange,
  startOpen = false,
}: {
  claim: Claim;
  sources: Readonly<Record<string, SourceRecord>>;
  spans: Readonly<Record<string, EvidenceSpan>>;
  reviewer: string;
  onChange: () => void;
  startOpen?: boolean;
}) {
  const [open, setOpen] = useState(startOpen);
  const [chosen, setChosen] = useState<SourceRecord | null>(null);
  const [picking, setPicking] = useState(false);
  const [name, setName] = useState(reviewer);
  const [busy, setBusy] = useState(false);

  // A reviewer name that arrives later fills the field only while nobody has typed one.
  useEffect(() => {
    setName((current) => (current === '' ? reviewer : current));
  }, [reviewer]);

  /** Runs one change; the panel reloads afterwards, also after a failure (it may have written). */
  const change = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
      onChange();
    }
  };

  const resolveFinding = async (findingId: string, resolved: boolean, note: string) => {
    try {
      await evidenceApi.claimFindingResolve(claim.id, findingId, resolved, note);
    } finally {
      onChange();
    }
  };

  const findings = claim.findings.filter((f) => f.rule !== 'HUMAN_CONFIRMATION_PENDING');
  const structure = structureParts.filter(([key]) => claim.structure?.[key]);
  const pending = pendingFindings(claim.findings).length;
  const range = claim.media_time_range;

  return (
    <li className={s.claim} data-claim-id={claim.id} data-status={claim.status}>
      <button type="button" className={s.claimHead} aria-expanded={open} onClick={() => setOpen(!open)}>
        <Icon name={open ? 'chevronDown' : 'chevronRight'} />
        <span className={s.claimText}>
          <span>{claim.text}</span>
          <span className={s.claimMeta}>
            <span>{labelFor(claimKindLabels, claim.kind)}</span>
            <span>Comprobación: {labelFor(validationLevelLabels, claim.validation_level)}</span>
            <span>{sourcesCountText(claim.links.length)}</span>
            {range ? (
              <span className={s.mono}>
                {formatDuration(range.start_ns)}–{formatDuration(range.end_ns)}
              </span>
            ) : null}
            {claim.needs_rereview ? <span>Necesita nueva revisión</span> : null}
          </span>
        </span>
        <ReviewStatusChip status={claim.status} />
      </button>

      {open ? (
        <div className={s.claimBody}>
          {structure.length ? (
            <section>
              <h3 className={s.sectionTitle}>Desglose (tal como aparece en la frase)</h3>
              {structure.map(([key, label]) => (
                <div key={key}>
                  {label}: <span className={s.mono}>{claim.structure[key]}</span>
                </div>
              ))}
            </section>
          ) : null}

          {findings.length ? (
            <section>
              <h3 className={s.sectionTitle}>Hallazgos</h3>
              {findings.map((f) => (
                <FindingRow
                  key={f.id}
                  finding={f}
                  onResolve={(resolved, note) => resolveFinding(f.id, resolved, note)}
                />
              ))}
            </section>
          ) : null}

          <section>
            <h3 className={s.sectionTitle}>Evidencia enlazada</h3>
            {claim.links.length ? null : (
              <p className="muted">Todavía no hay ninguna fuente enlazada a esta frase.</p>
            )}
            {claim.links.map((link) => {
              const src = has(sources, link.source_id) ? sources[link.source_id] : undefined;
              const sp =
                link.evidence_span_id && has(spans, link.evidence_span_id) ? spans[link.evidence_span_id] : undefined;
              return (
                <div key={link.source_id} className={s.link}>
                  <div className="lv-stack">
                    {src ? <SourceCard source={src} compact /> : <span className="muted">Fuente no disponible en la biblioteca</span>}
                    <span>{labelFor(relationLabels, link.relation)}</span>
                    {sp ? (
                      <p className={s.quote}>
                        «{sp.quote}»{' '}
                        <span className="muted">({labelFor(spanLocationLabels, sp.location)}, extracto literal comprobado)</span>
                      </p>
                    ) : null}
                  </div>
                  <IconButton
                    icon="x"
                    size="sm"
                    label="Desenlazar esta fuente"
                    disabled={busy}
                    onClick={() => void change(() => evidenceApi.claimUnlink(claim.id, link.source_id))}
                  />
                </div>
              );
            })}
            {chosen ? (
              <ClaimLinkForm
                claim={claim}
                source={chosen}
                onCancel={() => setChosen(null)}
                onDone={() => {
                  setChosen(null);
                  onChange();
                }}
                onFailed={onChange}
              />
            ) : (
              <div className="lv-row">
                <Button size="sm" icon="link" onClick={() => setPicking(true)}>
                  Enlazar una fuente
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  icon="trash"
                  disabled={busy}
                  onClick={() => void change(() => evidenceApi.claimDelete(claim.id))}
                >
                  Quitar afirmación
                </Button>
              </div>
            )}
          </section>

          <section>
            {claim.status === 'VERIFICADO' ? (
              <div className="lv-stack">
                <p>Confirmada por una persona. Si cambia la frase o la fuente, habrá que confirmarla de nuevo.</p>
                <div className="lv-row">
                  <Button
                    size="sm"
                    disabled={busy}
                    onClick={() => void change(() => evidenceApi.claimConfirm(claim.id, false))}
                  >
                    Retirar confirmación
                  </Button>
                </div>
              </div>
            ) : pending > 0 ? (
              <p className="muted">
                No se puede confirmar todavía: {pendingText(pending)}. Corrige, enlaza evidencia o resuélvelos con una
                nota.
              </p>
            ) : (
              <div className={s.formRow}>
                <TextField
                  label="Quién confirma"
                  hint="La confirmación humana es el único camino a «Verificado»."
                  value={name}
                  onChange={(e) => setName(e.target.value)}
                />
                <Button
                  className={s.fixed}
                  variant="primary"
                  disabled={!name.trim()}
                  busy={busy}
                  onClick={() => void change(() => evidenceApi.claimConfirm(claim.id, true, name))}
                >
                  Confirmar afirmación
                </Button>
              </div>
            )}
          </section>

          <SourcePicker open={picking} onClose={() => setPicking(false)} onPick={setChosen} />
        </div>
      ) : null}
    </li>
  );
}
