// "Comentarios": review notes on the whole script or on one block, open ones first.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Badge, Button, Checkbox, TextArea } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { formatDate } from '../../../events/format';
import { blockKindLabels, scriptsApi } from '../../../editorial';
import type { Script } from '../types';
import type { PanelProps } from './shared';

export interface ScriptComment {
  id: string;
  block_id?: string | null;
  body: string;
  resolved: boolean;
  created_at: string;
}

export function commentTarget(c: ScriptComment, script: Script): string {
  if (!c.block_id) return 'guion entero';
  const block = script.scenes.flatMap((s) => s.blocks).find((b) => b.id === c.block_id);
  if (!block) return 'bloque eliminado';
  const chars = Array.from(block.text);
  const excerpt = chars.length > 40 ? `${chars.slice(0, 40).join('')}…` : block.text;
  return `${blockKindLabels[block.kind] ?? block.kind}: «${excerpt}»`;
}

export function CommentsPanel({ script, selection }: PanelProps) {
  const queryClient = useQueryClient();
  const comments = useQuery({
    queryKey: ['script_comment', script.id],
    queryFn: async () => (await scriptsApi.comments(script.id)) as ScriptComment[],
  });
  const [body, setBody] = useState('');
  const [onBlock, setOnBlock] = useState(true);
  const reload = () => void queryClient.invalidateQueries({ queryKey: ['script_comment', script.id] });

  const selectedBlock = selection?.block ? script.scenes.flatMap((s) => s.blocks).find((b) => b.id === selection.block) : undefined;
  const selectedKind = selectedBlock ? blockKindLabels[selectedBlock.kind] ?? selectedBlock.kind : null;

  const act = async (fn: () => Promise<unknown>, after?: () => void) => {
    try {
      await fn();
      after?.();
    } catch (e) {
      toast.error(e);
    } finally {
      reload();
    }
  };

  const list = comments.data ?? [];
  const open = list.filter((c) => !c.resolved);
  const ordered = [...open, ...list.filter((c) => c.resolved)];

  return (
    <div className="lv-stack">
      <section className="lv-stack" aria-labelledby="escritorio-comment">
        <h3 id="escritorio-comment">Nuevo comentario</h3>
        <TextArea
          label="Nuevo comentario"
          hideLabel
          rows={3}
          placeholder="Nota de revisión para ti o para quien revise contigo en este equipo."
          value={body}
          onChange={(e) => setBody(e.target.value)}
        />
        <Checkbox
          label={
            selection?.block
              ? `Sobre el bloque seleccionado (${selectedKind ?? 'Texto'})`
              : 'Sobre el bloque seleccionado (ninguno ahora: irá al guion entero)'
          }
          checked={onBlock}
          onCheckedChange={setOnBlock}
        />
        <Button
          icon="plus"
          disabled={!body.trim()}
          onClick={() =>
            void act(
              () => scriptsApi.commentAdd(script.id, body, onBlock && selection?.block ? selection.block : undefined),
              () => setBody(''),
            )
          }
        >
          Añadir comentario
        </Button>
      </section>
      <section className="lv-stack" aria-labelledby="escritorio-open">
        <h3 id="escritorio-open">Abiertos ({open.length})</h3>
        {open.length === 0 ? <p className="muted">No hay comentarios pendientes.</p> : null}
        {ordered.length ? (
          <ul className="lv-ed-rows" aria-label="Comentarios">
            {ordered.map((c) => (
              <li key={c.id} className="lv-ed-row" style={c.resolved ? { opacity: 0.7 } : undefined}>
                <div className="lv-ed-row__main">
                  <span className="lv-ed-row__meta">
                    {formatDate(c.created_at, true)} · {commentTarget(c, script)}
                  </span>
                  <span>{c.body}</span>
                  {c.resolved ? <Badge tone="outline">Resuelto</Badge> : null}
                </div>
                <div className="lv-row">
                  <Button size="sm" onClick={() => void act(() => scriptsApi.commentResolve(c.id, !c.resolved))}>
                    {c.resolved ? 'Reabrir' : 'Marcar como resuelto'}
                  </Button>
                  <Button size="sm" variant="ghost" onClick={() => void act(() => scriptsApi.commentDelete(c.id))}>
                    Eliminar
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        ) : null}
      </section>
    </div>
  );
}
