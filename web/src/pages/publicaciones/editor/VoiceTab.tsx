// The "Voz y claridad" tab: the brand voice, clarity for the audience and generic style of the
// draft's full text (analysed 500 ms after the last change), and the opening with its alternatives.
import { Fragment, useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Button, Loading, Notice } from '../../../events/kit';
import { toRpcError, type RpcError } from '../../../events/rpc';
import { toast } from '../../../events/toast';
import { scriptsApi } from '../../../editorial';
import { publicationAudienceLabels } from '../model';
import type { Draft, Unit } from './draft';
import { fullText, type Hook, type ToolCheck } from './tools';
import {
  clarityFigures,
  clarityText,
  forbiddenExcerpts,
  genericFindings,
  hookOriginLabel,
  longSentencesTitle,
  placeOpening,
  type TextAnalysis,
} from './voice';
import './tools.css';

export const ANALYSIS_DELAY_MS = 500;

/** AI hook proposals, when the editor offers them. */
export interface AiHooks {
  engine: string;
  busy: boolean;
  run: () => Promise<Hook[] | null>;
}

type Analysis = { state: 'idle' } | { state: 'waiting' } | { state: 'done'; analysis: TextAnalysis } | { state: 'error'; error: RpcError };

/** The analysis of `text`, asked 500 ms after its last change; an answer for an older text is dropped. */
function useAnalysis(text: string, lineId: string, audience: string): { current: Analysis; last: TextAnalysis | null } {
  const [current, setCurrent] = useState<Analysis>({ state: 'idle' });
  const [last, setLast] = useState<TextAnalysis | null>(null);
  const ticket = useRef(0);
  useEffect(() => {
    const mine = ++ticket.current;
    if (text === '') {
      setCurrent({ state: 'idle' });
      return;
    }
    setCurrent({ state: 'waiting' });
    const timer = setTimeout(() => {
      scriptsApi.analyzeText(text, { line_id: lineId || undefined, audience }).then(
        (answer) => {
          if (mine !== ticket.current) return;
          setCurrent({ state: 'done', analysis: answer as TextAnalysis });
          setLast(answer as TextAnalysis);
        },
        (e) => {
          if (mine === ticket.current) setCurrent({ state: 'error', error: toRpcError(e) });
        },
      );
    }, ANALYSIS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, lineId, audience]);
  return { current, last };
}

function HookRow({ hook, current, readOnly, onUse }: { hook: Hook; current?: boolean; readOnly: boolean; onUse?: () => void }) {
  return (
    <li className="pub-hook" data-misleading={hook.misleading || undefined}>
      <p className="pub-hook__text">{hook.text}</p>
      <p className="muted">
        {clarityText(hook.clarity)}
        {' · '}
        {current ? 'Tu apertura actual' : hookOriginLabel(hook.origin)}
      </p>
      {hook.misleading ? <p className="pub-over">Puede resultar engañosa</p> : null}
      {hook.reasons.length ? (
        <ul className="pub-tool__list">
          {hook.reasons.map((r, i) => (
            <li key={i}>{r}</li>
          ))}
        </ul>
      ) : null}
      {onUse && !readOnly ? (
        <Button size="sm" disabled={hook.misleading} onClick={onUse}>
          Usar como apertura
        </Button>
      ) : null}
    </li>
  );
}

export function VoiceTab({
  draft,
  check,
  readOnly,
  onUnits,
  aiHooks,
}: {
  draft: Draft;
  check: ToolCheck | null;
  readOnly: boolean;
  onUnits: (units: Unit[]) => void;
  aiHooks?: AiHooks | null;
}) {
  const text = fullText(draft.units);
  const { current, last } = useAnalysis(text, draft.line_id, draft.audience);
  const [hooks, setHooks] = useState<Hook[] | null>(null);
  const [busy, setBusy] = useState(false);
  const audience = (publicationAudienceLabels[draft.audience] ?? draft.audience).toLowerCase();
  const shown = text === '' ? null : last;

  const ruleHooks = async () => {
    setBusy(true);
    try {
      const answer = await scriptsApi.hooksGenerate(draft.title, text.split('\n')[0] ?? '', draft.audience);
      setHooks(Array.isArray(answer) ? (answer as Hook[]) : []);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const aiProposals = async () => {
    if (!aiHooks) return;
    const answer = await aiHooks.run();
    if (answer) setHooks(answer);
  };

  const useOpening = (opening: string) => {
    const units = placeOpening(draft.units, opening);
    if (!units) return;
    onUnits(units);
    toast.ok('Apertura colocada', 'Revisa cómo enlaza con el resto del texto.');
  };

  const opening = check?.opening;
  return (
    <div className="lv-stack pub-tool">
      <section className="lv-stack" aria-labelledby="pub-voice">
        <h3 id="pub-voice">Voz de marca</h3>
        {text === '' ? (
          <p className="muted">Escribe el texto para compararlo con tu voz de marca.</p>
        ) : current.state === 'error' ? (
          <Notice tone="warn" title="No se ha podido analizar el texto" recovery="Sigue escribiendo: se reintenta solo.">
            {current.error.message}
          </Notice>
        ) : current.state === 'done' ? (
          forbiddenExcerpts(current.analysis).length ? (
            <Notice tone="warn" title="Usa expresiones que tu voz de marca evita">
              {forbiddenExcerpts(current.analysis).join(' · ')}
            </Notice>
          ) : (
            <p>No aparece ninguna de las expresiones que evitas.</p>
          )
        ) : (
          <Loading label="Analizando el texto…" />
        )}
        <p className="muted">
          {'Las expresiones propias y prohibidas se definen en '}
          <Link to="/perfil?seccion=voz">Perfil › Voz de marca</Link>
          {shown?.memory_applied ? ' y en tu memoria editorial.' : '.'}
        </p>
      </section>

      {shown?.readability ? (
        <section className="lv-stack" aria-labelledby="pub-clarity">
          <h3 id="pub-clarity">{`Claridad para ${audience}`}</h3>
          <dl className="pub-measure">
            {clarityFigures(shown.readability).map(([label, value]) => (
              <Fragment key={label}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </Fragment>
            ))}
          </dl>
          {shown.audience_notes.map((n, i) => (
            <Notice key={i} tone="info">
              {n}
            </Notice>
          ))}
          {shown.readability.long_sentences.length ? (
            <details>
              <summary>{longSentencesTitle(shown.readability.long_sentences.length)}</summary>
              <ul className="pub-tool__list">
                {shown.readability.long_sentences.map((s) => (
                  <li key={s.char_start}>{`${s.words} palabras · ${s.text}`}</li>
                ))}
              </ul>
            </details>
          ) : null}
          <p className="muted">{shown.readability.disclaimer}</p>
        </section>
      ) : null}

      {shown ? (
        <section className="lv-stack" aria-labelledby="pub-style">
          <h3 id="pub-style">{`Suena a IA: ${shown.style.level.toLowerCase()}`}</h3>
          {genericFindings(shown).length === 0 ? (
            <p>Sin rasgos de estilo genérico.</p>
          ) : (
            <ul className="pub-tool__rows" aria-label="Rasgos de estilo genérico">
              {genericFindings(shown).map((f) => (
                <li key={f.rule}>
                  <strong>{f.label}</strong>
                  <p>{f.explanation}</p>
                  {f.matches.length ? <p className="muted">{f.matches.map((m) => `«${m.excerpt}»`).join(' · ')}</p> : null}
                  <p>{f.suggestion}</p>
                </li>
              ))}
            </ul>
          )}
          <p className="muted">{shown.style.disclaimer}</p>
        </section>
      ) : null}

      <section className="lv-stack" aria-labelledby="pub-opening">
        <h3 id="pub-opening">Apertura</h3>
        {opening ? (
          <ul className="pub-tool__rows" aria-label="Apertura actual">
            <HookRow hook={opening} current readOnly={readOnly} />
          </ul>
        ) : (
          <p className="muted">La claridad de la apertura se puntúa en cuanto haya una primera frase.</p>
        )}
        <div className="lv-row">
          <Button busy={busy} disabled={draft.title.trim() === ''} onClick={() => void ruleHooks()}>
            Alternativas por reglas
          </Button>
          {aiHooks ? (
            <Button busy={aiHooks.busy} disabled={text === ''} onClick={() => void aiProposals()}>
              {`Proponer con ${aiHooks.engine}…`}
            </Button>
          ) : null}
        </div>
        <p className="muted">
          Se puntúan por claridad, no por viralidad. Las alternativas por reglas reutilizan el título y tu primera frase: no añaden datos.
        </p>
        {hooks === null ? null : hooks.length === 0 ? (
          <p className="muted">No hay alternativas: ponle un título a la pieza.</p>
        ) : (
          <ul className="pub-tool__rows" aria-label="Alternativas de apertura">
            {hooks.map((h, i) => (
              <HookRow key={`${i}:${h.text}`} hook={h} readOnly={readOnly} onUse={() => useOpening(h.text)} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
