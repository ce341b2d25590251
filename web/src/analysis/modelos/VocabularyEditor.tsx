// The recognition vocabulary: terms the engine should expect and word-for-word corrections.
import { useEffect, useId, useState } from 'react';
import { toast } from '../../events/toast';
import { Button, IconButton, Loading, Notice, TextArea, TextField } from '../../events/kit';
import { analysisApi, type Replacement, type Vocabulary } from '../api';

/** What would be sent: trimmed non-empty term lines, and the pairs with both sides filled in. */
export function vocabularyDraft(termsText: string, pairs: readonly Replacement[]): Vocabulary {
  return {
    terms: termsText
      .split(/\r\n|\n|\r/)
      .map((t) => t.trim())
      .filter((t) => t !== ''),
    replacements: pairs
      .map((p) => ({ from: p.from.trim(), to: p.to.trim() }))
      .filter((p) => p.from !== '' && p.to !== ''),
  };
}

/** The record with its keys in the draft's order, so that comparing JSON texts compares content. */
function canonical(v: Vocabulary): Vocabulary {
  return { terms: v.terms, replacements: v.replacements.map((r) => ({ from: r.from, to: r.to })) };
}

export function VocabularyEditor() {
  const [saved, setSaved] = useState<Vocabulary | null>(null);
  const [termsText, setTermsText] = useState('');
  const [pairs, setPairs] = useState<Replacement[]>([]);
  const [saving, setSaving] = useState(false);
  const hintId = useId();

  const fill = (v: Vocabulary) => {
    setSaved(v);
    setTermsText(v.terms.join('\n'));
    setPairs(v.replacements.map((r) => ({ from: r.from, to: r.to })));
  };

  useEffect(() => {
    let live = true;
    analysisApi.vocabulary().then(
      (v) => {
        if (live) fill(v);
      },
      (e: unknown) => {
        if (live) toast.error(e);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  if (!saved) return <Loading label="Cargando vocabulario…" />;

  const draft = vocabularyDraft(termsText, pairs);
  const changed = JSON.stringify(draft) !== JSON.stringify(canonical(saved));
  const multiWord = pairs.some((p) => /\s/.test(p.from.trim()));

  const setPair = (i: number, patch: Partial<Replacement>) =>
    setPairs((list) => list.map((p, j) => (j === i ? { ...p, ...patch } : p)));

  const save = () => {
    if (saving || !changed) return;
    setSaving(true);
    analysisApi
      .setVocabulary(draft)
      .then(
        (v) => {
          fill(v);
          toast.ok('Vocabulario guardado', 'Se aplicará en las próximas transcripciones.');
        },
        (e: unknown) => toast.error(e),
      )
      .finally(() => setSaving(false));
  };

  return (
    <div className="lv-stack">
      <TextArea
        label="Términos que el reconocimiento debe esperar"
        hint="Uno por línea: fármacos, siglas, apellidos. Sesgan el reconocimiento sin conexión; no garantizan que se transcriban bien."
        rows={6}
        className="mono"
        placeholder={'apixabán\nFEVI\nRivas-Olmedo'}
        value={termsText}
        onChange={(e) => setTermsText(e.target.value)}
      />
      <fieldset className="lv-an-pairs" aria-describedby={hintId}>
        <legend>Correcciones automáticas tras transcribir</legend>
        <p className="muted" id={hintId}>
          Sustituyen una palabra mal reconocida por la correcta, sin mover sus tiempos. Solo palabras sueltas.
        </p>
        {pairs.length === 0 ? <p className="muted">Aún no hay correcciones.</p> : null}
        {pairs.map((p, i) => (
          <div key={i} className="lv-an-pair">
            <TextField
              label={`Palabra reconocida ${i + 1}`}
              hideLabel
              placeholder="como la escribe el motor"
              value={p.from}
              onChange={(e) => setPair(i, { from: e.target.value })}
            />
            <span aria-hidden="true">→</span>
            <TextField
              label={`Corrección ${i + 1}`}
              hideLabel
              placeholder="como debe quedar"
              value={p.to}
              onChange={(e) => setPair(i, { to: e.target.value })}
            />
            <IconButton
              icon="x"
              label={`Quitar la corrección ${i + 1}`}
              onClick={() => setPairs((list) => list.filter((_, j) => j !== i))}
            />
          </div>
        ))}
        {multiWord ? (
          <Notice tone="warn" title="Las correcciones de varias palabras no se guardan">
            Escribe una sola palabra en «palabra reconocida».
          </Notice>
        ) : null}
        <div>
          <Button size="sm" icon="plus" onClick={() => setPairs((list) => [...list, { from: '', to: '' }])}>
            Añadir corrección
          </Button>
        </div>
      </fieldset>
      <div className="lv-row">
        <Button variant="primary" disabled={!changed} busy={saving} onClick={save}>
          Guardar vocabulario
        </Button>
        {changed ? <span className="muted">Hay cambios sin guardar.</span> : null}
      </div>
    </div>
  );
}
