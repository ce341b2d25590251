// "Transcribir en este equipo": starts a local transcription of one session.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import type { JobStatus } from '../../api/types';
import { useEntityChanged } from '../../events/bridge';
import { toast } from '../../events/toast';
import { Button } from '../../events/kit';
import { analysisApi } from '../api';

export function LocalTranscribeButton({
  sessionId,
  language,
  onStarted,
  size,
  variant = 'secondary',
}: {
  sessionId: string;
  language?: string | null;
  onStarted?: (job: JobStatus) => void;
  size?: 'sm' | 'md' | 'lg';
  variant?: 'primary' | 'secondary' | 'ghost';
}) {
  const [ready, setReady] = useState(false);
  const [busy, setBusy] = useState(false);
  const hintId = useId();
  const round = useRef(0);

  const load = useCallback(() => {
    const mine = ++round.current;
    analysisApi.transcriptionMode().then(
      (info) => {
        if (mine === round.current) setReady(info.local_ready === true);
      },
      () => {
        if (mine === round.current) setReady(false);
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

  const start = () => {
    if (!ready || busy) return;
    setBusy(true);
    const options = language ? { language, mode: 'local' as const } : { mode: 'local' as const };
    analysisApi
      .transcribe(sessionId, options)
      .then(
        (job) => {
          toast.ok('Transcribiendo sin conexión', 'Se usa el modelo descargado; puede tardar más que en la nube.');
          onStarted?.(job);
        },
        (e: unknown) => toast.error(e),
      )
      .finally(() => setBusy(false));
  };

  return (
    <span className="lv-an-localbtn">
      <Button
        icon="cpu"
        size={size}
        variant={variant}
        disabled={!ready}
        busy={busy}
        aria-describedby={ready ? undefined : hintId}
        onClick={start}
      >
        Transcribir en este equipo
      </Button>
      {ready ? null : (
        <>
          {' '}
          <span className="muted" id={hintId}>
            Falta un modelo: instálalo en Ajustes › Transcripción.
          </span>
        </>
      )}
    </span>
  );
}
