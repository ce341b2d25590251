import { createPortal } from 'react-dom';
import { IconButton, Icon, cx, toneIcons, useOverlayContainer } from '../events/kit';
import { useToastStore } from '../events/toast';

/** The toast stack; drawn inside the innermost open modal dialog so it stays visible and reachable. */
export function ToastViewport() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  const container = useOverlayContainer();
  const view = (
    <div className="lv-toasts" aria-live="polite" aria-relevant="additions">
      {toasts.map((t) => (
        <div
          key={t.id}
          className={cx('lv-notice', `lv-notice--${t.tone}`, 'lv-toast')}
          role={t.tone === 'warn' || t.tone === 'block' ? 'alert' : 'status'}
        >
          <span className="lv-notice__icon">
            <Icon name={toneIcons[t.tone]} />
          </span>
          <div>
            <div className="lv-notice__title">{t.title}</div>
            {t.body ? <div className="lv-notice__body">{t.body}</div> : null}
          </div>
          <IconButton icon="x" label="Cerrar aviso" variant="ghost" size="sm" onClick={() => dismiss(t.id)} />
        </div>
      ))}
    </div>
  );
  if (typeof document === 'undefined') return view;
  return createPortal(view, container ?? document.body);
}
