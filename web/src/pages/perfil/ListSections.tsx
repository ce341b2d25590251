// The "lineas" and "conflictos" sections: editorial lines and conflict-of-interest declarations,
// each a cached list with a form for a new or an existing entry.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Button, Checkbox, ConfirmDialog, IconButton, Loading, Notice, SelectField, Switch, TextArea, TextField } from '../../events/kit';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { ChipListField } from '../../editorial/fields';
import { audienceLabels, audienceOptions, labelOf } from '../../editorial/labels';
import { scriptsApi } from '../../editorial/api';
import { editorialClasses as c } from '../../editorial/styles';
import { cadenceDays, formatDay, offeredEvidenceTypes } from './labels';
import type { ConflictDisclosure, EditorialLine, LineDeleteOutcome } from './types';

function ListError({ error, retry }: { error: unknown; retry: () => void }) {
  const r = toRpcError(error);
  return (
    <Notice
      tone="warn"
      title={r.message}
      recovery={r.recovery}
      action={
        <Button size="sm" onClick={retry}>
          Reintentar
        </Button>
      }
    />
  );
}

export const useLines = () =>
  useQuery({ queryKey: ['line', 'list'], queryFn: async () => (await scriptsApi.lines()) as EditorialLine[] });

type LineForm = Omit<EditorialLine, 'id'> & { id?: string };

const newLine = (): LineForm => ({
  name: '',
  audience: 'GENERAL_PUBLIC',
  keywords: [],
  pubmed_queries: [],
  cadence_days: 0,
  exclusions: [],
  evidence_types: [],
  language_notes: '',
  archived: false,
});

/** The meta line of a line row. */
export function lineMeta(line: EditorialLine): string {
  const parts = [labelOf(audienceLabels, line.audience)];
  if (line.keywords.length) parts.push(line.keywords.slice(0, 5).join(', '));
  if (line.pubmed_queries.length) parts.push(`${line.pubmed_queries.length} búsqueda(s) de PubMed`);
  if (line.cadence_days > 0) parts.push(`cada ${line.cadence_days} días`);
  return parts.join(' · ');
}

export function LinesSection() {
  const queryClient = useQueryClient();
  const lines = useLines();
  const [form, setForm] = useState<LineForm | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [cadenceText, setCadenceText] = useState<string | null>(null);

  const open = (line: LineForm) => {
    setForm(line);
    setFormError(null);
    setCadenceText(null);
  };
  const set = <K extends keyof LineForm>(key: K, value: LineForm[K]) => setForm((f) => (f ? { ...f, [key]: value } : f));

  const save = async () => {
    if (!form) return;
    setSaving(true);
    setFormError(null);
    try {
      await scriptsApi.lineSave({
        id: form.id,
        name: form.name,
        audience: form.audience,
        keywords: form.keywords,
        pubmed_queries: form.pubmed_queries,
        cadence_days: form.cadence_days,
        exclusions: form.exclusions,
        evidence_types: form.evidence_types,
        language_notes: form.language_notes,
        archived: form.archived,
      });
      setForm(null);
      void queryClient.invalidateQueries({ queryKey: ['line'] });
      toast.ok('Línea editorial guardada');
    } catch (e) {
      setFormError(toRpcError(e).message);
    } finally {
      setSaving(false);
    }
  };

  const remove = async (line: EditorialLine) => {
    try {
      const r = (await scriptsApi.lineDelete(line.id)) as LineDeleteOutcome;
      if (r.archived) {
        toast.info(
          'Línea archivada',
          `Está en uso por ${r.in_use_by} guion(es) o proyecto(s), así que se ha archivado en lugar de eliminarse.`,
        );
      } else {
        toast.ok('Línea eliminada');
      }
    } catch (e) {
      toast.error(e);
    } finally {
      void queryClient.invalidateQueries({ queryKey: ['line'] });
    }
  };

  const list = lines.data ?? [];
  return (
    <div className={c.section}>
      <p className="muted">
        Una línea agrupa los temas sobre los que publicas para una audiencia: sus palabras clave, sus búsquedas de
        PubMed guardadas y el tipo de evidencia que priorizas. Ideas y guiones se organizan por línea.
      </p>
      {lines.isPending ? (
        <Loading label="Cargando líneas…" />
      ) : lines.isError ? (
        <ListError error={lines.error} retry={() => void lines.refetch()} />
      ) : list.length === 0 && !form ? (
        <Notice tone="info" title="Aún no tienes líneas editoriales">
          Crea la primera para que las ideas y los guiones tengan un hilo conductor. Puedes trabajar sin líneas.
        </Notice>
      ) : (
        <ul className={c.rowList} aria-label="Líneas editoriales">
          {list.map((line) => (
            <li key={line.id} className={c.row}>
              <div className={c.rowMain}>
                <div className="lv-row">
                  <strong>{line.name}</strong>
                  {line.archived ? <span className="lv-chip">Archivada</span> : null}
                </div>
                <span className={c.rowMeta}>{lineMeta(line)}</span>
              </div>
              <div className="lv-row">
                <Button size="sm" onClick={() => open({ ...line })}>
                  Editar
                </Button>
                <IconButton icon="trash" label={`Eliminar la línea ${line.name}`} onClick={() => void remove(line)} />
              </div>
            </li>
          ))}
        </ul>
      )}
      {form ? (
        <section className={c.group} aria-label={form.id ? 'Editar línea' : 'Nueva línea'}>
          <TextField
            label="Nombre de la línea"
            value={form.name}
            error={formError ?? undefined}
            onChange={(e) => set('name', e.target.value)}
          />
          <div className={c.formGrid}>
            <SelectField
              label="Audiencia principal"
              options={audienceOptions}
              value={form.audience}
              onValueChange={(v) => set('audience', v)}
            />
            <TextField
              label="Periodicidad deseada (días entre piezas)"
              type="number"
              min={0}
              max={365}
              hint="0 = sin objetivo."
              value={cadenceText ?? String(form.cadence_days)}
              onChange={(e) => {
                setCadenceText(e.target.value);
                set('cadence_days', cadenceDays(e.target.value));
              }}
              onBlur={() => setCadenceText(null)}
            />
          </div>
          <TextField
            label="Lenguaje deseado"
            placeholder="Tuteo, frases cortas, sin siglas…"
            value={form.language_notes}
            onChange={(e) => set('language_notes', e.target.value)}
          />
          <ChipListField label="Palabras clave" items={form.keywords} onChange={(l) => set('keywords', l)} />
          <ChipListField
            label="Ecuaciones de búsqueda de PubMed"
            hint="Se guardan tal cual; Ideas las usa para proponerte novedades con fuente comprobable."
            items={form.pubmed_queries}
            onChange={(l) => set('pubmed_queries', l)}
          />
          <ChipListField
            label="Exclusiones"
            hint="Temas o términos que no quieres en esta línea."
            items={form.exclusions}
            onChange={(l) => set('exclusions', l)}
          />
          <fieldset className={c.form}>
            <legend>Tipos de evidencia que priorizas</legend>
            {offeredEvidenceTypes.map((t) => (
              <Checkbox
                key={t.value}
                label={t.label}
                checked={form.evidence_types.includes(t.value)}
                onCheckedChange={(on) =>
                  set(
                    'evidence_types',
                    on ? [...form.evidence_types, t.value] : form.evidence_types.filter((v) => v !== t.value),
                  )
                }
              />
            ))}
          </fieldset>
          {form.id ? (
            <Switch
              label="Archivada"
              description="Una línea archivada no recibe ideas nuevas, pero conserva sus guiones."
              checked={form.archived}
              onCheckedChange={(v) => set('archived', v)}
            />
          ) : null}
          <div className="lv-row">
            <Button variant="primary" busy={saving} onClick={() => void save()}>
              Guardar línea
            </Button>
            <Button onClick={() => setForm(null)}>Cancelar</Button>
          </div>
        </section>
      ) : (
        <div className="lv-row">
          <Button icon="plus" onClick={() => open(newLine())}>
            Nueva línea
          </Button>
        </div>
      )}
    </div>
  );
}

type ConflictForm = Omit<ConflictDisclosure, 'id'> & { id?: string };

const newConflict = (): ConflictForm => ({
  entity: '',
  relationship: '',
  products: [],
  topics: [],
  period_start: null,
  period_end: null,
  statement: '',
  sponsored_content: false,
});

/** The meta line of a declaration row. */
export function conflictMeta(d: ConflictDisclosure): string {
  const terms = [...d.products, ...d.topics];
  let text = terms.length ? terms.join(', ') : 'Sin productos ni temas: solo coincide por el nombre de la entidad';
  if (d.period_start || d.period_end) {
    text += ` · ${d.period_start ? formatDay(d.period_start) : '…'} → ${d.period_end ? formatDay(d.period_end) : 'actualidad'}`;
  }
  return text;
}

export function ConflictsSection() {
  const queryClient = useQueryClient();
  const conflicts = useQuery({
    queryKey: ['conflict', 'list'],
    queryFn: async () => (await scriptsApi.conflicts()) as ConflictDisclosure[],
  });
  const [form, setForm] = useState<ConflictForm | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState<ConflictDisclosure | null>(null);
  const [deleteBusy, setDeleteBusy] = useState(false);

  const open = (d: ConflictForm) => {
    setForm(d);
    setFormError(null);
  };
  const set = <K extends keyof ConflictForm>(key: K, value: ConflictForm[K]) => setForm((f) => (f ? { ...f, [key]: value } : f));

  const save = async () => {
    if (!form) return;
    setSaving(true);
    setFormError(null);
    try {
      await scriptsApi.conflictSave({
        id: form.id,
        entity: form.entity,
        relationship: form.relationship,
        products: form.products,
        topics: form.topics,
        period_start: form.period_start || undefined,
        period_end: form.period_end || undefined,
        statement: form.statement,
        sponsored_content: form.sponsored_content,
      });
      setForm(null);
      void queryClient.invalidateQueries({ queryKey: ['conflict'] });
      toast.ok('Declaración guardada');
    } catch (e) {
      setFormError(toRpcError(e).message);
    } finally {
      setSaving(false);
    }
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    setDeleteBusy(true);
    try {
      await scriptsApi.conflictDelete(deleting.id);
      setDeleting(null);
    } catch (e) {
      toast.error(e);
    } finally {
      setDeleteBusy(false);
      void queryClient.invalidateQueries({ queryKey: ['conflict'] });
    }
  };

  const list = conflicts.data ?? [];
  return (
    <div className={c.section}>
      <p className="muted">
        Declara tus relaciones con entidades, productos y temas. Cuando un guion mencione alguno dentro del periodo
        declarado, Lumivale te lo avisará en el Escritorio y añadirá la declaración a las adaptaciones de texto. Si
        marcas contenido patrocinado, te recordará la obligación de identificarlo; no valora el cumplimiento legal.
      </p>
      {conflicts.isPending ? (
        <Loading label="Cargando declaraciones…" />
      ) : conflicts.isError ? (
        <ListError error={conflicts.error} retry={() => void conflicts.refetch()} />
      ) : list.length === 0 && !form ? (
        <Notice tone="info" title="No has declarado ningún conflicto de intereses">
          Si no tienes relaciones que declarar, no hace falta que añadas nada.
        </Notice>
      ) : (
        <ul className={c.rowList} aria-label="Conflictos de intereses">
          {list.map((d) => (
            <li key={d.id} className={c.row}>
              <div className={c.rowMain}>
                <div className="lv-row">
                  <strong>{[d.entity, d.relationship].filter(Boolean).join(' · ')}</strong>
                  {d.sponsored_content ? <span className="lv-chip">Contenido patrocinado</span> : null}
                </div>
                <span className={c.rowMeta}>{conflictMeta(d)}</span>
                {d.statement ? <span>«{d.statement}»</span> : null}
              </div>
              <div className="lv-row">
                <Button size="sm" onClick={() => open({ ...d })}>
                  Editar
                </Button>
                <IconButton icon="trash" label={`Eliminar la declaración de ${d.entity}`} onClick={() => setDeleting(d)} />
              </div>
            </li>
          ))}
        </ul>
      )}
      {form ? (
        <section className={c.group} aria-label={form.id ? 'Editar declaración' : 'Nueva declaración'}>
          <TextField
            label="Entidad"
            value={form.entity}
            error={formError ?? undefined}
            onChange={(e) => set('entity', e.target.value)}
          />
          <TextField
            label="Tipo de relación"
            placeholder="Honorarios por ponencias, asesoría, financiación…"
            value={form.relationship}
            onChange={(e) => set('relationship', e.target.value)}
          />
          <div className={c.formGrid}>
            <TextField
              label="Inicio del periodo"
              type="date"
              value={form.period_start ?? ''}
              onChange={(e) => set('period_start', e.target.value || null)}
            />
            <TextField
              label="Fin del periodo"
              type="date"
              hint="Vacío = sigue vigente."
              value={form.period_end ?? ''}
              onChange={(e) => set('period_end', e.target.value || null)}
            />
          </div>
          <ChipListField label="Productos relacionados" items={form.products} onChange={(l) => set('products', l)} />
          <ChipListField label="Temas relacionados" items={form.topics} onChange={(l) => set('topics', l)} />
          <TextArea
            label="Declaración que se mostrará en las piezas"
            rows={2}
            hint="Si la dejas vacía se usa «Declaro relación con [entidad]: [relación].»"
            value={form.statement}
            onChange={(e) => set('statement', e.target.value)}
          />
          <Switch
            label="Incluye contenido patrocinado"
            description="Las piezas relacionadas mostrarán un aviso para que lo identifiques como publicidad o colaboración."
            checked={form.sponsored_content}
            onCheckedChange={(v) => set('sponsored_content', v)}
          />
          <div className="lv-row">
            <Button variant="primary" busy={saving} onClick={() => void save()}>
              Guardar declaración
            </Button>
            <Button onClick={() => setForm(null)}>Cancelar</Button>
          </div>
        </section>
      ) : (
        <div className="lv-row">
          <Button icon="plus" onClick={() => open(newConflict())}>
            Nueva declaración
          </Button>
        </div>
      )}
      <ConfirmDialog
        open={deleting !== null}
        title="Eliminar la declaración"
        confirmLabel="Eliminar"
        busy={deleteBusy}
        onClose={() => setDeleting(null)}
        onConfirm={() => void confirmDelete()}
      >
        <p>
          Las piezas relacionadas con «{deleting?.entity}» dejarán de mostrar esta declaración. Si la relación ha
          terminado, es preferible ponerle fecha de fin en lugar de eliminarla.
        </p>
      </ConfirmDialog>
    </div>
  );
}
