// The "Cómo transcribir" step of the onboarding: cloud or this machine, with one recommended model
// installed in one click.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useEntityChanged } from '../events/bridge';
import { toRpcError } from '../events/rpc';
import { useAppStore } from '../events/store';
import { toast } from '../events/toast';
import { formatBytes } from '../events/format';
import { Badge, Button, Checkbox, Icon, Loading, Notice } from '../events/kit';
import {
  analysisApi,
  isActiveState,
  mibBytes,
  newestDownload,
  recommendModel,
  type AnalysisStatus,
  type ModelInfo,
  type TranscriptionMode,
  type TranscriptionModeInfo,
} from './api';
import { DownloadProgress } from './parts';
import './analysis.css';

interface Catalogue {
  models: ModelInfo[];
  status: AnalysisStatus;
}

interface LoadError {
  message: string;
  recovery: string | null;
}

/** Whether the footer may say "Todo listo": the cloud needs nothing, otherwise a model is needed. */
export function setupReady(mode: string | null | undefined, installed: boolean): boolean {
  if (mode === 'cloud') return true;
  return installed;
}

export function TranscriptionSetupStep({ onDone }: { onDone: () => void }) {
  const headingId = useId();
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [loadError, setLoadError] = useState<LoadError | null>(null);
  const [mode, setMode] = useState<TranscriptionModeInfo | null>(null);
  const [modeBusy, setModeBusy] = useState(false);
  const [installBusy, setInstallBusy] = useState(false);
  const [consent, setConsent] = useState(false);
  const platform = useAppStore((s) => s.boot?.platform);
  const jobs = useAppStore((s) => s.jobs);

  const loadRound = useRef(0);
  const loadCatalogue = useCallback(() => {
    const round = ++loadRound.current;
    setLoadError(null);
    Promise.all([analysisApi.models(), analysisApi.status()]).then(
      ([models, status]) => {
        if (round !== loadRound.current) return;
        setCatalogue({ models, status });
      },
      (e: unknown) => {
        if (round !== loadRound.current) return;
        const r = toRpcError(e);
        setLoadError({ message: r.message, recovery: r.recovery ?? null });
      },
    );
  }, []);

  const modeRound = useRef(0);
  const loadMode = useCallback(() => {
    const round = ++modeRound.current;
    analysisApi.transcriptionMode().then(
      (info) => {
        if (round === modeRound.current) setMode(info);
      },
      () => {
        if (round === modeRound.current) setMode(null);
      },
    );
  }, []);

  useEffect(() => {
    loadCatalogue();
    loadMode();
    return () => {
      loadRound.current += 1;
      modeRound.current += 1;
    };
  }, [loadCatalogue, loadMode]);

  useEntityChanged(['model'], loadCatalogue);
  useEntityChanged(['ai_provider', 'model'], loadMode);

  const recommendation = catalogue ? recommendModel(catalogue.models, platform) : null;
  const recommended = recommendation?.model;
  const job = recommended ? newestDownload(jobs, recommended.id) : undefined;

  // A finished download changes what is installed: read the catalogue again.
  const jobKey = job ? `${job.id}:${job.state}` : '';
  const finished = job?.state === 'SUCCEEDED' || job?.state === 'FAILED';
  const lastJobKey = useRef<string | null>(null);
  const haveCatalogue = catalogue !== null;
  useEffect(() => {
    if (!haveCatalogue) return;
    const before = lastJobKey.current;
    lastJobKey.current = jobKey;
    if (before !== null && jobKey !== before && finished) loadCatalogue();
  }, [haveCatalogue, jobKey, finished, loadCatalogue]);

  const installedModel = catalogue?.models.find((m) => m.purpose === 'ASR' && m.installed);
  const currentMode: string | null = mode?.mode === 'cloud' || mode?.mode === 'local' ? mode.mode : null;
  const ready = setupReady(currentMode, Boolean(installedModel));
  const workerPresent = catalogue ? catalogue.status.worker_present !== false : true;

  const changeMode = (next: TranscriptionMode) => {
    if (modeBusy) return;
    setModeBusy(true);
    analysisApi
      .setTranscriptionMode(next)
      .then(
        (info) => {
          modeRound.current += 1;
          setMode(info);
        },
        (e: unknown) => toast.error(e),
      )
      .finally(() => setModeBusy(false));
  };

  const install = (model: ModelInfo) => {
    if (!consent || installBusy) return;
    setInstallBusy(true);
    analysisApi
      .downloadModel(model.id, true)
      .then(
        (status) => useAppStore.getState().applyEvent({ type: 'JOB_UPDATED', payload: status }),
        (e: unknown) => toast.error(e),
      )
      .finally(() => setInstallBusy(false));
  };

  let local: React.ReactNode;
  if (loadError) {
    local = (
      <Notice
        tone="warn"
        title={loadError.message}
        recovery={loadError.recovery}
        action={
          <Button size="sm" onClick={loadCatalogue}>
            Reintentar
          </Button>
        }
      />
    );
  } else if (!catalogue) {
    local = <Loading label="Leyendo el catálogo de modelos…" />;
  } else if (installedModel) {
    local = (
      <>
        <Notice tone="ok" title={`${installedModel.label} ya está instalado`}>
          Puedes transcribir sin conexión. En Ajustes › Transcripción puedes cambiar de modelo.
        </Notice>
        {currentMode === 'cloud' ? (
          <div>
            <Button busy={modeBusy} onClick={() => changeMode('local')}>
              Usar la transcripción en este equipo
            </Button>
          </div>
        ) : currentMode === 'local' ? (
          <p className="muted">Es la opción activa: el audio se transcribe en este equipo.</p>
        ) : null}
      </>
    );
  } else if (recommendation && recommended) {
    const failed = job?.state === 'FAILED' ? job : undefined;
    local = (
      <>
        {!workerPresent ? (
          <Notice tone="warn" title="Falta el motor de transcripción en esta instalación">
            Puedes descargar el modelo, pero no se usará hasta que el motor esté presente.
          </Notice>
        ) : null}
        <p>
          Modelo recomendado: <strong>{recommended.label}</strong>. {recommendation.reason}
        </p>
        <dl className="lv-an-facts">
          <div>
            <dt>Descarga</dt>
            <dd>{formatBytes(recommended.size_bytes)}</dd>
          </div>
          <div>
            <dt>Memoria al transcribir</dt>
            <dd>{formatBytes(mibBytes(recommended.ram_mib))}</dd>
          </div>
          <div>
            <dt>Origen</dt>
            <dd>{recommended.origin_host}</dd>
          </div>
          <div>
            <dt>Licencia</dt>
            <dd>{recommended.license}</dd>
          </div>
        </dl>
        {job && isActiveState(job.state) ? (
          <DownloadProgress job={job} label={recommended.label} />
        ) : (
          <>
            {failed ? (
              <Notice
                tone="warn"
                title={failed.error?.message || 'La descarga no se ha completado'}
                recovery={failed.error?.recovery || 'Comprueba la conexión y vuelve a intentarlo.'}
              />
            ) : null}
            <Checkbox
              checked={consent}
              onCheckedChange={setConsent}
              label={`Autorizo a Lumivale a descargar ${recommended.label} (${formatBytes(recommended.size_bytes)}) desde ${recommended.origin_host}. Se comprueba su integridad (SHA-256) antes de instalarlo.`}
            />
            <div>
              <Button
                variant="primary"
                icon="download"
                disabled={!consent}
                busy={installBusy}
                onClick={() => install(recommended)}
              >
                {failed ? 'Reintentar la instalación' : `Instalar ${recommended.label}`}
              </Button>
            </div>
          </>
        )}
      </>
    );
  } else {
    local = (
      <Notice tone="warn" title="El catálogo no tiene modelos de transcripción">
        Actualiza Lumivale e inténtalo de nuevo desde Ajustes › Transcripción.
      </Notice>
    );
  }

  return (
    <section className="lv-an-setup" aria-labelledby={headingId}>
      <header>
        <h2 id={headingId}>Transcripción</h2>
        <p className="muted">
          Para subtitular, cortar por frases y proponer clips, Lumivale necesita transcribir lo que grabas. Elige cómo.
        </p>
      </header>

      <OptionBlock icon="send" title="Transcripción en la nube" badge={<Badge tone="accent">Recomendada</Badge>}>
        <p>
          El audio de tus grabaciones se envía al servicio de Lumivale para transcribirlo: solo el audio, nunca el
          vídeo. No hace falta descargar ningún modelo; necesita conexión.
        </p>
        {currentMode === 'cloud' ? (
          <Notice tone="ok" title="Es la opción activa">
            Lumivale transcribirá en la nube. Si falla por falta de conexión, Lumivale te avisa y no cambia de motor
            por su cuenta.
          </Notice>
        ) : (
          <div>
            <Button busy={modeBusy} onClick={() => changeMode('cloud')}>
              Usar la transcripción en la nube
            </Button>
          </div>
        )}
      </OptionBlock>

      <OptionBlock icon="cpu" title="Transcripción sin conexión" badge={<Badge tone="outline">Funciona sin conexión</Badge>}>
        {local}
      </OptionBlock>

      <footer className="lv-an-setup__footer">
        {ready ? (
          <>
            <p>Todo listo para transcribir.</p>
            <Button variant="primary" onClick={onDone}>
              Continuar
            </Button>
          </>
        ) : (
          <>
            <p className="muted">
              Aún no hay ningún modelo instalado, pero puedes grabar y montar a mano; podrás configurarlo luego en
              Ajustes › Transcripción.
            </p>
            <Button onClick={onDone}>Ahora no</Button>
          </>
        )}
      </footer>
    </section>
  );
}

function OptionBlock({
  icon,
  title,
  badge,
  children,
}: {
  icon: 'send' | 'cpu';
  title: string;
  badge: React.ReactNode;
  children: React.ReactNode;
}) {
  const id = useId();
  return (
    <section className="lv-an-option" aria-labelledby={id}>
      <div className="lv-an-option__head">
        <Icon name={icon} />
        <h3 id={id}>{title}</h3>
        {badge}
      </div>
      {children}
    </section>
  );
}
