// Free notes about the session, read when the session is known and saved by themselves 800 ms
// after the last keystroke (and at once when the session changes or the page goes).
import { useEffect, useRef, useState } from 'react';
import { Panel, TextArea } from '../../events/kit';
import { toast } from '../../events/toast';
import { captureApi } from '../../capture/api';

export const NOTES_SAVE_MS = 800;

type NotesState = 'loading' | 'saved' | 'dirty' | 'saving' | 'error';

const stateText: Record<NotesState, string> = {
  loading: 'Cargando…',
  saved: 'Guardado',
  dirty: 'Cambios sin guardar…',
  saving: 'Guardando…',
  error: 'No se han podido guardar',
};

export function NotesPanel({ sessionId }: { sessionId: string | null }) {
  const [text, setText] = useState('');
  const [state, setState] = useState<NotesState>('saved');
  const pending = useRef<{ id: string; text: string } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const flush = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const job = pending.current;
    pending.current = null;
    if (!job) return;
    setState('saving');
    captureApi.notesSet(job.id, job.text).then(
      () => setState((s) => (pending.current ? s : 'saved')),
      (e) => {
        setState('error');
        toast.error(e, 'No se han podido guardar las notas');
      },
    );
  };

  useEffect(() => {
    if (!sessionId) {
      setText('');
      return;
    }
    let live = true;
    setState('loading');
    captureApi.notesGet(sessionId).then(
      (n) => {
        if (!live) return;
        setText(n.text);
        setState('saved');
      },
      (e) => {
        if (!live) return;
        setState('error');
        toast.error(e, 'No se han podido leer las notas');
      },
    );
    return () => {
      live = false;
      flush();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId]);

  const change = (value: string) => {
    setText(value);
    if (!sessionId) return;
    pending.current = { id: sessionId, text: value };
    setState('dirty');
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(flush, NOTES_SAVE_MS);
  };

  return (
    <Panel
      title="Notas"
      className="lv-plato__notes"
      actions={sessionId ? <span className="muted lv-plato__savestate">{stateText[state]}</span> : null}
    >
      <TextArea
        label="Notas de la sesión"
        hideLabel
        rows={5}
        value={text}
        disabled={!sessionId || state === 'loading'}
        placeholder={sessionId ? 'Tomas que repetir, ideas, lo que quieras recordar al montar…' : 'Las notas se guardan con la sesión: comprueba las fuentes para empezar.'}
        onChange={(e) => change(e.target.value)}
      />
    </Panel>
  );
}
