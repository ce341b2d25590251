// The application's keyboard: Ctrl/Cmd+K opens the palette, G then a letter jumps to a module.
import { shortcutRoute } from './nav';

export const G_SEQUENCE_MS = 1200;

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}

/** Installs the window key listener; answers the function that removes it. */
export function installShortcuts(openPalette: () => void, navigate: (to: string) => void): () => void {
  let pending = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const clear = () => {
    pending = false;
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const onKey = (e: KeyboardEvent) => {
    if ((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) {
      e.preventDefault();
      openPalette();
      return;
    }
    if (isEditable(e.target) || isEditable(document.activeElement) || e.ctrlKey || e.metaKey || e.altKey) return;
    if (pending) {
      clear();
      const to = shortcutRoute(e.key);
      if (to) {
        e.preventDefault();
        navigate(to);
      }
      return;
    }
    if (e.key === 'g' || e.key === 'G') {
      pending = true;
      timer = setTimeout(clear, G_SEQUENCE_MS);
    }
  };
  window.addEventListener('keydown', onKey);
  return () => {
    clear();
    window.removeEventListener('keydown', onKey);
  };
}
