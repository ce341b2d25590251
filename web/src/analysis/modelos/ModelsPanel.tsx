// The body of Ajustes › Transcripción: engine choice, what works now, the local speech models and
// the recognition vocabulary.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import type { Capability, JobStatus } from '../../api/types';
import { SettingsBlock } from '../../pages/ajustes/kit';
import { useEntityChanged } from '../../events/bridge';
import { toRpcError } from '../../events/rpc';
import { useAppStore } from '../../events/store';
import { toast } from '../../events/toast';
import { formatBytes } from '../../events/format';
import { Badge, Button, Checkbox, ConfirmDialog, Dialog, Icon, Loading, Notice, ProgressBar, cx } from '../../events/kit';
import {
  activeDownload,
  analysisApi,
  availabilityLabel,
  downloadProgressText,
  downloadProgressValue,
  mibBytes,
  MODEL_DOWNLOAD_KIND,
  type AnalysisStatus,
  type ModelInfo,
} from '../api';
import { CancelDownloadButton, WholeValue } from '../parts';
import { TranscriptionModePanel } from './TranscriptionModePanel';
import { VocabularyEditor } from './VocabularyEditor';
import '../analysis.css';

interface Catalogue {
  models: ModelInfo[];
  status: AnalysisStatus;
}

export const CAPABILITIES_FOOTNOTE =
  'Sin modelos descargados siguen funcionando la grabación, el corte manual, la detección de silencios por energía, las reglas de muletillas y repeticiones sobre una transcripción existente y la exportación. La transcripción sin conexión y el teleprompter por voz necesitan un modelo descargado. Con la transcripción en la nube, el audio de la grabación se envía al servicio de Lumivale.';

/** The id of the first failed model download among the store's jobs. */
function firstFailedDownload(jobs: Record<string, JobStatus>): string {
  for (const job of Object.values(jobs)) {
    if (job.kind === MODEL_DOWNLOAD_KIND && job.state === 'FAILED') return job.id;
  }
  return '';
}

export function ModelsPanel() {
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [loadError, setLoadError] = useState<{ message: string; recovery: string | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [downloadFor, setDownloadFor] = useState<ModelInfo | null>(null);
  const [deleteFor, setDeleteFor] = useState<ModelInfo | null>(null);
  const jobs = useAppStore((s) => s.jobs);

  const round = useRef(0);
  const load = useCallback(() => {
    const mine = ++round.current;
    Promise.all([analysisApi.models(), analysisApi.status()]).then(
      ([models, status]) => {
        if (mine !== round.current) return;
        setCatalogue({ models, status });
        setLoadError(null);
      },
      (e: unknown) => {
        if (mine !== round.current) return;
        const r = toRpcError(e);
        setLoadError({ message: r.message || 'No se ha podido leer el catálogo de modelos.', recovery: r.recovery ?? null });
      },
    );
  }, []);

  useEffect(() => {
    load();
    return () => {
      round.current += 1;
    };
  }, [load]);
  useEntityChanged(['model'], load);

  const failedId = firstFailedDownload(jobs);
  const lastFailed = useRef(failedId);
  useEffect(() => {
    if (failedId && failedId !== lastFailed.current) load();
    lastFailed.current = failedId;
  }, [failedId, load]);

  /** One model action at a time: the follow-up runs on success, then the lists are read again. */
  const busyRef = useRef(false);
  const run = <T,>(action: () => Promise<T>, then: (result: T) => void) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    action()
      .then(
        (result) => {
          then(result);
          load();
        },
        (e: unknown) => toast.error(e),
      )
      .finally(() => {
        busyRef.current = false;
        setBusy(false);
      });
  };

  const verify = (m: ModelInfo) =>
    run(
      () => analysisApi.verifyModel(m.id),
      (intact) => {
        if (intact) toast.ok(`${m.label}: archivo íntegro`, 'El SHA-256 coincide con el del catálogo.');
        else toast.block(`${m.label}: el archivo no coincide con su hash`, 'Elimínalo y vuelve a descargarlo.');
      },
    );
  const makeDefault = (m: ModelInfo) =>
    run(
      () => analysisApi.setDefaultModel(m.id),
      () => toast.ok(`${m.label} es ahora el modelo predeterminado`),
    );
  const remove = (m: ModelInfo) =>
    run(
      () => analysisApi.deleteModel(m.id),
      () => {
        setDeleteFor(null);
        toast.ok(`${m.label} eliminado`, 'Puedes volver a descargarlo cuando quieras.');
      },
    );
  const download = (m: ModelInfo) =>
    run(
      () => analysisApi.downloadModel(m.id, true),
      (job) => {
        useAppStore.getState().applyEvent({ type: 'JOB_UPDATED', payload: job });
        setDownloadFor(null);
      },
    );

  const rowsOf = (purpose: string) => (catalogue ? catalogue.models.filter((m) => m.purpose === purpose) : []);
  const modelRow = (m: ModelInfo) => (
    <ModelRow
      key={m.id}
      model={m}
      job={activeDownload(jobs, m.id)}
      busy={busy}
      onDownload={() => setDownloadFor(m)}
      onDefault={() => makeDefault(m)}
      onVerify={() => verify(m)}
      onDelete={() => setDeleteFor(m)}
    />
  );

  const loaded = (content: () => ReactNode) => {
    if (loadError) {
      return (
        <Notice
          tone="warn"
          title={loadError.message}
          recovery={loadError.recovery}
          action={
            <Button size="sm" onClick={load}>
              Reintentar
            </Button>
          }
        />
      );
    }
    if (!catalogue) return <Loading label="Leyendo el catálogo de modelos…" />;
    return content();
  };

  return (
    <>
      <SettingsBlock title="Motor de transcripción">
        <TranscriptionModePanel onChanged={load} />
      </SettingsBlock>

      <SettingsBlock title="Qué funciona ahora">
        {loaded(() => {
          const s = catalogue!.status;
          return (
            <>
              <ul className="lv-an-caps">
                {[s.asr_cloud, s.asr, s.prompter, s.vad, s.diarization].map((c, i) =>
                  c ? <CapabilityRow key={`${c.id}-${i}`} capability={c} /> : null,
                )}
              </ul>
              <p className="muted">{CAPABILITIES_FOOTNOTE}</p>
            </>
          );
        })}
      </SettingsBlock>

      <SettingsBlock title="Modelos para transcribir en este equipo (Whisper)">
        {loaded(() => (
          <div className="lv-stack">
            {catalogue!.status.worker_present === false ? (
              <Notice tone="warn" title="Falta el motor de transcripción en esta instalación">
                Puedes descargar modelos, pero no se usarán hasta que el motor local (lumivale-asr) esté presente.
              </Notice>
            ) : null}
            <ul className="lv-an-models" aria-label="Modelos de transcripción">
              {rowsOf('ASR').map(modelRow)}
            </ul>
          </div>
        ))}
      </SettingsBlock>

      <SettingsBlock title="Detección de voz más fina">
        {loaded(() => (
          <ul className="lv-an-models" aria-label="Modelos de detección de voz">
            {rowsOf('VAD').map(modelRow)}
          </ul>
        ))}
      </SettingsBlock>

      <SettingsBlock title="Vocabulario médico y correcciones">
        <VocabularyEditor />
      </SettingsBlock>

      <DownloadDialog model={downloadFor} busy={busy} onClose={() => setDownloadFor(null)} onConfirm={download} />

      <ConfirmDialog
        open={deleteFor !== null}
        title={deleteFor ? `Eliminar ${deleteFor.label}` : 'Eliminar modelo'}
        confirmLabel="Eliminar modelo"
        busy={busy}
        onClose={() => setDeleteFor(null)}
        onConfirm={() => {
          if (deleteFor) remove(deleteFor);
        }}
      >
        {deleteFor ? (
          <p>
            Se borrará el archivo del modelo ({formatBytes(deleteFor.size_bytes)}) de este equipo. Tus grabaciones y
            transcripciones no se tocan.
            {deleteFor.is_default
              ? ' Es el modelo predeterminado: si no queda otro instalado, no podrás transcribir hasta descargar uno.'
              : null}
          </p>
        ) : null}
      </ConfirmDialog>
    </>
  );
}

export function CapabilityRow({ capability }: { capability: Capability }) {
  const a = capability.availability;
  const icon = a === 'AVAILABLE' ? 'check' : a === 'UNSUPPORTED' ? 'minus' : 'info';
  return (
    <li className="lv-an-cap" data-capability={capability.id}>
      <span className={cx(a === 'AVAILABLE' ? 'lv-an-cap__icon--ok' : 'lv-an-cap__icon--muted')}>
        <Icon name={icon} />
      </span>
      <div>
        <div className="lv-row">
          <strong>{capability.label}</strong>
          <Badge tone={a === 'AVAILABLE' ? 'accent' : 'outline'}>{availabilityLabel(capability)}</Badge>
        </div>
        <div className="muted">{capability.note}</div>
      </div>
    </li>
  );
}

function ModelRow({
  model: m,
  job,
  busy,
  onDownload,
  onDefault,
  onVerify,
  onDelete,
}: {
  model: ModelInfo;
  job: JobStatus | undefined;
  busy: boolean;
  onDownload: () => void;
  onDefault: () => void;
  onVerify: () => void;
  onDelete: () => void;
}) {
  let actions: ReactNode;
  if (job) {
    actions = <CancelDownloadButton job={job} />;
  } else if (m.installed) {
    actions = (
      <>
        {m.purpose === 'ASR' && !m.is_default ? (
          <Button size="sm" disabled={busy} onClick={onDefault}>
            Usar por defecto
          </Button>
        ) : null}
        <Button size="sm" disabled={busy} onClick={onVerify}>
          Verificar
        </Button>
        {!m.read_only ? (
          <Button size="sm" icon="trash" disabled={busy} onClick={onDelete}>
            Eliminar
          </Button>
        ) : null}
      </>
    );
  } else {
    actions = (
      <Button variant={m.recommended ? 'primary' : 'secondary'} icon="download" disabled={busy} onClick={onDownload}>
        Descargar…
      </Button>
    );
  }
  return (
    <li className="lv-an-model" data-model={m.id} aria-label={m.label}>
      <div className="lv-an-model__body">
        <div className="lv-row" style={{ flexWrap: 'wrap' }}>
          <strong>{m.label}</strong>
          {m.installed ? (
            <Badge tone="accent" icon="check">
              Instalado
            </Badge>
          ) : null}
          {m.is_default ? <Badge tone="accent">Predeterminado</Badge> : null}
          {m.recommended ? <Badge tone="outline">Recomendado para este equipo</Badge> : null}
          {m.read_only ? <Badge tone="outline">Carpeta compartida</Badge> : null}
        </div>
        <div className="muted">{m.note}</div>
        <dl className="lv-an-facts">
          <div>
            <dt>Tamaño</dt>
            <dd>{formatBytes(m.size_bytes)}</dd>
          </div>
          <div>
            <dt>Memoria aprox.</dt>
            <dd>{formatBytes(mibBytes(m.ram_mib))}</dd>
          </div>
          <div>
            <dt>Origen</dt>
            <dd>{m.origin_host}</dd>
          </div>
          <div>
            <dt>Licencia</dt>
            <dd>{m.license}</dd>
          </div>
          <div className="lv-an-facts__wide">
            <dt>SHA-256</dt>
            <dd>
              <WholeValue>{m.sha256}</WholeValue>
            </dd>
          </div>
        </dl>
        {job ? (
          <div className="lv-an-progress">
            <ProgressBar value={downloadProgressValue(job)} label={`Descarga de ${m.label}`} />
            <span className="muted">{downloadProgressText(job)}</span>
          </div>
        ) : null}
      </div>
      <div className="lv-an-model__actions">{actions}</div>
    </li>
  );
}

function DownloadDialog({
  model,
  busy,
  onClose,
  onConfirm,
}: {
  model: ModelInfo | null;
  busy: boolean;
  onClose: () => void;
  onConfirm: (m: ModelInfo) => void;
}) {
  const [reviewed, setReviewed] = useState(false);
  // The box starts unticked at every opening, whichever model it is for.
  const [openedFor, setOpenedFor] = useState<ModelInfo | null>(null);
  if (model !== openedFor) {
    setOpenedFor(model);
    setReviewed(false);
  }
  return (
    <Dialog
      open={model !== null}
      onClose={onClose}
      title={model ? `Descargar ${model.label}` : 'Descargar modelo'}
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button
            variant="primary"
            icon="download"
            disabled={!reviewed}
            busy={busy}
            onClick={() => {
              if (model && reviewed) onConfirm(model);
            }}
          >
            Descargar
          </Button>
        </>
      }
    >
      {model ? (
        <div className="lv-stack">
          <p>
            Lumivale va a conectarse a <strong>{model.origin_host}</strong> para descargar este archivo. No se envía
            ningún dato tuyo: es una descarga sin contenido de salida, y queda anotada en el registro de red local.
          </p>
          <dl className="lv-an-facts">
            <div className="lv-an-facts__wide">
              <dt>Dirección exacta</dt>
              <dd>
                <WholeValue>{model.url}</WholeValue>
              </dd>
            </div>
            <div>
              <dt>Tamaño</dt>
              <dd>{formatBytes(model.size_bytes)}</dd>
            </div>
            <div>
              <dt>Licencia</dt>
              <dd>{model.license}</dd>
            </div>
            <div className="lv-an-facts__wide">
              <dt>SHA-256 esperado</dt>
              <dd>
                <WholeValue>{model.sha256}</WholeValue>
              </dd>
            </div>
          </dl>
          <p>Si el archivo descargado no coincide con ese hash, se descarta y no se instala.</p>
          <Checkbox
            checked={reviewed}
            onCheckedChange={setReviewed}
            label="He revisado el origen, el tamaño, la licencia y el hash, y autorizo la descarga."
          />
        </div>
      ) : null}
    </Dialog>
  );
}
