// A comparison of two states of a script: the summary, the title change and each changed block
// with its inserted and deleted segments. Every text is rendered as text.
import { Badge, Notice } from '../../../events/kit';
import { blockKindLabels } from '../../../editorial/labels';

export interface ScriptDiff {
  from_label: string;
  to_label: string;
  title_from: string;
  title_to: string;
  blocks: Array<{
    block_id: string;
    kind: string;
    change: string;
    segments: Array<{ op: string; text: string }>;
    sources_added: string[];
    sources_removed: string[];
  }>;
  changed: number;
  added: number;
  removed: number;
  words_from: number;
  words_to: number;
}

export function diffSummary(d: ScriptDiff): string {
  const w1 = d.changed === 1 ? 'bloque cambiado' : 'bloques cambiados';
  const w2 = d.added === 1 ? 'añadido' : 'añadidos';
  const w3 = d.removed === 1 ? 'eliminado' : 'eliminados';
  return `De «${d.from_label}» a «${d.to_label}»: ${d.changed} ${w1}, ${d.added} ${w2}, ${d.removed} ${w3} · ${d.words_from} → ${d.words_to} palabras.`;
}

const changeBadges: Record<string, string> = { ADDED: 'Añadido', REMOVED: 'Eliminado', CHANGED: 'Cambiado' };

export function DiffView({ diff }: { diff: ScriptDiff }) {
  const changed = diff.blocks.filter((b) => b.change !== 'UNCHANGED');
  return (
    <div className="lv-stack">
      <p>{diffSummary(diff)}</p>
      {diff.title_from !== diff.title_to ? (
        <p>
          Título: <del>{diff.title_from}</del> <ins>{diff.title_to}</ins>
        </p>
      ) : null}
      {changed.length === 0 ? <Notice tone="info">El texto de los bloques es idéntico.</Notice> : null}
      {changed.map((b, i) => (
        <div key={`${b.block_id}:${i}`} className="lv-desk-diff__block">
          <div className="lv-row">
            <strong>{blockKindLabels[b.kind] ?? b.kind}</strong>
            <Badge tone="outline">{changeBadges[b.change] ?? b.change}</Badge>
          </div>
          <p className="lv-desk-diff__text">
            {b.segments.map((s, j) =>
              s.op === 'INSERT' ? <ins key={j}>{s.text}</ins> : s.op === 'DELETE' ? <del key={j}>{s.text}</del> : <span key={j}>{s.text}</span>,
            )}
          </p>
          {b.sources_added.length || b.sources_removed.length ? (
            <p className="muted">
              Fuentes: {b.sources_added.length} añadida(s), {b.sources_removed.length} retirada(s).
            </p>
          ) : null}
        </div>
      ))}
    </div>
  );
}
