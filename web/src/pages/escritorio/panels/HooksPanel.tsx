// "Ganchos": alternative opening hooks, by local rules or by AI, scored for clarity, and the score
// of a hook the user writes.
import { useEffect, useState } from 'react';
import { Button, Notice, TextArea, TextField } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { scriptsApi } from '../../../editorial';
import { firstBlockOf, type PanelProps } from './shared';
import { originText, resultOfKind, sendFeedback, useEditorialAi } from './tools';

export interface HookScore {
  text: string;
  clarity: number;
  reasons: string[];
  misleading: boolean;
  origin: string;
}

function HookItem({
  hook,
  readOnly,
  onUse,
  onDiscard,
}: {
  hook: HookScore;
  readOnly: boolean;
  onUse: () => void;
  onDiscard: () => void;
}) {
  return (
    <li className="lv-ed-row lv-desk__hook">
      <div className="lv-ed-row__main">
        <span>{hook.text}</span>
        <span className="lv-ed-row__meta">
          <span title="Claridad (0–100)">{Math.round(hook.clarity)}</span>
          {' · '}
          {originText(hook.origin, true)}
        </span>
        {hook.misleading ? (
          <Notice tone="block" title="Puede resultar engañoso">
            Revisa los motivos antes de usarlo.
          </Notice>
        ) : null}
        {hook.reasons.length ? (
          <ul className="lv-desk__reasons">
            {hook.reasons.map((r, i) => (
              <li key={i}>{r}</li>
            ))}
          </ul>
        ) : null}
      </div>
      <div className="lv-row">
        <Button size="sm" disabled={readOnly || hook.misleading} onClick={onUse}>
          Usar como gancho
        </Button>
        <Button size="sm" variant="ghost" onClick={onDiscard}>
          Descartar
        </Button>
      </div>
    </li>
  );
}

export function HooksPanel({ script, readOnly, editor }: PanelProps) {
  const ai = useEditorialAi();
  const [topic, setTopic] = useState(script.title);
  const [hooks, setHooks] = useState<HookScore[]>([]);
  const [busy, setBusy] = useState(false);
  const [own, setOwn] = useState('');
  const [scored, setScored] = useState<HookScore | null>(null);
  const firstHook = firstBlockOf(script, 'HOOK');

  useEffect(() => {
    setTopic(script.title);
    setHooks([]);
  }, [script.id, script.title]);

  const generate = async () => {
    setBusy(true);
    try {
      const thesis = firstBlockOf(script, 'THESIS')?.text ?? '';
      setHooks(((await scriptsApi.hooksGenerate(topic, thesis, script.audience)) ?? []) as HookScore[]);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const propose = async () => {
    const result = resultOfKind(await ai.run({ kind: 'HOOKS', script_id: script.id, topic, source_ids: [] }), 'HOOKS');
    if (result && Array.isArray(result.hooks)) {
      const proposed = result.hooks as HookScore[];
      setHooks((list) => [...proposed, ...list]);
    }
  };

  const drop = (text: string) => setHooks((list) => list.filter((h) => h.text !== text));

  const use = (hook: HookScore) => {
    if (firstHook) editor.current?.setBlockText(firstHook.id, hook.text);
    else {
      editor.current?.insertBlock(null, 'HOOK', hook.text);
      toast.info('Gancho añadido al final', 'El guion no tenía un bloque de gancho: muévelo al principio.');
    }
    sendFeedback(true, 'hook', hook.text, '', script.line_id, script.id);
    drop(hook.text);
  };

  const discard = (hook: HookScore) => {
    sendFeedback(false, 'hook', hook.text, '', script.line_id, script.id);
    drop(hook.text);
  };

  const score = async () => {
    try {
      setScored((await scriptsApi.hookScore(own.trim() || firstHook?.text || '')) as HookScore);
    } catch (e) {
      toast.error(e);
    }
  };

  return (
    <div className="lv-stack">
      <section className="lv-stack" aria-labelledby="escritorio-hooks">
        <h3 id="escritorio-hooks">Ganchos alternativos</h3>
        <p className="muted">
          Se puntúan por claridad, no por viralidad. Las plantillas locales reutilizan tu tema y tu tesis: no añaden datos ni promesas.
        </p>
        <TextField label="Tema de la pieza" value={topic} onChange={(e) => setTopic(e.target.value)} />
        <div className="lv-row">
          <Button icon="list" busy={busy} disabled={!topic.trim()} onClick={() => void generate()}>
            Generar por reglas
          </Button>
          {ai.available('HOOKS') ? (
            <Button icon="pen" busy={ai.busy} onClick={() => void propose()}>
              Proponer con IA
            </Button>
          ) : null}
        </div>
        {!ai.available('HOOKS') && ai.note ? <p className="muted">{ai.note}</p> : null}
        {hooks.length ? (
          <>
            <h4>Ganchos propuestos</h4>
            <ul className="lv-ed-rows" aria-label="Ganchos propuestos">
              {hooks.map((h, i) => (
                <HookItem key={`${i}:${h.text}`} hook={h} readOnly={readOnly} onUse={() => use(h)} onDiscard={() => discard(h)} />
              ))}
            </ul>
          </>
        ) : null}
      </section>
      <section className="lv-stack" aria-labelledby="escritorio-own-hook">
        <h3 id="escritorio-own-hook">Puntuar tu propio gancho</h3>
        <TextArea
          label="Puntuar tu propio gancho"
          hideLabel
          rows={2}
          placeholder={firstHook?.text || 'Escribe un gancho para puntuarlo'}
          value={own}
          onChange={(e) => setOwn(e.target.value)}
        />
        <Button disabled={!own.trim() && !firstHook?.text.trim()} onClick={() => void score()}>
          Puntuar claridad
        </Button>
        {scored ? (
          <ul className="lv-ed-rows" aria-label="Tu gancho">
            <HookItem
              hook={scored}
              readOnly={readOnly}
              onUse={() => {
                use(scored);
                setScored(null);
              }}
              onDiscard={() => setScored(null)}
            />
          </ul>
        ) : null}
      </section>
      {ai.dialog}
    </div>
  );
}
