// The "Revisión" tab: the privacy scan of the saved text, the review gate with the status
// actions, the privacy findings, the claims and the human signature.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Button, Loading, Notice, ReviewStatusChip, TextField } from '../../../events/kit';
import { toRpcError, type RpcError } from '../../../events/rpc';
import { toast } from '../../../events/toast';
import { useSignerDefault } from '../../../api/signer';
import { privacyApi } from '../../../api/privacy';
import { publicationsApi } from '../../../editorial';
import { PrivacyFindingsPanel } from '../../../privacy';
import { ClaimsPanel, evidenceApi } from '../../../shared';
import type { Publication } from './draft';
import { canMarkApproved, canSign, draftOnlyText, scanOnce, type PublicationGate } from './review';
import { fullText } from './tools';
import './tools.css';

type GateState = { state: 'waiting' } | { state: 'done'; gate: PublicationGate } | { state: 'error'; error: RpcError };

export function ReviewTab({
  publication,
  revision,
  readOnly,
  saved,
  onSave,
  onStatus,
}: {
  publication: Publication;
  revision: number;
  readOnly: boolean;
  /** Whether the draft is saved; the tab works on the saved text only. */
  saved: boolean;
  /** Saves now; false when the draft could not be saved. */
  onSave: () => Promise<boolean>;
  /** Changes the status; false when it failed (the editor has shown why). */
  onStatus: (status: string) => Promise<boolean>;
}) {
  // It opens once the draft has been saved, and then stays open while the writer goes on typing.
  const [open, setOpen] = useState(saved);
  useEffect(() => {
    if (saved) setOpen(true);
  }, [saved]);
  if (!open && !saved) return <Loading label="Guardando antes de revisar…" />;
  return <ReviewBody publication={publication} revision={revision} readOnly={readOnly} onSave={onSave} onStatus={onStatus} />;
}

function ReviewBody({
  publication,
  revision,
  readOnly,
  onSave,
  onStatus,
}: {
  publication: Publication;
  revision: number;
  readOnly: boolean;
  onSave: () => Promise<boolean>;
  onStatus: (status: string) => Promise<boolean>;
}) {
  const pieceId = publication.piece.id;
  const status = publication.piece.status;
  // The stored text, which the gate judges: it changes with every save.
  const text = fullText(publication.units);
  const [gate, setGate] = useState<GateState>({ state: 'waiting' });
  const [scanError, setScanError] = useState<RpcError | null>(null);
  const [scans, setScans] = useState(0);
  const [signer, setSigner] = useState('');
  const [note, setNote] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const gateTicket = useRef(0);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const askGate = useCallback(async () => {
    const mine = ++gateTicket.current;
    setGate((g) => (g.state === 'done' ? g : { state: 'waiting' }));
    try {
      const answer = (await publicationsApi.gate(pieceId)) as PublicationGate;
      if (mounted.current && mine === gateTicket.current) setGate({ state: 'done', gate: answer });
    } catch (e) {
      if (mounted.current && mine === gateTicket.current) setGate({ state: 'error', error: toRpcError(e) });
    }
  }, [pieceId]);

  // On opening and whenever the text or the revision changes: the privacy scan (once per text),
  // then the findings again and the gate.
  useEffect(() => {
    let live = true;
    scanOnce(pieceId, text, (t) => privacyApi.scanText('publication', pieceId, t, true)).then(
      (scanned) => {
        if (!live) return;
        setScanError(null);
        if (scanned) setScans((n) => n + 1);
        void askGate();
      },
      (e) => {
        if (!live) return;
        setScanError(toRpcError(e));
        void askGate();
      },
    );
    return () => {
      live = false;
    };
  }, [pieceId, text, revision, askGate]);

  useSignerDefault(setSigner);

  const changeStatus = async (next: string, done: string) => {
    setBusy(next);
    try {
      if (await onStatus(next)) toast.ok(done);
    } finally {
      if (mounted.current) setBusy(null);
      void askGate();
    }
  };

  const sign = async () => {
    setBusy('sign');
    try {
      if (!(await onSave())) return;
      await evidenceApi.sign(pieceId, 'APPROVED', note, signer.trim());
      if (await onStatus('APPROVED')) {
        setNote('');
        toast.ok('Revisión firmada', 'La publicación queda aprobada para este texto.');
      }
    } catch (e) {
      toast.error(e);
    } finally {
      if (mounted.current) setBusy(null);
      void askGate();
    }
  };

  const g = gate.state === 'done' ? gate.gate : null;
  return (
    <div className="lv-stack pub-tool">
      <section className="lv-stack" aria-labelledby="pub-review-state">
        <h3 id="pub-review-state">Estado de revisión</h3>
        {gate.state === 'error' ? (
          <Notice
            tone="warn"
            title="No se ha podido consultar la revisión"
            recovery="Vuelve a abrir esta pestaña."
            action={
              <Button size="sm" onClick={() => void askGate()}>
                Reintentar
              </Button>
            }
          >
            {gate.error.message}
          </Notice>
        ) : !g ? (
          <Loading label="Consultando la revisión…" />
        ) : (
          <>
            <div className="lv-row">
              <ReviewStatusChip status={g.review_status} />
              <span>{g.human_approved ? 'Firma de revisión vigente' : 'Sin firma de revisión'}</span>
            </div>
            {!g.available ? (
              <Notice tone="warn" title="El motor de revisión no está disponible">
                Sin él no se pueden detectar afirmaciones ni firmar la revisión: la pieza se queda como borrador de trabajo.
              </Notice>
            ) : null}
            {g.blocking.length ? (
              <Notice tone="block" title="Puntos bloqueantes: no se puede aprobar ni exportar">
                <ul className="pub-tool__list">
                  {g.blocking.map((b, i) => (
                    <li key={i}>{b}</li>
                  ))}
                </ul>
              </Notice>
            ) : draftOnlyText(g) ? (
              <p className="muted">{draftOnlyText(g)}</p>
            ) : null}
          </>
        )}
        <div className="lv-row">
          {!readOnly && status === 'REVIEW' ? (
            <Button busy={busy === 'SCRIPT'} onClick={() => void changeStatus('SCRIPT', 'Publicación devuelta a borrador')}>
              Devolver a borrador
            </Button>
          ) : null}
          {!readOnly && g && canMarkApproved(g, status) ? (
            <Button busy={busy === 'APPROVED'} onClick={() => void changeStatus('APPROVED', 'Publicación aprobada')}>
              Marcar como aprobada
            </Button>
          ) : null}
          {!readOnly ? <Link to={`/revision?pieza=${encodeURIComponent(pieceId)}`}>Abrir en Revisión</Link> : null}
        </div>
      </section>

      <section className="lv-stack" aria-labelledby="pub-review-privacy">
        <h3 id="pub-review-privacy">Privacidad</h3>
        {scanError ? (
          <Notice tone="warn" title="No se ha podido analizar la privacidad del texto" recovery="Revisa a mano que no haya datos de pacientes antes de compartirlo.">
            {scanError.message}
          </Notice>
        ) : null}
        <PrivacyFindingsPanel key={scans} subjectType="publication" subjectId={pieceId} onPendingChange={() => void askGate()} />
      </section>

      {g?.available ? (
        <section className="lv-stack" aria-labelledby="pub-review-claims">
          <h3 id="pub-review-claims">Afirmaciones</h3>
          <ClaimsPanel key={revision} scope={{ piece_id: pieceId }} onChanged={() => void askGate()} />
        </section>
      ) : null}

      {g?.available && canSign(status, readOnly) ? (
        <section className="lv-stack" aria-labelledby="pub-review-sign">
          <h3 id="pub-review-sign">Firma de revisión</h3>
          <p className="muted">
            Firmar exige cero hallazgos pendientes y todas las afirmaciones confirmadas por una persona. La firma vale para el texto actual: si lo
            cambias, hay que volver a firmar.
          </p>
          <TextField label="Quién firma" value={signer} onChange={(e) => setSigner(e.target.value)} />
          <TextField label="Nota (opcional)" value={note} onChange={(e) => setNote(e.target.value)} />
          <div>
            <Button busy={busy === 'sign'} disabled={signer.trim() === '' || g.blocking.length > 0} onClick={() => void sign()}>
              Aprobar y firmar
            </Button>
          </div>
        </section>
      ) : null}
    </div>
  );
}
