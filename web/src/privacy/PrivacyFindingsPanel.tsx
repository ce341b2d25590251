// The findings of one subject (a script, a publication, a deck …) with their decisions.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { AI_REQUEST_SUBJECT, privacyApi, type FindingResolution, type PrivacyFinding } from '../api/privacy';
import { useEntityChanged } from '../events/bridge';
import { Button, Loading, Notice } from '../events/kit';
import { toast } from '../events/toast';
import { FindingList, type PlaceOf } from './FindingList';
import { criticalPendingCount, pendingCount, privacyDisclaimer } from './labels';

export function blockTitle(p: number): string {
  return p === 1
    ? '1 posible dato personal bloquea este contenido'
    : `${p} posibles datos personales bloquean este contenido`;
}

export function pendingSummary(m: number): string {
  if (m === 0) return 'Todos los hallazgos están revisados.';
  if (m === 1) return '1 aviso pendiente de revisar (no bloquea).';
  return `${m} avisos pendientes de revisar (no bloquean).`;
}

/** The message of a failed load, or the fallback for a value without one. */
export function failureMessage(e: unknown, fallback: string): string {
  if (e !== null && typeof e === 'object' && 'message' in e) {
    const m = (e as { message: unknown }).message;
    if (typeof m === 'string' && m !== '') return m;
  }
  return fallback;
}

export function PrivacyFindingsPanel({
  subjectType,
  subjectId,
  onPendingChange,
  onFindings,
  onResolved,
  placeOf,
  extraActions,
  reloadKey,
}: {
  subjectType: string;
  subjectId: string;
  onPendingChange?: (count: number) => void;
  /** Every loaded list, so the owner's own gate follows a decision at once. */
  onFindings?: (findings: PrivacyFinding[]) => void;
  /** Called after each decision the user takes here, once the list is reloaded. */
  onResolved?: (findings: PrivacyFinding[]) => void;
  placeOf?: PlaceOf;
  extraActions?: (finding: PrivacyFinding, busy: boolean) => ReactNode;
  /** A change reloads the list (for instance after a new scan of the subject). */
  reloadKey?: unknown;
}) {
  const [findings, setFindings] = useState<PrivacyFinding[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const onPending = useRef(onPendingChange);
  onPending.current = onPendingChange;
  const onList = useRef(onFindings);
  onList.current = onFindings;
  const onDecided = useRef(onResolved);
  onDecided.current = onResolved;
  // Only the answer of the latest load counts; nothing is applied after unmounting.
  const generation = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async (): Promise<PrivacyFinding[] | null> => {
    const mine = ++generation.current;
    try {
      const list = await privacyApi.findings({ subject_type: subjectType, subject_id: subjectId });
      if (!mounted.current || mine !== generation.current) return null;
      setFindings(list);
      setError(null);
      onPending.current?.(criticalPendingCount(list));
      onList.current?.(list);
      return list;
    } catch (e) {
      if (!mounted.current || mine !== generation.current) return null;
      setError(failureMessage(e, 'No se han podido cargar los hallazgos.'));
      return null;
    }
  }, [subjectType, subjectId]);

  useEffect(() => {
    setFindings(null);
    setError(null);
    void load();
  }, [load, reloadKey]);

  useEntityChanged(['privacy_finding'], () => void load());

  const resolve = async (finding: PrivacyFinding, resolution: FindingResolution, note?: string) => {
    setBusyId(finding.id);
    try {
      await privacyApi.resolve(finding.id, resolution, note);
      const list = await load();
      if (list) onDecided.current?.(list);
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      if (mounted.current) setBusyId(null);
    }
  };

  if (error !== null) {
    return (
      <Notice
        tone="warn"
        title="No se han podido cargar los hallazgos de privacidad"
        action={
          <Button size="sm" onClick={() => void load()}>
            Reintentar
          </Button>
        }
      >
        {error}
      </Notice>
    );
  }
  if (findings === null) return <Loading label="Buscando posibles datos personales…" />;
  if (!findings.length) {
    return (
      <Notice tone="ok" title="No se han detectado datos personales">
        {privacyDisclaimer}
      </Notice>
    );
  }
  const p = criticalPendingCount(findings);
  return (
    <div className="lv-stack">
      {p > 0 ? (
        <Notice tone="block" title={blockTitle(p)}>
          Mientras sigan pendientes, Lumivale te avisará antes de enviar este contenido a la nube. Corrige el contenido o
          indica en cada uno qué es.
        </Notice>
      ) : (
        <p className="lv-findings__summary">{pendingSummary(pendingCount(findings))}</p>
      )}
      <FindingList
        findings={findings}
        onResolve={resolve}
        allowAcceptRisk={subjectType !== AI_REQUEST_SUBJECT}
        busyId={busyId}
        placeOf={placeOf}
        extraActions={extraActions}
      />
      <p className="muted lv-small">{privacyDisclaimer}</p>
    </div>
  );
}
