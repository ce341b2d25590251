// The deck editor's state: every change is a function of the deck, typing bursts merge into one
// undo step, the last 100 states can be undone, and one save queue keeps saves in order.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import type { IconName } from '../../events/icons';
import { toRpcError } from '../../events/rpc';
import { slidesApi } from '../../slides/api';
import type { Deck, SaveOptions } from '../../slides/types';

export const UNDO_LIMIT = 100;
export const MERGE_MS = 900;
export const AUTOSAVE_MS = 700;

export interface EditorState {
  deck: Deck;
  past: Deck[];
  future: Deck[];
  editSeq: number;
  lastKey: string | null;
  lastAt: number;
}

export type EditorAction =
  | { type: 'apply'; change: (deck: Deck) => Deck; key?: string | null; at: number }
  | { type: 'undo' }
  | { type: 'redo' }
  | { type: 'saved'; revision: number; updated_at: string }
  | { type: 'replace'; deck: Deck };

export const initialEditorState = (deck: Deck): EditorState => ({ deck, past: [], future: [], editSeq: 0, lastKey: null, lastAt: 0 });

const keepRevision = (deck: Deck, current: Deck): Deck =>
  deck.revision === current.revision && deck.updated_at === current.updated_at ? deck : { ...deck, revision: current.revision, updated_at: current.updated_at };

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  switch (action.type) {
    case 'apply': {
      const next = action.change(state.deck);
      if (next === state.deck) return state;
      const key = action.key ?? null;
      const merge = key !== null && key === state.lastKey && action.at - state.lastAt < MERGE_MS;
      const past = merge ? state.past : [...state.past, state.deck].slice(-UNDO_LIMIT);
      return { deck: next, past, future: [], editSeq: state.editSeq + 1, lastKey: key, lastAt: action.at };
    }
    case 'undo': {
      const prev = state.past[state.past.length - 1];
      if (!prev) return state;
      return {
        ...state,
        deck: keepRevision(prev, state.deck),
        past: state.past.slice(0, -1),
        future: [state.deck, ...state.future],
        editSeq: state.editSeq + 1,
        lastKey: null,
      };
    }
    case 'redo': {
      const next = state.future[0];
      if (!next) return state;
      return {
        ...state,
        deck: keepRevision(next, state.deck),
        past: [...state.past, state.deck],
        future: state.future.slice(1),
        editSeq: state.editSeq + 1,
        lastKey: null,
      };
    }
    case 'saved':
      return { ...state, deck: { ...state.deck, revision: action.revision, updated_at: action.updated_at } };
    case 'replace':
      return { deck: action.deck, past: [], future: [], editSeq: state.editSeq, lastKey: null, lastAt: 0 };
  }
}

export type SaveStatus = 'saved' | 'dirty' | 'saving' | 'error' | 'conflict';

export const SAVE_STATUS: Record<SaveStatus, { label: string; icon: IconName }> = {
  saved: { label: 'Guardado', icon: 'check' },
  dirty: { label: 'Cambios sin guardar', icon: 'clock' },
  saving: { label: 'Guardando…', icon: 'refresh' },
  error: { label: 'No se ha podido guardar', icon: 'triangle' },
  conflict: { label: 'Conflicto de versiones', icon: 'octagon' },
};

export function errorText(e: unknown): string {
  const err = toRpcError(e);
  return err.recovery ? `${err.message} ${err.recovery}` : err.message;
}

export type SaveFn = (deck: Deck, options: SaveOptions) => Promise<Deck>;

export interface DeckEditor {
  deck: Deck;
  apply: (change: (deck: Deck) => Deck, key?: string | null) => void;
  undo: () => void;
  redo: () => void;
  canUndo: boolean;
  canRedo: boolean;
  status: SaveStatus;
  error: string | null;
  flush: (options?: SaveOptions) => Promise<Deck>;
  replace: (deck: Deck) => void;
}

export function useDeckEditor(initial: Deck, save: SaveFn = slidesApi.saveDeck, now: () => number = Date.now): DeckEditor {
  const [state, dispatch] = useReducer(editorReducer, initial, initialEditorState);
  const [status, setStatus] = useState<SaveStatus>('saved');
  const [error, setError] = useState<string | null>(null);
  const stateRef = useRef(state);
  stateRef.current = state;
  const savedSeq = useRef(0);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const statusRef = useRef(status);
  statusRef.current = status;
  const setStatusNow = (s: SaveStatus) => {
    statusRef.current = s;
    setStatus(s);
  };

  const flush = useCallback(
    (options: SaveOptions = {}): Promise<Deck> => {
      const run = async (): Promise<Deck> => {
        const { deck, editSeq } = stateRef.current;
        if (editSeq === savedSeq.current && !options.snapshot) return deck;
        setStatusNow('saving');
        try {
          const saved = await save(deck, options);
          savedSeq.current = editSeq;
          dispatch({ type: 'saved', revision: saved.revision, updated_at: saved.updated_at });
          setError(null);
          setStatusNow(stateRef.current.editSeq === editSeq ? 'saved' : 'dirty');
          return { ...stateRef.current.deck, revision: saved.revision, updated_at: saved.updated_at };
        } catch (e) {
          setError(errorText(e));
          setStatusNow(toRpcError(e).code === 'CONFLICT' ? 'conflict' : 'error');
          throw e;
        }
      };
      const next = queue.current.then(run, run);
      queue.current = next.catch(() => undefined);
      return next;
    },
    [save],
  );

  // Autosave 700 ms after the last change, unless the deck is in conflict.
  useEffect(() => {
    if (state.editSeq === savedSeq.current) return;
    if (statusRef.current !== 'conflict' && statusRef.current !== 'saving') setStatusNow('dirty');
    const timer = setTimeout(() => {
      if (statusRef.current === 'conflict') return;
      flush().catch(() => undefined);
    }, AUTOSAVE_MS);
    return () => clearTimeout(timer);
  }, [state.editSeq, flush]);

  const apply = useCallback((change: (deck: Deck) => Deck, key?: string | null) => dispatch({ type: 'apply', change, key: key ?? null, at: now() }), [now]);
  const undo = useCallback(() => dispatch({ type: 'undo' }), []);
  const redo = useCallback(() => dispatch({ type: 'redo' }), []);
  const replace = useCallback((deck: Deck) => {
    savedSeq.current = stateRef.current.editSeq;
    dispatch({ type: 'replace', deck });
    setStatusNow('saved');
    setError(null);
  }, []);

  return {
    deck: state.deck,
    apply,
    undo,
    redo,
    canUndo: state.past.length > 0,
    canRedo: state.future.length > 0,
    status,
    error,
    flush,
    replace,
  };
}
