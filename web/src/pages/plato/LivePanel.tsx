// The prepared or running recording: live previews, level meter, elapsed time and state, the
// recording controls and markers, track health and incidents; and the finished session.
import { useState, type FormEvent } from 'react';
import { Link } from 'react-router';
import { Badge, Button, Icon, Notice, Panel, TextField } from '../../events/kit';
import { formatBytes, formatDate, formatDuration } from '../../events/format';
import { previewUrl } from '../../events/rpc';
import { sessionStateLabels } from '../../labels';
import type { CaptureMeters, PreviewStream, RecordingSession } from '../../capture/api';
import { finishedFiles, levelFraction, type Phase } from './state';

const previewNames: Record<string, string> = { CAMERA: 'la cámara', SCREEN: 'la pantalla' };

export const healthLabels: Record<string, string> = {
  OK: 'Recibe datos',
  DEGRADED: 'Con problemas',
  STALLED: 'Sin datos desde hace unos segundos',
  LOST: 'Ha dejado de recibir datos',
  STOPPED: 'Detenida',
};

const trackNames: Record<string, string> = {
  CAMERA: 'Cámara',
  SCREEN: 'Pantalla',
  MICROPHONE: 'Micrófono',
  SYSTEM_AUDIO: 'Audio del sistema',
  CLICKS: 'Clics',
};

export function Previews({ streams }: { streams: PreviewStream[] }) {
  if (!streams.length) return null;
  return (
    <div className="lv-plato__previews">
      {streams.map((s) => (
        <figure key={s.stream_id} className="lv-plato__preview">
          <img src={previewUrl(s.stream_id)} alt={`Vista previa de ${previewNames[String(s.kind)] ?? String(s.kind)}`} />
          <figcaption className="muted">{trackNames[String(s.kind)] ?? String(s.kind)}</figcaption>
        </figure>
      ))}
    </div>
  );
}

export function LevelMeter({ meters, hasAudio }: { meters: CaptureMeters | null; hasAudio: boolean }) {
  if (!hasAudio) return null;
  const peak = meters?.audio_peak_db ?? null;
  const rms = meters?.audio_rms_db ?? null;
  const shown = typeof peak === 'number' ? `${Math.round(peak)} dBFS` : 'Sin señal todavía';
  return (
    <div className="lv-plato__meter">
      <div className="lv-row">
        <Icon name="mic" />
        <span>Nivel de audio</span>
        <span className="mono muted">{shown}</span>
        {meters?.audio_clipping ? (
          <span className="lv-plato__clip" role="alert">
            Saturación: baja la ganancia
          </span>
        ) : null}
      </div>
      <div
        className="lv-plato__meterbar"
        role="meter"
        aria-label="Nivel de audio"
        aria-valuemin={-60}
        aria-valuemax={0}
        aria-valuenow={typeof peak === 'number' ? Math.max(-60, Math.min(0, Math.round(peak))) : -60}
        aria-valuetext={shown}
      >
        <div className="lv-plato__meterrms" style={{ width: `${Math.round(levelFraction(rms) * 100)}%` }} />
        <div className="lv-plato__meterpeak" style={{ left: `${Math.round(levelFraction(peak) * 100)}%` }} />
      </div>
    </div>
  );
}

export interface LivePanelProps {
  session: RecordingSession;
  phase: Phase;
  previews: PreviewStream[];
  meters: CaptureMeters | null;
  elapsedNs: number;
  busy: string | null;
  hasScript: boolean;
  onPause: () => void;
  onResume: () => void;
  onStop: () => void;
  onMarker: (kind: 'GOOD_TAKE' | 'BAD_TAKE' | 'IMPROVISATION') => void;
  /** A marker with the user's own words; resolves true once it is placed. */
  onUserMarker: (text: string) => Promise<boolean>;
}

export const MARKER_TEXT_MAX = 200;

/** A marker with a text of the user's own, placed at the moment «Añadir marcador» is pressed. */
export function UserMarker({ onAdd }: { onAdd: (text: string) => Promise<boolean> }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const blank = text.trim() === '';
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (blank || busy) return;
    setBusy(true);
    const placed = await onAdd(text.trim());
    setBusy(false);
    if (placed) setText('');
  };
  return (
    <form className="lv-plato__usermarker" onSubmit={(e) => void submit(e)}>
      <div className="lv-plato__usermarkerfield">
        <TextField
          label="Marcador con texto"
          value={text}
          maxLength={MARKER_TEXT_MAX}
          placeholder="Por ejemplo: repetir la cifra de incidencia"
          onChange={(e) => setText(e.target.value)}
        />
      </div>
      <Button type="submit" icon="flag" busy={busy} disabled={blank || busy}>
        Añadir marcador
      </Button>
    </form>
  );
}

export function LivePanel(p: LivePanelProps) {
  const { session, phase, meters } = p;
  const hasAudio = session.tracks.some((t) => t.kind === 'MICROPHONE' || t.kind === 'SYSTEM_AUDIO');
  const live = phase === 'recording' || phase === 'paused';
  const health = new Map((meters?.track_health ?? []).map((h) => [h.track_id, h]));
  const left = meters?.disk_seconds_left;
  return (
    <Panel
      title={session.title || 'Sesión sin título'}
      className="lv-plato__live"
      actions={
        <span className={`lv-plato__state lv-plato__state--${phase}`} role="status" aria-label="Estado de la sesión">
          {phase === 'recording' ? <span className="lv-plato__dot" aria-hidden="true" /> : null}
          {sessionStateLabels[session.state] ?? session.state}
        </span>
      }
    >
      <div className="lv-plato__clock">
        <span className="mono" aria-label="Tiempo grabado">
          {formatDuration(p.elapsedNs, { hours: true })}
        </span>
      </div>
      <Previews streams={p.previews} />
      <LevelMeter meters={meters} hasAudio={hasAudio} />

      <div className="lv-toolbar lv-plato__controls" role="toolbar" aria-label="Controles de grabación">
        {phase === 'recording' ? (
          <Button icon="pause" busy={p.busy === 'pause'} disabled={p.busy !== null} onClick={p.onPause}>
            Pausa
          </Button>
        ) : null}
        {phase === 'paused' ? (
          <Button variant="primary" icon="play" busy={p.busy === 'resume'} disabled={p.busy !== null} onClick={p.onResume}>
            Continuar
          </Button>
        ) : null}
        {live ? (
          <>
            <Button variant="rec" icon="stop" busy={p.busy === 'stop'} disabled={p.busy !== null} onClick={p.onStop}>
              Detener
            </Button>
            <span className="lv-toolbar__sep" />
            <Button icon="check" onClick={() => p.onMarker('GOOD_TAKE')}>
              Marcar buena toma
            </Button>
            <Button icon="x" onClick={() => p.onMarker('BAD_TAKE')}>
              Marcar toma fallida
            </Button>
            {p.hasScript ? null : (
              <Button icon="flag" onClick={() => p.onMarker('IMPROVISATION')}>
                Marcar improvisación
              </Button>
            )}
          </>
        ) : null}
        {phase === 'finalizing' ? <span className="muted">Cerrando los archivos de la grabación…</span> : null}
      </div>
      {live ? <UserMarker onAdd={p.onUserMarker} /> : null}

      {live || phase === 'finalizing' ? (
        <div className="lv-plato__figures">
          <ul className="lv-plato__tracks" aria-label="Pistas">
            {session.tracks.map((t) => {
              const h = health.get(t.id);
              const state = h?.health ?? t.health;
              return (
                <li key={t.id} data-health={state}>
                  <span>{t.device_label || trackNames[String(t.kind)] || String(t.kind)}</span>
                  <span className={state === 'OK' ? 'muted' : 'lv-plato__warn'}>{healthLabels[state] ?? state}</span>
                  <span className="mono muted">{h ? `${h.segments} ${h.segments === 1 ? 'segmento' : 'segmentos'}` : ''}</span>
                </li>
              );
            })}
          </ul>
          <div className="muted mono">
            {meters ? `${formatBytes(meters.bytes_written)} escritos` : ''}
            {typeof left === 'number' && Number.isFinite(left) ? ` · quedan unos ${Math.max(0, Math.floor(left / 60))} min de disco` : ''}
            {meters && meters.frames_dropped > 0 ? ` · ${meters.frames_dropped} fotogramas perdidos` : ''}
          </div>
        </div>
      ) : null}
    </Panel>
  );
}

export function Incidents({ session, incidents }: { session: RecordingSession | null; incidents: RecordingSession['incidents'] }) {
  if (!session || !incidents.length) return null;
  return (
    <div className="lv-stack lv-plato__incidents" aria-label="Incidencias">
      {incidents.map((i, n) => (
        <Notice key={`${i.at_ns}-${n}`} tone="warn" title={i.message} recovery={i.outcome}>
          {formatDuration(i.at_ns, { hours: true })}
        </Notice>
      ))}
    </div>
  );
}

export function FinishedPanel({ session, onNew }: { session: RecordingSession; onNew: () => void }) {
  const files = finishedFiles(session);
  const ok = session.state === 'READY_TO_EDIT';
  return (
    <Panel title={session.title || 'Sesión sin título'} className="lv-plato__finished">
      <Notice tone={ok ? 'ok' : 'block'} title={ok ? 'Grabación terminada' : 'La grabación no ha terminado bien'}>
        {sessionStateLabels[session.state] ?? session.state} · {formatDuration(session.duration_ns, { hours: true })}
        {session.ended_at ? ` · ${formatDate(session.ended_at, true)}` : ''}
      </Notice>
      <dl className="lv-plato__facts">
        <dt>Duración</dt>
        <dd className="mono">{formatDuration(session.duration_ns, { hours: true })}</dd>
        <dt>Carpeta</dt>
        <dd className="mono lv-plato__path">{session.root_dir}</dd>
        <dt>Marcadores</dt>
        <dd>{session.markers.length}</dd>
      </dl>
      <table className="lv-table" aria-label="Archivos de la sesión">
        <thead>
          <tr>
            <th scope="col">Pista</th>
            <th scope="col">Carpeta</th>
            <th scope="col">Segmentos</th>
            <th scope="col">Tamaño</th>
          </tr>
        </thead>
        <tbody>
          {files.map((f, i) => (
            <tr key={`${f.dir}-${i}`}>
              <td>{f.track}</td>
              <td className="mono">{f.dir}</td>
              <td className="mono">{f.segments}</td>
              <td className="mono">{formatBytes(f.bytes)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <div className="lv-row lv-plato__actions">
        {ok ? (
          <Link className="lv-btn lv-btn--primary" to={`/vorizur?sesion=${encodeURIComponent(session.id)}`}>
            <Icon name="scissors" />
            Abrir en Vorizur
          </Link>
        ) : null}
        <Button icon="plus" onClick={onNew}>
          Nueva grabación
        </Button>
        {session.recovered ? <Badge tone="outline">Recuperada</Badge> : null}
      </div>
    </Panel>
  );
}
