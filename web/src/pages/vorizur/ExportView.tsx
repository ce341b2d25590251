// The "Exportar" view: what to export, the clearance of the current piece, single or batch export,
// and the exports of the current piece with their automatic validation and privacy re-scan.
import { useMemo, useState } from 'react';
import { useQueries, useQuery, useQueryClient } from '@tanstack/react-query';

import type { AspectPreset } from '../../edl/records';
import {
  Badge,
  Button,
  Checkbox,
  EmptyState,
  Icon,
  Notice,
  Panel,
  ReviewStatusChip,
  TextField,
  toast,
  useAppStore,
  useEntityChanged,
} from '../../events';
import { coreApi } from '../../api/core';
import { privacyApi } from '../../api/privacy';
import { ExportPrivacyReview } from '../../privacy';
import { mediaApi, type PieceRecord, type SessionOverview } from './api';
import {
  DEFAULT_FILES,
  FILE_LABELS,
  clearanceNotice,
  exportBadges,
  exportFileName,
  exportState,
  finalIsValid,
  privacyCheckLine,
  jobsToAsk,
  finalAllowed,
  isBlocked,
  maskFinding,
  newestFirst,
  signatureLine,
  startExport,
  validationLines,
  type BatchAnswer,
  type BatchRejected,
  type ExportClearance,
  type ExportFiles,
  type ExportJob,
  type ExportState,
  type MaskProposal,
} from './exporting';
import { ASPECTS } from './model';
import { unscannedLines, type PictureTrack } from './frameScan';
import { ScreenPrivacy, useScanJobs } from './ScreenPrivacy';

const STATE_ICONS = { completed: 'check', running: 'clock', failed: 'octagon' } as const;

export const sortedPieces = (pieces: readonly PieceRecord[]) =>
  [...pieces].sort((a, b) => (a.created_at < b.created_at ? -1 : a.created_at > b.created_at ? 1 : 0));

export function ExportView({ overview, pieceId, choosePiece }: { overview: SessionOverview; pieceId: string | null; choosePiece: (id: string) => void }) {
  const pieces = useMemo(() => sortedPieces(overview.pieces), [overview.pieces]);
  if (pieces.length === 0)
    return (
      <>
        <EmptyState icon="scissors" title="No hay piezas que exportar">
          Crea una pieza desde «Propuestas de clip» y revísala en el editor. Aquí podrás exportarla en uno o varios formatos, con subtítulos, texto
          acompañante y manifiesto.
        </EmptyState>
        <ScreenPrivacy overview={overview} />
      </>
    );
  const current = pieces.find((p) => p.id === pieceId) ?? pieces[0]!;
  return <ExportWork overview={overview} pieces={pieces} current={current} choosePiece={choosePiece} />;
}

function ExportWork({
  overview,
  pieces,
  current,
  choosePiece,
}: {
  overview: SessionOverview;
  pieces: PieceRecord[];
  current: PieceRecord;
  choosePiece: (id: string) => void;
}) {
  const client = useQueryClient();
  const jobs = useAppStore((s) => s.jobs);
  const [chosen, setChosen] = useState<string[]>([current.id]);
  const [formats, setFormats] = useState<AspectPreset[]>(['VERTICAL9X16']);
  const [files, setFiles] = useState<ExportFiles>(DEFAULT_FILES);
  const [batchName, setBatchName] = useState('');
  const [running, setRunning] = useState<'final' | 'draft' | null>(null);
  const [rejected, setRejected] = useState<BatchRejected[]>([]);

  const clearanceQ = useQuery({
    queryKey: ['piece', 'permiso', current.id],
    queryFn: () => mediaApi.exportClearance(current.id) as Promise<ExportClearance>,
  });
  const exportsQ = useQuery({
    queryKey: ['export', current.id],
    queryFn: () => mediaApi.exports(current.id) as Promise<ExportJob[]>,
  });
  // The list of the piece, to tell which recorded screens it shows.
  const listQ = useQuery({ queryKey: ['edl', 'de-la-pieza', current.id], queryFn: () => mediaApi.edlForPiece(current.id) });
  useEntityChanged(['edl'], () => void client.invalidateQueries({ queryKey: ['edl', 'de-la-pieza'] }));
  const scanJobs = useScanJobs();
  const unscanned = unscannedLines(listQ.data, overview.session.tracks as PictureTrack[], scanJobs);
  const refreshClearance = () => void client.invalidateQueries({ queryKey: ['piece', 'permiso'] });
  const refreshExports = () => void client.invalidateQueries({ queryKey: ['export', current.id] });
  useEntityChanged(['export'], refreshExports);
  useEntityChanged(['edl', 'review_event', 'claim', 'privacy_finding'], refreshClearance);

  // Open records whose job the frame's list lacks: "jobs.get" says whether it has ended.
  const toAsk = jobsToAsk(exportsQ.data ?? [], jobs);
  const asked = useQueries({ queries: toAsk.map((id) => ({ queryKey: ['job', id], queryFn: () => coreApi.job(id) })) });
  const jobOf = (id: string) => jobs[id] ?? asked[toAsk.indexOf(id)]?.data ?? null;

  const clearance = clearanceQ.data ?? null;
  const notice = clearanceNotice(clearance, unscanned);
  const count = chosen.length * formats.length;
  const toggle = <T,>(list: T[], value: T, on: boolean) => (on ? (list.includes(value) ? list : [...list, value]) : list.filter((x) => x !== value));

  const run = async (final: boolean) => {
    setRunning(final ? 'final' : 'draft');
    setRejected([]);
    try {
      const started = await startExport(
        {
          edlForPiece: mediaApi.edlForPiece,
          exportPiece: (r) => mediaApi.exportPiece(r),
          exportBatch: (r) => mediaApi.exportBatch(r) as Promise<BatchAnswer>,
        },
        { pieceIds: chosen, formats, files, batchName, final },
      );
      setRejected(started.rejected);
      toast.ok(started.title, started.body);
      await client.invalidateQueries({ queryKey: ['export', current.id] });
    } catch (e) {
      toast.error(e);
    } finally {
      setRunning(null);
    }
  };

  const onMask = async (item: { finding: { id: string } }) => {
    await maskFinding(
      {
        maskProposals: (id) => privacyApi.maskProposals('export', id) as Promise<MaskProposal[]>,
        edlForPiece: mediaApi.edlForPiece,
        edlSave: mediaApi.edlSave,
        resolve: (id, resolution, note) => privacyApi.resolve(id, resolution, note),
      },
      current.id,
      item.finding.id,
    );
    toast.ok('Máscara añadida al montaje', 'Compruébala en el editor y vuelve a firmar la revisión: el montaje ha cambiado.');
  };

  const exportsList = newestFirst(exportsQ.data ?? []);
  return (
    <div className="vz-export">
      <div className="vz-export__col">
        <Panel title="Qué exportar">
          <fieldset className="vz-export__group">
            <legend>Piezas</legend>
            {pieces.map((p) => (
              <div key={p.id} className="lv-row vz-export__piece">
                <Checkbox label={p.title} checked={chosen.includes(p.id)} onCheckedChange={(on) => setChosen((c) => toggle(c, p.id, on))} />
                {p.id === current.id ? (
                  <ReviewStatusChip status={clearance?.review_status ?? p.review_status ?? 'NO_EVALUADO'} compact />
                ) : (
                  <Button size="sm" variant="ghost" onClick={() => choosePiece(p.id)}>
                    Ver su revisión
                  </Button>
                )}
              </div>
            ))}
          </fieldset>
          <fieldset className="vz-export__group">
            <legend>Formatos</legend>
            {ASPECTS.map((a) => (
              <Checkbox
                key={a.value}
                label={`${a.label} ${a.width}×${a.height}`}
                checked={formats.includes(a.value)}
                onCheckedChange={(on) => setFormats((f) => toggle(f, a.value, on))}
              />
            ))}
          </fieldset>
          <fieldset className="vz-export__group">
            <legend>Archivos</legend>
            {FILE_LABELS.map((f) => (
              <Checkbox key={f.key} label={f.label} checked={files[f.key]} onCheckedChange={(on) => setFiles((x) => ({ ...x, [f.key]: on }))} />
            ))}
          </fieldset>
          {count > 1 ? (
            <TextField
              label="Nombre del lote"
              placeholder="Lote"
              hint="Se crea una carpeta con todas las piezas y un manifiesto del lote."
              value={batchName}
              onChange={(e) => setBatchName(e.target.value)}
            />
          ) : null}
          <p className="muted">
            MP4 H.264 (yuv420p) + AAC 48 kHz a 30 fps con arranque rápido. Lumivale no publica nada: los archivos quedan en la carpeta de exportaciones
            del proyecto.
          </p>
        </Panel>
        {notice ? (
          <Notice tone={notice.tone} title={notice.title} recovery={notice.after}>
            {notice.lines.length > 0 ? (
              <ul className="vz-export__reasons">
                {notice.lines.map((l, i) => (
                  <li key={i}>{l}</li>
                ))}
              </ul>
            ) : null}
          </Notice>
        ) : null}
        {rejected.length > 0 ? (
          <Notice tone="warn" title="Algunas piezas del lote no se han podido encolar">
            <ul className="vz-export__reasons">
              {rejected.map((r) => (
                <li key={r.edl_id}>{`«${r.title}»: ${r.reason}`}</li>
              ))}
            </ul>
          </Notice>
        ) : null}
        <div className="lv-row">
          <Button busy={running === 'draft'} disabled={isBlocked(clearance) || count === 0 || running !== null} onClick={() => void run(false)}>
            Exportar borrador de trabajo
          </Button>
          <Button
            variant="primary"
            busy={running === 'final'}
            disabled={!finalAllowed(clearance) || unscanned.length > 0 || listQ.isPending || count === 0 || running !== null}
            onClick={() => void run(true)}
          >
            Exportar versión final
          </Button>
        </div>
      </div>
      <div className="vz-export__col">
        <ScreenPrivacy overview={overview} />
        <h3 className="vz-export__title">{`Exportaciones de «${current.title}»`}</h3>
        <ExportPrivacyReview pieceId={current.id} signed={clearance?.human_approved} onMask={onMask} onChanged={refreshClearance} />
        {exportsList.length === 0 ? (
          <p className="muted">
            Todavía no se ha exportado esta pieza. Cada exportación se valida automáticamente (códecs, duración, sincronía, fotogramas negros) antes de
            darse por buena.
          </p>
        ) : (
          <ul className="vz-exports" aria-label="Exportaciones">
            {exportsList.map((e) => (
              <ExportEntry key={e.id} entry={e} state={exportState(e, jobOf(e.job_id))} step={jobOf(e.job_id)?.step ?? null} />
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}

function ExportEntry({ entry, state, step }: { entry: ExportJob; state: ExportState; step: string | null }) {
  const badges = exportBadges(entry, state, step);
  const v = entry.validation;
  const privacy = privacyCheckLine(entry);
  const pending = entry.privacy_check?.state === 'PENDING';
  const shown: ExportState = state === 'completed' && !finalIsValid(entry) && !pending ? 'failed' : state;
  return (
    <li className={`vz-export-entry vz-export-entry--${shown}`}>
      <div className="lv-row vz-export-entry__head">
        <Icon name={STATE_ICONS[shown]} />
        <strong>{exportFileName(entry) || `${entry.settings.width}×${entry.settings.height}`}</strong>
        {badges.kind ? <Badge>{badges.kind}</Badge> : null}
        <Badge>{badges.state}</Badge>
      </div>
      {privacy ? (
        <div className={pending ? 'vz-export-entry__warning' : 'vz-export-entry__failure'} role="status">
          <Icon name={pending ? 'triangle' : 'octagon'} size={14} /> {privacy}
        </div>
      ) : null}
      {v ? (
        <div className="vz-export-entry__lines">
          {validationLines(v).map((l, i) => (
            <div key={i}>{l}</div>
          ))}
          {v.failures.map((f, i) => (
            <div key={`f${i}`} className="vz-export-entry__failure">
              <Icon name="octagon" size={14} /> {f}
            </div>
          ))}
          {v.warnings.map((w, i) => (
            <div key={`w${i}`} className="vz-export-entry__warning">
              <Icon name="triangle" size={14} /> {w}
            </div>
          ))}
          <div className="muted">{signatureLine(entry, v)}</div>
        </div>
      ) : (
        <p className="muted">
          {state === 'running'
            ? 'Renderizando. El archivo no se marca como listo hasta superar la validación automática.'
            : 'La exportación no terminó. Consulta el motivo en el panel de tareas de la barra de estado.'}
        </p>
      )}
      {entry.output_file ? <div className="vz-export-entry__path muted">{entry.output_file}</div> : null}
      <div className="lv-row">
        <span>Estado de revisión al exportar:</span>
        <ReviewStatusChip status={entry.review_status_at_export} compact />
      </div>
    </li>
  );
}
