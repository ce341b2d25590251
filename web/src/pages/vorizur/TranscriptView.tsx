// "Transcripción": the session's transcript, segment by segment, for correction with the session's
// audio, and the cloud transcription when there is none (or to redo it).
import { useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';

import { LocalTranscribeButton, analysisApi, type CutSuggestion, type TimecodedTranscript, type TranscriptSegment } from '../../analysis';
import { Badge, Button, Checkbox, EmptyState, Loading, Notice, RpcError, TextArea, formatDuration, mediaUrl, toRpcError, toast, waitForJob } from '../../events';
import { mediaApi, type SessionOverview } from './api';
import { trimBlank, codePoints } from './model';
import { CutList, useSessionCuts } from './CutList';
import { acceptedIn, cutReason, markedWords } from './cuts';
import { editedSegments } from './Reprocess';

/** What a new transcription does to the segments corrected by hand, said before it is asked for. */
export const correctionsLost = (n: number) =>
  n === 0 ? '' : n === 1 ? ' Tu corrección de 1 tramo no pasa a la transcripción nueva.' : ` Tus correcciones de ${n} tramos no pasan a la transcripción nueva.`;

const ENGINES: Record<string, string> = {
  'whisper.cpp': 'whisper.cpp (local)',
  manual: 'Escrita a mano',
  imported: 'Importada',
  fixture: 'Texto de ejemplo de la sesión sintética (no es reconocimiento de voz)',
};

/** The transcript with one segment corrected, or null when the trimmed text is unchanged. */
export function correctedTranscript(t: TimecodedTranscript, segmentId: string, text: string): TimecodedTranscript | null {
  const seg = t.segments.find((s) => s.id === segmentId);
  const trimmed = trimBlank(text);
  if (!seg || trimmed === seg.text) return null;
  return { ...t, segments: t.segments.map((s) => (s.id === segmentId ? { ...s, text: trimmed, words: [], edited: true } : s)) };
}

export function TranscriptView({ overview }: { overview: SessionOverview }) {
  const sessionId = overview.session.id;
  const q = useQuery({
    queryKey: ['transcript', 'sesion', sessionId],
    queryFn: () => mediaApi.transcripts(sessionId) as Promise<TimecodedTranscript[]>,
  });
  const audio = useRef<HTMLAudioElement>(null);
  const [busySeg, setBusySeg] = useState<string | null>(null);
  const cutsQ = useSessionCuts(sessionId);
  const cuts = cutsQ.data ?? [];
  if (q.isPending) return <Loading label="Cargando transcripción…" />;
  const t = q.data?.[0] ?? null;
  if (!t)
    return (
      <EmptyState icon="text" title="Esta sesión aún no tiene transcripción">
        <p>Por defecto la transcripción se hace en la nube (el audio se envía al servicio de Lumivale).</p>
        <p>También puedes transcribir en este equipo, sin enviar el audio:</p>
        <LocalTranscribeButton sessionId={sessionId} />
        <p>
          Instala un modelo en Ajustes › Transcripción y pulsa «Procesar sesión». Mientras tanto puedes montar a mano y escribir los subtítulos en el
          editor.
        </p>
        <CloudTranscription overview={overview} hasTranscript={false} />
      </EmptyState>
    );

  const save = async (seg: TranscriptSegment, text: string) => {
    const next = correctedTranscript(t, seg.id, text);
    if (!next) return;
    setBusySeg(seg.id);
    try {
      await analysisApi.saveTranscript(next);
      toast.ok('Transcripción guardada');
    } catch (e) {
      if (e instanceof RpcError && e.code === 'NOT_FOUND')
        toast.warn('No se puede guardar la corrección', 'La edición de transcripciones la gestiona el módulo de análisis local, que no está cargado.');
      else toast.error(e);
    } finally {
      setBusySeg(null);
    }
  };
  const preview = overview.derivatives?.preview ?? null;
  const engine = String(t.engine ?? '');
  const playFrom = (ns: number) => {
    const a = audio.current;
    if (!a) return;
    a.currentTime = ns / 1e9;
    void a.play().catch(() => undefined);
  };
  return (
    <div className="vz-transcript-layout">
      <div className="vz-transcript">
        <Notice tone="warn" title="Revisa siempre la transcripción" role="note">
          Ningún reconocimiento de voz es perfecto, y menos con nombres de fármacos y siglas. Corrige el texto aquí: los subtítulos se generan a partir
          de él.
        </Notice>
        <div className="lv-row">
          <Badge>{ENGINES[engine] ?? engine}</Badge>
          {t.model ? <span>{String(t.model)}</span> : null}
          <span>{`Idioma: ${String(t.language ?? '')}`}</span>
          <span>{`${t.segments.length} tramos`}</span>
        </div>
        {preview ? (
          <audio ref={audio} controls preload="metadata" aria-label="Audio de la sesión" src={mediaUrl(preview)} />
        ) : (
          <p className="muted">Procesa la sesión para poder escuchar cada tramo desde aquí.</p>
        )}
        <details>
          <summary>Volver a transcribir</summary>
          <CloudTranscription overview={overview} hasTranscript edited={editedSegments(t)} />
        </details>
        <ol className="vz-segments" aria-label="Tramos de la transcripción">
          {t.segments.map((seg) => {
            const time = formatDuration(seg.start_ns, { tenths: true });
            return (
              <li key={seg.id} className="vz-segment" aria-busy={busySeg === seg.id || undefined}>
                <Button
                  size="sm"
                  aria-label={`Escuchar desde ${time}`}
                  disabled={!preview}
                  onClick={() => playFrom(seg.start_ns)}
                >
                  {time}
                </Button>
                <SegmentText seg={seg} label={`Texto del tramo que empieza en ${time}`} onCommit={(text) => void save(seg, text)} />
                {seg.edited ? <span className="muted">Corregido a mano</span> : null}
                <SegmentCuts seg={seg} cuts={cuts} />
              </li>
            );
          })}
        </ol>
      </div>
      <CutList sessionId={sessionId} sessionEnd={overview.end_ns} onSeek={preview ? playFrom : undefined} />
    </div>
  );
}

/** The accepted cuts of a segment: its words with the cut ones struck out, or the cuts' texts. */
function SegmentCuts({ seg, cuts }: { seg: TranscriptSegment; cuts: readonly CutSuggestion[] }) {
  const inside = acceptedIn(seg, cuts);
  if (inside.length === 0) return null;
  // The words of a segment corrected by hand have estimated times: its cuts are named, not placed.
  const words = seg.edited ? [] : markedWords(seg, cuts);
  const label = `Con ${inside.length === 1 ? 'el corte aceptado' : `los ${inside.length} cortes aceptados`}:`;
  return (
    <p className="vz-segment__cuts" aria-label={`${label} ${inside.map((c) => `${cutReason(c.reason)} «${c.text ?? ''}»`).join(', ')}`}>
      <span className="muted">{label} </span>
      {words.some((w) => w.cut)
        ? words.map((w, i) => (
            <span key={i}>
              {i > 0 ? ' ' : ''}
              {w.cut ? <del className="vz-cut-word">{w.text}</del> : w.text}
            </span>
          ))
        : inside.map((c, i) => (
            <span key={c.id}>
              {i > 0 ? ', ' : ''}
              <del className="vz-cut-word">{c.text || cutReason(c.reason)}</del>
            </span>
          ))}
    </p>
  );
}

function SegmentText({ seg, label, onCommit }: { seg: TranscriptSegment; label: string; onCommit: (text: string) => void }) {
  const [text, setText] = useState(seg.text);
  return (
    <TextArea
      label={label}
      hideLabel
      rows={Math.max(1, Math.ceil(codePoints(text) / 80))}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => onCommit(text)}
    />
  );
}

function CloudTranscription({ overview, hasTranscript, edited = 0 }: { overview: SessionOverview; hasTranscript: boolean; edited?: number }) {
  const [onlyGood, setOnlyGood] = useState(false);
  const [busy, setBusy] = useState(false);
  const good = (overview.session.markers ?? []).filter((m) => m.kind === 'GOOD_TAKE').length;
  const goodText =
    good === 0
      ? 'Esta sesión no tiene ninguna toma marcada como buena: se enviaría entera.'
      : good === 1
        ? 'Esta sesión tiene 1 toma marcada como buena.'
        : `Esta sesión tiene ${good} tomas marcadas como buenas.`;
  const start = async () => {
    setBusy(true);
    try {
      const job = await analysisApi.transcribe(overview.session.id, { mode: 'cloud', only_good_takes: onlyGood });
      toast.ok(
        'Transcripción en la nube en marcha',
        onlyGood && good > 0 ? 'Solo se envía el audio de las tomas marcadas como buenas.' : 'Se envía el audio de la sesión al servicio de Lumivale.',
      );
      const end = await waitForJob(job.id);
      if (end.state === 'SUCCEEDED') toast.ok('Transcripción lista');
      else if (end.state !== 'CANCELLED')
        toast.error(end.error ? toRpcError(end.error) : new Error('La transcripción no ha terminado.'), 'La transcripción no ha terminado.');
    } catch (e) {
      if (e instanceof RpcError && e.code === 'NOT_FOUND')
        toast.warn('No se puede transcribir desde aquí', 'La transcripción la gestiona el módulo de análisis, que no está cargado.');
      else toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="vz-cloud">
      <Checkbox
        label="Solo las tomas buenas"
        checked={onlyGood}
        onCheckedChange={setOnlyGood}
        description={`Con esta opción solo se envía el audio de las tomas que marcaste como buenas al grabar; lo demás no se transcribe, así que no tendrá subtítulos ni propuestas de clip. ${goodText}`}
      />
      <Button busy={busy} onClick={() => void start()}>
        {hasTranscript ? 'Volver a transcribir en la nube' : 'Transcribir en la nube'}
      </Button>
      <p className="muted">
        {`El audio se envía al servicio de Lumivale para transcribirlo.${hasTranscript ? ' La transcripción nueva sustituye a la actual; la anterior queda en el historial.' : ''}${correctionsLost(edited)}`}
      </p>
    </div>
  );
}
