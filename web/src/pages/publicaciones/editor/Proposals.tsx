// The dialogs that show an AI proposal before anything is applied: a draft of the units, an
// adaptation that becomes a linked variant, and the rewrite of one unit. Each shows the checks the
// back end made and leaves every decision to the user.
import { Button, Dialog, Notice } from '../../../events/kit';
import { formatNumber, kindLongLabels, publicationAudienceLabels } from '../model';
import { countChars } from './compose';
import { unitLabels, type Rules, type Unit } from './draft';
import { unitLimits } from './units';
import type { VariantCheck } from './Family';
import type { PublicationAiProposal } from './ai';

export const proposalIntro = (engine: string, model: string): string =>
  `Propuesta de ${engine} (${model}). Todavía no se ha aplicado nada: revísala y, si la usas, edítala después.`;

/** The closing of an adaptation's first line: its destination and audience. */
export function adaptDestination(targetKind: string, audience: string): string {
  const kind = kindLongLabels[targetKind] ?? 'pieza';
  const who = (publicationAudienceLabels[audience] ?? audience).toLowerCase();
  return ` Destino: ${kind} para ${who}.`;
}

export interface ProposedUnitRow {
  label: string;
  chars: number;
  limit: number;
  over: boolean;
  sources: number;
}

/** Each proposed unit measured with the rules it will be written under. */
export function proposedUnitRows(units: readonly Unit[], kind: string, rules: Rules): ProposedUnitRow[] {
  const labels = unitLabels(units, kind);
  const multi = Boolean(rules.multi_unit);
  return units.map((u, i) => {
    const limits = unitLimits(u.role, rules);
    const limit = multi ? limits.text : rules.max_chars ?? 0;
    const chars = countChars(u.text.trim());
    const headingChars = countChars((u.heading ?? '').trim());
    const over = (limit > 0 && chars > limit) || (limits.heading > 0 && headingChars > limits.heading);
    return { label: labels[i]!, chars, limit, over, sources: u.source_ids.length };
  });
}

function ProposedUnits({ units, kind, rules }: { units: readonly Unit[]; kind: string; rules: Rules }) {
  const rows = proposedUnitRows(units, kind, rules);
  return (
    <section aria-labelledby="pub-proposal-units">
      <h3 id="pub-proposal-units">Unidades de la propuesta</h3>
      <ol className="pub-proposal__units">
        {units.map((u, i) => {
          const r = rows[i]!;
          return (
            <li key={u.id} data-over={r.over || undefined}>
              <div className="lv-row">
                <strong>{r.label}</strong>
                <span className="muted">
                  {formatNumber(r.chars)}
                  {r.limit > 0 ? ` / ${formatNumber(r.limit)}` : ''}
                </span>
                {r.over ? <span className="pub-over">supera el límite</span> : null}
                {r.sources ? <span className="muted">{r.sources === 1 ? 'cita 1 fuente' : `cita ${formatNumber(r.sources)} fuentes`}</span> : null}
              </div>
              {u.heading ? <div className="pub-proposal__heading">{u.heading}</div> : null}
              <div className="pub-proposal__text">{u.text}</div>
            </li>
          );
        })}
      </ol>
    </section>
  );
}

/** Every warning of a check, or the note that nothing changed, for "la adaptación" or "la reescritura". */
export function FullCheck({ check, subject }: { check: VariantCheck; subject: string }) {
  if (check.warnings.length === 0) {
    return (
      <Notice tone="ok" title="Conserva cifras, cautelas, negaciones y condiciones">
        {`La comprobación automática no detecta cambios de certeza en ${subject}. Léelo igualmente: es una ayuda, no una garantía.`}
      </Notice>
    );
  }
  return (
    <>
      {check.warnings.map((w, i) => (
        <Notice key={`${w.rule}-${i}`} tone={w.blocking ? 'block' : 'warn'} title={w.message}>
          {w.items.length ? w.items.join(' · ') : null}
        </Notice>
      ))}
    </>
  );
}

export function ProposalDialog({
  proposal,
  engine,
  kind,
  rules,
  targetRules,
  hasText,
  busy,
  onDiscard,
  onApplyDraft,
  onCreateVariant,
  onApplyRewrite,
}: {
  proposal: PublicationAiProposal;
  engine: string;
  /** The publication's kind and rules. */
  kind: string;
  rules: Rules;
  /** The rules of an adaptation's target kind, when the kinds list has them. */
  targetRules: Rules | null;
  hasText: boolean;
  busy: boolean;
  onDiscard: () => void;
  onApplyDraft: (units: Unit[]) => void;
  onCreateVariant: (p: { audience: string; kind: string; units: Unit[] }) => void;
  onApplyRewrite: (unitId: string, text: string, original: string) => void;
}) {
  const intro = proposalIntro(engine, proposal.model);
  const discard = (
    <Button onClick={onDiscard} disabled={busy}>
      Descartar
    </Button>
  );
  if (proposal.type === 'DRAFT') {
    return (
      <Dialog
        open
        wide
        title="Propuesta de borrador"
        onClose={onDiscard}
        footer={
          <>
            {discard}
            <Button variant="primary" busy={busy} onClick={() => onApplyDraft(proposal.units)}>
              {hasText ? 'Sustituir mi texto por la propuesta' : 'Usar como texto de la pieza'}
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <p>{intro}</p>
          {proposal.unsupported_numbers.length ? (
            <Notice
              tone="block"
              title="Hay cifras que no aparecen en tus notas ni en las fuentes vinculadas"
              recovery="Compruébalas contra la fuente o quítalas antes de usar el texto."
            >
              {proposal.unsupported_numbers.join(' · ')}
            </Notice>
          ) : null}
          {hasText ? (
            <Notice tone="info">Antes de sustituir tu texto se guarda una versión: podrás recuperarla en la pestaña Versiones.</Notice>
          ) : null}
          <ProposedUnits units={proposal.units} kind={kind} rules={rules} />
        </div>
      </Dialog>
    );
  }
  if (proposal.type === 'ADAPT') {
    const preserved = proposal.check.preserved;
    return (
      <Dialog
        open
        wide
        title="Propuesta de adaptación"
        onClose={onDiscard}
        footer={
          <>
            {discard}
            <Button
              variant="primary"
              busy={busy}
              onClick={() => onCreateVariant({ audience: proposal.audience, kind: proposal.target_kind, units: proposal.units })}
            >
              Crear variante con esta propuesta
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          <p>{intro + adaptDestination(proposal.target_kind, proposal.audience)}</p>
          <FullCheck check={proposal.check} subject="la adaptación" />
          {!preserved ? (
            <p className="muted">
              Puedes crear la variante para corregirla a mano, pero no podrá pasar a revisión mientras cambie cifras o certeza respecto a la
              original.
            </p>
          ) : null}
          <ProposedUnits units={proposal.units} kind={proposal.target_kind} rules={targetRules ?? rules} />
        </div>
      </Dialog>
    );
  }
  const preserved = proposal.check.preserved;
  return (
    <Dialog
      open
      wide
      title="Propuesta de reescritura"
      onClose={onDiscard}
      footer={
        <>
          {discard}
          <Button
            variant="primary"
            busy={busy}
            disabled={!preserved}
            onClick={() => onApplyRewrite(proposal.unit_id, proposal.text, proposal.original)}
          >
            Sustituir el texto
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <p>{intro}</p>
        <FullCheck check={proposal.check} subject="la reescritura" />
        {!preserved ? (
          <p className="muted">
            No se puede sustituir el texto por una reescritura que cambia cifras o certeza. Descártala y vuelve a pedirla, o corrige el
            original a mano.
          </p>
        ) : null}
        <div className="pub-proposal__columns">
          <section aria-labelledby="pub-rewrite-before">
            <h3 id="pub-rewrite-before">Tu texto</h3>
            <div className="pub-proposal__text">{proposal.original}</div>
          </section>
          <section aria-labelledby="pub-rewrite-after">
            <h3 id="pub-rewrite-after">Propuesta</h3>
            <div className="pub-proposal__text">{proposal.text}</div>
          </section>
        </div>
      </div>
    </Dialog>
  );
}
