// The inline form that links one claim to one chosen source, with a relation and an optional
// literal excerpt that the back end looks for in the source's text.
import { useState, type FormEvent } from 'react';
import { Button, Notice, SelectField, TextArea } from '../events/kit';
import { RpcError } from '../events/rpc';
import { evidenceApi } from './evidenceApi';
import { relationLabels, relationOrder } from './labels';
import type { Claim, EvidenceRelation, SourceRecord } from './records';
import { SourceCard } from './SourceCard';
import { evidenceStyles as s } from './styles';

const relationOptions = relationOrder.map((r) => ({ value: r, label: relationLabels[r] }));

/** "message recovery" of a failed command, as shown under a field. */
export function errorText(e: unknown): string {
  if (e instanceof RpcError) return [e.message, e.recovery].filter((p) => p).join(' ');
  return e instanceof Error ? e.message : String(e);
}

export function ClaimLinkForm({
  claim,
  source,
  onDone,
  onCancel,
  onFailed,
}: {
  claim: Pick<Claim, 'id'>;
  source: SourceRecord;
  onDone: () => void;
  onCancel: () => void;
  /** Called after a refused link too: the command may have written before it failed. */
  onFailed?: () => void;
}) {
  const [relation, setRelation] = useState<EvidenceRelation>('SUPPORTS');
  const [quote, setQuote] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    const excerpt = quote.trim();
    try {
      await evidenceApi.claimLink(claim.id, source.id, relation, excerpt === '' ? undefined : excerpt);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
      onFailed?.();
      return;
    }
    setBusy(false);
    onDone();
  };

  return (
    <form className={s.inlineForm} onSubmit={(e) => void submit(e)}>
      <SourceCard source={source} compact />
      {source.abstract_text ? (
        <>
          <p className={s.sectionTitle}>
            Resumen disponible (no es el texto completo). Copia de aquí el pasaje exacto si quieres citarlo.
          </p>
          <div className={s.sourceText}>{source.abstract_text}</div>
        </>
      ) : (
        <Notice tone="info" title="Solo hay metadatos de esta fuente">
          Sin resumen ni texto completo, las cifras de la frase no se podrán comprobar.
        </Notice>
      )}
      <SelectField
        label="Relación con la frase"
        options={relationOptions}
        value={relation}
        onValueChange={(v) => setRelation(v as EvidenceRelation)}
      />
      <TextArea
        label="Extracto literal (opcional)"
        hint="Debe aparecer tal cual en el texto disponible de la fuente; si no, se rechaza."
        rows={2}
        value={quote}
        error={error ?? undefined}
        onChange={(e) => setQuote(e.target.value)}
      />
      <div className="lv-row">
        <Button type="submit" size="sm" variant="primary" busy={busy}>
          Enlazar fuente
        </Button>
        <Button size="sm" onClick={onCancel}>
          Cancelar
        </Button>
      </div>
    </form>
  );
}
