// Building blocks shared by every settings section.
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { toRpcError } from '../../events/rpc';
import { Button, Kbd, Loading, Notice } from '../../events/kit';

/** Whether a label table has its own entry for `key` (never one inherited from the prototype). */
export const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

export function SettingsHeading({ title, lead }: { title: ReactNode; lead?: ReactNode }) {
  return (
    <header className="lv-settings__heading">
      <h1 id="ajustes-titulo">{title}</h1>
      {lead ? <p className="muted lv-settings__lead">{lead}</p> : null}
    </header>
  );
}

export function SettingsBlock({
  title,
  description,
  actions,
  children,
}: {
  title: string;
  description?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}) {
  const id = useId();
  return (
    <section className="lv-settings-block" aria-labelledby={id}>
      <div className="lv-settings-block__head">
        <div>
          <h2 id={id}>{title}</h2>
          {description ? <p className="muted lv-settings-block__desc">{description}</p> : null}
        </div>
        {actions ? <div className="lv-row">{actions}</div> : null}
      </div>
      {children}
    </section>
  );
}

export interface LoadError {
  message: string;
  recovery: string | null;
}

export interface SectionLoader<T> {
  /** Undefined until the first success. */
  data: T | undefined;
  error: LoadError | null;
  reload: () => void;
}

/**
 * Runs `call` when the section is shown and again on each reload. A failure keeps the earlier
 * data; an answer that arrives after a newer call started, or after the section was left, is
 * dropped.
 */
export function useSectionLoader<T>(call: () => Promise<T>): SectionLoader<T> {
  const [state, setState] = useState<{ data: T | undefined; error: LoadError | null }>({ data: undefined, error: null });
  const [round, setRound] = useState(0);
  const callRef = useRef(call);
  callRef.current = call;

  useEffect(() => {
    let live = true;
    callRef.current().then(
      (data) => {
        if (live) setState({ data, error: null });
      },
      (e: unknown) => {
        if (!live) return;
        const r = toRpcError(e);
        setState((s) => ({ data: s.data, error: { message: r.message, recovery: r.recovery ?? null } }));
      },
    );
    return () => {
      live = false;
    };
  }, [round]);

  const reload = useCallback(() => setRound((n) => n + 1), []);
  return { data: state.data, error: state.error, reload };
}

/** The error notice with "Reintentar", the loading line before the first answer, or the content. */
export function LoadState<T>({
  state,
  label,
  children,
}: {
  state: SectionLoader<T>;
  label: string;
  children: (data: T) => ReactNode;
}) {
  if (state.error) {
    return (
      <Notice
        tone="warn"
        title={state.error.message}
        recovery={state.error.recovery}
        action={
          <Button size="sm" onClick={state.reload}>
            Reintentar
          </Button>
        }
      />
    );
  }
  if (state.data === undefined) return <Loading label={label} />;
  return <>{children(state.data)}</>;
}

/** A shortcut text drawn as key caps, one per part between spaces. */
export function KeyCombo({ keys }: { keys: string }) {
  const parts = keys.split(' ').filter(Boolean);
  return (
    <span className="lv-keycombo">
      {parts.map((k, i) => (
        <Kbd key={i}>{k}</Kbd>
      ))}
    </span>
  );
}

/** A list of facts: a term and its value per row. */
export function Facts({ rows }: { rows: Array<[string, ReactNode]> }) {
  return (
    <dl className="lv-facts">
      {rows.map(([term, value]) => (
        <div key={term} className="lv-facts__row">
          <dt>{term}</dt>
          <dd>{value}</dd>
        </div>
      ))}
    </dl>
  );
}

/** The bordered frame of a section table; it scrolls sideways when the table is too wide. */
export function TableFrame({ children, tall }: { children: ReactNode; tall?: boolean }) {
  return <div className={tall ? 'lv-tableframe lv-tableframe--tall' : 'lv-tableframe'}>{children}</div>;
}
