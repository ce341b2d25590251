// The deck list: decks and saved templates, the new-deck dialog with formats, templates and the
// user's brand, and the deck card actions.
import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { Badge, Button, Checkbox, ConfirmDialog, Dialog, EmptyState, IconButton, Loading, Notice, Page, SelectField, TextField } from '../../events/kit';
import { formatDate } from '../../events/format';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { useEntityChanged } from '../../events/bridge';
import { slidesApi } from '../../slides/api';
import { coreApi } from '../../api/core';
import type { RpcError } from '../../events/rpc';
import type { DeckCreateArgs, DeckSummary, SlideFormat, SlidesPresets, TemplateSummary } from '../../slides/types';
import { BRAND_THEME_ID, brandDeckTheme, loadBrandForDecks, type BrandForDecks } from '../../brand/slides/theme';
import c from './laminas.module.css';

export const deckAddress = (id: string): string => `/laminas?mazo=${encodeURIComponent(id)}`;

export const MIN_SIDE = 64;
export const MAX_SIDE = 8192;

/** The custom format of a new deck, or null when a side is out of range. */
export function customFormat(width: number, height: number): SlideFormat | null {
  const ok = (v: number) => Number.isInteger(v) && v >= MIN_SIDE && v <= MAX_SIDE;
  if (!ok(width) || !ok(height)) return null;
  return {
    id: 'CUSTOM',
    label: `Personalizado · ${width} × ${height}`,
    kind: width >= height ? 'SLIDES' : 'CAROUSEL',
    width,
    height,
    safe: { top: 0.05, right: 0.05, bottom: 0.05, left: 0.05 },
    safe_note: 'Margen prudente del 5 %. Comprueba la pieza en su destino.',
  };
}

export interface NewDeckChoice {
  title: string;
  formatId: string;
  width: number;
  height: number;
  start: string;
  themeId: string;
  /** The project the deck is filed in; empty for the default one. */
  projectId: string;
}

export interface ProjectChoice {
  id: string;
  name: string;
}

/** The arguments of "slides.deck_create" for the dialog's choice; null when nothing may be sent. */
export function createArgs(choice: NewDeckChoice, presets: SlidesPresets): DeckCreateArgs | null {
  const title = choice.title.trim();
  if (!title) return null;
  const args: DeckCreateArgs = { title, format_id: choice.formatId };
  if (choice.projectId) args.project_id = choice.projectId;
  if (choice.start) {
    // A template brings its own format; the dialog's is not asked for.
    args.template_id = choice.start;
    return args;
  }
  if (choice.formatId === 'CUSTOM') {
    const f = customFormat(choice.width, choice.height);
    if (!f) return null;
    args.custom_format = f;
  }
  args.theme_id = choice.themeId === BRAND_THEME_ID ? presets.themes[0]?.id : choice.themeId;
  return args;
}

function NewDeckDialog({
  open,
  presets,
  templates,
  brand,
  projects,
  projectId,
  onClose,
}: {
  open: boolean;
  presets: SlidesPresets;
  templates: TemplateSummary[];
  brand: BrandForDecks | null;
  projects: ProjectChoice[];
  projectId: string;
  onClose: () => void;
}) {
  const navigate = useNavigate();
  const saved = Boolean(brand?.saved);
  const defaults = (): NewDeckChoice => ({
    title: '',
    formatId: presets.formats[0]?.id ?? 'CUSTOM',
    width: 1600,
    height: 1200,
    start: '',
    themeId: saved ? BRAND_THEME_ID : (presets.themes[0]?.id ?? ''),
    projectId,
  });
  const [choice, setChoice] = useState<NewDeckChoice>(defaults);
  const [titleError, setTitleError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) setChoice(defaults());
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, saved, projectId]);
  const set = (patch: Partial<NewDeckChoice>) => setChoice((c0) => ({ ...c0, ...patch }));
  const custom = choice.formatId === 'CUSTOM';
  const sizeBad = custom && !customFormat(choice.width, choice.height);
  const preset = presets.formats.find((f) => f.id === choice.formatId);
  const template = templates.find((t) => t.id === choice.start);
  const templateFormat = template ? presets.formats.find((f) => f.id === template.format_id) : undefined;

  const create = async () => {
    if (!choice.title.trim()) {
      setTitleError('Ponle un título al mazo.');
      return;
    }
    const args = createArgs(choice, presets);
    if (!args) return;
    setBusy(true);
    setTitleError(null);
    try {
      let deck = await slidesApi.createDeck(args);
      if (!choice.start && choice.themeId === BRAND_THEME_ID && brand) {
        try {
          const { theme, notes } = await brandDeckTheme(deck, deck.theme, brand);
          deck = await slidesApi.saveDeck({ ...deck, theme }, { snapshot: true, summary: 'Marca aplicada' });
          if (notes.length) toast.ok('Marca aplicada con ajustes', notes.join(' '));
        } catch (e) {
          const err = toRpcError(e);
          toast.warn('El mazo se ha creado, pero no se ha podido aplicar la marca', err.message);
        }
      }
      setChoice(defaults());
      onClose();
      navigate(deckAddress(deck.id));
    } catch (e) {
      setTitleError(toRpcError(e).message);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Nuevo mazo de láminas"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" busy={busy} onClick={() => void create()}>
            Crear mazo
          </Button>
        </>
      }
    >
      <TextField
        label="Título"
        placeholder="Carrusel: 5 ideas sobre…"
        maxLength={200}
        value={choice.title}
        error={titleError ?? undefined}
        onChange={(e) => set({ title: e.target.value })}
      />
      {projects.length > 1 ? (
        <SelectField
          label="Proyecto"
          hint="Las imágenes del mazo se importan en la carpeta de este proyecto."
          options={projects.map((p) => ({ value: p.id, label: p.name }))}
          value={choice.projectId || projects[0]!.id}
          onValueChange={(v) => set({ projectId: v })}
        />
      ) : null}
      {template ? (
        <p className="muted">{`Formato de la plantilla: ${templateFormat?.label ?? (template.format_id === 'CUSTOM' ? 'personalizado' : template.format_id)}.`}</p>
      ) : (
        <SelectField
          label="Formato"
          hint={preset?.safe_note}
          options={[...presets.formats.map((f) => ({ value: f.id, label: f.label })), { value: 'CUSTOM', label: 'Otra relación de aspecto…' }]}
          value={choice.formatId}
          onValueChange={(v) => set({ formatId: v })}
        />
      )}
      {custom && !template ? (
        <div className={c.grid4}>
          <TextField
            label="Ancho (px)"
            type="number"
            min={MIN_SIDE}
            max={MAX_SIDE}
            step={1}
            value={String(choice.width)}
            error={sizeBad ? 'Entre 64 y 8192 px por lado.' : undefined}
            onChange={(e) => set({ width: Number(e.target.value) })}
          />
          <TextField label="Alto (px)" type="number" min={MIN_SIDE} max={MAX_SIDE} step={1} value={String(choice.height)} onChange={(e) => set({ height: Number(e.target.value) })} />
        </div>
      ) : null}
      <SelectField
        label="Punto de partida"
        options={[{ value: '', label: 'Mazo vacío' }, ...templates.map((t) => ({ value: t.id, label: `Plantilla: ${t.name} (${t.slide_count} láminas)` }))]}
        value={choice.start}
        onValueChange={(v) => set({ start: v })}
      />
      {!choice.start ? (
        <SelectField
          label="Tema"
          hint={saved ? 'Los mazos nuevos usan tu marca: colores, tipografías, pie y logotipo.' : 'Guarda tu identidad en Marca para que los mazos nuevos la usen.'}
          options={[...(saved ? [{ value: BRAND_THEME_ID, label: 'Mi marca (guardada en Marca)' }] : []), ...presets.themes.map((t) => ({ value: t.id, label: t.name }))]}
          value={choice.themeId}
          onValueChange={(v) => set({ themeId: v })}
        />
      ) : null}
    </Dialog>
  );
}

export function DeckList({
  presets,
  projectId = null,
  openNew = false,
  failure = null,
}: {
  presets: SlidesPresets;
  /** Open the new-deck dialog at once ("crear=1" in the address). */
  openNew?: boolean;
  /** The project the user came from ("proyecto" in the address): new decks go there. */
  projectId?: string | null;
  failure?: RpcError | null;
}) {
  const navigate = useNavigate();
  const [projects, setProjects] = useState<ProjectChoice[]>([]);
  const [defaultProjectId, setDefaultProjectId] = useState('');
  useEffect(() => {
    let live = true;
    void Promise.all([coreApi.projects(), coreApi.defaultProject()]).then(
      ([list, fallback]) => {
        if (!live) return;
        setProjects((list as ProjectChoice[]).map((p) => ({ id: p.id, name: p.name })));
        setDefaultProjectId((fallback as ProjectChoice | null)?.id ?? '');
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  const [archived, setArchived] = useState(false);
  const [decks, setDecks] = useState<DeckSummary[] | null>(null);
  const [decksError, setDecksError] = useState<string | null>(null);
  const [templates, setTemplates] = useState<TemplateSummary[]>([]);
  const [brand, setBrand] = useState<BrandForDecks | null>(null);
  const [creating, setCreating] = useState(openNew);
  const [deleting, setDeleting] = useState<DeckSummary | null>(null);

  const reload = useCallback(() => {
    slidesApi.decks({ include_archived: archived }).then(
      (list) => {
        setDecks(list);
        setDecksError(null);
      },
      (e) => {
        setDecks([]);
        setDecksError(toRpcError(e).message);
      },
    );
    slidesApi.templates().then(setTemplates, () => setTemplates([]));
  }, [archived]);
  useEffect(reload, [reload]);
  useEntityChanged(['deck', 'deck_template'], reload);
  const reloadBrand = useCallback(() => {
    void loadBrandForDecks().then(setBrand);
  }, []);
  useEffect(reloadBrand, [reloadBrand]);
  useEntityChanged(['brand_kit', 'brand_profile'], reloadBrand);

  const act = async (fn: () => Promise<unknown>) => {
    try {
      await fn();
    } catch (e) {
      toast.error(e);
    }
    reload();
  };

  return (
    <Page
      title="Vazirud"
      description="Carruseles y diapositivas por componentes. Se exportan a PNG, PDF vectorial y PPTX editable, con las referencias tomadas de tu biblioteca de fuentes."
      actions={
        <Button variant="primary" icon="plus" onClick={() => setCreating(true)}>
          Nuevo mazo
        </Button>
      }
    >
      {failure ? <Notice tone="warn" title="No se ha podido crear el mazo" recovery={failure.recovery || failure.message} /> : null}
      {decksError ? <Notice tone="warn" title="No se han podido cargar los mazos" recovery={decksError} /> : null}
      {decks === null ? (
        <Loading label="Cargando mazos…" />
      ) : !decks.length ? (
        <EmptyState
          icon="slides"
          title={archived ? 'No hay mazos, ni activos ni archivados' : 'Aún no tienes láminas'}
          action={
            <Button variant="primary" icon="plus" onClick={() => setCreating(true)}>
              Crear el primer mazo
            </Button>
          }
        >
          Elige un formato (carrusel 4:5, cuadrado, vertical 9:16 o diapositivas 16:9), añade componentes y exporta. Las láminas nacen vacías: ni texto de relleno ni cifras de ejemplo.
        </EmptyState>
      ) : (
        <div className={c.cards}>
          {decks.map((d) => (
            <article key={d.id} className={c.card}>
              <button type="button" className={c.cardOpen} onClick={() => navigate(deckAddress(d.id))}>
                <span className={c.cardTitle}>{d.title}</span>
                <br />
                <span className="muted">{`${d.format_label} · ${d.slide_count} ${d.slide_count === 1 ? 'lámina' : 'láminas'}`}</span>
                <br />
                <span className="muted">{`Editado el ${formatDate(d.updated_at, true)} · revisión ${d.revision}`}</span>
              </button>
              {d.archived ? <Badge tone="outline">Archivado</Badge> : null}
              <div className={c.row}>
                <IconButton icon="copy" label={`Duplicar ${d.title}`} onClick={() => void act(() => slidesApi.duplicateDeck(d.id))} />
                <IconButton
                  icon="archive"
                  label={d.archived ? `Restaurar ${d.title}` : `Archivar ${d.title}`}
                  onClick={() => void act(() => slidesApi.archiveDeck(d.id, !d.archived))}
                />
                <IconButton icon="trash" label={`Eliminar ${d.title}`} onClick={() => setDeleting(d)} />
              </div>
            </article>
          ))}
        </div>
      )}
      <Checkbox label="Mostrar también los archivados" checked={archived} onCheckedChange={setArchived} />
      <h2>Plantillas guardadas</h2>
      {!templates.length ? (
        <p className="muted">Guarda cualquier mazo como plantilla desde el editor para reutilizar su tema y sus composiciones.</p>
      ) : (
        <div className={c.cards}>
          {templates.map((t) => (
            <article key={t.id} className={c.card}>
              <span className={c.cardTitle}>{t.name}</span>
              <span className="muted">{`${t.slide_count} láminas${t.description ? ` · ${t.description}` : ''}`}</span>
              <IconButton icon="trash" label={`Eliminar la plantilla ${t.name}`} onClick={() => void act(() => slidesApi.deleteTemplate(t.id))} />
            </article>
          ))}
        </div>
      )}
      <NewDeckDialog
        open={creating}
        presets={presets}
        templates={templates}
        brand={brand}
        projects={projects}
        projectId={projectId && projects.some((p) => p.id === projectId) ? projectId : defaultProjectId}
        onClose={() => setCreating(false)}
      />
      <ConfirmDialog
        open={deleting !== null}
        title="Eliminar mazo"
        confirmLabel="Eliminar mazo"
        onClose={() => setDeleting(null)}
        onConfirm={() => {
          const d = deleting;
          setDeleting(null);
          if (d) void act(() => slidesApi.deleteDeck(d.id));
        }}
      >
        {deleting
          ? `Se eliminará «${deleting.title}» y su historial de versiones. Los archivos ya exportados y las imágenes importadas permanecen en la carpeta del proyecto.`
          : null}
      </ConfirmDialog>
    </Page>
  );
}
