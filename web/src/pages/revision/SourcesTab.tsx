// The source library: the stored sources with a filter, the detail of one (validation, notices,
// funders, abstract, a full text the user supplies, revalidation and deletion), adding through the
// source picker, revalidating everything, and reference lists in three formats.
import { useCallback, useEffect, useState } from 'react';
import { useEntityChanged } from '../../events/bridge';
import {
  Button,
  ConfirmDialog,
  EmptyState,
  Loading,
  Notice,
  Panel,
  SegmentedControl,
  TextArea,
  TextField,
} from '../../events/kit';
import { toast } from '../../events/toast';
import { evidenceApi, evidenceStyles as s, SourceCard, SourcePicker, type SourceRecord } from '../../shared';
import type { RevalidationResult, SourceMeta } from './types';

type ExportFormat = 'VANCOUVER' | 'RIS' | 'BIBTEX';
const FORMATS: Array<{ value: ExportFormat; label: string }> = [
  { value: 'VANCOUVER', label: 'Vancouver' },
  { value: 'RIS', label: 'RIS' },
  { value: 'BIBTEX', label: 'BibTeX' },
];

/** A full text shorter than this (after trimming) is not worth checking claims against. */
export const MIN_FULLTEXT_CHARS = 200;

/** The sources whose title, authors' family names, DOI, PMID or journal hold the filter, in list order. */
export function filterSources(sources: readonly SourceRecord[], filter: string): SourceRecord[] {
  const q = filter.trim().toLowerCase();
  if (!q) return [...sources];
  return sources.filter((src) => {
    const authors = (src.authors ?? []).map((a) => a.family).join(' ');
    const hay = `${src.title} ${authors} ${src.doi ?? ''} ${src.pmid ?? ''} ${src.journal ?? ''}`.toLowerCase();
    return hay.includes(q);
  });
}

interface FulltextForm {
  open: boolean;
  text: string;
  origin: string;
  license: string;
}
const CLOSED_FORM: FulltextForm = { open: false, text: '', origin: '', license: '' };

function SourceDetail({ source, onChanged }: { source: SourceRecord; onChanged: () => Promise<void> }) {
  const [meta, setMeta] = useState<SourceMeta | null>(null);
  const [busy, setBusy] = useState(false);
  const [form, setForm] = useState<FulltextForm>(CLOSED_FORM);
  const [deleteOpen, setDeleteOpen] = useState(false);

  useEffect(() => {
    let live = true;
    setMeta(null);
    setForm(CLOSED_FORM);
    evidenceApi.sourceMeta(source.id).then(
      (m) => {
        if (live) setMeta(m as SourceMeta);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [source.id, source.version]);

  const run = async (command: () => Promise<unknown>, followUp: (answer: unknown) => void): Promise<boolean> => {
    setBusy(true);
    try {
      followUp(await command());
      await onChanged();
      return true;
    } catch (e) {
      toast.error(e);
      return false;
    } finally {
      setBusy(false);
    }
  };

  const revalidate = () =>
    void run(
      () => evidenceApi.sourceRevalidate(source.id),
      (answer) => {
        const r = answer as RevalidationResult;
        if (r.outcome === 'OFFLINE') {
          toast.warn('No se ha podido comprobar ahora', 'Se conserva la fecha de la última comprobación real.');
        } else if (r.new_notices?.length) {
          toast.block('La fuente tiene avisos nuevos', 'Revisa las afirmaciones que dependen de ella.');
        } else {
          toast.ok(r.changed ? 'Fuente actualizada' : 'Sin cambios desde la última comprobación');
        }
      },
    );

  const canSaveText = Array.from(form.text.trim()).length >= MIN_FULLTEXT_CHARS && form.origin.trim() !== '';
  const saveText = () =>
    void run(
      () => evidenceApi.sourceFulltextSet(source.id, form.text, form.origin, form.license === '' ? undefined : form.license),
      () => undefined,
    );

  const retracted = source.notices.includes('RETRACTED') || source.notices.includes('WITHDRAWN');

  let fulltext;
  if (meta?.has_fulltext) {
    fulltext = (
      <div className="lv-row">
        <span>
          {`Aportado por ti (${meta.fulltext_origin ?? ''}${meta.fulltext_license ? `, ${meta.fulltext_license}` : ''}).`}
        </span>
        <Button size="sm" disabled={busy} onClick={() => void run(() => evidenceApi.sourceFulltextClear(source.id), () => undefined)}>
          Quitar texto completo
        </Button>
      </div>
    );
  } else if (form.open) {
    fulltext = (
      <div className={s.inlineForm}>
        <TextArea
          label="Texto completo del artículo"
          rows={6}
          hint="Pega solo texto que tengas derecho a usar. Sirve para contrastar tus afirmaciones con algo más que el resumen."
          value={form.text}
          onChange={(e) => setForm({ ...form, text: e.target.value })}
        />
        <div className={s.formRow}>
          <TextField
            label="Procedencia"
            placeholder="p. ej. PMC, acceso abierto"
            value={form.origin}
            onChange={(e) => setForm({ ...form, origin: e.target.value })}
          />
          <TextField
            label="Licencia (si la conoces)"
            placeholder="CC BY 4.0"
            value={form.license}
            onChange={(e) => setForm({ ...form, license: e.target.value })}
          />
        </div>
        <div className="lv-row">
          <Button size="sm" variant="primary" busy={busy} disabled={!canSaveText} onClick={saveText}>
            Guardar texto completo
          </Button>
          <Button size="sm" onClick={() => setForm({ ...form, open: false })}>
            Cancelar
          </Button>
        </div>
      </div>
    );
  } else {
    fulltext = (
      <div className="lv-stack">
        <p className="muted">
          Lumivale no descarga artículos. Si tienes acceso legítimo, pega el texto para comprobar citas y cifras contra él.
        </p>
        <div>
          <Button onClick={() => setForm({ ...form, open: true })}>Añadir texto completo</Button>
        </div>
      </div>
    );
  }

  return (
    <Panel
      title="Ficha de la fuente"
      actions={
        <>
          <Button size="sm" icon="refresh" busy={busy} onClick={revalidate}>
            Revalidar
          </Button>
          <Button size="sm" variant="ghost" icon="trash" onClick={() => setDeleteOpen(true)}>
            Eliminar
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <SourceCard source={source} />
        {meta?.validation_note ? (
          <Notice tone={source.validation_status === 'VALIDATED' ? 'info' : 'warn'} title="Nota de validación">
            {meta.validation_note}
          </Notice>
        ) : null}
        {retracted ? (
          <Notice
            tone="block"
            title="Esta fuente está retractada o retirada"
            recovery="No puede respaldar ninguna afirmación. Las piezas que dependan de ella quedan bloqueadas hasta que la sustituyas."
          />
        ) : null}
        {source.funders?.length ? (
          <>
            <h3 className={s.sectionTitle}>Financiación declarada en el registro</h3>
            <p className="muted">{source.funders.join(' · ')}</p>
          </>
        ) : null}
        {source.abstract_text ? (
          <>
            <h3 className={s.sectionTitle}>Resumen (no es el texto completo: la lectura completa no se ha realizado)</h3>
            <p className={s.sourceText}>{source.abstract_text}</p>
          </>
        ) : (
          <h3 className={s.sectionTitle}>El proveedor no ofrece resumen de este registro</h3>
        )}
        <h3 className={s.sectionTitle}>Texto completo</h3>
        {fulltext}
      </div>
      <ConfirmDialog
        open={deleteOpen}
        title="Eliminar la fuente de tu biblioteca"
        confirmLabel="Eliminar fuente"
        busy={busy}
        onClose={() => setDeleteOpen(false)}
        onConfirm={() =>
          void run(
            () => evidenceApi.sourceDelete(source.id),
            () => setDeleteOpen(false),
          )
        }
      >
        Solo se elimina si ninguna afirmación depende de ella. Podrás volver a importarla por su DOI o PMID.
      </ConfirmDialog>
    </Panel>
  );
}

export function SourcesTab({ initialSourceId }: { initialSourceId: string | null }) {
  const [sources, setSources] = useState<SourceRecord[] | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(initialSourceId);
  const [filter, setFilter] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  const [exportFormat, setExportFormat] = useState<ExportFormat>('VANCOUVER');
  const [exportText, setExportText] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setSources(await evidenceApi.sources());
    } catch (e) {
      toast.error(e);
      setSources([]);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);
  useEffect(() => {
    if (initialSourceId) setSelectedId(initialSourceId);
  }, [initialSourceId]);
  useEntityChanged(['source'], () => void load());

  if (sources === null) return <Loading label="Cargando tu biblioteca…" />;

  const passing = filterSources(sources, filter);
  const selected = sources.find((x) => x.id === selectedId);
  const formatName = FORMATS.find((f) => f.value === exportFormat)!.label;

  const generate = async () => {
    try {
      const answer = (await evidenceApi.referencesExport(
        passing.map((x) => x.id),
        exportFormat,
      )) as { text: string };
      setExportText(answer.text);
    } catch (e) {
      toast.error(e);
    }
  };

  const revalidateAll = async () => {
    try {
      await evidenceApi.revalidateAll();
      toast.info('Revalidando todas las fuentes', 'Puedes seguir el progreso en la barra de estado.');
    } catch (e) {
      toast.error(e);
    }
  };

  const picker = (
    <SourcePicker
      open={pickerOpen}
      onClose={() => setPickerOpen(false)}
      onPick={(src) => {
        setSelectedId(src.id);
        setPickerOpen(false);
        void load();
      }}
    />
  );

  return (
    <>
      <div className="lv-toolbar" role="toolbar" aria-label="Biblioteca de fuentes">
        <Button variant="primary" icon="plus" onClick={() => setPickerOpen(true)}>
          Añadir fuente
        </Button>
        <Button icon="refresh" disabled={!sources.length} onClick={() => void revalidateAll()}>
          Revalidar todas
        </Button>
        <span className="lv-toolbar__sep" aria-hidden="true" />
        <SegmentedControl
          label="Formato de exportación de referencias"
          options={FORMATS}
          value={exportFormat}
          onValueChange={(v) => {
            setExportFormat(v as ExportFormat);
            setExportText(null);
          }}
        />
        <Button icon="copy" disabled={!passing.length} onClick={() => void generate()}>
          {`Generar referencias (${passing.length})`}
        </Button>
      </div>
      {exportText !== null ? (
        <TextArea
          label={`Referencias en formato ${formatName}`}
          hint="Generadas solo a partir de registros de tu biblioteca. Selecciona y copia."
          readOnly
          className={s.exportText}
          value={exportText}
          onFocus={(e) => e.currentTarget.select()}
        />
      ) : null}
      {!sources.length ? (
        <EmptyState
          icon="book"
          title="Tu biblioteca de fuentes está vacía"
          action={
            <Button variant="primary" onClick={() => setPickerOpen(true)}>
              Añadir la primera fuente
            </Button>
          }
        >
          Importa artículos por DOI o PMID, o búscalos en PubMed, Crossref y OpenAlex. Solo se guardan registros que
          existan en un proveedor oficial; las referencias manuales quedan marcadas como no verificadas.
        </EmptyState>
      ) : (
        <div className={s.split}>
          <Panel title={`Fuentes (${passing.length})`} flush>
            <div className={s.sideHeader}>
              <TextField
                label="Filtrar fuentes"
                hideLabel
                placeholder="Filtrar por título, autor, revista, DOI o PMID"
                value={filter}
                onChange={(e) => setFilter(e.target.value)}
              />
            </div>
            <ul className={`${s.sideList} ${s.scroll}`}>
              {passing.map((src) => (
                <li key={src.id}>
                  <button
                    type="button"
                    className={`${s.sideItem} ${s.sourceRow}`}
                    aria-current={src.id === selectedId ? 'true' : undefined}
                    onClick={() => setSelectedId(src.id)}
                  >
                    <SourceCard source={src} compact />
                  </button>
                </li>
              ))}
              {!passing.length ? <li className={s.sideHeader}>{`Ninguna fuente coincide con «${filter}».`}</li> : null}
            </ul>
          </Panel>
          {selected ? (
            <SourceDetail source={selected} onChanged={load} />
          ) : (
            <EmptyState icon="book" title="Elige una fuente">
              Verás su estado de validación, el resumen disponible, los avisos editoriales y la fecha de la última
              comprobación.
            </EmptyState>
          )}
        </div>
      )}
      {picker}
    </>
  );
}
