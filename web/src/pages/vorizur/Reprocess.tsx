// «Procesar sesión» / «Volver a procesar»: when the transcript has segments corrected by hand, the
// user is told what processing again would do with them and chooses to keep the correction (cuts
// and proposals are then found again on it) or to transcribe again and replace it.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';

import type { TimecodedTranscript } from '../../analysis';
import { Button, Dialog, toast } from '../../events';
import { mediaApi } from './api';

/** How many segments of the newest transcript were corrected by hand. */
export const editedSegments = (t: TimecodedTranscript | null | undefined) => (t ? t.segments.filter((s) => s.edited).length : 0);

export function reprocessText(n: number): string {
  const what = n === 1 ? 'Has corregido a mano 1 tramo de la transcripción.' : `Has corregido a mano ${n} tramos de la transcripción.`;
  return `${what} Puedes conservarla y volver a buscar silencios, muletillas y propuestas de clip sobre el texto corregido, sin transcribir de nuevo. Si vuelves a transcribir la grabación, la transcripción nueva sustituye a la corregida: tus correcciones solo quedarían en el historial.`;
}

export function ReprocessButton({ sessionId, primary, label }: { sessionId: string; primary: boolean; label: string }) {
  const q = useQuery({
    queryKey: ['transcript', 'sesion', sessionId],
    queryFn: () => mediaApi.transcripts(sessionId) as Promise<TimecodedTranscript[]>,
  });
  const edited = editedSegments(q.data?.[0]);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const start = async (replace: boolean) => {
    setBusy(true);
    try {
      await mediaApi.pipelineStart(sessionId, replace);
      setAsking(false);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button variant={primary ? 'primary' : 'secondary'} busy={busy && !asking} onClick={() => (edited > 0 ? setAsking(true) : void start(false))}>
        {label}
      </Button>
      <Dialog
        open={asking}
        onClose={() => setAsking(false)}
        title="La transcripción tiene correcciones a mano"
        wide
        footer={
          <>
            <Button onClick={() => setAsking(false)}>Cancelar</Button>
            <Button busy={busy} onClick={() => void start(true)}>
              Transcribir de nuevo
            </Button>
            <Button variant="primary" busy={busy} onClick={() => void start(false)}>
              Conservar la corrección y procesar
            </Button>
          </>
        }
      >
        <p>{reprocessText(edited)}</p>
      </Dialog>
    </>
  );
}
