// The UI kit: every page builds its controls from these components.
import {
  useEffect,
  useId,
  useRef,
  type ButtonHTMLAttributes,
  type InputHTMLAttributes,
  type KeyboardEvent,
  type ReactElement,
  type ReactNode,
  type TextareaHTMLAttributes,
} from 'react';
import * as RadixTooltip from '@radix-ui/react-tooltip';
import { Icon, type IconName } from './icons';
import { useAppStore } from './store';

export { Icon, iconNames, type IconName } from './icons';

export function cx(...names: Array<string | false | null | undefined | 0>): string {
  return names.filter(Boolean).join(' ');
}

// ---- buttons --------------------------------------------------------------------------------

type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'rec';
type ButtonSize = 'sm' | 'md' | 'lg';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  icon?: IconName;
  busy?: boolean;
  type?: 'button' | 'submit' | 'reset';
}

export function Button({
  variant = 'secondary',
  size = 'md',
  icon,
  busy = false,
  disabled,
  type = 'button',
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      className={cx(
        'lv-btn',
        variant !== 'secondary' && `lv-btn--${variant}`,
        size !== 'md' && `lv-btn--${size}`,
        className,
      )}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
    >
      {busy ? <span className="lv-spinner" aria-hidden="true" /> : icon ? <Icon name={icon} /> : null}
      {children}
    </button>
  );
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  icon: IconName;
  label: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  shortcut?: string;
  type?: 'button' | 'submit' | 'reset';
}

export function IconButton({
  icon,
  label,
  variant = 'ghost',
  size = 'md',
  shortcut,
  type = 'button',
  className,
  ...rest
}: IconButtonProps) {
  return (
    <Tooltip content={label} shortcut={shortcut}>
      <button
        {...rest}
        type={type}
        aria-label={label}
        className={cx(
          'lv-btn',
          'lv-btn--icon',
          variant !== 'secondary' && `lv-btn--${variant}`,
          size !== 'md' && `lv-btn--${size}`,
          className,
        )}
      >
        <Icon name={icon} size={size === 'lg' ? 20 : 16} />
      </button>
    </Tooltip>
  );
}

// ---- tooltips -------------------------------------------------------------------------------

export function TooltipProvider({ children }: { children: ReactNode }) {
  return (
    <RadixTooltip.Provider delayDuration={400} skipDelayDuration={150}>
      {children}
    </RadixTooltip.Provider>
  );
}

/** The innermost open modal dialog, where overlays must be drawn to be seen and reachable. */
export function useOverlayContainer(): HTMLElement | null {
  const dialogs = useAppStore((s) => s.dialogs);
  return dialogs.length ? dialogs[dialogs.length - 1]! : null;
}

export function Tooltip({
  content,
  shortcut,
  children,
}: {
  content: ReactNode;
  shortcut?: string | undefined;
  children: ReactElement;
}) {
  const container = useOverlayContainer();
  return (
    <RadixTooltip.Root>
      <RadixTooltip.Trigger asChild>{children}</RadixTooltip.Trigger>
      <RadixTooltip.Portal container={container ?? undefined}>
        <RadixTooltip.Content className="lv-tooltip" sideOffset={6}>
          {content}
          {shortcut ? (
            <>
              {' '}
              <Kbd>{shortcut}</Kbd>
            </>
          ) : null}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="lv-kbd">{children}</kbd>;
}

// ---- fields ---------------------------------------------------------------------------------

export interface FieldControlProps {
  id: string;
  describedBy: string | undefined;
  invalid: boolean;
}

export interface FieldProps {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  hideLabel?: boolean;
  hintClassName?: string;
  children: (p: FieldControlProps) => ReactNode;
}

export function Field({ label, hint, error, hideLabel, hintClassName, children }: FieldProps) {
  const id = useId();
  const hintId = hint ? `${id}-hint` : undefined;
  const errorId = error ? `${id}-error` : undefined;
  const describedBy = [hintId, errorId].filter(Boolean).join(' ') || undefined;
  return (
    <div className="lv-field">
      <label className={cx('lv-field__label', hideLabel && 'sr-only')} htmlFor={id}>
        {label}
      </label>
      {children({ id, describedBy, invalid: Boolean(error) })}
      {hint ? (
        <div className={cx('lv-field__hint', hintClassName)} id={hintId}>
          {hint}
        </div>
      ) : null}
      {error ? (
        <div className="lv-field__error" id={errorId} role="alert">
          <Icon name="triangle" size={14} />
          {error}
        </div>
      ) : null}
    </div>
  );
}

type FieldBase = Omit<FieldProps, 'children'>;

export function TextField({
  label,
  hint,
  error,
  hideLabel,
  className,
  ...input
}: FieldBase & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <Field label={label} hint={hint} error={error} hideLabel={hideLabel}>
      {({ id, describedBy, invalid }) => (
        <input
          {...input}
          id={id}
          className={cx('lv-input', className)}
          aria-describedby={describedBy}
          aria-invalid={invalid || undefined}
        />
      )}
    </Field>
  );
}

export function TextArea({
  label,
  hint,
  error,
  hideLabel,
  rows = 4,
  className,
  ...area
}: FieldBase & TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return (
    <Field label={label} hint={hint} error={error} hideLabel={hideLabel}>
      {({ id, describedBy, invalid }) => (
        <textarea
          {...area}
          rows={rows}
          id={id}
          className={cx('lv-textarea', className)}
          aria-describedby={describedBy}
          aria-invalid={invalid || undefined}
        />
      )}
    </Field>
  );
}

export interface Option {
  value: string;
  label: string;
  disabled?: boolean;
}

export function SelectField({
  label,
  hint,
  error,
  hideLabel,
  options,
  value,
  onValueChange,
  placeholder,
  disabled,
}: FieldBase & {
  options: Option[];
  value: string;
  onValueChange: (v: string) => void;
  placeholder?: string;
  disabled?: boolean;
}) {
  return (
    <Field label={label} hint={hint} error={error} hideLabel={hideLabel}>
      {({ id, describedBy, invalid }) => (
        <select
          id={id}
          className="lv-select"
          value={value}
          disabled={disabled}
          aria-describedby={describedBy}
          aria-invalid={invalid || undefined}
          onChange={(e) => onValueChange(e.target.value)}
        >
          {placeholder !== undefined ? (
            <option value="" disabled>
              {placeholder}
            </option>
          ) : null}
          {options.map((o) => (
            <option key={o.value} value={o.value} disabled={o.disabled}>
              {o.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

interface CheckProps {
  label: ReactNode;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  disabled?: boolean;
  description?: ReactNode;
}

function CheckLike({ kind, label, checked, onCheckedChange, disabled, description }: CheckProps & { kind: 'check' | 'switch' }) {
  const id = useId();
  const descId = description ? `${id}-d` : undefined;
  return (
    <div className="lv-field">
      <label className={kind === 'check' ? 'lv-check' : 'lv-switch'} htmlFor={id}>
        <input
          id={id}
          type="checkbox"
          role={kind === 'switch' ? 'switch' : undefined}
          checked={checked}
          disabled={disabled}
          aria-describedby={descId}
          onChange={(e) => onCheckedChange(e.target.checked)}
        />
        <span>{label}</span>
      </label>
      {description ? (
        <div className="lv-field__hint" id={descId}>
          {description}
        </div>
      ) : null}
    </div>
  );
}

export const Checkbox = (p: CheckProps) => <CheckLike kind="check" {...p} />;
export const Switch = (p: CheckProps) => <CheckLike kind="switch" {...p} />;

export function RangeField({
  label,
  value,
  onValueChange,
  min,
  max,
  step = 1,
  format,
  disabled,
  hideLabel,
}: {
  label: ReactNode;
  value: number;
  onValueChange: (v: number) => void;
  min: number;
  max: number;
  step?: number;
  format?: (v: number) => string;
  disabled?: boolean;
  hideLabel?: boolean;
}) {
  const shown = format ? format(value) : String(value);
  return (
    <Field label={label} hideLabel={hideLabel} hint={hideLabel ? undefined : shown} hintClassName="mono">
      {({ id, describedBy }) => (
        <input
          id={id}
          type="range"
          className="lv-range"
          min={min}
          max={max}
          step={step}
          value={value}
          disabled={disabled}
          aria-describedby={describedBy}
          aria-valuetext={shown}
          onChange={(e) => onValueChange(Number(e.target.value))}
        />
      )}
    </Field>
  );
}

// ---- keyboard moves over a group --------------------------------------------------------------

/** Next value for Arrow/Home/End keys over `values`, or null when the key is not handled. */
export function moveInGroup(values: string[], current: string, key: string): string | null {
  if (!values.length) return null;
  const i = Math.max(0, values.indexOf(current));
  switch (key) {
    case 'ArrowRight':
    case 'ArrowDown':
      return values[(i + 1) % values.length]!;
    case 'ArrowLeft':
    case 'ArrowUp':
      return values[(i - 1 + values.length) % values.length]!;
    case 'Home':
      return values[0]!;
    case 'End':
      return values[values.length - 1]!;
    default:
      return null;
  }
}

function useGroupKeys(values: string[], value: string, onValueChange: (v: string) => void) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: KeyboardEvent) => {
    const next = moveInGroup(values, value, e.key);
    if (next === null) return;
    e.preventDefault();
    onValueChange(next);
    requestAnimationFrame(() => {
      const el = ref.current?.querySelector<HTMLElement>(`[data-value="${CSS.escape(next)}"]`);
      el?.focus();
    });
  };
  return { ref, onKeyDown };
}

export function SegmentedControl({
  label,
  options,
  value,
  onValueChange,
}: {
  label: string;
  options: Option[];
  value: string;
  onValueChange: (v: string) => void;
}) {
  const enabled = options.filter((o) => !o.disabled).map((o) => o.value);
  const { ref, onKeyDown } = useGroupKeys(enabled, value, onValueChange);
  return (
    <div className="lv-seg" role="radiogroup" aria-label={label} ref={ref} onKeyDown={onKeyDown}>
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          data-value={o.value}
          aria-checked={o.value === value}
          tabIndex={o.value === value ? 0 : -1}
          disabled={o.disabled}
          onClick={() => onValueChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Tabs({
  label,
  tabs,
  value,
  onValueChange,
  idPrefix,
}: {
  label: string;
  tabs: Array<{ value: string; label: string }>;
  value: string;
  onValueChange: (v: string) => void;
  idPrefix: string;
}) {
  const { ref, onKeyDown } = useGroupKeys(
    tabs.map((t) => t.value),
    value,
    onValueChange,
  );
  return (
    <div className="lv-tabs" role="tablist" aria-label={label} ref={ref} onKeyDown={onKeyDown}>
      {tabs.map((t) => (
        <button
          key={t.value}
          type="button"
          role="tab"
          className="lv-tab"
          id={`${idPrefix}-tab-${t.value}`}
          data-value={t.value}
          aria-selected={t.value === value}
          aria-controls={`${idPrefix}-panel-${t.value}`}
          tabIndex={t.value === value ? 0 : -1}
          onClick={() => onValueChange(t.value)}
        >
          {t.label}
        </button>
      ))}
    </div>
  );
}

// ---- status -----------------------------------------------------------------------------------

export const reviewStatusInfo: Record<string, { label: string; icon: IconName; help: string }> = {
  VERIFICADO: {
    label: 'Verificado',
    icon: 'checkDouble',
    help: 'Comprobado contra la fuente y aprobado por revisión humana.',
  },
  REVISAR: { label: 'Revisar', icon: 'eye', help: 'Hay avisos que requieren tu criterio antes de aprobar.' },
  EVIDENCIA_INSUFICIENTE: {
    label: 'Evidencia insuficiente',
    icon: 'circleDashed',
    help: 'No hay fuente o texto suficiente para respaldarlo.',
  },
  NO_EVALUADO: { label: 'No evaluado', icon: 'circle', help: 'Aún no se ha revisado.' },
  BLOQUEADO: { label: 'Bloqueado', icon: 'octagon', help: 'Riesgo bloqueante: exige corrección o exclusión.' },
};

export function ReviewStatusChip({ status, compact }: { status: string; compact?: boolean }) {
  const info = reviewStatusInfo[status] ?? { label: status, icon: 'circle' as IconName, help: status };
  return (
    <Tooltip content={info.help}>
      <span className={cx('lv-chip', `lv-chip--${status}`)} data-status={status} tabIndex={0}>
        <Icon name={info.icon} size={13} />
        <span className={compact ? 'sr-only' : undefined}>{info.label}</span>
      </span>
    </Tooltip>
  );
}

export function Badge({
  tone = 'neutral',
  icon,
  children,
}: {
  tone?: 'neutral' | 'accent' | 'outline';
  icon?: IconName;
  children?: ReactNode;
}) {
  return (
    <span className={cx('lv-badge', tone !== 'neutral' && `lv-badge--${tone}`)}>
      {icon ? <Icon name={icon} size={12} /> : null}
      {children}
    </span>
  );
}

export type NoticeTone = 'info' | 'ok' | 'warn' | 'block';
export const toneIcons: Record<NoticeTone, IconName> = { info: 'info', ok: 'check', warn: 'triangle', block: 'octagon' };

export function Notice({
  tone = 'info',
  title,
  children,
  recovery,
  action,
  role,
}: {
  tone?: NoticeTone;
  title?: ReactNode;
  children?: ReactNode;
  recovery?: ReactNode;
  action?: ReactNode;
  role?: string;
}) {
  return (
    <div
      className={cx('lv-notice', `lv-notice--${tone}`)}
      role={role ?? (tone === 'warn' || tone === 'block' ? 'alert' : 'status')}
    >
      <span className="lv-notice__icon">
        <Icon name={toneIcons[tone]} />
      </span>
      <div>
        {title ? <div className="lv-notice__title">{title}</div> : null}
        {children ? <div className="lv-notice__body">{children}</div> : null}
        {recovery ? <div className="lv-notice__body">{recovery}</div> : null}
      </div>
      {action ?? <span />}
    </div>
  );
}

export function ProgressBar({ value, label }: { value?: number | null; label: string }) {
  if (typeof value !== 'number' || Number.isNaN(value)) {
    return (
      <div className="lv-progress lv-progress--indeterminate" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100}>
        <div className="lv-progress__bar" />
      </div>
    );
  }
  const pct = Math.round(Math.min(1, Math.max(0, value)) * 100);
  return (
    <div
      className="lv-progress"
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={pct}
      aria-valuetext={`${pct} %`}
    >
      <div className="lv-progress__bar" style={{ width: `${pct}%` }} />
    </div>
  );
}

export function Loading({ label }: { label: string }) {
  return (
    <div className="lv-row" role="status">
      <span className="lv-spinner" aria-hidden="true" />
      <span className="muted">{label}</span>
    </div>
  );
}

// ---- layout -----------------------------------------------------------------------------------

export function Page({
  title,
  description,
  actions,
  flush,
  children,
}: {
  title: ReactNode;
  description?: ReactNode;
  actions?: ReactNode;
  flush?: boolean;
  children?: ReactNode;
}) {
  return (
    <section className="lv-page" aria-labelledby="page-title">
      <header className="lv-page__header">
        <div className="lv-page__title">
          <h1 id="page-title">{title}</h1>
          {description ? <p className="lv-page__desc">{description}</p> : null}
        </div>
        {actions ? <div className="lv-page__actions">{actions}</div> : null}
      </header>
      <div className={cx('lv-page__body', flush && 'lv-page__body--flush')}>{children}</div>
    </section>
  );
}

export function Panel({
  title,
  actions,
  flush,
  className,
  children,
}: {
  title?: ReactNode;
  actions?: ReactNode;
  flush?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  return (
    <section className={cx('lv-panel', className)}>
      {title || actions ? (
        <header className="lv-panel__header">
          {title ? <h2 className="lv-panel__title">{title}</h2> : <span />}
          {actions ? <div className="lv-row">{actions}</div> : null}
        </header>
      ) : null}
      {flush ? children : <div className="lv-panel__body">{children}</div>}
    </section>
  );
}

export function EmptyState({
  icon,
  title,
  children,
  action,
}: {
  icon: IconName;
  title: ReactNode;
  children?: ReactNode;
  action?: ReactNode;
}) {
  return (
    <div className="lv-empty">
      <span className="lv-empty__icon">
        <Icon name={icon} size={28} />
      </span>
      <h2 className="lv-empty__title">{title}</h2>
      {children ? <div className="lv-empty__body">{children}</div> : null}
      {action ? <div className="lv-row">{action}</div> : null}
    </div>
  );
}

// ---- dialogs ----------------------------------------------------------------------------------

export function Dialog({
  open,
  onClose,
  title,
  footer,
  wide,
  children,
}: {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  footer?: ReactNode;
  wide?: boolean;
  children?: ReactNode;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const pushDialog = useAppStore((s) => s.pushDialog);
  const removeDialog = useAppStore((s) => s.removeDialog);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    if (open) {
      if (!el.open) {
        if (typeof el.showModal === 'function') {
          try {
            el.showModal();
          } catch {
            el.setAttribute('open', '');
          }
        } else {
          el.setAttribute('open', '');
        }
      }
      pushDialog(el);
    } else {
      if (el.open && typeof el.close === 'function') el.close();
      el.removeAttribute('open');
      removeDialog(el);
    }
    return () => removeDialog(el);
  }, [open, pushDialog, removeDialog]);

  const openRef = useRef(open);
  openRef.current = open;

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const onCancel = (e: Event) => {
      e.preventDefault();
      onCloseRef.current();
    };
    // The browser may still close a modal dialog by itself (repeated Escape); closing stays the
    // owner's decision, so an owner that keeps it open gets it shown again.
    const onNativeClose = () => {
      // The event of an earlier closing can arrive after the dialog was shown again.
      if (!openRef.current || el.open) return;
      onCloseRef.current();
      queueMicrotask(() => {
        if (openRef.current && !el.open) {
          try {
            el.showModal();
          } catch {
            el.setAttribute('open', '');
          }
        }
      });
    };
    el.addEventListener('cancel', onCancel);
    el.addEventListener('close', onNativeClose);
    return () => {
      el.removeEventListener('cancel', onCancel);
      el.removeEventListener('close', onNativeClose);
    };
  }, []);

  return (
    <dialog
      ref={ref}
      className={cx('lv-dialog', wide && 'lv-dialog--wide')}
      aria-labelledby={titleId}
      onKeyDown={(e) => {
        // Browsers without a cancel event for Escape still close through the owner.
        if (e.key === 'Escape') {
          e.preventDefault();
          onCloseRef.current();
        }
      }}
    >
      {open ? (
        <>
          <header className="lv-dialog__header">
            <h2 id={titleId}>{title}</h2>
            <IconButton icon="x" label="Cerrar" onClick={() => onCloseRef.current()} />
          </header>
          <div className="lv-dialog__body">{children}</div>
          {footer ? <footer className="lv-dialog__footer">{footer}</footer> : null}
        </>
      ) : null}
    </dialog>
  );
}

export function ConfirmDialog({
  open,
  title,
  children,
  confirmLabel,
  cancelLabel = 'Cancelar',
  onConfirm,
  onClose,
  busy,
}: {
  open: boolean;
  title: ReactNode;
  children?: ReactNode;
  confirmLabel: string;
  cancelLabel?: string;
  onConfirm: () => void;
  onClose: () => void;
  busy?: boolean;
}) {
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title={title}
      footer={
        <>
          <Button onClick={onClose}>{cancelLabel}</Button>
          <Button variant="primary" onClick={onConfirm} busy={busy}>
            {confirmLabel}
          </Button>
        </>
      }
    >
      {children}
    </Dialog>
  );
}
