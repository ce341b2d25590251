// "Exportar láminas": saves the deck, scans its text for patient data, shows the checks and the
// review of the piece it belongs to, then runs the export and shows the verified manifest.
import { useEffect, useMemo, useState } from 'react';
import { Link } from 'react-router';
import { Button, Checkbox, Dialog, Loading, Notice, ProgressBar, SelectField } from '../../events/kit';
import { RpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { countOf, formatBytes } from '../../events/format';
import { PrivacyFindingsPanel } from '../../privacy';
import { slidesApi } from '../../slides/api';
import { coreApi } from '../../api/core';
import type { Deck, DeckExportClearance, DeckImage, ExportFinished } from '../../slides/types';
import type { ContentPiece } from '../../library/records';
import type { SlideFonts } from '../../brand/slides/fonts';
import type { Bitmaps } from '../../brand/slides/draw';
import { layoutDeck, type DeckResources } from '../../brand/slides/layout';
import { runPreflight, scanDeckPrivacy, type PreflightItem, type PrivacyState } from '../../brand/slides/preflight';
import { DEFAULT_EXPORT_OPTIONS, runDeckExport, type ExportOptions } from '../../brand/slides/exportRun';
import { deckFindingPlace, deckTextParts, visibleSlides } from '../../brand/slides/utils';
import type { PrivacyFinding } from '../../api/privacy';
import { PreflightView } from './PreflightView';
import c from './laminas.module.css';

interface ErrorState {
  message: string;
  detail?: string | null;
  recovery?: string | null;
  blocking: boolean;
}

const errorOf = (e: unknown): ErrorState =>
  e instanceof RpcError
    ? { message: e.message, detail: e.detail, recovery: e.recovery, blocking: e.code === 'PRIVACY_BLOCKED' }
    : { message: 'No se ha podido completar la operación', detail: e instanceof Error ? e.message : null, blocking: false };

export function ExportDialog({
  open,
  onClose,
  deck,
  flush,
  fonts,
  res,
  bitmaps,
  images,
  onGo,
}: {
  open: boolean;
  onClose: () => void;
  deck: Deck;
  flush: () => Promise<Deck>;
  fonts: SlideFonts | null;
  res: DeckResources;
  bitmaps: Bitmaps;
  images: DeckImage[];
  onGo: (item: PreflightItem) => void;
}) {
  const [saved, setSaved] = useState<Deck | null>(null);
  const [privacy, setPrivacy] = useState<PrivacyState | null>(null);
  const [clearance, setClearance] = useState<DeckExportClearance | null>(null);
  const [pieces, setPieces] = useState<LinkablePiece[]>([]);
  const [ack, setAck] = useState(false);
  const [options, setOptions] = useState<ExportOptions>(DEFAULT_EXPORT_OPTIONS);
  const [progress, setProgress] = useState<{ label: string; value: number } | null>(null);
  const [busy, setBusy] = useState<'draft' | 'final' | null>(null);
  const [result, setResult] = useState<ExportFinished | null>(null);
  const [error, setError] = useState<ErrorState | null>(null);
  const [reload, setReload] = useState(0);
  // Once findings were shown they stay on screen, also after the last one is resolved.
  const [showFindings, setShowFindings] = useState(false);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setPrivacy(null);
    setShowFindings(false);
    setClearance(null);
    setResult(null);
    setError(null);
    setAck(false);
    setProgress(null);
    (async () => {
      try {
        const d = await flush();
        if (!live) return;
        setSaved(d);
        const [p, cl] = await Promise.all([scanDeckPrivacy(d), slidesApi.exportClearance(d.id)]);
        if (!live) return;
        setPrivacy(p);
        if (p.status === 'ok' && p.criticalPending + p.otherPending > 0) setShowFindings(true);
        setClearance(cl);
      } catch (e) {
        if (live) setError({ ...errorOf(e), blocking: false });
      }
    })();
    Promise.all([slidesApi.allPieces(), coreApi.projects()]).then(
      ([list, projects]) => live && setPieces(linkablePieces(list as ContentPiece[], projects as ProjectName[], deck.project_id)),
      () => undefined,
    );
    return () => {
      live = false;
    };
    // The opening steps run again on each reload, not on each edit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, reload]);

  const current = saved ?? deck;
  const visibleCount = visibleSlides(current).length;
  const textParts = useMemo(() => deckTextParts(current).parts, [current]);
  const placeOf = (f: PrivacyFinding) =>
    f.location?.type === 'TEXT' ? deckFindingPlace(textParts, f.location.char_start, f.location.char_end) : null;
  // A decision taken in the list counts at once: the checks follow the stored findings.
  const followFindings = (list: PrivacyFinding[]) =>
    setPrivacy((p) =>
      p && p.status === 'ok'
        ? {
            status: 'ok',
            criticalPending: list.filter((f) => f.resolution === 'PENDING' && f.severity === 'CRITICAL').length,
            otherPending: list.filter((f) => f.resolution === 'PENDING' && f.severity !== 'CRITICAL').length,
          }
        : p,
    );
  const report = useMemo(
    () => (open && fonts && privacy ? runPreflight(current, layoutDeck(current, res, fonts, 'export'), res, fonts, privacy) : null),
    [open, fonts, privacy, current, res],
  );
  const needAck = !!report && (report.items.length > 0 || privacy?.status === 'unavailable');
  const formatChosen = options.png || options.pdf || options.pptx;
  const canRun = !!report && !!clearance && !!fonts && visibleCount > 0 && !report.hardBlock && formatChosen && (!needAck || ack) && !busy;
  const canDraft = canRun && !!clearance?.can_export_draft;
  const canFinal = canRun && !!clearance?.can_export_final;
  const linked = !!clearance?.linked;

  const run = async (finalExport: boolean) => {
    if (!report || !fonts) return;
    setError(null);
    setBusy(finalExport ? 'final' : 'draft');
    setProgress({ label: 'Guardando', value: 0 });
    try {
      const d = await flush();
      const done = await runDeckExport({
        deck: d,
        fonts,
        res,
        bitmaps,
        images,
        report,
        acknowledged: ack,
        options,
        finalExport,
        onProgress: (label, step, total) => setProgress({ label, value: total ? step / total : 0 }),
      });
      setResult(done);
      const n = done.manifest.files.length;
      if (done.manifest.draft) toast.ok('Borrador de láminas exportado', `${countOf(n, 'archivo', 'archivos')} y manifiesto en la carpeta del proyecto.`);
      else toast.ok('Vazirud exportadas y verificadas', `${countOf(n, 'archivo', 'archivos')} y manifiesto en la carpeta del proyecto.`);
    } catch (e) {
      setError(errorOf(e));
      if (e instanceof RpcError && e.code === 'REVIEW_REQUIRED') setReload((r) => r + 1);
    } finally {
      setProgress(null);
      setBusy(null);
    }
  };

  const link = async (pieceId: string | null) => {
    try {
      await slidesApi.linkPiece(current.id, pieceId);
      if (pieceId) toast.ok('Mazo vinculado a la pieza', 'Su contenido entra en la revisión de la pieza: una firma anterior deja de valer.');
      else toast.ok('Mazo desvinculado', 'La pieza ya no incluye este mazo: su firma anterior deja de valer.');
      setReload((r) => r + 1);
    } catch (e) {
      toast.error(e);
    }
  };

  const W = current.format.width;
  const H = current.format.height;
  const footer = result ? (
    <Button onClick={onClose}>Cerrar</Button>
  ) : (
    <>
      <Button onClick={onClose}>Cancelar</Button>
      {linked ? (
        <>
          <Button disabled={!canDraft} busy={busy === 'draft'} onClick={() => run(false)}>
            Exportar borrador
          </Button>
          <Button variant="primary" disabled={!canFinal} busy={busy === 'final'} onClick={() => run(true)}>
            Exportar versión final
          </Button>
        </>
      ) : (
        <Button variant="primary" disabled={!canDraft} busy={busy === 'draft'} onClick={() => run(false)}>
          {visibleCount === 1 ? 'Exportar 1 lámina' : `Exportar ${visibleCount} láminas`}
        </Button>
      )}
    </>
  );

  return (
    <Dialog open={open} onClose={onClose} title="Exportar láminas" wide footer={footer}>
      {result ? (
        <ExportResult result={result} />
      ) : (
        <div className={c.group} data-testid="export-dialog">
          {error ? (
            <Notice tone={error.blocking ? 'block' : 'warn'} title={error.message} recovery={error.recovery}>
              {error.detail}
            </Notice>
          ) : null}
          {(!report || !clearance) && !error ? <Loading label="Guardando y revisando el mazo…" /> : null}
          {report && privacy ? (
            <PreflightView
              report={report}
              privacy={privacy}
              onGo={(item) => {
                onGo(item);
                onClose();
              }}
            />
          ) : null}
          {privacy?.status === 'ok' && (showFindings || privacy.criticalPending + privacy.otherPending > 0) ? (
            <fieldset className={c.group}>
              <legend>Posibles datos personales</legend>
              <PrivacyFindingsPanel subjectType="deck" subjectId={current.id} placeOf={placeOf} onResolved={followFindings} />
              <Button icon="refresh" onClick={() => setReload((r) => r + 1)}>
                Volver a analizar
              </Button>
            </fieldset>
          ) : null}
          {clearance ? <ReviewPanel clearance={clearance} pieces={pieces} onLink={link} /> : null}
          <fieldset className={c.group}>
            <legend>Formatos</legend>
            <Checkbox label="PNG (una imagen por lámina)" checked={options.png} onCheckedChange={(png) => setOptions((o) => ({ ...o, png }))} />
            <SelectField
              label="Resolución del PNG"
              disabled={!options.png}
              value={String(options.pngScale)}
              onValueChange={(v) => setOptions((o) => ({ ...o, pngScale: Number(v) as 1 | 2 | 3 }))}
              options={[1, 2, 3].map((k) => ({ value: String(k), label: `${W * k} × ${H * k} px (${k}×)` }))}
            />
            <Checkbox
              label="PDF vectorial"
              description="Texto real con las fuentes IBM Plex incrustadas."
              checked={options.pdf}
              onCheckedChange={(pdf) => setOptions((o) => ({ ...o, pdf }))}
            />
            <Checkbox
              label="PPTX editable"
              description="Texto, tablas, gráficos y formas nativos. PowerPoint no incrusta la tipografía: si el equipo de destino no tiene IBM Plex, la sustituirá."
              checked={options.pptx}
              onCheckedChange={(pptx) => setOptions((o) => ({ ...o, pptx }))}
            />
            <p className="muted">Los archivos se guardan en la carpeta «exportaciones/laminas» del proyecto, con un manifiesto verificable. No se publica nada.</p>
          </fieldset>
          {report?.hardBlock ? (
            <Notice tone="block" title="No se puede exportar con datos personales críticos sin revisar" recovery="Corrige el texto o resuelve cada hallazgo y vuelve a analizar." />
          ) : needAck ? (
            <Checkbox
              label={report!.summary.errors > 0 ? 'He revisado los errores y avisos y quiero exportar igualmente' : 'He revisado los avisos'}
              description="Quedará registrado en el manifiesto de la exportación."
              checked={ack}
              onCheckedChange={setAck}
            />
          ) : null}
          {progress ? (
            <div className={c.group}>
              <span role="status">{progress.label}</span>
              <ProgressBar value={progress.value} label="Progreso de la exportación" />
            </div>
          ) : null}
        </div>
      )}
    </Dialog>
  );
}

interface ProjectName {
  id: string;
  name: string;
}

export interface LinkablePiece {
  id: string;
  label: string;
}

/**
 * The pieces a deck may be tied to: every live piece of a live project, those of the deck's own
 * project first, each labelled with its project.
 */
export function linkablePieces(pieces: ContentPiece[], projects: ProjectName[], ownProjectId: string): LinkablePiece[] {
  const names = new Map(projects.map((p) => [p.id, p.name]));
  return pieces
    .filter((p) => p.status !== 'ARCHIVED' && names.has(p.project_id))
    .map((p, i) => ({ p, i }))
    .sort((a, b) => Number(b.p.project_id === ownProjectId) - Number(a.p.project_id === ownProjectId) || a.i - b.i)
    .map(({ p }) => ({ id: p.id, label: `${p.title} · ${names.get(p.project_id)}` }));
}

function ReviewPanel({ clearance, pieces, onLink }: { clearance: DeckExportClearance; pieces: LinkablePiece[]; onLink: (id: string | null) => void }) {
  if (!clearance.linked) {
    return (
      <fieldset className={c.group}>
        <legend>Revisión</legend>
        <p>
          Este mazo no pertenece a ninguna pieza: se exporta sin firma de revisión y el manifiesto lo deja escrito. Si forma parte de una pieza (por ejemplo, de
          un carrusel), vincúlalo para que su contenido entre en la revisión firmada.
        </p>
        {pieces.length ? (
          <SelectField
            label="Pieza a la que pertenece"
            placeholder="Ninguna (mazo suelto)"
            value=""
            onValueChange={(v) => v && onLink(v)}
            options={pieces.map((p) => ({ value: p.id, label: p.label }))}
          />
        ) : null}
      </fieldset>
    );
  }
  const reasons = clearance.draft_only_reasons.length ? clearance.draft_only_reasons : ['Falta la aprobación humana vigente para el contenido actual.'];
  return (
    <fieldset className={c.group}>
      <legend>Revisión</legend>
      <strong>{`Revisión de la pieza «${clearance.piece_title || 'pieza eliminada'}»`}</strong>
      {clearance.blocking.length ? (
        <Notice tone="block" title="La pieza tiene bloqueos de revisión: este mazo no se puede exportar" recovery="Corrige o excluye lo señalado en Revisión. No existe exportación que lo omita.">
          <ul>
            {clearance.blocking.map((b) => (
              <li key={b}>{b}</li>
            ))}
          </ul>
        </Notice>
      ) : clearance.can_export_final ? (
        <Notice tone="ok" title="La revisión firmada de la pieza cubre este mazo">
          Puedes exportar la versión final. Si cambias una lámina, habrá que volver a firmar.
        </Notice>
      ) : (
        <Notice
          tone="warn"
          title="Solo se puede exportar un borrador de trabajo"
          recovery="Completa la revisión de la pieza y fírmala para exportar la versión final. El borrador queda marcado como BORRADOR."
        >
          <ul>
            {reasons.map((r) => (
              <li key={r}>{r}</li>
            ))}
          </ul>
        </Notice>
      )}
      <div className={c.row}>
        {clearance.piece_id ? <Link to={`/revision?pieza=${encodeURIComponent(clearance.piece_id)}`}>Abrir la revisión de la pieza</Link> : null}
        <Button onClick={() => onLink(null)}>Desvincular de la pieza</Button>
      </div>
    </fieldset>
  );
}

function ExportResult({ result }: { result: ExportFinished }) {
  const m = result.manifest;
  const mf = result.manifest_file;
  const folder = mf.path.slice(0, Math.max(0, mf.path.length - mf.file_name.length - 1));
  const reasons = m.review?.draft_reasons ?? [];
  return (
    <div className={c.group} data-testid="export-result">
      {m.draft ? (
        <Notice tone="warn" title="Borrador de trabajo exportado: no apto para publicar">
          Los archivos llevan «BORRADOR» en el nombre porque la pieza no tiene una firma de revisión vigente que cubra este mazo.
          {reasons.length ? (
            <ul>
              {reasons.map((r) => (
                <li key={r}>{r}</li>
              ))}
            </ul>
          ) : null}
        </Notice>
      ) : null}
      <Notice tone="ok" title="Exportación verificada">
        {`Cada archivo se ha escrito en la carpeta del proyecto y su hash coincide con el generado. Revisión ${m.deck_revision}.`}
      </Notice>
      <p>
        {'Carpeta: '}
        <code>{folder}</code>
      </p>
      <ul className={c.list} aria-label="Archivos exportados">
        {[...m.files, mf].map((f) => (
          <li key={f.id} className={c.row}>
            <span>{f.file_name}</span>
            <span className="muted">{formatBytes(f.size_bytes)}</span>
            <span className="muted">{`SHA-256 ${f.sha256.slice(0, 12)}…`}</span>
          </li>
        ))}
      </ul>
      <p>{m.privacy_note}</p>
      <p>{m.review_note}</p>
    </div>
  );
}
