// The re-scan of a piece's exported videos for patient data seen on screen, with its decisions.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  privacyApi,
  type ExportScan,
  type ExportScanFinding,
  type ExportScanReview,
  type FindingResolution,
  type PrivacyFinding,
} from '../api/privacy';
import { useEntityChanged } from '../events/bridge';
import { formatDate, formatDuration } from '../events/format';
import { Button, Loading, Notice, Panel } from '../events/kit';
import { useAppStore } from '../events/store';
import { toast } from '../events/toast';
import { FindingRows, settle } from './FindingList';
import { exportDetectorLabels, fileName, formatLabel, labelOf } from './labels';
import { failureMessage } from './PrivacyFindingsPanel';

export const EXPORT_SCAN_JOB = 'privacy.scan_export';

const secondsFmt = new Intl.NumberFormat('es-ES', { maximumFractionDigits: 3 });

export function exportPlace(item: ExportScanFinding): string {
  const loc = item.finding.location;
  let text =
    loc?.type === 'FRAME'
      ? `En pantalla de ${formatDuration(loc.range.start_ns, { tenths: true })} a ${formatDuration(loc.range.end_ns, { tenths: true })}`
      : 'En el vídeo exportado';
  const fmt = formatLabel(item.format, item.frame_width, item.frame_height);
  if (fmt) text += ` · ${fmt}`;
  if (item.file) text += ` · visto en «${fileName(item.file)}»${item.draft ? ' (borrador)' : ''}`;
  if (item.edl_revision !== undefined && item.edl_revision !== null) text += ` · revisión ${item.edl_revision} del montaje`;
  return text;
}

export function scanLine(scan: ExportScan): string {
  let text = 'Último reescaneo';
  const fmt = formatLabel(scan.format, scan.frame_width, scan.frame_height);
  if (fmt) text += ` en ${fmt}`;
  text += `: «${fileName(scan.file)}»`;
  if (scan.edl_revision !== undefined && scan.edl_revision !== null) text += ` · revisión ${scan.edl_revision} del montaje`;
  text += ` · ${scan.frames} fotogramas analizados`;
  if (scan.discounted_burned > 0) {
    text += ` · ${scan.discounted_burned} lecturas descontadas por ser subtítulos, rótulos o citas del propio montaje (ya revisados como texto)`;
  }
  if (scan.finished_at) text += ` · ${formatDate(scan.finished_at, true)}`;
  return text;
}

export function rescanTitle(x: number): string {
  return x === 1
    ? 'El reescaneo ha encontrado 1 posible dato personal en pantalla'
    : `El reescaneo ha encontrado ${x} posibles datos personales en pantalla`;
}

/** True when the findings were seen in more than one format (an absent format is one value). */
export function seenInSeveralFormats(findings: readonly ExportScanFinding[]): boolean {
  return new Set(findings.map((f) => f.format ?? null)).size > 1;
}

/** A key that changes whenever an export re-scan job appears or changes state. */
function useScanJobsKey(): string {
  return useAppStore((s) =>
    Object.values(s.jobs)
      .filter((j) => j.kind === EXPORT_SCAN_JOB)
      .map((j) => `${j.id}:${j.state}`)
      .sort()
      .join('|'),
  );
}

/** What the re-scan's findings mean for the review signature: said only as far as it is known. */
export function rescanSignatureLine(signed: boolean | null | undefined): string {
  if (signed === true) return 'Tu firma de revisión sigue vigente: el contenido no ha cambiado. Decide cada aviso para poder exportar la versión final';
  if (signed === false) return 'La pieza aún no tiene una firma de revisión vigente. Decide cada aviso para poder exportar la versión final';
  return 'Decide cada aviso para poder exportar la versión final';
}

export function ExportPrivacyReview({
  pieceId,
  signed,
  onMask,
  onChanged,
}: {
  pieceId: string;
  /** Whether the piece has a human review signature in force; unknown while not given. */
  signed?: boolean | null;
  onMask?: (item: ExportScanFinding) => Promise<unknown>;
  onChanged?: () => void;
}) {
  const [review, setReview] = useState<ExportScanReview | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  const jobsKey = useScanJobsKey();
  const changed = useRef(onChanged);
  changed.current = onChanged;
  const generation = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    try {
      const r = await privacyApi.exportReview(pieceId);
      if (!mounted.current || mine !== generation.current) return;
      setReview(r);
      setError(null);
    } catch (e) {
      if (!mounted.current || mine !== generation.current) return;
      setError(failureMessage(e, 'No se ha podido consultar el reescaneo de privacidad.'));
    }
  }, [pieceId]);

  useEffect(() => {
    setReview(null);
    setError(null);
  }, [pieceId]);

  useEffect(() => {
    void load();
  }, [load, jobsKey]);

  useEntityChanged(['privacy_finding', 'export'], () => void load());

  const act = async (id: string, run: () => Promise<unknown>) => {
    setBusyId(id);
    try {
      await run();
      await load();
      changed.current?.();
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      if (mounted.current) setBusyId(null);
    }
  };

  const resolve = (finding: PrivacyFinding, resolution: FindingResolution, note?: string) =>
    act(finding.id, () => privacyApi.resolve(finding.id, resolution, note));

  let body;
  if (error !== null) {
    body = (
      <Notice
        tone="warn"
        title="No se ha podido consultar el reescaneo de privacidad"
        action={
          <Button size="sm" onClick={() => void load()}>
            Reintentar
          </Button>
        }
      >
        {error}
      </Notice>
    );
  } else if (review === null) {
    body = <Loading label="Consultando el reescaneo…" />;
  } else {
    const x = review.pending;
    const items = review.findings ?? [];
    const scans = review.last_scans?.length ? review.last_scans : review.last_scan ? [review.last_scan] : [];
    body = (
      <div className="lv-stack">
        {review.scanning ? (
          <Loading label="Buscando datos personales en el último archivo exportado (OCR en este equipo). Puedes seguir trabajando: el resultado aparecerá aquí y no cambia tu firma de revisión." />
        ) : null}
        {x > 0 ? (
          <Notice tone={review.critical_pending > 0 ? 'block' : 'warn'} title={rescanTitle(x)}>
            {rescanSignatureLine(signed)}
            {review.critical_pending > 0 ? '; los críticos bloquean también el borrador' : ''}.
          </Notice>
        ) : review.last_scan ? (
          <Notice tone="ok" title="Sin avisos pendientes del reescaneo">
            {`El análisis es automático y muestrea un fotograma cada ${secondsFmt.format(review.last_scan.every_ms / 1000)} s: no garantiza el anonimato. Mira el vídeo completo antes de difundirlo.`}
          </Notice>
        ) : !review.scanning ? (
          <p className="muted">
            Cada exportación se reescanea en este equipo para buscar datos personales visibles en pantalla. Aún no hay
            ningún reescaneo de esta pieza.
          </p>
        ) : null}
        <FindingRows
          label="Avisos del reescaneo"
          rows={items.map((item, i) => ({
            key: `${item.finding.id}-${i}`,
            finding: item.finding,
            meta: `${exportPlace(item)} · detectado por ${labelOf(exportDetectorLabels, item.finding.detector)} (${item.finding.rule})`,
          }))}
          busyId={busyId}
          allowAcceptRisk
          reasonHint="Queda registrado con la fecha. Solo vale para esta pieza."
          onResolve={resolve}
          pendingActions={(f, busy) => {
            const item = items.find((it) => it.finding === f)!;
            return (
              <>
                {onMask ? (
                  <Button size="sm" icon="mask" busy={busy} onClick={() => settle(act(f.id, () => onMask(item)))}>
                    Enmascarar en el montaje
                  </Button>
                ) : null}
                <Button size="sm" busy={busy} onClick={() => settle(resolve(f, 'DISMISSED_FALSE_POSITIVE'))}>
                  No es un dato personal
                </Button>
              </>
            );
          }}
        />
        {x > 0 ? (
          <p className="muted lv-small">
            «Enmascarar en el montaje» añade una máscara que sigue al dato; como cambia el montaje, tendrás que comprobarla
            en el editor y volver a firmar la revisión. «No es un dato personal» se recuerda para los próximos análisis.
            «Asumir el riesgo» exige un motivo y vale solo para esta pieza.
          </p>
        ) : null}
        {x > 0 && seenInSeveralFormats(items) ? (
          <p className="muted lv-small">
            Los avisos van por formato: el encuadre cambia de uno a otro, así que el mismo dato visto en dos formatos son dos
            avisos. La máscara de cada aviso se calcula sobre el formato en que se vio; en otro formato puede no coincidir
            con el dato, y por eso cada formato se reescanea al exportarlo.
          </p>
        ) : null}
        {scans.map((s, i) => (
          <p key={`${s.id}-${i}`} className="muted lv-small">
            {scanLine(s)}
          </p>
        ))}
      </div>
    );
  }
  return <Panel title="Reescaneo de privacidad del vídeo exportado">{body}</Panel>;
}
