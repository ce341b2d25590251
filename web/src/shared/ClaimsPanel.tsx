// The claims of one piece or one script: detection, claims added by hand, AI link proposals and
// one card per claim. Every change goes through a command and the panel reloads afterwards, also
// after a failed one (a command may fail after it wrote).
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { useAiSendConfirm } from '../ai/useAiSendConfirm';
import { coreApi } from '../api/core';
import { useEntityChanged } from '../events/bridge';
import { Button, EmptyState, Loading, Notice, TextArea } from '../events/kit';
import { toast } from '../events/toast';
import { ClaimCard } from './ClaimCard';
import { evidenceApi } from './evidenceApi';
import { labelFor, relationLabels, shortCitation } from './labels';
import { evidenceStyles } from './styles';
import type { AiAvailability, AiLinkProposal, Claim, ClaimScope, EvidenceSpan, SourceRecord } from './records';

/** The words of a text: runs of characters between white space. */
export function wordCount(text: string): number {
  return text.split(/\s+/u).filter((w) => w !== '').length;
}

export function detectedTitle(n: number): string {
  if (n === 0) return 'No se han detectado afirmaciones verificables';
  return n === 1 ? '1 afirmación detectada' : `${n} afirmaciones detectadas`;
}

/** The arguments of the claim commands: the piece when the scope names one, else the script. */
export function scopeArgs(scope: ClaimScope): { piece_id: string } | { script_id: string } | null {
  if (scope.piece_id) return { piece_id: scope.piece_id };
  if (scope.script_id) return { script_id: scope.script_id };
  return null;
}

const proposalKey = (p: AiLinkProposal) => `${p.claim_id}\u0000${p.source_id}`;

export function ClaimsPanel({
  scope,
  onChanged,
  focusClaimId,
}: {
  scope: ClaimScope;
  onChanged?: () => void;
  focusClaimId?: string | null;
}) {
  const args = scopeArgs(scope);
  const argsKey = args ? JSON.stringify(args) : '';
  const [claims, setClaims] = useState<Claim[] | null>(null);
  const [sources, setSources] = useState<Record<string, SourceRecord>>({});
  const [spans, setSpans] = useState<Record<string, EvidenceSpan>>({});
  const [reviewer, setReviewer] = useState('');
  const [ai, setAi] = useState<AiAvailability | null>(null);
  const [proposals, setProposals] = useState<AiLinkProposal[]>([]);
  const [adding, setAdding] = useState(false);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const { confirm, dialog } = useAiSendConfirm();

  const latest = useRef(0);
  const argsRef = useRef(args);
  argsRef.current = args;
  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;

  const load = useCallback(async () => {
    const current = argsRef.current;
    if (!current) return;
    const ticket = ++latest.current;
    let list: Claim[];
    try {
      list = await evidenceApi.claimsList(current);
    } catch (e) {
      if (ticket !== latest.current) return;
      toast.error(e);
      setClaims([]);
      return;
    }
    if (ticket !== latest.current) return;
    const sourceIds = [...new Set(list.flatMap((c) => c.links.map((l) => l.source_id)))];
    const spanIds = [
      ...new Set(list.flatMap((c) => c.links.flatMap((l) => (l.evidence_span_id ? [l.evidence_span_id] : [])))),
    ];
    const [foundSources, foundSpans] = await Promise.all([
      Promise.allSettled(sourceIds.map((id) => evidenceApi.source(id))),
      Promise.allSettled(spanIds.map((id) => evidenceApi.evidenceSpan(id))),
    ]);
    if (ticket !== latest.current) return;
    const sourceTable: Record<string, SourceRecord> = {};
    foundSources.forEach((r, i) => {
      if (r.status === 'fulfilled' && r.value) sourceTable[sourceIds[i]!] = r.value;
    });
    const spanTable: Record<string, EvidenceSpan> = {};
    foundSpans.forEach((r, i) => {
      if (r.status === 'fulfilled' && r.value) spanTable[spanIds[i]!] = r.value;
    });
    setSources(sourceTable);
    setSpans(spanTable);
    setClaims(list);
  }, []);

  /** After a change made here, successful or not: reload and tell the owner. */
  const changed = useCallback(() => {
    void load();
    onChangedRef.current?.();
  }, [load]);

  useEffect(() => {
    setClaims(null);
    setProposals([]);
    void load();
  }, [argsKey, load]);

  useEntityChanged(['source'], () => void load());

  useEffect(() => {
    coreApi.identity().then(
      (identity) => {
        const name = (identity as { display_name?: unknown } | null)?.display_name;
        if (typeof name === 'string') setReviewer(name);
      },
      () => undefined,
    );
    evidenceApi.aiStatus().then(
      (status) => setAi(status),
      () => setAi(null),
    );
  }, []);

  if (!args) return null;

  const detect = async () => {
    setBusy(true);
    try {
      const found = await evidenceApi.claimsExtract(args);
      toast.ok(detectedTitle(found.length), 'La detección es automática: revisa también el resto del texto.');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
      changed();
    }
  };

  const propose = async () => {
    setBusy(true);
    try {
      const pending = await evidenceApi.aiLinksPrepare(args);
      if (await confirm(pending)) {
        const list = await evidenceApi.aiLinksRun(pending.token);
        setProposals(list);
        if (!list.length) toast.info('La IA no ha propuesto ningún enlace');
      }
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const add = async (e: FormEvent) => {
    e.preventDefault();
    if (wordCount(text) < 3) return;
    try {
      await evidenceApi.claimCreate({ text, ...args });
    } catch (failure) {
      toast.error(failure);
      return;
    }
    setAdding(false);
    setText('');
    changed();
  };

  const drop = (p: AiLinkProposal) => setProposals((list) => list.filter((q) => proposalKey(q) !== proposalKey(p)));

  const accept = async (p: AiLinkProposal) => {
    try {
      await evidenceApi.claimLink(p.claim_id, p.source_id, p.relation);
      drop(p);
    } catch (e) {
      toast.error(e);
    } finally {
      changed();
    }
  };

  const claimText = (id: string) => claims?.find((c) => c.id === id)?.text ?? id;
  const sourceText = (id: string) => {
    const src = Object.prototype.hasOwnProperty.call(sources, id) ? sources[id] : undefined;
    if (!src) return id;
    return shortCitation(src) || src.title;
  };

  return (
    <div className={`lv-stack ${evidenceStyles.claimsPanel}`}>
      <div className={evidenceStyles.claimTools} role="toolbar" aria-label="Herramientas de afirmaciones">
        <Button icon="refresh" busy={busy} onClick={() => void detect()}>
          Detectar afirmaciones
        </Button>
        <Button icon="plus" disabled={busy} onClick={() => setAdding(!adding)}>
          Añadir afirmación
        </Button>
        {ai?.available ? (
          <Button icon="send" disabled={busy || !claims?.length} onClick={() => void propose()}>
            Proponer enlaces con IA…
          </Button>
        ) : null}
        {ai ? <small className={`muted ${evidenceStyles.claimToolsNote}`}>{ai.note}</small> : null}
      </div>

      {adding ? (
        <form className={`lv-stack ${evidenceStyles.claimsPad}`} onSubmit={(e) => void add(e)}>
          <TextArea
            label="Frase que quieres revisar"
            hint="Cópiala tal como aparece en el guion o la pieza. Se evaluará con las mismas reglas y necesitará una fuente real."
            rows={2}
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <div className="lv-row">
            <Button type="submit" size="sm" variant="primary" disabled={wordCount(text) < 3}>
              Añadir
            </Button>
            <Button size="sm" onClick={() => setAdding(false)}>
              Cancelar
            </Button>
          </div>
        </form>
      ) : null}

      {proposals.length ? (
        <>
          <div className={evidenceStyles.claimsPad}>
            <Notice tone="info" title={`Propuestas de la IA (${proposals.length}): no son verificación`}>
              Cada propuesta apunta a una fuente de tu biblioteca. Acéptala solo si la has comprobado; después siguen
              aplicándose las reglas y tu confirmación.
            </Notice>
          </div>
          <ul className={`lv-stack ${evidenceStyles.claimsPad}`} aria-label="Propuestas de la IA">
            {proposals.map((p) => (
              <li key={proposalKey(p)} className="lv-stack" data-claim-id={p.claim_id} data-source-id={p.source_id}>
                <div>{claimText(p.claim_id)}</div>
                <div>
                  {labelFor(relationLabels, p.relation)}: {sourceText(p.source_id)}
                </div>
                {p.rationale ? (
                  <div className="muted">Explicación de la IA (texto no verificado): {p.rationale}</div>
                ) : null}
                <div className="lv-row">
                  <Button size="sm" variant="primary" onClick={() => void accept(p)}>
                    Aceptar
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => drop(p)}>
                    Descartar
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        </>
      ) : null}

      {claims === null ? (
        <Loading label="Cargando afirmaciones…" />
      ) : claims.length === 0 ? (
        <EmptyState icon="shieldCheck" title="Aún no hay afirmaciones registradas">
          Pulsa «Detectar afirmaciones» para localizar las frases con cifras, efectos o recomendaciones. Cada una
          necesitará una fuente real y tu confirmación.
        </EmptyState>
      ) : (
        <ul className={evidenceStyles.claims} aria-label="Afirmaciones">
          {claims.map((c) => (
            <ClaimCard
              key={c.id}
              claim={c}
              sources={sources}
              spans={spans}
              reviewer={reviewer}
              onChange={changed}
              startOpen={c.id === focusClaimId}
            />
          ))}
        </ul>
      )}
      {dialog}
    </div>
  );
}
