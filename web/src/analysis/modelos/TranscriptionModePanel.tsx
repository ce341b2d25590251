// The choice between cloud transcription and transcription on this machine.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useEntityChanged } from '../../events/bridge';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { Button, cx, Loading, Notice } from '../../events/kit';
import {
  analysisApi,
  CLOUD_FAILURE_LINE,
  modeChangedToasts,
  transcriptionModeOptions,
  type TranscriptionMode,
  type TranscriptionModeInfo,
} from '../api';

interface ModeState {
  info: TranscriptionModeInfo | null;
  error: { message: string; recovery: string | null } | null;
}

export function TranscriptionModePanel({ onChanged }: { onChanged?: () => void }) {
  const [state, setState] = useState<ModeState>({ info: null, error: null });
  const [changing, setChanging] = useState(false);
  const round = useRef(0);

  const load = useCallback(() => {
    const mine = ++round.current;
    analysisApi.transcriptionMode().then(
      (info) => {
        if (mine === round.current) setState({ info, error: null });
      },
      (e: unknown) => {
        if (mine !== round.current) return;
        const r = toRpcError(e);
        setState((s) => ({
          info: s.info,
          error: { message: r.message || 'No se ha podido leer el motor de transcripción.', recovery: r.recovery ?? null },
        }));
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

  const choose = (mode: TranscriptionMode) => {
    if (changing || !state.info || state.info.mode === mode) return;
    setChanging(true);
    analysisApi
      .setTranscriptionMode(mode)
      .then(
        (info) => {
          round.current += 1;
          setState({ info, error: null });
          onChanged?.();
          const [title, body] = modeChangedToasts[mode];
          toast.ok(title, body);
        },
        (e: unknown) => toast.error(e),
      )
      .finally(() => setChanging(false));
  };

  if (state.error) {
    return (
      <Notice
        tone="warn"
        title={state.error.message}
        recovery={state.error.recovery}
        action={
          <Button size="sm" onClick={load}>
            Reintentar
          </Button>
        }
      />
    );
  }
  const info = state.info;
  if (!info) return <Loading label="Leyendo el motor de transcripción…" />;

  return (
    <div className="lv-stack">
      <fieldset className="lv-an-modes" disabled={changing}>
        <legend>Cómo se transcriben tus grabaciones</legend>
        {transcriptionModeOptions.map((o) => {
          const selected = info.mode === o.value;
          return (
            <label key={o.value} className={cx('lv-an-mode', selected && 'lv-an-mode--selected')}>
              <input
                type="radio"
                name="lv-transcription-mode"
                value={o.value}
                checked={selected}
                onChange={() => choose(o.value)}
              />
              <span>
                <span className="lv-an-mode__title">{o.title}</span>
                <span className="muted">{o.text}</span>
              </span>
            </label>
          );
        })}
      </fieldset>
      {info.mode === 'cloud' ? (
        <>
          <p>
            Destino del audio: <code className="mono">{info.cloud_host}</code>. Se sube por tramos cortos (un minuto como
            máximo). El servicio devuelve los tiempos por frase; los tiempos por palabra los estima la aplicación y
            pueden desviarse.
          </p>
          {info.cloud?.availability === 'MISSING_REQUIREMENT' ? (
            <Notice tone="warn" title="La transcripción en la nube no está disponible ahora">
              {info.cloud.note}
            </Notice>
          ) : null}
          <p className="muted">{CLOUD_FAILURE_LINE}</p>
        </>
      ) : info.mode === 'local' ? (
        info.local_ready ? (
          <p className="muted">{info.local?.note}</p>
        ) : (
          <Notice tone="warn" title="Falta un modelo para transcribir en este equipo">
            {info.local?.note}
          </Notice>
        )
      ) : null}
    </div>
  );
}
