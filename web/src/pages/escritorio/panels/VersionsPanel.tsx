// "Versiones": named versions, the history, comparison with the current script and restore.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Button, ConfirmDialog, Dialog, Loading, TextField } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { formatDate } from '../../../events/format';
import { scriptsApi } from '../../../editorial';
import { DiffView, type ScriptDiff } from './DiffView';
import type { PanelProps } from './shared';

interface HistoryEntry {
  id?: string;
  version: number;
  summary?: string | null;
  created_at: string;
}

export function VersionsPanel({ script, readOnly, save, reopen }: PanelProps) {
  const queryClient = useQueryClient();
  const history = useQuery({
    queryKey: ['script', 'history', script.id],
    queryFn: async () => (await scriptsApi.history(script.id)) as HistoryEntry[],
  });
  const [name, setName] = useState('');
  const [busy, setBusy] = useState(false);
  const [diff, setDiff] = useState<ScriptDiff | null>(null);
  const [restoring, setRestoring] = useState<number | null>(null);

  const reloadHistory = () => void queryClient.invalidateQueries({ queryKey: ['script', 'history', script.id] });

  const snapshot = async () => {
    setBusy(true);
    try {
      await save();
      await scriptsApi.scriptSnapshot(script.id, name);
      setName('');
      reloadHistory();
      toast.ok('Versión guardada');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const compare = async (version: number) => {
    try {
      await save();
      setDiff((await scriptsApi.scriptDiff(script.id, version)) as ScriptDiff);
    } catch (e) {
      toast.error(e);
    }
  };

  const restore = async () => {
    if (restoring === null) return;
    setBusy(true);
    try {
      await save();
      await scriptsApi.scriptRestore(script.id, restoring);
      setRestoring(null);
      await reopen();
      reloadHistory();
      toast.ok('Versión restaurada', 'El estado anterior queda guardado en el historial por si quieres volver.');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="lv-stack">
      <section className="lv-stack" aria-labelledby="escritorio-version">
        <h3 id="escritorio-version">Guardar una versión</h3>
        <p className="muted">
          El guion se guarda solo mientras escribes y crea puntos de restauración automáticos. Guarda una versión con nombre antes de un
          cambio importante.
        </p>
        <TextField
          label="Nombre de la versión"
          placeholder="Antes de la revisión de…"
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <Button icon="save" busy={busy} onClick={() => void snapshot()}>
          Guardar versión
        </Button>
      </section>
      <section className="lv-stack" aria-labelledby="escritorio-history">
        <h3 id="escritorio-history">Historial</h3>
        {history.isPending ? (
          <Loading label="Cargando historial…" />
        ) : !history.data?.length ? (
          <p className="muted">Todavía no hay versiones guardadas.</p>
        ) : (
          <ul className="lv-ed-rows" aria-label="Versiones del guion">
            {history.data.map((h) => (
              <li key={`${h.version}:${h.created_at}`} className="lv-ed-row">
                <div className="lv-ed-row__main">
                  <span>{h.summary || 'Versión'}</span>
                  <span className="lv-ed-row__meta">{formatDate(h.created_at, true)}</span>
                </div>
                <div className="lv-row">
                  <Button size="sm" onClick={() => void compare(h.version)}>
                    Comparar con el actual
                  </Button>
                  {readOnly ? null : (
                    <Button size="sm" icon="history" onClick={() => setRestoring(h.version)}>
                      Restaurar
                    </Button>
                  )}
                </div>
              </li>
            ))}
          </ul>
        )}
      </section>
      <Dialog open={diff !== null} onClose={() => setDiff(null)} title="Comparar versiones" wide footer={<Button onClick={() => setDiff(null)}>Cerrar</Button>}>
        {diff ? <DiffView diff={diff} /> : null}
      </Dialog>
      <ConfirmDialog
        open={restoring !== null}
        title="Restaurar esta versión"
        confirmLabel="Restaurar"
        busy={busy}
        onConfirm={() => void restore()}
        onClose={() => setRestoring(null)}
      >
        <p>
          El guion volverá al contenido de esa versión y pasará a borrador. El estado actual se guarda antes en el historial, así que
          podrás deshacerlo.
        </p>
      </ConfirmDialog>
    </div>
  );
}
