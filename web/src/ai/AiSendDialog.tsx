// The last look before text leaves the computer for an AI provider: the exact payload, where it
// goes, its size and cost, the patient-data findings of that payload, and the user's yes or no.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { aiApi, aiProviderKindLabels, relayProviderId } from '../api/ai';
import { AI_REQUEST_SUBJECT, privacyApi, type FindingResolution, type PrivacyFinding } from '../api/privacy';
import { Button, Checkbox, Dialog, Notice } from '../events/kit';
import { toast } from '../events/toast';
import { FindingList } from '../privacy/FindingList';
import { labelOf, privacyDisclaimer } from '../privacy/labels';
import type { PendingAiRequest, ProviderListing } from './records';
import './ai.css';

export interface AiSendOptions {
  /** Offers to authorise the task's next requests in the same project too. */
  allowProjectPolicy?: boolean;
}

export interface AiSendRequest {
  pending: PendingAiRequest;
  options: AiSendOptions;
  resolve: (authorised: boolean) => void;
}

type Action = 'none' | 'redact' | 'authorize' | 'override';

const countFmt = new Intl.NumberFormat('es-ES');
const costFmt = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 4 });

export function sizeText(chars: number, tokens: number): string {
  return `${countFmt.format(chars)} caracteres · unos ${countFmt.format(tokens)} tokens de entrada (estimación)`;
}

/** The cost line, or null when the row is left out (the cloud relay without an estimate). */
export function costText(cost: number | null | undefined, relay: boolean): string | null {
  if (typeof cost === 'number' && Number.isFinite(cost)) {
    return `Hasta ${costFmt.format(cost)} en la moneda de tus precios (estimación máxima con los precios que indicaste)`;
  }
  return relay ? null : 'Sin estimación: no has indicado precios para este proveedor.';
}

/** The host under which the cloud relay is configured, or null when it is not listed. */
async function relayHost(): Promise<string | null> {
  const list = (await aiApi.providers()) as ProviderListing[];
  const relay = Array.isArray(list) ? list.find((p) => p?.config?.id === relayProviderId) : undefined;
  return typeof relay?.host === 'string' && relay.host !== '' ? relay.host : null;
}

export function AiSendDialog({ state, onDone }: { state: AiSendRequest; onDone: (authorised: boolean) => void }) {
  const [pending, setPending] = useState(state.pending);
  const [findings, setFindings] = useState<PrivacyFinding[]>([]);
  const [action, setAction] = useState<Action>('none');
  const [resolvingId, setResolvingId] = useState<string | null>(null);
  const [project, setProject] = useState(false);
  const [relay, setRelay] = useState<string | null>(null);
  const declineId = useId();
  const payloadHeadingId = useId();
  const ended = useRef(false);
  const mounted = useRef(true);
  const scanRound = useRef(0);
  const current = useRef(pending);
  current.current = pending;

  const end = useCallback(
    (authorised: boolean) => {
      if (ended.current) return;
      ended.current = true;
      onDone(authorised);
    },
    [onDone],
  );

  // Only the latest scan's findings are shown.
  const scan = useCallback((p: PendingAiRequest) => {
    const round = ++scanRound.current;
    privacyApi.scanText(AI_REQUEST_SUBJECT, p.token, p.preview.payload_text, true).then(
      (r) => {
        if (mounted.current && round === scanRound.current) setFindings(r.findings.filter((f) => f.severity !== 'LOW'));
      },
      (e: unknown) => toast.error(e),
    );
  }, []);

  const replace = useCallback(
    (p: PendingAiRequest) => {
      if (!mounted.current) return;
      setPending(p);
      scan(p);
    },
    [scan],
  );

  const refresh = useCallback(async () => {
    replace((await aiApi.refreshPending(current.current.token)) as PendingAiRequest);
  }, [replace]);

  useEffect(() => {
    mounted.current = true;
    scan(state.pending);
    document.getElementById(declineId)?.focus();
    relayHost().then(
      (host) => {
        if (mounted.current) setRelay(host);
      },
      () => {
        // without the provider list the destination is named by its kind
      },
    );
    return () => {
      mounted.current = false;
    };
  }, [scan, state.pending, declineId]);

  const resolveFinding = async (finding: PrivacyFinding, resolution: FindingResolution) => {
    setResolvingId(finding.id);
    try {
      await privacyApi.resolve(finding.id, resolution);
      await refresh();
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      if (mounted.current) setResolvingId(null);
    }
  };

  const redact = async () => {
    setAction('redact');
    try {
      replace((await aiApi.redactPending(current.current.token)) as PendingAiRequest);
    } catch (e) {
      toast.error(e);
    } finally {
      if (mounted.current) setAction('none');
    }
  };

  const send = async (kind: 'authorize' | 'override') => {
    setAction(kind);
    const token = current.current.token;
    try {
      if (kind === 'override') await aiApi.overridePending(token);
      await aiApi.authorize(token, kind === 'authorize' && project ? 'PROJECT' : 'OPERATION');
      end(true);
    } catch (e) {
      toast.error(e);
      await refresh().catch(() => undefined);
    } finally {
      if (mounted.current) setAction('none');
    }
  };

  const decline = () => {
    aiApi.cancelPending(current.current.token).catch(() => undefined);
    end(false);
  };

  const p = pending.preview;
  const critical = p.critical_findings_pending > 0;
  const isRelay = relay !== null && p.destination_host === relay;
  const offerOverride = critical && !p.sendable;
  const anyPending = findings.some((f) => f.resolution === 'PENDING');
  const cost = costText(p.estimated_cost, isRelay);
  const redactButton = (
    <Button size="sm" busy={action === 'redact'} onClick={() => void redact()}>
      Sustituir los datos por marcadores
    </Button>
  );

  return (
    <Dialog
      open
      wide
      onClose={decline}
      title={critical ? 'Este texto parece contener datos de un paciente' : 'Revisa el texto antes de enviarlo'}
      footer={
        <>
          <span className="muted lv-aisend__note">
            {critical
              ? 'Si lo envías igualmente, queda constancia de tu decisión (sin guardar el texto).'
              : 'Se enviará el texto que ves aquí.'}
          </span>
          <Button id={declineId} onClick={decline}>
            No enviar
          </Button>
          {offerOverride ? (
            <Button busy={action === 'override'} disabled={action !== 'none' && action !== 'override'} onClick={() => void send('override')}>
              Enviar igualmente
            </Button>
          ) : null}
          <Button
            variant="primary"
            icon="send"
            busy={action === 'authorize'}
            disabled={!p.sendable}
            onClick={() => void send('authorize')}
          >
            Autorizar y enviar
          </Button>
        </>
      }
    >
      <div className="lv-stack lv-aisend">
        <dl className="lv-aisend__facts">
          <dt>Destino</dt>
          <dd>
            {isRelay ? 'Lumivale Cloud' : labelOf(aiProviderKindLabels, p.provider)} ·{' '}
            <span className="mono">{p.destination_host}</span>
          </dd>
          <dt>Modelo</dt>
          <dd className="mono">{p.model}</dd>
          <dt>Tamaño</dt>
          <dd>{sizeText(p.payload_chars, p.estimated_input_tokens)}</dd>
          {cost !== null ? (
            <>
              <dt>Coste</dt>
              <dd>{cost}</dd>
            </>
          ) : null}
        </dl>
        {p.block_reasons.length ? (
          <Notice
            tone="block"
            title={critical ? 'Revísalo antes de enviarlo' : 'Todavía no se puede enviar'}
            action={anyPending ? redactButton : undefined}
          >
            {p.block_reasons.join(' ')}
          </Notice>
        ) : null}
        {findings.length ? (
          <>
            <FindingList findings={findings} allowAcceptRisk={false} busyId={resolvingId} onResolve={resolveFinding} />
            {!p.block_reasons.length && anyPending ? <div className="lv-row">{redactButton}</div> : null}
          </>
        ) : null}
        <div className="lv-aisend__payload-head">
          <h3 id={payloadHeadingId}>Texto exacto que se enviará</h3>
          <span className="mono muted" title="Huella SHA-256 del contenido autorizado">
            {p.payload_sha256.slice(0, 12)}
          </span>
        </div>
        <pre className="lv-aisend__payload" tabIndex={0} aria-labelledby={payloadHeadingId}>
          {p.payload_text}
        </pre>
        {state.options.allowProjectPolicy ? (
          <Checkbox
            label="Autorizar también los próximos envíos de esta tarea en este proyecto"
            description="Podrás revocarlo en Ajustes › Privacidad y red. Si un texto parece contener datos de un paciente, Lumivale te seguirá avisando."
            checked={project}
            onCheckedChange={setProject}
          />
        ) : null}
        <p className="muted lv-small">{privacyDisclaimer}</p>
      </div>
    </Dialog>
  );
}
