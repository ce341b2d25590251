// "Preguntas": the hard questions a critical audience could ask about the script, and a moderated
// draft reply to a comment received.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Badge, Button, Loading, Notice, TextArea, type IconName } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { labelOf, personaLabels, scriptsApi } from '../../../editorial';
import type { PanelProps } from './shared';
import { copyText, originText, resultOfKind, sendFeedback, useEditorialAi } from './tools';

export interface HardQuestion {
  persona: string;
  question: string;
  answer_guidance: string;
  references: string[];
  support: string;
  origin: string;
}

export interface CommentReply {
  kind: string;
  origin: string;
  reply: string;
  moderation: string;
  warnings: string[];
}

export const supportBadges: Record<string, { label: string; tone: 'accent' | 'outline'; icon: IconName }> = {
  BACKED: { label: 'Respaldada por una fuente', tone: 'accent', icon: 'book' },
  HYPOTHETICAL: { label: 'Hipotética', tone: 'outline', icon: 'help' },
  UNSUPPORTED: { label: 'Sin fuente enlazada', tone: 'outline', icon: 'triangle' },
};

export const commentKindLabels: Record<string, string> = {
  PERSONAL_MEDICAL_QUESTION: 'Consulta personal',
  GENERAL_QUESTION: 'Pregunta general',
  DISAGREEMENT: 'Desacuerdo',
  MISINFORMATION: 'Posible desinformación',
  THANKS: 'Agradecimiento',
  HOSTILE: 'Hostil',
  OTHER: 'Otro',
};

function QuestionItem({ q }: { q: HardQuestion }) {
  const badge = supportBadges[q.support] ?? { label: q.support, tone: 'outline' as const, icon: 'help' as IconName };
  return (
    <li className="lv-ed-row">
      <div className="lv-ed-row__main">
        <div className="lv-row">
          <span className="lv-ed-row__meta">{labelOf(personaLabels, q.persona)}</span>
          <Badge tone={badge.tone} icon={badge.icon}>
            {badge.label}
          </Badge>
        </div>
        <strong>{q.question}</strong>
        <span className="muted">{q.answer_guidance}</span>
        {q.references?.length ? (
          <ul className="lv-desk__reasons">
            {q.references.map((r, i) => (
              <li key={i}>{r}</li>
            ))}
          </ul>
        ) : null}
        {q.origin !== 'template' ? <span className="lv-ed-row__meta">{originText(q.origin)}</span> : null}
      </div>
    </li>
  );
}

export function QuestionsPanel({ script }: PanelProps) {
  const ai = useEditorialAi();
  const questions = useQuery({
    queryKey: ['editorial', 'questions', script.id, script.updated_at],
    queryFn: async () => ((await scriptsApi.hardQuestions(script.id)) ?? []) as HardQuestion[],
  });
  const [aiQuestions, setAiQuestions] = useState<HardQuestion[]>([]);
  const [comment, setComment] = useState('');
  const [reply, setReply] = useState<CommentReply | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    setAiQuestions([]);
    setReply(null);
  }, [script.id]);

  const moreWithAi = async () => {
    const result = resultOfKind(await ai.run({ kind: 'HARD_QUESTIONS', script_id: script.id, source_ids: [] }), 'HARD_QUESTIONS');
    if (result && Array.isArray(result.questions)) setAiQuestions(result.questions as HardQuestion[]);
  };

  const prepare = async () => {
    setBusy(true);
    try {
      setReply((await scriptsApi.commentReply(comment, script.id)) as CommentReply);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const proposeReply = async () => {
    const result = resultOfKind(
      await ai.run({ kind: 'COMMENT_REPLY', script_id: script.id, text: comment, source_ids: [] }),
      'COMMENT_REPLY',
    );
    if (result?.reply) setReply(result.reply as CommentReply);
  };

  return (
    <div className="lv-stack">
      <section className="lv-stack" aria-labelledby="escritorio-questions">
        <div className="lv-row">
          <h3 id="escritorio-questions">Preguntas difíciles</h3>
          {ai.available('HARD_QUESTIONS') ? (
            <Button size="sm" icon="pen" busy={ai.busy} onClick={() => void moreWithAi()}>
              Más con IA
            </Button>
          ) : null}
        </div>
        <p className="muted">
          Lo que podrían preguntarte un paciente, un crítico, un colega, un periodista o un comité científico. Cada pregunta indica si tu
          guion tiene una fuente enlazada para responderla: Lumivale no redacta respuestas con hechos.
        </p>
        {questions.isPending ? (
          <Loading label="Preparando preguntas…" />
        ) : questions.error ? (
          <Notice tone="warn" title="No se han podido preparar las preguntas">
            {questions.error.message}
          </Notice>
        ) : null}
        {aiQuestions.length || questions.data?.length ? (
          <ul className="lv-ed-rows" aria-label="Preguntas difíciles">
            {[...aiQuestions, ...(questions.data ?? [])].map((q, i) => (
              <QuestionItem key={i} q={q} />
            ))}
          </ul>
        ) : null}
      </section>

      <section className="lv-stack" aria-labelledby="escritorio-reply">
        <h3 id="escritorio-reply">Responder a un comentario</h3>
        <p className="muted">
          Pega un comentario y obtendrás un borrador breve y moderado, basado en las fuentes de este guion. No sustituye consejo médico
          personal y no se publica: lo copias tú.
        </p>
        <TextArea label="Comentario recibido" rows={3} value={comment} onChange={(e) => setComment(e.target.value)} />
        <div className="lv-row">
          <Button busy={busy} disabled={!comment.trim()} onClick={() => void prepare()}>
            Preparar respuesta
          </Button>
          {ai.available('COMMENT_REPLY') ? (
            <Button icon="pen" busy={ai.busy} disabled={!comment.trim()} onClick={() => void proposeReply()}>
              Proponer con IA
            </Button>
          ) : null}
        </div>
        {reply ? (
          <div className="lv-stack lv-desk__reply" aria-label="Borrador de respuesta" role="group">
            <div className="lv-row">
              <Badge tone="outline">{labelOf(commentKindLabels, reply.kind)}</Badge>
              <span className="lv-ed-row__meta">{originText(reply.origin)}</span>
            </div>
            <p className="lv-desk__quote">{reply.reply || 'Sin borrador de respuesta.'}</p>
            <span className="muted">{`Moderación: ${reply.moderation}`}</span>
            {(reply.warnings ?? []).map((w, i) => (
              <Notice key={i} tone="warn">
                {w}
              </Notice>
            ))}
            {reply.reply ? (
              <div className="lv-row">
                <Button
                  icon="copy"
                  onClick={() => {
                    void copyText(reply.reply, 'Respuesta');
                    sendFeedback(true, 'reply', reply.reply, '', script.line_id, script.id);
                  }}
                >
                  Copiar respuesta
                </Button>
                <Button
                  variant="ghost"
                  onClick={() => {
                    sendFeedback(false, 'reply', reply.reply, '', script.line_id, script.id);
                    setReply(null);
                  }}
                >
                  Descartar
                </Button>
              </div>
            ) : null}
          </div>
        ) : null}
      </section>
      {ai.dialog}
    </div>
  );
}
