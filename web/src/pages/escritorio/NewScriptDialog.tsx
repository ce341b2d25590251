// "Nuevo guion": a script made from one of the templates, with its audience, an optional editorial
// line and optional starting notes (kept as an improvisation note).
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Button, Dialog, SelectField, TextArea, TextField } from '../../events/kit';
import { audienceOptions, scriptsApi } from '../../editorial';
import type { EditorialLine, Script, ScriptTemplate } from './types';

export function useTemplates() {
  return useQuery({
    queryKey: ['editorial', 'templates'],
    queryFn: async () => (await scriptsApi.templates()) as ScriptTemplate[],
    staleTime: Infinity,
  });
}

export function NewScriptDialog({
  open,
  onClose,
  onCreated,
}: {
  open: boolean;
  onClose: () => void;
  onCreated: (script: Script) => void;
}) {
  const templates = useTemplates();
  const lines = useQuery({ queryKey: ['line', 'list'], queryFn: async () => (await scriptsApi.lines()) as EditorialLine[] });
  const [title, setTitle] = useState('');
  const [templateId, setTemplateId] = useState('video_corto');
  const [audience, setAudience] = useState('GENERAL_PUBLIC');
  const [lineId, setLineId] = useState('');
  const [notes, setNotes] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const list = templates.data ?? [];
  const chosen = list.find((t) => t.id === templateId);
  const activeLines = (lines.data ?? []).filter((l) => !l.archived);

  const create = async () => {
    if (!title.trim()) {
      setError('Pon un título para encontrar el guion después.');
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const seed = notes.trim();
      const created = (await scriptsApi.scriptCreate({
        title,
        template_id: templateId,
        audience,
        line_id: lineId || undefined,
        seed_text: seed || undefined,
      })) as Script;
      setTitle('');
      setNotes('');
      onCreated(created);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Nuevo guion"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" busy={busy} onClick={() => void create()}>
            Crear guion
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <TextField
          label="Título"
          value={title}
          error={error ?? undefined}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void create();
            }
          }}
        />
        <SelectField
          label="Plantilla"
          value={list.length ? templateId : ''}
          placeholder={list.length ? undefined : 'Cargando…'}
          hint={chosen?.description}
          options={list.map((t) => ({ value: t.id, label: t.label }))}
          onValueChange={setTemplateId}
        />
        <SelectField label="Audiencia" value={audience} options={audienceOptions} onValueChange={setAudience} />
        {activeLines.length ? (
          <SelectField
            label="Línea editorial (opcional)"
            value={lineId}
            options={[{ value: '', label: 'Sin línea' }, ...activeLines.map((l) => ({ value: l.id, label: l.name }))]}
            onValueChange={setLineId}
          />
        ) : null}
        <TextArea
          label="Idea o notas de partida (opcional)"
          rows={3}
          hint="Se guardan como nota para improvisar: no cuentan como texto verificado ni se leen en el teleprompter."
          value={notes}
          onChange={(e) => setNotes(e.target.value)}
        />
      </div>
    </Dialog>
  );
}
