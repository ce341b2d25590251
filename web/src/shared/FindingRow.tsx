// One review finding: its severity, rule, message and suggestion, and, for the findings a person
// may set aside, the resolution with a note (or the reopening).
import { useState, type FormEvent } from 'react';
import { Badge, Button, Icon, TextField } from '../events/kit';
import { toast } from '../events/toast';
import { localizeDates, ruleLabel, severityIcon } from './labels';
import type { ReviewFinding } from './records';
import { evidenceStyles as s } from './styles';

/** A resolution note needs at least this many characters (code points) after trimming. */
export const MIN_NOTE_CHARS = 8;

/** Rules that only a change of the claim clears: they are never resolved by hand. */
const NOT_RESOLVABLE = new Set(['NO_EVIDENCE', 'DEPENDENCY_CHANGED', 'CLAIM_TEXT_CHANGED']);

export function isResolvable(finding: Pick<ReviewFinding, 'severity' | 'rule'>): boolean {
  return finding.severity === 'REVIEW' && !NOT_RESOLVABLE.has(finding.rule);
}

export function FindingRow({
  finding,
  onResolve,
}: {
  finding: ReviewFinding;
  onResolve?: (resolved: boolean, note: string) => Promise<unknown>;
}) {
  const [formOpen, setFormOpen] = useState(false);
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const resolvable = Boolean(onResolve) && isResolvable(finding);
  const noteLongEnough = Array.from(note.trim()).length >= MIN_NOTE_CHARS;

  const run = async (resolved: boolean, text: string): Promise<boolean> => {
    setBusy(true);
    try {
      await onResolve!(resolved, text);
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (!noteLongEnough || busy) return;
    if (await run(true, note)) {
      setFormOpen(false);
      setNote('');
    }
  };

  let action = null;
  if (resolvable && finding.resolved) {
    action = (
      <Button size="sm" variant="ghost" busy={busy} onClick={() => void run(false, '')}>
        Reabrir
      </Button>
    );
  } else if (resolvable && !formOpen) {
    action = (
      <Button size="sm" onClick={() => setFormOpen(true)}>
        Resolver…
      </Button>
    );
  }

  return (
    <div className={s.finding} data-rule={finding.rule}>
      <span className={s.findingIcon} data-severity={finding.severity}>
        <Icon name={severityIcon(finding.severity)} size={15} />
      </span>
      <div className="lv-stack">
        <div>
          <span className={s.findingRule}>{ruleLabel(finding.rule)}</span>
          {finding.severity === 'BLOCKING' ? <span className={s.findingBlocking}>Bloqueante</span> : null}
          {finding.resolved ? (
            <>
              {' '}
              <Badge icon="check">Resuelto</Badge>
            </>
          ) : null}
        </div>
        <div>{localizeDates(finding.message)}</div>
        {!finding.resolved && finding.suggestion ? <div className={s.findingHelp}>{finding.suggestion}</div> : null}
        {finding.resolved && finding.resolution_note ? (
          <div className={s.findingHelp}>Nota: {finding.resolution_note}</div>
        ) : null}
        {resolvable && !finding.resolved && formOpen ? (
          <form className={s.inlineForm} onSubmit={(e) => void submit(e)}>
            <TextField
              label="Por qué lo das por resuelto"
              hint="Queda registrado en el dossier."
              value={note}
              onChange={(e) => setNote(e.target.value)}
            />
            <div className="lv-row">
              <Button type="submit" size="sm" variant="primary" disabled={!noteLongEnough} busy={busy}>
                Marcar como resuelto
              </Button>
              <Button size="sm" onClick={() => setFormOpen(false)}>
                Cancelar
              </Button>
            </div>
          </form>
        ) : null}
      </div>
      <div>{action}</div>
    </div>
  );
}
