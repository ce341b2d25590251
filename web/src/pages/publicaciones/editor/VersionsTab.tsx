// The "Versiones" tab: named versions of the text, the list of stored versions of the backing
// script, the comparison of one with the current text, and restoring one.
import { useEffect, useState } from 'react';
import { Button, ConfirmDialog, Loading, Notice, TextField } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { publicationsApi, scriptsApi } from '../../../editorial';
import { unitLabels, type Draft, type Publication } from './draft';
import { changedBlocks, diffSummaryText, newestFirst, versionMeta, versionSummary, type ScriptDiff, type VersionEntry } from './versions';
import './tools.css';

export function VersionsTab({
  publication,
  draft,
  revision,
  readOnly,
  onSave,
  onReset,
}: {
  publication: Publication;
  draft: Draft;
  revision: number;
  readOnly: boolean;
  /** Saves now; false when the draft could not be saved. */
  onSave: () => Promise<boolean>;
  /** Replaces the editor's publication and draft with a stored answer. */
  onReset: (publication: Publication) => void;
}) {
  const pieceId = publication.piece.id;
  const scriptId = publication.script_id;
  const [versions, setVersions] = useState<VersionEntry[] | null>(null);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [comparison, setComparison] = useState<{ version: number; diff: ScriptDiff } | null>(null);
  const [restoring, setRestoring] = useState<VersionEntry | null>(null);

  useEffect(() => {
    let live = true;
    scriptsApi.history(scriptId).then(
      (list) => {
        if (live) setVersions(Array.isArray(list) ? newestFirst(list as VersionEntry[]) : []);
      },
      (e) => {
        if (!live) return;
        setVersions([]);
        toast.error(e);
      },
    );
    return () => {
      live = false;
    };
  }, [scriptId, revision]);

  const snapshot = async () => {
    setBusy('snapshot');
    try {
      if (!(await onSave())) return;
      const answer = (await publicationsApi.snapshot(pieceId, name)) as Publication;
      setName('');
      onReset(answer);
      toast.ok('Versión guardada');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };

  const compare = async (version: number) => {
    setBusy(`compare:${version}`);
    try {
      if (!(await onSave())) return;
      setComparison({ version, diff: (await scriptsApi.scriptDiff(scriptId, version)) as ScriptDiff });
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };

  const restore = async () => {
    const entry = restoring;
    if (!entry) return;
    setBusy('restore');
    try {
      if (!(await onSave())) return;
      const answer = (await publicationsApi.restore(pieceId, entry.version)) as Publication;
      setRestoring(null);
      setComparison(null);
      onReset(answer);
      toast.ok('Versión restaurada', 'El texto que tenías se ha guardado antes como otra versión.');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(null);
    }
  };

  const unitNames = unitLabels(draft.units, publication.piece.kind);
  const labels = new Map(draft.units.map((u, i) => [u.id, unitNames[i]!]));
  return (
    <div className="lv-stack pub-tool">
      <section className="lv-stack" aria-labelledby="pub-versions">
        <h3 id="pub-versions">Versiones del texto</h3>
        <p className="muted">
          El texto se guarda solo y deja una versión automática cada pocos minutos. Guarda una con nombre antes de un cambio grande.
        </p>
        {!readOnly ? (
          <div className="lv-row">
            <TextField label="Nombre de la versión (opcional)" value={name} onChange={(e) => setName(e.target.value)} />
            <Button icon="save" busy={busy === 'snapshot'} onClick={() => void snapshot()}>
              Guardar versión
            </Button>
          </div>
        ) : null}
        {versions === null ? (
          <Loading label="Cargando versiones…" />
        ) : versions.length === 0 ? (
          <p className="muted">Aún no hay versiones guardadas.</p>
        ) : (
          <ul className="pub-tool__rows" aria-label="Versiones guardadas">
            {versions.map((v) => (
              <li key={v.version} className="lv-row pub-version">
                <div className="pub-version__main">
                  <span>{versionSummary(v)}</span>
                  <span className="muted">{versionMeta(v)}</span>
                </div>
                <Button size="sm" busy={busy === `compare:${v.version}`} onClick={() => void compare(v.version)}>
                  Comparar
                </Button>
                {!readOnly ? (
                  <Button size="sm" icon="history" onClick={() => setRestoring(v)}>
                    Restaurar
                  </Button>
                ) : null}
              </li>
            ))}
          </ul>
        )}
      </section>

      {comparison ? (
        <section className="lv-stack" aria-labelledby="pub-comparison">
          <h3 id="pub-comparison">{`Versión n.º ${comparison.version} frente al texto actual`}</h3>
          <p>{diffSummaryText(comparison.diff)}</p>
          {changedBlocks(comparison.diff).length === 0 ? (
            <Notice tone="info">El texto es idéntico.</Notice>
          ) : (
            changedBlocks(comparison.diff).map((b, i) => (
              <div key={`${b.block_id}:${i}`} className="pub-diff__block">
                {labels.get(b.block_id) ? <strong>{labels.get(b.block_id)}</strong> : null}
                <p className="pub-diff__text">
                  {b.segments.map((s, j) =>
                    s.op === 'INSERT' ? <ins key={j}>{s.text}</ins> : s.op === 'DELETE' ? <del key={j}>{s.text}</del> : <span key={j}>{s.text}</span>,
                  )}
                </p>
              </div>
            ))
          )}
          <p className="muted">
            <ins>Subrayado</ins>: está en el texto actual y no en la versión. <del>Tachado</del>: estaba en la versión y ya no.
          </p>
        </section>
      ) : null}

      <ConfirmDialog
        open={restoring !== null}
        title={`¿Restaurar «${restoring ? versionSummary(restoring) : ''}»?`}
        confirmLabel="Restaurar versión"
        busy={busy === 'restore'}
        onConfirm={() => void restore()}
        onClose={() => setRestoring(null)}
      >
        El texto actual se guarda antes como otra versión, así que puedes deshacerlo. Si la pieza estaba aprobada, vuelve a revisión.
      </ConfirmDialog>
    </div>
  );
}
