// The novelties page: what the search strategies of the user's focus areas brought, why each
// novelty is shown, the provider alerts, the strategies and the areas themselves. "?area=" selects
// one focus area.
import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate, useSearchParams } from 'react-router';
import { Badge, Button, Dialog, Icon, Loading, Notice, Page, SelectField, Switch, Tabs, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import { callRpc, toRpcError } from '../../events/rpc';
import { waitForJob } from '../../events/waitForJob';
import { formatDate } from '../../events/format';
import { sourceFlagLabels } from '../../labels';
import { areasApi, useLibData } from '../../library';
import { FocusAreasEditor } from '../../library/FocusAreasEditor';
import { StrategyCard } from '../../library/StrategyCard';
import { PURPOSE_LABELS, countLabel, strategyKey, type StrategyAiAvailability } from '../../library/areas';
import {
  AVAILABILITY_LABELS,
  FORMATS,
  SEARCH_WAIT_MS,
  alertTitle,
  emptyText,
  enabledCount,
  guidelinesEmptyText,
  metaLine,
  searchNotice,
  shownTypes,
  type NoveltiesView,
  type NoveltyItem,
} from './logic';

const WATCH = ['novelty', 'search_strategy', 'brand_profile', 'idea'] as const;
const DESCRIPTION =
  'Artículos y guías recientes de tus áreas, traídos por estrategias de búsqueda que puedes ver y cambiar.';
const OPENALEX_HOST = 'api.openalex.org';

function NoveltyCard({ item, onChanged }: { item: NoveltyItem; onChanged: () => void }) {
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const [format, setFormat] = useState('POST_LINKEDIN');
  const s = item.source;
  const blocked = s.notices.includes('RETRACTED') || s.notices.includes('WITHDRAWN');
  const keep = async () => {
    setBusy(true);
    try {
      const r = (await areasApi.noveltyToIdea(s.id)) as { idea_id: string; created: boolean };
      if (r.created) toast.ok('Guardada como idea', 'Está en tu tablón de Ideas, con su origen y la fuente enlazada.');
      else toast.info('Ya estaba en tus ideas', 'Esta fuente ya tenía una idea en el tablón.');
      onChanged();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const reasonLine = (r: NoveltyItem['reasons'][number]) =>
    `${r.provider_label} · ${PURPOSE_LABELS[r.purpose] ?? r.purpose} · área «${r.area_label}»`;
  return (
    <li className="lv-card lv-stack" data-source-id={s.id} data-pmid={s.pmid ?? undefined}>
      <h3 lang={s.language === 'spa' || s.language === 'es' ? 'es' : 'en'}>{s.title || '(sin título)'}</h3>
      <p className="muted">
        {metaLine(s)}
        {s.pmid ? <code> PMID {s.pmid}</code> : null}
        {s.doi ? <code> doi:{s.doi}</code> : null}
      </p>
      <div className="lv-row">
        {s.notices.map((n) => (
          <Badge key={n} icon={n === 'RETRACTED' || n === 'WITHDRAWN' ? 'octagon' : 'triangle'}>
            {sourceFlagLabels[n] ?? n}
          </Badge>
        ))}
        {shownTypes(s).map((t) => (
          <Badge key={t} tone="outline">
            <span lang="en">{t}</span>
          </Badge>
        ))}
        <Badge>{AVAILABILITY_LABELS[s.text_availability] ?? s.text_availability}</Badge>
      </div>
      {blocked ? (
        <Notice tone="block">
          Esta publicación consta como retractada o retirada. No la uses como respaldo de una afirmación.
        </Notice>
      ) : null}
      <div>
        <strong>Por qué aparece</strong>
        {item.reasons.map((r) => (
          <div key={r.strategy_id}>{reasonLine(r)}</div>
        ))}
      </div>
      <div className="lv-row">
        {item.idea_id ? (
          <Button icon="external" onClick={() => navigate(`/ideas?idea=${encodeURIComponent(item.idea_id ?? '')}`)}>
            Ver la idea
          </Button>
        ) : (
          <Button variant="primary" icon="plus" busy={busy} onClick={() => void keep()}>
            Guardar como idea
          </Button>
        )}
        <SelectField label="Formato de la publicación" hideLabel options={FORMATS} value={format} onValueChange={setFormat} />
        <Button onClick={() => navigate(`/publicaciones?nueva=${format}&fuente=${encodeURIComponent(s.id)}`)}>
          Crear publicación
        </Button>
        <Button onClick={() => navigate(`/laminas?nuevo=carrusel&fuente=${encodeURIComponent(s.id)}`)}>Crear carrusel</Button>
        <Button onClick={() => navigate(`/escritorio?nuevo=1&fuente=${encodeURIComponent(s.id)}`)}>Crear guion</Button>
        <Button variant="ghost" aria-expanded={open} aria-controls={`novedad-${s.id}`} onClick={() => setOpen((o) => !o)}>
          {open ? 'Ocultar detalle' : 'Resumen y consulta'}
        </Button>
      </div>
      {open ? (
        <div id={`novedad-${s.id}`} className="lv-stack">
          <strong>Resumen (tal como lo devuelve el proveedor)</strong>
          {s.abstract_text ? <p lang="en">{s.abstract_text}</p> : <p className="muted">El proveedor no devuelve resumen para este registro.</p>}
          <strong>Estrategia que lo trajo</strong>
          {item.reasons.map((r) => (
            <div key={r.strategy_id}>
              <strong>{`${r.provider_label} · ${PURPOSE_LABELS[r.purpose] ?? r.purpose} · «${r.area_label}»`}</strong>
              <p>{r.explanation}</p>
              <code>{r.query}</code>
              <p className="muted">
                {`Visto por primera vez el ${formatDate(r.first_seen_at, true)}; última vez en los resultados el ${formatDate(r.last_seen_at, true)}.`}
              </p>
            </div>
          ))}
          <p className="muted">
            {`Registro obtenido el ${formatDate(s.retrieved_at, true)} y comprobado por última vez el ${formatDate(s.last_checked_at, true)}. `}
            <code>{s.canonical_url}</code> · <Link to={`/revision?fuente=${encodeURIComponent(s.id)}`}>Abrir la fuente en Revisión</Link>
          </p>
        </div>
      ) : null}
    </li>
  );
}

function OpenAlexKeyDialog({ open, onClose, onSaved }: { open: boolean; onClose: () => void; onSaved: () => void }) {
  const [key, setKey] = useState('');
  const [saving, setSaving] = useState(false);
  const save = async () => {
    setSaving(true);
    try {
      await callRpc('evidence.provider_key_set', { provider: 'openalex', key: key.trim() });
      toast.ok('Clave guardada en el llavero del sistema', 'Se vuelve a consultar OpenAlex con tu cuota.');
      setKey('');
      onSaved();
    } catch (e) {
      toast.error(e);
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Clave de OpenAlex"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" disabled={!key.trim()} busy={saving} onClick={() => void save()}>
            Guardar clave
          </Button>
        </>
      }
    >
      <p>
        {`Sin clave, OpenAlex reparte una cuota diaria entre todos los usuarios de tu red y a menudo responde «cuota agotada». Con una clave propia (gratuita, se pide en la web de OpenAlex) tienes cuota propia. La clave se guarda en el llavero de tu sistema y solo se envía a ${OPENALEX_HOST}.`}
      </p>
      <TextField
        label="Clave de OpenAlex"
        type="password"
        autoComplete="off"
        spellCheck={false}
        value={key}
        onChange={(e) => setKey(e.target.value)}
      />
    </Dialog>
  );
}

export default function NoveltiesPage() {
  const [params, setParams] = useSearchParams();
  const areaId = params.get('area') ?? '';
  const [tab, setTab] = useState('articulos');
  const [searching, setSearching] = useState(false);
  const [keyOpen, setKeyOpen] = useState(false);
  const autoDone = useRef(false);
  const view = useLibData<NoveltiesView>(
    `novedades:${areaId}`,
    () => areasApi.novelties(areaId || undefined) as Promise<NoveltiesView>,
    WATCH,
  );
  const ai = useLibData('strategy-ai', () => areasApi.strategyAiAvailability() as Promise<StrategyAiAvailability>, []);

  const search = async (forced: boolean) => {
    setSearching(true);
    try {
      const job = await areasApi.noveltiesRefresh(forced);
      const end = await waitForJob(job.id, SEARCH_WAIT_MS);
      const notice = searchNotice(end, forced);
      if (notice?.tone === 'error') toast.error(toRpcError(end.error), notice.title);
      else if (notice?.tone === 'warn') toast.warn(notice.title, notice.body);
      else if (notice) toast.ok(notice.title, notice.body);
    } catch (e) {
      toast.error(e);
    } finally {
      setSearching(false);
      view.reload();
    }
  };

  const v = view.data;
  useEffect(() => {
    if (!v || autoDone.current) return;
    if (v.offline_mode || !v.auto_refresh || v.strategies.length === 0) return;
    autoDone.current = true;
    void search(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [v]);

  if (!v) {
    return (
      <Page title="Novedades">
        {view.error ? (
          <Notice tone="warn" title={view.error.message} recovery={view.error.recovery} />
        ) : (
          <Loading label="Cargando novedades…" />
        )}
      </Page>
    );
  }
  if (v.areas.length === 0) {
    return (
      <Page title="Novedades" description={DESCRIPTION}>
        <div style={{ maxWidth: '48rem' }}>
          <FocusAreasEditor embedded />
        </div>
      </Page>
    );
  }

  const active = enabledCount(v);
  const pending = v.areas.filter((a) => a.mesh_status === 'PENDING');
  const setAuto = async (enabled: boolean) => {
    try {
      await areasApi.noveltiesSetAuto(enabled);
      view.reload();
    } catch (e) {
      toast.error(e);
    }
  };
  const chooseArea = (id: string) => {
    const next = new URLSearchParams(params);
    if (id) next.set('area', id);
    else next.delete('area');
    setParams(next, { replace: true });
  };
  const areaLabel = (id: string) => v.areas.find((a) => a.id === id)?.label ?? '';
  const cards = (items: NoveltyItem[], empty: string) =>
    items.length ? (
      <ul className="lv-stack" aria-label="Novedades">
        {items.map((i) => (
          <NoveltyCard key={i.source.id} item={i} onChanged={view.reload} />
        ))}
      </ul>
    ) : (
      <p className="muted">{empty}</p>
    );
  const tabs = [
    { value: 'articulos', label: `Artículos (${v.articles.length})` },
    { value: 'guias', label: `Guías y consensos (${v.guidelines.length})` },
    { value: 'estrategias', label: `Estrategias (${v.strategies.length})` },
    { value: 'areas', label: `Mis áreas (${v.areas.length})` },
  ];
  const notices = [];
  if (v.offline_mode)
    notices.push(
      <Notice key="offline" tone="warn" title="Modo sin conexión activado">
        No se consulta ninguna fuente externa. Lo que ves es lo último guardado en este equipo: que no aparezcan novedades no
        significa que no haya nueva evidencia. Puedes desactivarlo en <Link to="/ajustes?seccion=privacidad">Ajustes</Link>.
      </Notice>,
    );
  v.alerts.forEach((a, i) =>
    notices.push(
      <Notice
        key={`alert-${i}`}
        tone="warn"
        title={alertTitle(a)}
        action={
          a.outcome === 'RATE_LIMITED' && a.provider === 'openalex' ? (
            <Button size="sm" icon="lock" onClick={() => setKeyOpen(true)}>
              Usar mi clave de OpenAlex
            </Button>
          ) : undefined
        }
      >
        {a.message}
        {a.next_attempt_at
          ? ` Se volverá a intentar sola a partir del ${formatDate(a.next_attempt_at, true)}; «Buscar ahora» lo intenta ya.`
          : ''}
      </Notice>,
    ),
  );
  if (pending.length)
    notices.push(
      <Notice key="pending" tone="info" title="Áreas con MeSH pendiente">
        {`${pending.map((a) => `«${a.label}»`).join(', ')}: se busca solo por palabras clave. Cuando tengas conexión, resuélvelo en la pestaña «Mis áreas».`}
      </Notice>,
    );

  return (
    <Page
      title="Novedades"
      description={DESCRIPTION}
      actions={
        <Button
          variant="primary"
          icon="refresh"
          busy={searching}
          disabled={v.offline_mode || active === 0}
          onClick={() => void search(true)}
        >
          Buscar ahora
        </Button>
      }
    >
      <div className="lv-row">
        <SelectField
          label="Área"
          options={[
            { value: '', label: 'Todas mis áreas' },
            ...v.areas.map((a) => ({ value: a.id, label: a.label + (a.mesh_status === 'PENDING' ? ' (MeSH pendiente)' : '') })),
          ]}
          value={areaId}
          onValueChange={chooseArea}
        />
        <p className="muted" data-testid="novedades-status">
          {searching ? (
            <>
              <Icon name="refresh" size={14} /> Consultando PubMed y OpenAlex…
            </>
          ) : (
            `${v.last_success_at ? `Última consulta correcta: ${formatDate(v.last_success_at, true)}.` : 'Aún no se ha consultado ninguna fuente.'} ${countLabel(active, 'estrategia activa', 'estrategias activas')}.`
          )}
        </p>
        <Switch label="Buscar al abrir y cada pocas horas" checked={v.auto_refresh} onCheckedChange={(on) => void setAuto(on)} />
      </div>
      {notices.length ? <div className="lv-stack">{notices}</div> : null}
      <Tabs label="Secciones de Novedades" idPrefix="nov" tabs={tabs} value={tab} onValueChange={setTab} />
      <div role="tabpanel" id={`nov-panel-${tab}`} aria-labelledby={`nov-tab-${tab}`} className="lv-stack">
        {tab === 'articulos' ? cards(v.articles, emptyText(v)) : null}
        {tab === 'guias' ? cards(v.guidelines, guidelinesEmptyText(v)) : null}
        {tab === 'estrategias' ? (
          <>
            <p className="muted">
              {`Estas son las consultas exactas que se envían. Puedes editarlas, probarlas contra el proveedor sin guardar nada y volver a la generada por reglas. ${ai.data?.note ?? ''}`}
            </p>
            {v.strategies.map((sv) => (
              <StrategyCard
                key={strategyKey(sv)}
                view={sv}
                areaLabel={areaLabel(sv.strategy.focus_area_id)}
                aiAvailable={ai.data?.available ?? false}
                onChanged={view.reload}
              />
            ))}
          </>
        ) : null}
        {tab === 'areas' ? <FocusAreasEditor embedded /> : null}
      </div>
      <hr />
      <p className="muted">
        <small>{v.note}</small>
      </p>
      <OpenAlexKeyDialog
        open={keyOpen}
        onClose={() => setKeyOpen(false)}
        onSaved={() => {
          setKeyOpen(false);
          void search(true);
        }}
      />
    </Page>
  );
}
