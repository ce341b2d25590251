// The one place where the user manages the focus areas and their search strategies: the list with
// each area's MeSH state, the area dialog (catalogue suggestions, the NLM lookup whose descriptors
// the user ticks one by one, keywords, guidelines) and the strategy cards.
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Badge, Button, Checkbox, ConfirmDialog, Dialog, EmptyState, Icon, Loading, Notice, TextArea, TextField, Tooltip } from '../events/kit';
import { toast } from '../events/toast';
import { formatDate } from '../events/format';
import { areasApi, useLibData } from './useLib';
import {
  KIND_LABELS,
  MESH_STATUS,
  OUTCOME_LABELS,
  chipsFor,
  countLabel,
  parseKeywords,
  saveLabel,
  strategyKey,
  workingLabel,
  type AreaLookup,
  type FocusAreaView,
  type FocusAreasState,
  type SpecialtySuggestion,
  type StrategyAiAvailability,
} from './areas';
import { StrategyCard } from './StrategyCard';
import classes from './focusAreas.module.css';

export { StrategyCard } from './StrategyCard';
export { countLabel, parseKeywords, PURPOSE_LABELS, OUTCOME_LABELS, strategyKey } from './areas';
export { default as focusAreasClasses } from './focusAreas.module.css';

const WATCH = ['brand_profile', 'search_strategy'] as const;
export const SUGGEST_DELAY_MS = 150;

export function FocusAreasEditor({ embedded = false }: { embedded?: boolean }) {
  const areas = useLibData('focus-areas', () => areasApi.state() as Promise<FocusAreasState>, WATCH);
  const ai = useLibData('strategy-ai', () => areasApi.strategyAiAvailability() as Promise<StrategyAiAvailability>, []);
  const [dialog, setDialog] = useState<{ key: number; area: FocusAreaView | null } | null>(null);
  const [removing, setRemoving] = useState<FocusAreaView | null>(null);
  const [busy, setBusy] = useState(false);
  const opened = useRef(0);

  const open = (area: FocusAreaView | null) => setDialog({ key: ++opened.current, area });
  const remove = async () => {
    if (!removing) return;
    setBusy(true);
    try {
      await areasApi.remove(removing.area.id);
      toast.ok('Área eliminada', 'Sus estrategias dejan de ejecutarse. Las fuentes ya guardadas no se borran.');
      setRemoving(null);
      areas.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  if (!areas.data) {
    if (areas.error) {
      return (
        <Notice tone="warn" title={areas.error.message}>
          {areas.error.recovery}
        </Notice>
      );
    }
    return <Loading label="Cargando tus áreas…" />;
  }
  const state = areas.data;
  const addButton = (
    <Button variant={embedded ? 'secondary' : 'primary'} icon="plus" onClick={() => open(null)}>
      Añadir área
    </Button>
  );
  return (
    <div className={classes.list}>
      {state.offline_mode ? (
        <Notice tone="info" title="Modo sin conexión activado">
          No se puede consultar el tesauro de la NLM. Puedes añadir áreas con palabras clave: quedarán como «MeSH
          pendiente» hasta que lo desactives en Ajustes y las resuelvas.
        </Notice>
      ) : null}
      {state.areas.length === 0 ? (
        <EmptyState icon="tag" title="Aún no has elegido áreas" action={addButton}>
          Un área puede ser tu especialidad («Cardiología») o un tema concreto («insuficiencia cardiaca»). Con ellas
          Lumivale busca artículos y guías recientes en PubMed y OpenAlex, con consultas que puedes ver y cambiar.
        </EmptyState>
      ) : (
        <>
          {state.areas.map((v) => (
            <AreaItem
              key={v.area.id}
              view={v}
              aiAvailable={ai.data?.available ?? false}
              onEdit={() => open(v)}
              onDelete={() => setRemoving(v)}
              onChanged={areas.reload}
            />
          ))}
          <div className={classes.actions}>
            {addButton}
            <p className={classes.muted}>{countLabel(state.areas.length, 'área', 'áreas')} de divulgación.</p>
          </div>
        </>
      )}
      {ai.data ? <p className={classes.muted}>{ai.data.note}</p> : null}
      {dialog ? (
        <AreaDialog
          key={dialog.key}
          view={dialog.area}
          onClose={() => setDialog(null)}
          onSaved={() => {
            setDialog(null);
            areas.reload();
          }}
        />
      ) : null}
      <ConfirmDialog
        open={removing !== null}
        title="Eliminar área"
        confirmLabel="Eliminar área"
        busy={busy}
        onConfirm={remove}
        onClose={() => setRemoving(null)}
      >
        Se eliminará «{removing?.area.label}» con sus estrategias de búsqueda, y sus resultados dejarán de aparecer en
        Novedades. Las fuentes ya guardadas en tu biblioteca y las ideas creadas a partir de ellas se conservan.
      </ConfirmDialog>
    </div>
  );
}

function AreaItem({
  view,
  aiAvailable,
  onEdit,
  onDelete,
  onChanged,
}: {
  view: FocusAreaView;
  aiAvailable: boolean;
  onEdit: () => void;
  onDelete: () => void;
  onChanged: () => void;
}) {
  const [expanded, setExpanded] = useState(false);
  const a = view.area;
  const status = MESH_STATUS[view.mesh_status];
  const active = view.strategies.filter((s) => s.strategy.enabled).length;
  return (
    <section className={classes.card} aria-label={a.label}>
      <div className={classes.head}>
        <h3>{a.label}</h3>
        <Badge>{KIND_LABELS[a.kind] ?? a.kind}</Badge>
        <Tooltip content={status.help}>
          <span
            className={
              view.mesh_status === 'CONFIRMED' ? `${classes.status} ${classes.confirmed}` : view.mesh_status === 'PENDING' ? `${classes.status} ${classes.pending}` : classes.status
            }
          >
            <Icon name={status.icon} size={13} /> {status.label}
          </span>
        </Tooltip>
        {/* The visible words start the name, so a spoken command finds the button. */}
        <Button size="sm" aria-label={view.mesh_status === 'PENDING' ? `Resolver MeSH del área ${a.label}` : `Editar el área ${a.label}`} onClick={onEdit}>
          {view.mesh_status === 'PENDING' ? 'Resolver MeSH' : 'Editar'}
        </Button>
        <Button size="sm" aria-label={`Eliminar el área ${a.label}`} onClick={onDelete}>
          Eliminar
        </Button>
      </div>
      {a.mesh_terms.length ? (
        <ul className={classes.muted} aria-label={`Descriptores MeSH de ${a.label}`}>
          {a.mesh_terms.map((t) => (
            <li key={t.ui}>
              <span lang="en">{t.name}</span> <span className="mono">{t.ui}</span> · NLM, {formatDate(t.retrieved_at)}
            </li>
          ))}
        </ul>
      ) : (
        <p className={classes.muted}>
          {view.mesh_status === 'PENDING'
            ? 'Todavía sin descriptores: no se ha podido consultar la NLM. Cuando tengas conexión, pulsa «Resolver MeSH».'
            : 'Sin descriptores MeSH por decisión tuya: se busca solo por palabras clave.'}
        </p>
      )}
      <p className={classes.muted}>
        {a.keywords.length ? `Palabras clave: ${a.keywords.join(' · ')}. ` : ''}
        {a.include_guidelines ? 'Vigila también guías y consensos.' : 'No vigila guías ni consensos.'}
      </p>
      <div>
        <Button
          size="sm"
          variant="ghost"
          icon={expanded ? 'chevronDown' : 'chevronRight'}
          aria-expanded={expanded}
          onClick={() => setExpanded(!expanded)}
        >
          Estrategias de búsqueda ({active} de {view.strategies.length} activas)
        </Button>
      </div>
      {expanded ? (
        <div className={classes.list}>
          {view.strategies.map((s) => (
            <StrategyCard key={strategyKey(s)} view={s} aiAvailable={aiAvailable} onChanged={onChanged} />
          ))}
        </div>
      ) : null}
    </section>
  );
}

function AreaDialog({ view, onClose, onSaved }: { view: FocusAreaView | null; onClose: () => void; onSaved: () => void }) {
  const editing = view?.area ?? null;
  const [label, setLabel] = useState(editing?.label ?? '');
  const [term, setTerm] = useState('');
  const [keywords, setKeywords] = useState(editing?.keywords.join(', ') ?? '');
  const [guidelines, setGuidelines] = useState(editing?.include_guidelines ?? true);
  const [confirmed, setConfirmed] = useState<string[]>(editing?.mesh_terms.map((t) => t.ui) ?? []);
  const [picked, setPicked] = useState<string[]>([]);
  const [result, setResult] = useState<AreaLookup | null>(null);
  const [asked, setAsked] = useState<{ label: string; list: SpecialtySuggestion[] } | null>(null);
  const [looking, setLooking] = useState(false);
  const [saving, setSaving] = useState(false);
  const working = workingLabel(label);

  useEffect(() => {
    if (editing || [...working].length < 2) return;
    let live = true;
    const timer = setTimeout(() => {
      areasApi
        .specialties(working)
        .then((list) => {
          if (live) setAsked({ label: working, list: (list as SpecialtySuggestion[]).slice(0, 6) });
        })
        .catch(() => undefined);
    }, SUGGEST_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [working, editing]);

  const lookup = async (forLabel: string, forTerm: string) => {
    setLooking(true);
    try {
      const r = (await areasApi.lookup(forLabel, forTerm.trim() || (undefined as unknown as string))) as AreaLookup;
      setResult(r);
      setPicked([]);
    } catch (e) {
      toast.error(e);
    } finally {
      setLooking(false);
    }
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (working) void lookup(working, term);
  };
  const toggle = (ui: string, on: boolean) => {
    if (confirmed.includes(ui)) {
      if (!on) setConfirmed(confirmed.filter((u) => u !== ui));
      return;
    }
    setPicked(on ? [...picked, ui] : picked.filter((u) => u !== ui));
  };
  const inResult = new Set(result?.groups.flatMap((g) => g.descriptors.map((d) => d.ui)) ?? []);
  const uis = [...confirmed, ...picked.filter((u) => !confirmed.includes(u) && inResult.has(u))];
  const chips = editing ? [] : chipsFor(label, asked);
  const all = result?.groups.reduce((n, g) => n + g.descriptors.length, 0) ?? 0;

  const save = async () => {
    setSaving(true);
    try {
      const args: Record<string, unknown> = {
        label: working,
        mesh_uis: uis,
        keywords: parseKeywords(keywords),
        include_guidelines: guidelines,
        mesh_reviewed: result?.outcome === 'OK',
      };
      if (editing) args.id = editing.id;
      else if (result) args.kind = result.kind;
      if (result?.groups[0]) args.search_term = result.groups[0].term;
      const saved = (await areasApi.save(args)) as FocusAreaView;
      toast.ok(
        editing ? 'Área actualizada' : 'Área añadida',
        saved.mesh_status === 'PENDING'
          ? 'Queda con «MeSH pendiente»: se busca por palabras clave hasta que puedas consultar la NLM.'
          : `Se han preparado ${countLabel(saved.strategies.length, 'estrategia', 'estrategias')} de búsqueda que puedes revisar y editar.`,
      );
      onSaved();
    } catch (e) {
      toast.error(e);
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      wide
      onClose={onClose}
      title={editing ? `Editar «${editing.label}»` : 'Añadir un área de divulgación'}
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" busy={saving} disabled={!working} onClick={save}>
            {saveLabel(uis.length, result?.outcome === 'OK', view?.mesh_status ?? null)}
          </Button>
        </>
      }
    >
      <form onSubmit={submit} className={classes.list}>
        <TextField
          label="Especialidad o tema"
          placeholder="Por ejemplo: Cardiología, o insuficiencia cardiaca"
          hint="Escríbelo con tus palabras, en español. Puede ser una especialidad entera o un tema concreto."
          maxLength={160}
          value={label}
          onChange={(e) => {
            setLabel(e.target.value);
            setResult(null);
          }}
        />
        {chips.length ? (
          <div className={classes.chips}>
            <span className={classes.muted}>Especialidades del catálogo:</span>
            {chips.map((c) => (
              <Button
                key={c.slug}
                size="sm"
                onClick={() => {
                  setLabel(c.label);
                  setTerm('');
                  setResult(null);
                  void lookup(c.label, '');
                }}
              >
                {c.label}
              </Button>
            ))}
          </div>
        ) : null}
        <div className={classes.term}>
          <TextField
            label="Término para el tesauro (opcional, en inglés)"
            placeholder="Por ejemplo: heart failure"
            hint="El tesauro MeSH de la NLM está en inglés. Déjalo vacío para buscar el nombre del área (o los términos sugeridos, si es una especialidad del catálogo)."
            maxLength={200}
            lang="en"
            value={term}
            onChange={(e) => setTerm(e.target.value)}
          />
          <Button type="submit" busy={looking} disabled={!working}>
            Buscar en MeSH (NLM)
          </Button>
        </div>
      </form>
      {editing && editing.mesh_terms.length ? (
        <div className={classes.list}>
          <strong>Descriptores ya confirmados</strong>
          {editing.mesh_terms.map((t) => (
            <Checkbox
              key={t.ui}
              label={
                <>
                  <span lang="en">{t.name}</span> {t.ui}
                </>
              }
              checked={confirmed.includes(t.ui)}
              onCheckedChange={(on) => setConfirmed(on ? [...confirmed, t.ui] : confirmed.filter((u) => u !== t.ui))}
              description={`Consultado en la NLM el ${formatDate(t.retrieved_at)}. Desmárcalo para quitarlo.`}
            />
          ))}
        </div>
      ) : null}
      <div className={classes.list}>
        <strong>Lo que devuelve la NLM</strong>
        {result ? (
          <>
            {result.outcome !== 'OK' ? (
              <Notice tone="warn" title={`${OUTCOME_LABELS[result.outcome] ?? result.outcome}: no se ha podido consultar la NLM`}>
                {result.message}
              </Notice>
            ) : null}
            {result.specialty ? (
              <p className={classes.muted}>
                «{result.specialty.label}» está en el catálogo de especialidades. El catálogo solo propone qué buscar (
                {result.specialty.search_terms.join(', ')}); los descriptores son los que devuelve la NLM y tú decides
                cuáles usar.
              </p>
            ) : null}
            {result.groups.map((g) => (
              <div key={g.term} className={classes.list}>
                <div className={classes.head}>
                  <span>
                    Búsqueda: <span lang="en">{g.term}</span>
                  </span>
                  <Badge>
                    {g.descriptors.length
                      ? `${countLabel(g.descriptors.length, 'descriptor', 'descriptores')} de ${g.total}`
                      : 'Sin descriptores nuevos'}
                  </Badge>
                </div>
                {g.not_found.length ? (
                  <Notice tone="warn" title="La NLM no reconoce parte del término">
                    No reconoce {g.not_found.map((w) => `«${w}»`).join(', ')} (su tesauro está en inglés).
                    {g.descriptors.length
                      ? ' Lo que aparece debajo corresponde solo al resto del término: compruébalo antes de marcar nada.'
                      : ''}{' '}
                    Prueba con el término en inglés en el campo de arriba.
                  </Notice>
                ) : null}
                {g.descriptors.map((d) => (
                  <Checkbox
                    key={d.ui}
                    label={
                      <>
                        <span lang="en">{d.name}</span> {d.ui}
                      </>
                    }
                    checked={confirmed.includes(d.ui) || picked.includes(d.ui)}
                    onCheckedChange={(on) => toggle(d.ui, on)}
                    description={
                      <>
                        {d.scope_note ? <span lang="en">{d.scope_note}</span> : 'La NLM no da nota de alcance para este descriptor.'}
                        {d.tree_numbers.length ? ` Árbol MeSH: ${d.tree_numbers.join(' · ')}` : ''}
                      </>
                    }
                  />
                ))}
                {!g.descriptors.length && !g.not_found.length ? (
                  <p className={classes.muted}>
                    La NLM no devuelve más descriptores para este término (los que coinciden ya aparecen en otra búsqueda
                    de esta lista).
                  </p>
                ) : null}
              </div>
            ))}
            {result.outcome === 'OK' ? (
              <p className={classes.muted}>
                Consultado en la NLM el {formatDate(result.retrieved_at, true)}. Marca los descriptores que describan lo
                que quieres seguir; si ninguno encaja, puedes guardar el área solo con palabras clave. Las notas de alcance
                son de la NLM y están en inglés.
              </p>
            ) : null}
            <p className="lv-sr-only" aria-live="polite">
              {result.outcome === 'OK'
                ? `La NLM devuelve ${countLabel(all, 'descriptor', 'descriptores')}. Ninguno se marca solo: elige los que quieras usar.`
                : (result.message ?? 'No se ha podido consultar la NLM.')}
            </p>
          </>
        ) : (
          <p className={classes.muted}>
            Pulsa «Buscar en MeSH (NLM)» para ver los descriptores reales del tesauro. Si ahora no tienes conexión, puedes
            guardar el área con palabras clave: quedará marcada como «MeSH pendiente».
          </p>
        )}
      </div>
      <TextArea
        label="Palabras clave en título o resumen (opcional)"
        placeholder="Por ejemplo: HFpEF, preserved ejection fraction"
        hint="Separadas por comas. Encuentran artículos recientes que aún no tienen descriptor. Mejor en inglés: PubMed indexa sobre todo en inglés."
        rows={2}
        value={keywords}
        onChange={(e) => setKeywords(e.target.value)}
      />
      <Checkbox
        label="Vigilar también guías de práctica clínica y documentos de consenso"
        checked={guidelines}
        onCheckedChange={setGuidelines}
        description="Se guardan como una estrategia aparte, con una ventana de dos años."
      />
    </Dialog>
  );
}
