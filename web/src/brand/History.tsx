// The kit's versions, newest first, each with its restore button.
import { Button, Loading, Notice, Panel } from '../events/kit';
import { formatDate } from '../events/format';
import type { KitVersion } from './api';
import c from './brand.module.css';

export function History({
  versions,
  loading,
  error,
  blocked,
  unsavedOnSaved,
  onRestore,
}: {
  versions: KitVersion[] | undefined;
  loading: boolean;
  error: { message: string; recovery?: string | null } | null;
  /** A write runs or changes are unsaved. */
  blocked: boolean;
  unsavedOnSaved: boolean;
  onRestore: (version: number) => void;
}) {
  let body;
  if (loading && !versions) body = <Loading label="Leyendo el historial…" />;
  else if (error && !versions) body = <Notice tone="warn" title={error.message} recovery={error.recovery ?? undefined} />;
  else if (!versions?.length) body = <p className="muted">El historial empieza con el primer guardado.</p>;
  else
    body = (
      <ul className={c.history} aria-label="Versiones">
        {versions.map((v) => (
          <li key={v.version} className={c.historyRow}>
            <strong>{v.version}</strong>
            <span className={c.grow}>{v.summary}</span>
            <span className="muted">{formatDate(v.created_at, true)}</span>
            <Button disabled={blocked} onClick={() => onRestore(v.version)} aria-label={`Restaurar la versión ${v.version}`}>
              Restaurar
            </Button>
          </li>
        ))}
      </ul>
    );
  return (
    <Panel title="Historial">
      <p className="muted">Cada guardado deja una versión. Deshacer y restaurar crean otra versión: nada se pierde.</p>
      {unsavedOnSaved ? <p>Guarda o descarta los cambios para deshacer o restaurar una versión.</p> : null}
      {body}
    </Panel>
  );
}
