// "Bloque": the selected block's inspector (sources, delivery, assisted rewrite), the scene's
// notes, audience variants, the editorial line, the assisted draft and related conflicts.
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { Button, Dialog, IconButton, Loading, Notice, SelectField, TextArea, TextField } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { callRpc } from '../../../events/rpc';
import { audienceLabels, audienceOptions, blockKindHints, blockKindLabels, labelOf, scriptsApi } from '../../../editorial';
import { SourceCard, SourcePicker, type SourceRecord } from '../../../shared';
import { emptyMeta, type BlockMeta } from '../editor/document';
import type { EditorialLine } from '../types';
import { firstBlockOf, type PanelProps } from './shared';
import { resultOfKind, sendFeedback, useEditorialAi, VariantCheckView, type VariantCheck } from './tools';

interface BlockProvenance {
  block_id: string;
  session_id: string;
  start_ns: number;
  end_ns: number;
}

interface ConflictMatches {
  matches: Array<{
    conflict: { id: string; entity: string; relationship: string; statement: string };
    matched_terms: string[];
    in_period: boolean;
  }>;
  sponsorship_notice?: string | null;
}

interface DraftBlock {
  kind: string;
  text: string;
  source_ids: string[];
}

interface Rewrite {
  blockId: string;
  original: string;
  text: string;
  check: VariantCheck;
}

/** A transcript time as mm:ss, or hh:mm:ss from one hour on. */
export function clockText(ns: number): string {
  const total = Math.max(0, Math.floor(ns / 1e9));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${two(h)}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** A typed pause in seconds as stored milliseconds: clamped to 0..15 s, not a number counting as 0. */
export function pauseMs(value: string | number): number {
  const v = typeof value === 'number' ? value : Number.parseFloat(value);
  return Math.round(Math.min(15, Math.max(0, Number.isFinite(v) ? v : 0)) * 1000);
}

/** The hints with any of the same trimmed term replaced by the new one, appended last. */
export function withPronunciation(list: BlockMeta['pronunciation'], term: string, sayAs: string): BlockMeta['pronunciation'] {
  const t = term.trim();
  return [...list.filter((p) => p.term.trim() !== t), { term: t, say_as: sayAs.trim() }];
}

/** "{author} {year} · {title}" for the library select. */
export function sourceOptionLabel(s: SourceRecord): string {
  const author = s.authors?.[0]?.family || 'Sin autor';
  const year = s.year ? String(s.year) : '';
  return `${author} ${year} · ${Array.from(s.title ?? '').slice(0, 60).join('')}`;
}

/** The audiences a variant can be made for, and the first choice. */
export function variantAudiences(own: string): { options: typeof audienceOptions; first: string } {
  const options = audienceOptions.filter((o) => o.value !== own);
  return { options, first: own === 'PATIENTS' ? options[0]!.value : 'PATIENTS' };
}

function LinkedSource({ id, onRemove }: { id: string; onRemove: (() => void) | null }) {
  const q = useQuery({ queryKey: ['source', id], queryFn: async () => (await scriptsApi.source(id)) as SourceRecord, retry: false });
  return (
    <li className="lv-desk__source">
      {q.isPending ? (
        <Loading label="Cargando fuente…" />
      ) : q.error || !q.data ? (
        <p className="muted">Esta fuente ya no está en tu biblioteca.</p>
      ) : (
        <SourceCard source={q.data} compact />
      )}
      {onRemove ? <IconButton icon="x" label="Quitar esta fuente del bloque" onClick={onRemove} /> : null}
    </li>
  );
}

function SourcesSection({ blockId, meta, readOnly, onMeta }: { blockId: string; meta: BlockMeta; readOnly: boolean; onMeta: PanelProps['onMeta'] }) {
  const [choice, setChoice] = useState('');
  const [picking, setPicking] = useState(false);
  const library = useQuery({
    queryKey: ['source', 'list'],
    queryFn: async () => (await callRpc<SourceRecord[]>('store.sources', { limit: 500 })) ?? [],
    enabled: !readOnly,
  });
  const link = (id: string) => {
    if (!meta.source_ids.includes(id)) onMeta(blockId, { ...meta, source_ids: [...meta.source_ids, id] });
  };
  const unlinked = (library.data ?? []).filter((s) => !meta.source_ids.includes(s.id));
  return (
    <section className="lv-stack" aria-labelledby="escritorio-sources">
      <h3 id="escritorio-sources">Fuentes enlazadas</h3>
      {meta.source_ids.length === 0 ? (
        <p className="muted">
          Este bloque no tiene fuente. Si contiene una afirmación verificable, enlaza el registro que la respalda: Revisión la marcará
          como sin respaldo mientras tanto.
        </p>
      ) : (
        <ul className="lv-desk__sources" aria-label="Fuentes del bloque">
          {meta.source_ids.map((id) => (
            <LinkedSource
              key={id}
              id={id}
              onRemove={readOnly ? null : () => onMeta(blockId, { ...meta, source_ids: meta.source_ids.filter((s) => s !== id) })}
            />
          ))}
        </ul>
      )}
      {readOnly ? null : (
        <>
          {unlinked.length ? (
            <div className="lv-row">
              <SelectField
                label="Fuente de tu biblioteca"
                placeholder="Elige una fuente guardada"
                value={choice}
                options={unlinked.map((s) => ({ value: s.id, label: sourceOptionLabel(s) }))}
                onValueChange={setChoice}
              />
              <Button
                disabled={!choice}
                onClick={() => {
                  link(choice);
                  setChoice('');
                }}
              >
                Enlazar
              </Button>
            </div>
          ) : null}
          <Button icon="search" onClick={() => setPicking(true)}>
            Buscar o importar una fuente…
          </Button>
          <p className="muted">Lumivale nunca crea una referencia a partir de texto libre: solo enlaza registros comprobados.</p>
          <SourcePicker open={picking} onClose={() => setPicking(false)} onPick={(s) => link(s.id)} />
        </>
      )}
    </section>
  );
}

function DeliverySection({ blockId, meta, readOnly, onMeta }: { blockId: string; meta: BlockMeta; readOnly: boolean; onMeta: PanelProps['onMeta'] }) {
  const [term, setTerm] = useState('');
  const [sayAs, setSayAs] = useState('');
  return (
    <section className="lv-stack" aria-labelledby="escritorio-delivery">
      <h3 id="escritorio-delivery">Locución</h3>
      <TextField
        label="Pausa después del bloque (segundos)"
        type="number"
        min={0}
        max={15}
        step={0.5}
        disabled={readOnly}
        value={(meta.pause_ms ?? 0) / 1000}
        hint="Se suma a la duración estimada y se marca en el teleprompter."
        onChange={(e) => onMeta(blockId, { ...meta, pause_ms: pauseMs(e.target.value) })}
      />
      {meta.pronunciation.length ? (
        <ul className="lv-ed-rows" aria-label="Pronunciaciones">
          {meta.pronunciation.map((p) => (
            <li key={p.term} className="lv-ed-row">
              <span className="lv-ed-row__main">{`${p.term} se dice «${p.say_as}»`}</span>
              {readOnly ? null : (
                <IconButton
                  icon="x"
                  label={`Quitar la pronunciación de ${p.term}`}
                  onClick={() => onMeta(blockId, { ...meta, pronunciation: meta.pronunciation.filter((x) => x !== p) })}
                />
              )}
            </li>
          ))}
        </ul>
      ) : null}
      {readOnly ? null : (
        <div className="lv-row">
          <TextField label="Término" placeholder="iSGLT2" value={term} onChange={(e) => setTerm(e.target.value)} />
          <TextField label="Cómo se dice" placeholder="i ese ge ele te dos" value={sayAs} onChange={(e) => setSayAs(e.target.value)} />
          <Button
            disabled={!term.trim() || !sayAs.trim()}
            onClick={() => {
              onMeta(blockId, { ...meta, pronunciation: withPronunciation(meta.pronunciation, term, sayAs) });
              setTerm('');
              setSayAs('');
            }}
          >
            Añadir
          </Button>
        </div>
      )}
    </section>
  );
}

export function BlockPanel(props: PanelProps) {
  const { script, readOnly, selection, block, scene, editor, onMeta, onSceneNotes, onFields, duplicate } = props;
  const meta = props.meta ?? emptyMeta();
  const ai = useEditorialAi();
  const [rewrite, setRewrite] = useState<Rewrite | null>(null);
  const [variantCheck, setVariantCheck] = useState<VariantCheck | null>(null);
  const [checking, setChecking] = useState(false);
  const variants = variantAudiences(script.audience);
  const [variantFor, setVariantFor] = useState(variants.first);
  const [notes, setNotes] = useState(() => firstBlockOf(script, 'NOTE')?.text ?? '');
  const [drafts, setDrafts] = useState<DraftBlock[]>([]);

  useEffect(() => setVariantCheck(null), [script.id, script.updated_at]);
  useEffect(() => {
    setVariantFor(variantAudiences(script.audience).first);
  }, [script.id, script.audience]);
  useEffect(() => {
    setNotes(firstBlockOf(script, 'NOTE')?.text ?? '');
    setDrafts([]);
    // Only another script refills the notes; saves of this one leave what the user typed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [script.id]);

  const provenance = useQuery({
    queryKey: ['script-provenance', script.id],
    queryFn: async () => ((await scriptsApi.scriptProvenance(script.id)) ?? []) as BlockProvenance[],
  });
  const lines = useQuery({ queryKey: ['line', 'list'], queryFn: async () => ((await scriptsApi.lines()) ?? []) as EditorialLine[] });
  const conflicts = useQuery({
    queryKey: ['conflict', 'match', script.id, script.updated_at],
    queryFn: async () => (await scriptsApi.conflictsMatch({ script_id: script.id })) as ConflictMatches,
  });

  const origin = block ? provenance.data?.find((p) => p.block_id === block.id) : undefined;
  const audienceLabel = labelOf(audienceLabels, script.audience);
  const lineOptions = (lines.data ?? [])
    .filter((l) => !l.archived || l.id === script.line_id)
    .map((l) => ({ value: l.id, label: l.name }));

  const proposeRewrite = async () => {
    if (!block) return;
    const asked = { blockId: block.id, original: block.text };
    const result = resultOfKind(
      await ai.run({ kind: 'REWRITE', script_id: script.id, text: block.text, audience: script.audience, source_ids: [] }),
      'REWRITE',
    );
    if (result) {
      setRewrite({
        ...asked,
        original: typeof result.original === 'string' ? result.original : asked.original,
        text: String(result.text ?? ''),
        check: (result.check as VariantCheck) ?? { warnings: [], preserved: false },
      });
    }
  };

  const checkVariant = async () => {
    setChecking(true);
    try {
      setVariantCheck((await scriptsApi.scriptVariantCheck(script.id)) as VariantCheck);
    } catch (e) {
      toast.error(e);
    } finally {
      setChecking(false);
    }
  };

  const distinctSources = props.linkedSourceIds;
  const proposeDraft = async () => {
    const result = resultOfKind(
      await ai.run({ kind: 'DRAFT', text: notes, audience: script.audience, source_ids: distinctSources }),
      'DRAFT',
    );
    if (result) setDrafts(Array.isArray(result.blocks) ? (result.blocks as DraftBlock[]) : []);
  };

  const dropDraft = (d: DraftBlock) => setDrafts((list) => list.filter((x) => x !== d));

  return (
    <div className="lv-stack">
      {block ? (
        <>
          <section className="lv-stack" aria-labelledby="escritorio-block">
            <div className="lv-row">
              <h3 id="escritorio-block">{labelOf(blockKindLabels, block.kind)}</h3>
              {readOnly ? null : (
                <IconButton icon="trash" label="Eliminar este bloque" onClick={() => editor.current?.removeBlock(block.id)} />
              )}
            </div>
            <p className="muted">{blockKindHints[block.kind] ?? ''}</p>
            {origin ? (
              <p>
                <Link to={`/vorizur?sesion=${encodeURIComponent(origin.session_id)}`}>
                  {`Procede de la transcripción, tramo ${clockText(origin.start_ns)}–${clockText(origin.end_ns)}.`}
                </Link>
              </p>
            ) : null}
          </section>
          <SourcesSection blockId={block.id} meta={meta} readOnly={readOnly} onMeta={onMeta} />
          <DeliverySection blockId={block.id} meta={meta} readOnly={readOnly} onMeta={onMeta} />
          {!readOnly && block.text.trim() ? (
            <section className="lv-stack" aria-labelledby="escritorio-rewrite">
              <h3 id="escritorio-rewrite">Reescritura asistida</h3>
              {ai.available('REWRITE') ? (
                <>
                  <p className="muted">
                    {`Propone una versión más clara para «${audienceLabel}». Antes de enviar verás el texto exacto que saldría del equipo. La propuesta se compara con el original para detectar cambios de cifras o de certeza.`}
                  </p>
                  <Button icon="pen" busy={ai.busy} onClick={() => void proposeRewrite()}>
                    Proponer reescritura
                  </Button>
                </>
              ) : (
                <p className="muted">{ai.note || 'Sin proveedor de IA configurado.'}</p>
              )}
            </section>
          ) : null}
        </>
      ) : (
        <section className="lv-stack" aria-labelledby="escritorio-noblock">
          <h3 id="escritorio-noblock">
            {selection && !selection.block ? `Escena: ${scene?.title || 'sin título'}` : 'Ningún bloque seleccionado'}
          </h3>
          <p className="muted">
            Coloca el cursor en un párrafo del guion para ver su tipo, enlazar fuentes, marcar una pausa o indicar cómo se pronuncia un
            término. Cada párrafo es un bloque con identidad propia: las afirmaciones y las fuentes se enlazan a él.
          </p>
        </section>
      )}

      {selection?.scene ? (
        <section className="lv-stack" aria-labelledby="escritorio-scene-notes">
          <h3 id="escritorio-scene-notes">Notas de la escena</h3>
          <TextArea
            label={`Notas para improvisar en «${scene?.title || 'escena'}»`}
            rows={3}
            placeholder="Ideas para improvisar, recordatorios de tono… No se leen en el teleprompter."
            disabled={readOnly}
            value={props.sceneNotes}
            onChange={(e) => onSceneNotes(selection.scene, e.target.value)}
          />
        </section>
      ) : null}

      <section className="lv-stack" aria-labelledby="escritorio-variants">
        <h3 id="escritorio-variants">Variantes por audiencia</h3>
        {script.variant_of ? (
          <>
            <p className="muted">
              Este guion es una variante. Un mensaje clínico puede simplificarse sin cambiar su certeza ni sus condiciones.
            </p>
            <Button icon="check" busy={checking} onClick={() => void checkVariant()}>
              Comprobar frente al original
            </Button>
            {variantCheck ? <VariantCheckView check={variantCheck} /> : null}
          </>
        ) : (
          <div className="lv-row">
            <SelectField label="Crear variante para" value={variantFor} options={variants.options} onValueChange={setVariantFor} />
            <Button icon="copy" onClick={() => void duplicate(variantFor)}>
              Crear
            </Button>
          </div>
        )}
      </section>

      {lines.data?.length ? (
        <section className="lv-stack" aria-labelledby="escritorio-line">
          <h3 id="escritorio-line">Línea editorial</h3>
          <SelectField
            label="Línea editorial del guion"
            hideLabel
            value={script.line_id ?? ''}
            disabled={readOnly}
            options={[{ value: '', label: 'Sin línea' }, ...lineOptions]}
            onValueChange={(v) => onFields({ line_id: v || null })}
          />
          <p className="muted">La memoria editorial y el análisis de estilo aplican las preferencias de esta línea.</p>
        </section>
      ) : null}

      {!readOnly && ai.available('DRAFT') ? (
        <section className="lv-stack" aria-labelledby="escritorio-draft">
          <h3 id="escritorio-draft">Borrador asistido</h3>
          <p className="muted">
            {`Propone bloques a partir de tus notas. Solo puede citar las ${distinctSources.length} fuente(s) ya enlazadas en este guion; una propuesta que cite otra cosa se descarta entera. Verás el texto exacto antes de enviarlo.`}
          </p>
          <TextArea label="Idea o notas de partida" rows={3} value={notes} onChange={(e) => setNotes(e.target.value)} />
          <Button icon="pen" busy={ai.busy} disabled={!notes.trim()} onClick={() => void proposeDraft()}>
            Proponer borrador
          </Button>
          {drafts.length ? (
            <>
              <h4>Bloques propuestos</h4>
              <ul className="lv-ed-rows" aria-label="Bloques propuestos">
                {drafts.map((d, i) => (
                  <li key={i} className="lv-ed-row">
                    <div className="lv-ed-row__main">
                      <span className="lv-ed-row__meta">
                        {labelOf(blockKindLabels, d.kind)} · {d.source_ids?.length ? `${d.source_ids.length} fuente(s)` : 'sin fuente'}
                      </span>
                      <span>{d.text}</span>
                    </div>
                    <div className="lv-row">
                      <Button
                        size="sm"
                        onClick={() => {
                          const id = editor.current?.insertBlock(null, d.kind, d.text);
                          if (id && d.source_ids?.length) onMeta(id, { ...emptyMeta(), source_ids: [...d.source_ids] });
                          sendFeedback(true, 'draft', d.text, '', script.line_id, script.id);
                          dropDraft(d);
                        }}
                      >
                        Añadir al final del guion
                      </Button>
                      <Button
                        size="sm"
                        variant="ghost"
                        onClick={() => {
                          sendFeedback(false, 'draft', d.text, '', script.line_id, script.id);
                          dropDraft(d);
                        }}
                      >
                        Descartar
                      </Button>
                    </div>
                  </li>
                ))}
              </ul>
            </>
          ) : null}
        </section>
      ) : null}

      {conflicts.data?.matches?.length ? (
        <section className="lv-stack" aria-labelledby="escritorio-conflicts">
          <h3 id="escritorio-conflicts">Conflictos de intereses relacionados</h3>
          {conflicts.data.matches.map((m) => (
            <Notice key={m.conflict.id} tone={m.in_period ? 'warn' : 'info'} title={`${m.conflict.entity} · ${m.conflict.relationship}`}>
              {`Coincide por: ${m.matched_terms.join(', ')}.`}{' '}
              {m.in_period ? `Declaración para la pieza: «${m.conflict.statement}»` : 'Fuera del periodo declarado: valora si sigue siendo relevante.'}
            </Notice>
          ))}
          {conflicts.data.sponsorship_notice ? (
            <Notice tone="block" title="Posible contenido patrocinado">
              {conflicts.data.sponsorship_notice}
            </Notice>
          ) : null}
        </section>
      ) : null}

      <Dialog
        open={rewrite !== null}
        onClose={() => setRewrite(null)}
        title="Propuesta de reescritura"
        footer={
          rewrite ? (
            <>
              <Button
                onClick={() => {
                  sendFeedback(false, 'rewrite', rewrite.text, '', script.line_id, script.id);
                  setRewrite(null);
                }}
              >
                Descartar
              </Button>
              <Button
                variant="primary"
                disabled={!rewrite.check.preserved}
                onClick={() => {
                  editor.current?.setBlockText(rewrite.blockId, rewrite.text);
                  sendFeedback(true, 'rewrite', rewrite.original, rewrite.text, script.line_id, script.id);
                  setRewrite(null);
                }}
              >
                Usar esta versión
              </Button>
            </>
          ) : null
        }
      >
        {rewrite ? (
          <div className="lv-stack">
            <h4>Original</h4>
            <p className="lv-desk__quote">{rewrite.original}</p>
            <h4>Propuesta</h4>
            <p className="lv-desk__quote">{rewrite.text}</p>
            <VariantCheckView check={rewrite.check} />
            {rewrite.check.preserved ? null : (
              <p className="muted">
                La propuesta cambia cifras, cautelas o condiciones del original y no puede aplicarse tal cual. Puedes copiarla y corregirla
                a mano.
              </p>
            )}
          </div>
        ) : null}
      </Dialog>
      {ai.dialog}
    </div>
  );
}
