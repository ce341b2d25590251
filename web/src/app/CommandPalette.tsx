import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useNavigate } from 'react-router';
import type { SearchHit } from '../api/types';
import { coreApi } from '../api/core';
import { Icon, Kbd, cx } from '../events/kit';
import { useAppStore } from '../events/store';
import { paletteItems, SEARCH_DELAY_MS, SEARCH_LIMIT, type PaletteItem } from './palette';

export function CommandPalette() {
  const open = useAppStore((s) => s.paletteOpen);
  const setOpen = useAppStore((s) => s.setPaletteOpen);
  const pushDialog = useAppStore((s) => s.pushDialog);
  const removeDialog = useAppStore((s) => s.removeDialog);
  const navigate = useNavigate();
  const dialogRef = useRef<HTMLDialogElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const [text, setText] = useState('');
  const [hits, setHits] = useState<SearchHit[]>([]);
  const [active, setActive] = useState(0);
  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelSearch = () => {
    generation.current += 1;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  useEffect(() => {
    const el = dialogRef.current;
    if (!el) return;
    if (open && !el.open) {
      cancelSearch();
      setText('');
      setHits([]);
      setActive(0);
      try {
        el.showModal();
      } catch {
        // no modal dialogs here: show it in place
        el.setAttribute('open', '');
      }
      pushDialog(el);
      inputRef.current?.focus();
    } else if (!open && el.open) {
      cancelSearch();
      if (typeof el.close === 'function') el.close();
      else el.removeAttribute('open');
      removeDialog(el);
    }
  }, [open, pushDialog, removeDialog]);

  useEffect(() => () => cancelSearch(), []);

  const items = paletteItems(text, hits);
  const activeIndex = items.length ? Math.min(active, items.length - 1) : 0;

  const onText = (value: string) => {
    setText(value);
    setActive(0);
    cancelSearch();
    if (value.trim().length < 2) {
      setHits([]);
      return;
    }
    const gen = generation.current;
    timer.current = setTimeout(() => {
      timer.current = null;
      coreApi.search(value, { limit: SEARCH_LIMIT }).then(
        (answer) => {
          if (gen === generation.current) setHits(Array.isArray(answer) ? answer : []);
        },
        () => {
          if (gen === generation.current) setHits([]);
        },
      );
    }, SEARCH_DELAY_MS);
  };

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    setOpen(false);
    navigate(item.to);
  };

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      if (items.length) setActive((activeIndex + 1) % items.length);
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      if (items.length) setActive((activeIndex - 1 + items.length) % items.length);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      run(items[activeIndex]);
    }
  };

  let lastGroup = '';
  return (
    <dialog
      ref={dialogRef}
      className="lv-dialog lv-palette"
      aria-label="Buscar y ejecutar acciones"
      onCancel={(e) => {
        e.preventDefault();
        setOpen(false);
      }}
      onClose={() => {
        // A close event is delivered later than the closing: when the palette was closed and
        // opened again quickly, the event of the earlier closing arrives with the dialog open,
        // and must not close the new one.
        const el = dialogRef.current;
        if (!el || el.open) return;
        // Closed by the browser itself: keep the store in step so the palette can open again.
        if (useAppStore.getState().paletteOpen) setOpen(false);
        removeDialog(el);
      }}
      onMouseDown={(e) => {
        // A press on the backdrop lands on the dialog element itself, outside its box.
        const el = dialogRef.current;
        if (!el || e.target !== el) return;
        const r = el.getBoundingClientRect();
        const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
        if (!inside) setOpen(false);
      }}
    >
      {open ? (
        <div className="lv-palette__box">
          <div className="lv-palette__search">
            <Icon name="search" />
            <input
              ref={inputRef}
              className="lv-palette__input"
              role="combobox"
              aria-expanded="true"
              aria-controls="paleta-lista"
              aria-activedescendant={items.length ? `paleta-${activeIndex}` : undefined}
              aria-label="Buscar guiones, fuentes, proyectos o ir a un módulo"
              placeholder="Buscar guiones, fuentes, proyectos o ir a un módulo…"
              value={text}
              onChange={(e) => onText(e.target.value)}
              onKeyDown={onKeyDown}
              autoComplete="off"
              spellCheck={false}
            />
          </div>
          <ul id="paleta-lista" role="listbox" aria-label="Resultados" className="lv-palette__list">
            {items.length === 0 ? (
              <li className="lv-palette__empty muted">
                Sin resultados para «{text}». La búsqueda es local: solo encuentra lo guardado en este equipo.
              </li>
            ) : (
              items.map((item, i) => {
                const heading = item.group !== lastGroup ? item.group : null;
                lastGroup = item.group;
                return [
                  heading ? (
                    <li key={`g:${heading}`} role="presentation" className="lv-palette__group">
                      {heading}
                    </li>
                  ) : null,
                  <li
                    key={item.key}
                    id={`paleta-${i}`}
                    role="option"
                    aria-selected={i === activeIndex}
                    className={cx('lv-palette__item', i === activeIndex && 'is-active')}
                    onMouseMove={() => setActive(i)}
                    onClick={() => run(item)}
                  >
                    <Icon name={item.icon} />
                    <span className="lv-palette__text">
                      <span className="lv-palette__title">{item.title}</span>
                      <small className="lv-palette__subtitle">{item.subtitle}</small>
                    </span>
                    {i === activeIndex ? <Kbd>↵</Kbd> : null}
                  </li>,
                ];
              })
            )}
          </ul>
          <footer className="lv-palette__footer muted">
            <Kbd>↑</Kbd>
            <Kbd>↓</Kbd> moverse <Kbd>↵</Kbd> abrir <Kbd>Esc</Kbd> cerrar
          </footer>
        </div>
      ) : null}
    </dialog>
  );
}
