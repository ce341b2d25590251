// Which unit text area was focused last, and the selection of those focused before: the side
// tools put citations and links on that unit. Read from the text areas' `data-unit-text` ids.
import { useEffect, useRef, useState } from 'react';

export interface UnitFocus {
  /** The id of the unit whose text area was focused last, or null. */
  last: string | null;
  /** The selection end of the unit's text area when it has been focused before, else null. */
  caret: (unitId: string) => number | null;
}

const areaOf = (unitId: string): HTMLTextAreaElement | null => {
  for (const el of document.querySelectorAll<HTMLTextAreaElement>('[data-unit-text]')) {
    if (el.dataset.unitText === unitId) return el;
  }
  return null;
};

export function useUnitFocus(): UnitFocus {
  const [last, setLast] = useState<string | null>(null);
  const focused = useRef(new Set<string>());
  useEffect(() => {
    const onFocus = (e: FocusEvent) => {
      const id = (e.target as HTMLElement | null)?.dataset?.unitText;
      if (!id) return;
      focused.current.add(id);
      setLast(id);
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, []);
  return {
    last,
    caret: (unitId) => {
      if (!focused.current.has(unitId)) return null;
      return areaOf(unitId)?.selectionEnd ?? null;
    },
  };
}
