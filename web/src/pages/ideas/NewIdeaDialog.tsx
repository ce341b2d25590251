// The dialog that adds an idea by hand, with the reference its origin asks for and the sources
// picked from the evidence library.
import { useState } from 'react';
import { Button, Dialog, Notice, SelectField, TextArea, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import { toRpcError } from '../../events/rpc';
import { audienceLabels, pieceKindOptions } from '../../labels';
import { SourceCard, SourcePicker, type SourceRecord } from '../../shared';
import { libraryApi, type EditorialLine, type IdeaView } from '../../library';
import { NEW_IDEA_ORIGINS } from './logic';

export function newIdeaArgs(form: {
  title: string;
  summary: string;
  origin: string;
  ref: string;
  lineId: string;
  audience: string;
  kind: string;
  sources: SourceRecord[];
}): Record<string, unknown> {
  return {
    title: form.title,
    summary: form.summary,
    origin: form.origin,
    origin_ref: form.ref,
    line_id: form.lineId || undefined,
    audience: form.audience || undefined,
    suggested_kind: form.kind || undefined,
    source_ids: form.sources.map((x) => x.id),
    tags: [],
  };
}

export function NewIdeaDialog({
  open,
  lines,
  onClose,
  onCreated,
}: {
  open: boolean;
  lines: EditorialLine[];
  onClose: () => void;
  onCreated: (view: IdeaView) => void;
}) {
  const [origin, setOrigin] = useState('MANUAL');
  const [title, setTitle] = useState('');
  const [summary, setSummary] = useState('');
  const [ref, setRef] = useState('');
  const [lineId, setLineId] = useState('');
  const [audience, setAudience] = useState('');
  const [kind, setKind] = useState('');
  const [sources, setSources] = useState<SourceRecord[]>([]);
  const [warning, setWarning] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [busy, setBusy] = useState(false);
  const choice = NEW_IDEA_ORIGINS.find((o) => o.value === origin) ?? NEW_IDEA_ORIGINS[0]!;

  const save = async () => {
    if (!title.trim()) {
      setWarning('Escribe un título para la idea.');
      return;
    }
    setBusy(true);
    try {
      const view = await libraryApi.ideaCreate(newIdeaArgs({ title, summary, origin, ref, lineId, audience, kind, sources }));
      toast.ok('Idea añadida al tablón');
      setTitle('');
      setSummary('');
      setRef('');
      setSources([]);
      setWarning(null);
      onCreated(view);
    } catch (e) {
      const err = toRpcError(e);
      setWarning([err.message, err.recovery].filter(Boolean).join(' ') || 'No se ha podido guardar la idea.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      <Dialog
        open={open && !picking}
        onClose={onClose}
        title="Nueva idea"
        wide
        footer={
          <>
            <Button onClick={onClose}>Cancelar</Button>
            <Button variant="primary" busy={busy} onClick={() => void save()}>
              Añadir al tablón
            </Button>
          </>
        }
      >
        <div className="lv-stack">
          {warning ? <Notice tone="warn" title={warning} /> : null}
          <SelectField
            label="De dónde sale"
            options={NEW_IDEA_ORIGINS.map((o) => ({ value: o.value, label: o.label }))}
            value={origin}
            onValueChange={setOrigin}
          />
          <TextField label="Título" value={title} onChange={(e) => setTitle(e.target.value)} />
          <TextArea label="Resumen o notas" rows={3} value={summary} onChange={(e) => setSummary(e.target.value)} />
          <TextField
            label={
              <>
                {choice.refLabel}
                {choice.required ? <span aria-hidden="true"> *</span> : null}
              </>
            }
            hint={choice.refHint}
            value={ref}
            onChange={(e) => setRef(e.target.value)}
            required={choice.required}
            aria-required={choice.required || undefined}
            inputMode={choice.required ? 'url' : undefined}
            placeholder={choice.required ? 'https://…' : undefined}
          />
          <SelectField
            label="Línea editorial"
            options={[{ value: '', label: 'Sin línea' }, ...lines.map((l) => ({ value: l.id, label: l.name }))]}
            value={lineId}
            onValueChange={setLineId}
          />
          <SelectField
            label="Público"
            placeholder="Sin decidir"
            options={Object.entries(audienceLabels).map(([value, label]) => ({ value, label }))}
            value={audience}
            onValueChange={setAudience}
          />
          <SelectField label="Formato" placeholder="Sin decidir" options={pieceKindOptions} value={kind} onValueChange={setKind} />
          <div className="lv-stack">
            <strong>Evidencia enlazada</strong>
            {sources.length ? (
              sources.map((src) => (
                <div key={src.id} className="lv-row">
                  <SourceCard source={src} compact />
                  <Button size="sm" variant="ghost" onClick={() => setSources((cur) => cur.filter((x) => x.id !== src.id))}>
                    Quitar
                  </Button>
                </div>
              ))
            ) : (
              <p className="muted">
                Opcional. Las fuentes se buscan en PubMed, Crossref y OpenAlex y se guardan como registros reales.
              </p>
            )}
            <div>
              <Button size="sm" icon="link" onClick={() => setPicking(true)}>
                Enlazar una fuente
              </Button>
            </div>
          </div>
        </div>
      </Dialog>
      <SourcePicker
        open={open && picking}
        onClose={() => setPicking(false)}
        onPick={(src) => {
          setSources((cur) => (cur.some((x) => x.id === src.id) ? cur : [...cur, src]));
          setPicking(false);
        }}
      />
    </>
  );
}
