// The ideas page: the board of ideas with filters and decisions, the feeds with the health days,
// and the local ranking. "?idea=" opens one idea, whatever its status.
import { useEffect, useRef, useState } from 'react';
import { Link, useSearchParams } from 'react-router';
import { Button, Loading, Notice, Page, SelectField, Tabs } from '../../events/kit';
import { toast } from '../../events/toast';
import { toRpcError } from '../../events/rpc';
import { waitForJob } from '../../events/waitForJob';
import { formatDate } from '../../events/format';
import { ideaOriginLabels, ideaStateTabLabels } from '../../labels';
import { libraryApi, useLibData, type EditorialLine } from '../../library';
import { IdeaItem } from './IdeaItem';
import { NewIdeaDialog } from './NewIdeaDialog';
import { FeedsPanel, RankingPanel } from './Panels';
import { IDEA_STATUSES, ideasArgs, refreshOutcome } from './logic';
import { styles as s } from './styles';

const TABS = [
  { value: 'tablon', label: 'Tablón' },
  { value: 'fuentes', label: 'Fuentes y actualización' },
  { value: 'ranking', label: 'Cómo se ordenan' },
];

export const REFRESH_WAIT_MS = 300_000;

const byName = (a: EditorialLine, b: EditorialLine) => a.name.localeCompare(b.name, 'es');

export default function IdeasPage() {
  const [params, setParams] = useSearchParams();
  const routeIdea = params.get('idea');
  const [tab, setTab] = useState('tablon');
  const [status, setStatus] = useState(routeIdea ? 'ALL' : 'NEW');
  const [lineId, setLineId] = useState('');
  const [origin, setOrigin] = useState('');
  const [expanded, setExpanded] = useState<string | null>(routeIdea);
  const [creating, setCreating] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const itemRefs = useRef(new Map<string, HTMLElement>());

  // Another link to an idea while the page is open opens that idea.
  const lastRouteIdea = useRef(routeIdea);
  useEffect(() => {
    if (routeIdea && routeIdea !== lastRouteIdea.current) {
      setStatus('ALL');
      setExpanded(routeIdea);
      setTab('tablon');
    }
    lastRouteIdea.current = routeIdea;
  }, [routeIdea]);

  const board = useLibData(
    `ideas:${status}:${lineId}:${origin}`,
    () => libraryApi.ideas(ideasArgs(status, lineId, origin)),
    ['idea', 'source', 'line'],
  );
  const lines = useLibData('ideas-lines', () => libraryApi.lines(), ['line']);
  const feeds = useLibData('ideas-feeds', () => libraryApi.feedsStatus(), ['idea']);
  const ranking = useLibData(`ideas-ranking:${lineId}`, () => libraryApi.rankingState(lineId || undefined), ['idea']);
  const activeLines = (lines.data ?? []).filter((l) => !l.archived).sort(byName);

  useEffect(() => {
    if (!expanded) return;
    itemRefs.current.get(expanded)?.scrollIntoView?.({ block: 'nearest' });
  }, [expanded, board.data]);

  const chooseStatus = (v: string) => {
    setStatus(v);
    if (params.get('idea')) setParams(new URLSearchParams(), { replace: true });
  };

  const refresh = async () => {
    setRefreshing(true);
    try {
      const job = await libraryApi.ideasRefresh(true, lineId || undefined);
      const end = await waitForJob(job.id, REFRESH_WAIT_MS);
      const outcome = refreshOutcome(end);
      if (outcome) {
        if (outcome.tone === 'warn') toast.warn(outcome.title, outcome.body);
        else toast.ok(outcome.title, outcome.body);
      } else if (end.state !== 'QUEUED' && end.state !== 'RUNNING' && end.error) {
        toast.error(toRpcError(end.error));
      }
      board.reload();
      feeds.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setRefreshing(false);
    }
  };

  const lineFilter = (
    <SelectField
      label="Línea editorial"
      options={[{ value: '', label: 'Todas las líneas' }, ...activeLines.map((l) => ({ value: l.id, label: l.name }))]}
      value={lineId}
      onValueChange={setLineId}
    />
  );

  const list = board.data;
  let boardBody;
  if (board.loading && !list) boardBody = <Loading label="Cargando ideas…" />;
  else if (board.error && !list)
    boardBody = (
      <Notice
        tone="warn"
        title={board.error.message}
        recovery={board.error.recovery}
        action={<Button onClick={board.reload}>Reintentar</Button>}
      />
    );
  else if (!list?.length)
    boardBody = (
      <p className="muted">
        {status === 'NEW'
          ? 'No hay ideas nuevas. Pulsa «Actualizar» para consultar tus líneas editoriales, o añade tú una duda de tu audiencia, una guía o un tema propio. Lumivale no inventa tendencias: solo propone lo que puede enlazar a un origen.'
          : 'No hay ideas con estos filtros.'}
      </p>
    );
  else
    boardBody = (
      <div className={s.list}>
        {list.map((v) => (
          <IdeaItem
            key={v.idea.id}
            ref={(el: HTMLElement | null) => {
              if (el) itemRefs.current.set(v.idea.id, el);
              else itemRefs.current.delete(v.idea.id);
            }}
            view={v}
            open={expanded === v.idea.id}
            lines={activeLines}
            onToggle={() => setExpanded((cur) => (cur === v.idea.id ? null : v.idea.id))}
            onChanged={board.reload}
          />
        ))}
      </div>
    );

  const st = feeds.data;
  return (
    <Page
      title="Ideas"
      description="Temas con origen comprobable: tus publicaciones, búsquedas en fuentes oficiales, efemérides verificadas y lo que tú añadas."
      actions={
        <>
          <Button icon="refresh" busy={refreshing} onClick={() => void refresh()}>
            Actualizar
          </Button>
          <Button variant="primary" icon="plus" onClick={() => setCreating(true)}>
            Nueva idea
          </Button>
        </>
      }
    >
      <Tabs label="Secciones de Ideas" idPrefix="ideas" tabs={TABS} value={tab} onValueChange={setTab} />
      <div role="tabpanel" id={`ideas-panel-${tab}`} aria-labelledby={`ideas-tab-${tab}`} className="lv-stack">
        {tab === 'tablon' ? (
          <>
            <div className={s.filters}>
              <SelectField
                label="Estado"
                options={[
                  ...IDEA_STATUSES.map((v) => ({ value: v, label: ideaStateTabLabels[v] ?? v })),
                  { value: 'ALL', label: 'Todas' },
                ]}
                value={status}
                onValueChange={chooseStatus}
              />
              {lineFilter}
              <SelectField
                label="Origen"
                options={[
                  { value: '', label: 'Cualquier origen' },
                  ...Object.entries(ideaOriginLabels).map(([value, label]) => ({ value, label })),
                ]}
                value={origin}
                onValueChange={setOrigin}
              />
            </div>
            {st ? (
              <p className={s.strip} data-testid="ideas-strip">
                {st.last_refresh_at
                  ? `Último control: ${formatDate(st.last_refresh_at, true)}`
                  : 'Todavía no se han consultado las fuentes'}
                {st.offline_mode ? ' · Modo sin conexión activado' : ''} · Que no haya novedades aquí no significa que no exista
                nueva evidencia. <Link to="/novedades">Ver las novedades de tus áreas</Link>
              </p>
            ) : null}
            {boardBody}
          </>
        ) : tab === 'fuentes' ? (
          <FeedsPanel status={feeds} />
        ) : (
          <>
            <div className={s.filters}>{lineFilter}</div>
            <RankingPanel lineId={lineId} ranking={ranking} />
          </>
        )}
      </div>
      <NewIdeaDialog
        open={creating}
        lines={activeLines}
        onClose={() => setCreating(false)}
        onCreated={(view) => {
          setCreating(false);
          setStatus('NEW');
          setExpanded(view.idea.id);
          board.reload();
        }}
      />
    </Page>
  );
}
