// "Datos personales en pantalla": the reading of each screen and camera track of the session for
// patient data (started here, with its progress), the findings of the recording with their
// decisions, and the mask proposal of each one added to the session's pieces.
import { useMemo, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';

import { Button, Notice, Panel, ProgressBar, formatDate, formatDuration, toast, useAppStore } from '../../events';
import { coreApi } from '../../api/core';
import { privacyApi, type PrivacyFinding } from '../../api/privacy';
import { PrivacyFindingsPanel } from '../../privacy';
import { mediaApi, type SessionOverview } from './api';
import './screenPrivacy.css';
import {
  FRAME_SUBJECT,
  maskSessionFinding,
  mergeJobs,
  pictureTracks,
  resultLine,
  scanResult,
  trackLabel,
  trackScan,
  type PictureTrack,
  type SessionMaskProposal,
  type TrackScan,
} from './frameScan';

export const SCAN_JOBS_KEY = ['job', 'lectura-de-pantalla'] as const;

/** The jobs the page knows: a listing of the scheduler's latest jobs and the live updates. */
export function useScanJobs() {
  const live = useAppStore((s) => s.jobs);
  const listed = useQuery({ queryKey: SCAN_JOBS_KEY, queryFn: () => coreApi.jobs(false, 500) });
  return useMemo(() => mergeJobs(listed.data ?? [], live), [listed.data, live]);
}

const STATE_TEXT: Record<TrackScan['state'], string> = {
  never: 'Sin analizar',
  queued: 'En cola',
  running: 'Leyendo texto en pantalla (OCR local)',
  done: 'Analizada',
  failed: 'El último análisis falló',
  cancelled: 'Análisis cancelado',
};

export function ScreenPrivacy({ overview }: { overview: SessionOverview }) {
  const session = overview.session;
  const all = session.tracks as PictureTrack[];
  const tracks = useMemo(() => pictureTracks(all), [all]);
  const jobs = useScanJobs();
  const client = useQueryClient();
  const [starting, setStarting] = useState<string | null>(null);
  const [masking, setMasking] = useState<string | null>(null);

  const scans = tracks.map((t) => ({ track: t, scan: trackScan(jobs, session.id, t.id) }));
  const anyDone = scans.some((s) => s.scan.lastDone);
  const doneKey = scans.map((s) => s.scan.lastDone?.id ?? '').join('|');
  if (tracks.length === 0) return null;

  const start = async (track: PictureTrack) => {
    setStarting(track.id);
    try {
      await privacyApi.scanFrames(session.id, track.id);
      toast.ok('Análisis de la grabación en marcha', 'Se lee un fotograma por segundo con el OCR local de este equipo.');
      await client.invalidateQueries({ queryKey: SCAN_JOBS_KEY });
    } catch (e) {
      toast.error(e);
    } finally {
      setStarting(null);
    }
  };

  const mask = async (finding: PrivacyFinding) => {
    setMasking(finding.id);
    try {
      const titles = await maskSessionFinding(
        {
          maskProposals: (id) => privacyApi.maskProposals(FRAME_SUBJECT, id) as Promise<SessionMaskProposal[]>,
          edlForPiece: mediaApi.edlForPiece,
          edlSave: mediaApi.edlSave,
          resolve: (id, resolution, note) => privacyApi.resolve(id, resolution, note),
        },
        session.id,
        overview.pieces,
        finding.id,
        all,
      );
      toast.ok(
        titles.length === 1 ? 'Máscara añadida al montaje' : `Máscara añadida a ${titles.length} montajes`,
        'Compruébala en el editor y vuelve a firmar la revisión: el montaje ha cambiado.',
      );
    } catch (e) {
      toast.error(e);
    } finally {
      setMasking(null);
    }
  };

  const placeOf = (f: PrivacyFinding) => {
    const at = f.location;
    if (at?.type !== 'FRAME') return null;
    const t = tracks.find((x) => x.id === at.track_id);
    const where = t ? trackLabel(t, tracks) : 'En pantalla';
    return `${where}, ${formatDuration(at.range.start_ns, { tenths: true })}–${formatDuration(at.range.end_ns, { tenths: true })} de la grabación`;
  };

  return (
    <Panel title="Datos personales en pantalla" className="vz-screen-privacy">
      <div className="lv-stack">
        <p className="muted">
          Lumivale puede leer la grabación de la pantalla o la cámara con el OCR local, un fotograma por segundo, y buscar datos de pacientes. Nada sale
          de este equipo.
        </p>
        <ul className="vz-scan-tracks" aria-label="Pistas de imagen de la sesión">
          {scans.map(({ track, scan }) => {
            const label = trackLabel(track, tracks);
            const active = scan.state === 'queued' || scan.state === 'running';
            const result = scanResult(scan.lastDone);
            const job = scan.latest;
            const device = (track.device_label ?? '').trim();
            return (
              <li key={track.id} className="vz-scan-track" data-track={track.id}>
                <div className="vz-scan-track__head">
                  <div className="vz-scan-track__name">
                    <strong>{label}</strong>
                    {device ? <span className="muted lv-small">{device}</span> : null}
                  </div>
                  <span className="vz-scan-track__state" data-testid="scan-state">
                    {active && job?.step ? job.step : STATE_TEXT[scan.state]}
                    {scan.state === 'done' && scan.lastDone?.finished_at ? ` · ${formatDate(scan.lastDone.finished_at, true)}` : ''}
                  </span>
                  <Button
                    size="sm"
                    variant={scan.lastDone ? 'secondary' : 'primary'}
                    icon="search"
                    busy={starting === track.id}
                    disabled={active}
                    onClick={() => void start(track)}
                  >
                    {scan.lastDone ? 'Volver a analizar' : track.kind === 'SCREEN' ? 'Analizar la pantalla' : 'Analizar la cámara'}
                  </Button>
                </div>
                {active ? <ProgressBar label={`Análisis de ${label}`} value={scan.state === 'running' ? job?.progress : null} /> : null}
                {result ? <div className="muted vz-scan-track__result">{resultLine(result)}</div> : null}
                {scan.state === 'failed' && job?.error ? (
                  <div className="vz-scan-track__error">{job.error.message}</div>
                ) : null}
              </li>
            );
          })}
        </ul>
        {anyDone ? (
          <PrivacyFindingsPanel
            subjectType={FRAME_SUBJECT}
            subjectId={session.id}
            reloadKey={doneKey}
            placeOf={placeOf}
            extraActions={(f, busy) =>
              f.location?.type === 'FRAME' && overview.pieces.length > 0 ? (
                <Button size="sm" variant="primary" icon="mask" busy={busy || masking === f.id} onClick={() => void mask(f)}>
                  Enmascarar en el montaje
                </Button>
              ) : null
            }
          />
        ) : (
          <Notice tone="info" title="La grabación aún no se ha analizado">
            Para exportar una versión final de una pieza que muestra la pantalla, analiza antes esa grabación.
          </Notice>
        )}
      </div>
    </Panel>
  );
}

