// The review of one piece: the report's verdict with its counts and limitations, the linked slide
// decks, the piece findings, possible personal data, the claims, the human sign-off and the
// evidence dossier. Every verdict comes from the back end's report; the checks here only gate the
// buttons.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { useSignerDefault } from '../../api/signer';
import { useAppEvent, useEntityChanged } from '../../events/bridge';
import { Badge, Button, Checkbox, Loading, Notice, Panel, ReviewStatusChip, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import { PrivacyFindingsPanel } from '../../privacy/PrivacyFindingsPanel';
import { DeckFindings } from './DeckFindings';
import { publicationKinds } from '../../editorial/api';
import {
  ClaimsPanel,
  evidenceApi,
  evidenceStyles as s,
  FindingRow,
  localizeDates,
  type PieceDeck,
  type ReviewDecision,
  type ReviewReport,
} from '../../shared';
import type { ContentPiece, DossierExportResult } from './types';

/** A note asking for changes or excluding needs at least this many characters after trimming. */
export const MIN_DECISION_NOTE = 8;

const DOSSIER_FORMATS = [
  { value: 'PDF', label: 'PDF' },
  { value: 'DOCX', label: 'DOCX' },
  { value: 'RIS', label: 'RIS' },
  { value: 'BIBTEX', label: 'BibTeX' },
] as const;

const chars = (text: string) => Array.from(text.trim()).length;

export function unconfirmedCount(report: Pick<ReviewReport, 'claims'>): number {
  return report.claims.filter((c) => c.status !== 'VERIFICADO').length;
}

/** Approval needs no blocking or open finding and every claim confirmed. */
export function approvalPossible(report: ReviewReport): boolean {
  return report.blocking_count === 0 && report.review_count === 0 && unconfirmedCount(report) === 0;
}

/**
 * The subjects whose personal-data findings concern the piece, in panel order: every subject its
 * content is scanned under (a publication's text under "publication", as its editor and the review
 * scan it), so each finding the review counts can be resolved here.
 */
export function privacySubjects(piece: ContentPiece, decks: readonly PieceDeck[]): Array<{ type: string; id: string }> {
  const kind = typeof piece.kind === 'string' ? piece.kind : '';
  const all = [
    { type: 'piece', id: piece.id },
    ...(publicationKinds.has(kind) ? [{ type: 'publication', id: piece.id }] : []),
    { type: 'edl', id: piece.edl_id },
    { type: 'script', id: piece.script_id },
    { type: 'session_frames', id: piece.session_id },
    ...decks.map((d) => ({ type: 'deck', id: d.deck_id })),
  ];
  return all.filter((x): x is { type: string; id: string } => typeof x.id === 'string' && x.id !== '');
}

function deckClaims(n: number): string {
  return n === 1 ? '1 afirmación propia' : `${n} afirmaciones propias`;
}

export function PieceReview({ piece, focusClaimId }: { piece: ContentPiece; focusClaimId: string | null }) {
  const [report, setReport] = useState<ReviewReport | null>(null);
  const [decks, setDecks] = useState<PieceDeck[]>([]);
  const [signer, setSigner] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState(false);
  const [dossierFormats, setDossierFormats] = useState<string[]>(['PDF', 'RIS']);
  const [dossierResult, setDossierResult] = useState<DossierExportResult | null>(null);
  const [invalidationReason, setInvalidationReason] = useState<string | null>(null);
  const privacyCounts = useRef(new Map<string, number>());

  // The piece shown now; an answer for another piece is dropped.
  const shown = useRef(piece.id);
  shown.current = piece.id;

  const reload = useCallback(async () => {
    const id = shown.current;
    try {
      const r = await evidenceApi.reviewPiece(id);
      if (shown.current !== id) return;
      setReport(r);
      const d = await evidenceApi.pieceDecks(id);
      if (shown.current !== id) return;
      setDecks(d);
    } catch (e) {
      if (shown.current === id) toast.error(e);
    }
  }, []);

  useEffect(() => {
    setReport(null);
    setDecks([]);
    setDossierResult(null);
    setInvalidationReason(null);
    privacyCounts.current = new Map();
    void reload();
  }, [piece.id, reload]);

  // The signer starts as the identity's name, once, when the field is still empty.
  useSignerDefault(setSigner);

  useEntityChanged(['deck', 'deck_link'], () => void reload());
  useAppEvent((e) => {
    if (e.type !== 'REVIEW_INVALIDATED') return;
    const ids: unknown = e.payload?.piece_ids;
    if (!Array.isArray(ids) || !ids.includes(shown.current)) return;
    setInvalidationReason(typeof e.payload?.reason === 'string' ? e.payload.reason : '');
    void reload();
  });

  const onPrivacyCount = (key: string, count: number) => {
    const before = privacyCounts.current.get(key);
    privacyCounts.current.set(key, count);
    if (before !== undefined && before !== count) void reload();
  };

  const sign = async (decision: ReviewDecision) => {
    setBusy(true);
    try {
      await evidenceApi.sign(piece.id, decision, note, signer);
      toast.ok(decision === 'APPROVED' ? 'Revisión aprobada y firmada' : 'Decisión registrada');
      setNote('');
      setInvalidationReason(null);
      void reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const exportDossier = async () => {
    setBusy(true);
    try {
      setDossierResult((await evidenceApi.dossierExport(piece.id, dossierFormats)) as DossierExportResult);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const resolveFinding = async (findingId: string, resolved: boolean, text: string) => {
    const r = (await evidenceApi.pieceFindingResolve(piece.id, findingId, resolved, text)) as ReviewReport;
    if (shown.current === piece.id) setReport(r);
  };

  if (!report) return <Loading label="Revisando la pieza…" />;

  const unconfirmed = unconfirmedCount(report);
  const canApprove = approvalPossible(report);
  const signerOk = signer.trim() !== '';
  const decisionOk = !busy && signerOk && chars(note) >= MIN_DECISION_NOTE;
  const personal = report.piece_findings.some((f) => f.rule === 'PERSONAL_DATA' || f.rule === 'PERSONAL_DATA_REVIEW');

  return (
    <>
      {invalidationReason !== null ? (
        <Notice
          tone="block"
          title="La aprobación anterior ya no es válida"
          recovery="Revisa los cambios y vuelve a firmar. Lumivale no ha modificado el contenido de la pieza."
        >
          {invalidationReason}
        </Notice>
      ) : null}

      <Panel title={piece.title}>
        <div className="lv-stack">
          <div className={s.summary}>
            <ReviewStatusChip status={report.status} />
            {report.human_approved ? (
              <Badge tone="accent" icon="checkDouble">
                Aprobada por una persona
              </Badge>
            ) : (
              <Badge tone="outline">Sin aprobación humana vigente</Badge>
            )}
            <span className={s.counts} data-testid="review-counts">
              <span>
                <strong>{report.claims.length}</strong> afirmaciones
              </span>
              <span>
                <strong>{report.blocking_count}</strong> bloqueantes
              </span>
              <span>
                <strong>{report.review_count}</strong> por revisar
              </span>
              <span>
                <strong>{unconfirmed}</strong> sin confirmar
              </span>
            </span>
          </div>
          {report.blocking_count > 0 ? (
            <Notice
              tone="block"
              title="Esta pieza no se puede exportar todavía"
              recovery="Corrige cada hallazgo bloqueante o excluye la afirmación. No hay forma de saltárselo."
            />
          ) : null}
          <h3 className={s.sectionTitle}>Limitaciones de esta revisión</h3>
          <ul className={s.limitations}>
            {report.limitations.map((text, i) => (
              <li key={i}>{localizeDates(text)}</li>
            ))}
          </ul>
        </div>
      </Panel>

      {decks.length ? (
        <Panel title="Vazirud de esta pieza">
          <div className="lv-stack">
            <p>
              Estos mazos forman parte de la pieza: su texto, sus afirmaciones y sus fuentes entran en la revisión, y tu
              firma cubre su contenido. Si cambias una lámina después de firmar, habrá que firmar de nuevo; sin firma
              vigente solo se pueden exportar como borrador.
            </p>
            <ul aria-label="Mazos de láminas vinculados">
              {decks.map((d) => (
                <li key={d.deck_id}>
                  <Link to={`/laminas?mazo=${encodeURIComponent(d.deck_id)}`}>{d.title}</Link>
                  {` · revisión ${d.revision} · ${deckClaims(d.claim_ids.length)} `}
                  {report.human_approved && d.covered_by_signature ? (
                    <Badge tone="accent" icon="checkDouble">
                      Cubierto por la firma vigente
                    </Badge>
                  ) : (
                    <Badge tone="outline">Sin firma vigente que lo cubra</Badge>
                  )}
                </li>
              ))}
            </ul>
          </div>
        </Panel>
      ) : null}

      {report.piece_findings.length ? (
        <Panel title="Hallazgos de la pieza">
          {report.piece_findings.map((f) => (
            <FindingRow key={f.id} finding={f} onResolve={(resolved, text) => resolveFinding(f.id, resolved, text)} />
          ))}
        </Panel>
      ) : null}

      {personal ? (
        <Panel title="Posibles datos personales en esta pieza">
          {privacySubjects(piece, decks).map(({ type, id }) =>
            type === 'deck' ? (
              <DeckFindings
                key={`${type}:${id}`}
                deckId={id}
                onPendingChange={(n) => onPrivacyCount(`${type}:${id}`, n)}
                onResolved={() => void reload()}
              />
            ) : (
              <PrivacyFindingsPanel
                key={`${type}:${id}`}
                subjectType={type}
                subjectId={id}
                onPendingChange={(n) => onPrivacyCount(`${type}:${id}`, n)}
                onResolved={() => void reload()}
              />
            ),
          )}
        </Panel>
      ) : null}

      <Panel title="Afirmaciones y evidencia" flush>
        <ClaimsPanel scope={{ piece_id: piece.id }} onChanged={() => void reload()} focusClaimId={focusClaimId} />
      </Panel>

      <Panel title="Revisión humana">
        <div className="lv-stack">
          <p>
            Tu firma queda guardada en este equipo junto con la versión de cada fuente y un hash del contenido. Si
            después cambia el guion, el montaje o una fuente, habrá que revisar de nuevo. Lumivale no sustituye la
            revisión por pares, la evaluación clínica ni la revisión legal.
          </p>
          <div className={s.formRow}>
            <TextField label="Quién firma la revisión" value={signer} onChange={(e) => setSigner(e.target.value)} />
            <TextField
              label="Nota"
              hint="Obligatoria para pedir cambios o excluir."
              value={note}
              onChange={(e) => setNote(e.target.value)}
            />
          </div>
          {!canApprove ? (
            <p className="muted">
              Para aprobar: sin hallazgos bloqueantes ni por revisar y con todas las afirmaciones confirmadas.
            </p>
          ) : null}
          <div className="lv-row">
            <Button
              variant="primary"
              icon="checkDouble"
              busy={busy}
              disabled={!canApprove || !signerOk}
              onClick={() => void sign('APPROVED')}
            >
              Aprobar y firmar
            </Button>
            <Button disabled={!decisionOk} onClick={() => void sign('CHANGES_REQUESTED')}>
              Pedir cambios
            </Button>
            <Button disabled={!decisionOk} onClick={() => void sign('EXCLUDED')}>
              Excluir la pieza
            </Button>
          </div>
        </div>
      </Panel>

      <Panel title="Dossier de evidencia">
        <div className="lv-stack">
          <div role="group" aria-label="Formatos del dossier" className="lv-row">
            {DOSSIER_FORMATS.map((f) => (
              <Checkbox
                key={f.value}
                label={f.label}
                checked={dossierFormats.includes(f.value)}
                onCheckedChange={(on) =>
                  setDossierFormats((cur) => (on ? [...cur.filter((x) => x !== f.value), f.value] : cur.filter((x) => x !== f.value)))
                }
              />
            ))}
          </div>
          <div className="lv-row">
            <Button icon="download" busy={busy} disabled={!dossierFormats.length} onClick={() => void exportDossier()}>
              Exportar dossier
            </Button>
            <span className="muted">
              Se construye solo con registros reales: afirmaciones, nivel de comprobación, referencias con fecha de
              consulta y limitaciones.
            </span>
          </div>
          {dossierResult ? (
            <Notice
              tone="ok"
              title={`Dossier guardado (${dossierResult.references} referencias, ${dossierResult.claims} afirmaciones)`}
            >
              <ul className={s.files}>
                {dossierResult.files.map((f) => (
                  <li key={f.path}>{f.path}</li>
                ))}
              </ul>
            </Notice>
          ) : null}
        </div>
      </Panel>
    </>
  );
}
