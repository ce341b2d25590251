// The home page: where to start something (create shortcuts, recording from a script or from
// notes), interrupted recordings, the brand prompt, novelties of the focus areas, recent sessions
// with their processing state and derived pieces, pieces in progress and the coming agenda.
import { useEffect, useState, type ReactNode } from 'react';
import { Link, useNavigate } from 'react-router';
import { Badge, Button, Icon, Loading, Notice, Page, ReviewStatusChip, TextArea, TextField } from '../../events/kit';
import { countWord, formatDate, formatDuration } from '../../events/format';
import { callRpc } from '../../events/rpc';
import { toast } from '../../events/toast';
import { loadPublicationScriptIds } from '../../editorial';
import {
  formatDayShort,
  formatSeconds,
  pieceKindLabels,
  pieceOpenTarget,
  pieceStatusLabel,
  sessionStateLabels,
} from '../../labels';
import { areasApi, libraryApi, useLibData, type SessionCard } from '../../library';
import { DerivedPiecesDialog } from './DerivedPiecesDialog';
import {
  agendaIcon,
  createShortcuts,
  matchScripts,
  noveltiesLine,
  pipelineStepLabel,
  recordableScripts,
  recoveryNotices,
  SEARCH_ABOVE,
  sessionSummary,
  type HomeNovelties,
  type HomeOverview,
  type PipelineStatus,
} from './logic';
import css from './inicio.module.css';

const TITLE = '¿Qué quieres crear hoy?';
const HOME_ENTITIES = ['script', 'session', 'piece', 'project', 'idea', 'transcript', 'clip_candidate'];
const NOVELTY_ENTITIES = ['brand_profile', 'search_strategy', 'source'];
const PIECE_ENTITIES = ['piece'];
const BRAND_ENTITIES = ['brand_profile'];
const enc = encodeURIComponent;
const recordRoute = (scriptId: string) => `/plato?guion=${enc(scriptId)}&preparar=1`;

function Recovery({ home }: { home: HomeOverview }) {
  const navigate = useNavigate();
  const [capture, setCapture] = useState<Array<{ id: string; title: string }>>([]);
  useEffect(() => {
    let alive = true;
    libraryApi.recoverable().then(
      (list) => {
        if (alive && Array.isArray(list)) setCapture(list as Array<{ id: string; title: string }>);
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, []);
  const notices = recoveryNotices(capture, home.recoverable);
  if (notices.length === 0) return null;
  return (
    <div className="lv-stack">
      {notices.map((n) => (
        <Notice
          key={n.id}
          tone="warn"
          title={`Hay una grabación interrumpida: «${n.title}»`}
          action={<Button onClick={() => navigate(`/plato?sesion=${enc(n.id)}`)}>Recuperar</Button>}
        >
          {n.duration_ns === null
            ? 'Los tramos ya escritos están a salvo en disco. Recupérala antes de grabar otra sesión.'
            : `Los tramos ya escritos están a salvo en disco (${formatDuration(n.duration_ns)} registrados). Recupérala antes de grabar otra sesión.`}
        </Notice>
      ))}
    </div>
  );
}

function Section({ title, link, children, label }: { title: string; link?: { to: string; text: string } | null; children: ReactNode; label?: string }) {
  return (
    <section className={css.section} aria-label={label ?? title}>
      <header className={css.sectionHead}>
        <h2>{title}</h2>
        {link ? <Link to={link.to}>{link.text}</Link> : null}
      </header>
      {children}
    </section>
  );
}

function Novelties() {
  const nov = useLibData('home-novedades', () => areasApi.novelties(null) as Promise<HomeNovelties>, NOVELTY_ENTITIES);
  const n = nov.data;
  let body;
  if (nov.error && !n) {
    body = (
      <p>
        No se han podido leer las novedades. <Link to="/novedades">Abrir Novedades</Link>
      </p>
    );
  } else if (!n) {
    body = <Loading label="Leyendo las novedades guardadas…" />;
  } else if (n.areas.length === 0) {
    body = (
      <p>
        Aún no has elegido áreas de divulgación. Dinos sobre qué quieres divulgar y Lumivale buscará artículos y guías
        recientes en PubMed y OpenAlex. <Link to="/bienvenida">Elegir mis áreas</Link>
      </p>
    );
  } else {
    body = (
      <div className="lv-stack">
        <dl className={css.figures}>
          <div>
            <dt>Artículos</dt>
            <dd>{n.articles.length}</dd>
          </div>
          <div>
            <dt>Guías</dt>
            <dd>{n.guidelines.length}</dd>
          </div>
          <div>
            <dt>Última actualización</dt>
            <dd>{n.last_success_at ? formatDate(n.last_success_at, true) : 'Aún sin consultar'}</dd>
          </div>
        </dl>
        <p className="muted">{noveltiesLine(n)}</p>
      </div>
    );
  }
  const link = n && n.areas.length > 0 ? { to: '/novedades', text: 'Ver novedades' } : null;
  return (
    <Section title="Novedades de tus áreas" link={link}>
      {body}
    </Section>
  );
}

function RecordScript({ home }: { home: HomeOverview }) {
  const navigate = useNavigate();
  const pubs = useLibData('home-publicaciones', loadPublicationScriptIds, PIECE_ENTITIES);
  const [query, setQuery] = useState('');
  const scripts = recordableScripts(home.scripts, pubs.data ?? new Set());
  const shown = matchScripts(scripts, query);
  return (
    <section className={css.section} aria-label="Grabar un vídeo">
      <header className={css.sectionHead}>
        <h2>Grabar un vídeo</h2>
        <ol className={css.steps} aria-label="Pasos hasta grabar">
          <li>Elige guion</li>
          <li>Comprueba cámara y audio</li>
          <li>REC</li>
        </ol>
      </header>
      {scripts.length === 0 ? (
        <p>
          Todavía no tienes guiones. Escribe uno en el <Link to="/escritorio">Escritorio</Link>, convierte una{' '}
          <Link to="/ideas">idea</Link> o empieza ahora mismo con unas notas.
        </p>
      ) : (
        <>
          {scripts.length > SEARCH_ABOVE ? (
            <TextField
              label="Buscar guion"
              hideLabel
              type="search"
              placeholder="Buscar guion…"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
            />
          ) : null}
          {shown.length === 0 ? (
            <p className="muted">{`Ningún guion coincide con «${query}».`}</p>
          ) : (
            <ul className={css.scripts} aria-label="Guiones">
              {shown.map((s) => (
                <li key={s.id} className={css.row} data-script-id={s.id}>
                  <div>
                    <Link to={`/escritorio?guion=${enc(s.id)}`}>{s.title}</Link>
                    <div className={css.meta}>
                      {s.notes_only ? (
                        <Badge>Solo notas</Badge>
                      ) : (
                        <span>{`${formatSeconds(s.estimated_seconds)} · ${s.word_count} palabras`}</span>
                      )}
                      <span>{s.status === 'APPROVED' ? 'Aprobado' : 'Borrador'}</span>
                      <span>{pieceKindLabels[s.kind] ?? s.kind}</span>
                    </div>
                  </div>
                  <Button icon="camera" size="sm" aria-label={`Grabar «${s.title}»`} onClick={() => navigate(recordRoute(s.id))}>
                    Grabar
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}

function RecordNotes() {
  const navigate = useNavigate();
  const [notes, setNotes] = useState('');
  const [busy, setBusy] = useState(false);
  const record = async () => {
    setBusy(true);
    try {
      const script = (await libraryApi.quickScript(notes)) as { id: string };
      setNotes('');
      navigate(recordRoute(script.id));
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Section title="Grabar con unas notas" link={{ to: '/plato', text: 'Improvisar sin guion' }}>
      <TextArea
        label="Idea o notas para improvisar"
        hint="Se guardan como notas de apoyo: aparecen junto al teleprompter, no como texto para leer."
        rows={4}
        className="mono"
        placeholder={'De qué quieres hablar\n- punto 1\n- punto 2'}
        value={notes}
        onChange={(e) => setNotes(e.target.value)}
      />
      <div>
        <Button icon="camera" disabled={notes.trim() === ''} busy={busy} onClick={() => void record()}>
          Grabar con estas notas
        </Button>
      </div>
    </Section>
  );
}

function Counts({ counts }: { counts: HomeOverview['counts'] }) {
  const n = (v: number) => <strong className="mono">{v}</strong>;
  return (
    <ul className={css.counts} aria-label="Resumen de la biblioteca">
      <li>
        {n(counts.scripts)} {countWord(counts.scripts, 'guion', 'guiones')}
      </li>
      <li>
        {n(counts.sessions)} {countWord(counts.sessions, 'sesión', 'sesiones')}
      </li>
      <li>
        {n(counts.pieces)} {countWord(counts.pieces, 'pieza', 'piezas')}
      </li>
      <li>
        {n(counts.sources)} {countWord(counts.sources, 'fuente', 'fuentes')}
      </li>
      <li>
        <Link to="/ideas">
          {n(counts.ideas_new)} {countWord(counts.ideas_new, 'idea nueva', 'ideas nuevas')}
        </Link>
      </li>
    </ul>
  );
}

/** The step each listed session's pipeline is at, asked for all at once and applied together. */
function usePipelineLabels(sessions: readonly SessionCard[]): Record<string, string> {
  const [labels, setLabels] = useState<Record<string, string>>({});
  const ids = sessions.map((s) => s.id).join('\n');
  useEffect(() => {
    if (!ids) return;
    let alive = true;
    const list = ids.split('\n');
    void Promise.all(
      list.map((id) =>
        libraryApi.pipelineStatus(id).then(
          (s) => pipelineStepLabel(s as PipelineStatus),
          () => null,
        ),
      ),
    ).then((found) => {
      if (!alive) return;
      const next: Record<string, string> = {};
      list.forEach((id, i) => {
        const l = found[i];
        if (l) next[id] = l;
      });
      setLabels(next);
    });
    return () => {
      alive = false;
    };
  }, [ids]);
  return labels;
}

function Sessions({ sessions, onDerived }: { sessions: SessionCard[]; onDerived: (id: string) => void }) {
  const labels = usePipelineLabels(sessions);
  return (
    <Section title="Grabaciones recientes" link={{ to: '/vorizur', text: 'Ir a Vorizur' }}>
      {sessions.length === 0 ? (
        <p className="muted">Aquí verás tus grabaciones con el estado del montaje y las piezas que salen de cada una.</p>
      ) : (
        <ul className={css.rows} aria-label="Sesiones recientes">
          {sessions.map((s) => (
            <li key={s.id} className={css.row} data-session-id={s.id}>
              <div>
                <Link to={`/vorizur?sesion=${enc(s.id)}`}>{s.title}</Link>
                <div className={css.meta}>
                  <span className="mono">{formatDuration(s.duration_ns)}</span>
                  <span>{labels[s.id] ?? sessionStateLabels[s.state] ?? s.state}</span>
                  <span>{sessionSummary(s)}</span>
                  {s.recovered ? <Badge icon="history">Recuperada</Badge> : null}
                  {s.synthetic ? <Badge tone="outline">Fuente sintética de pruebas</Badge> : null}
                </div>
              </div>
              <Button size="sm" icon="layers" aria-label={`Piezas derivadas de «${s.title}»`} onClick={() => onDerived(s.id)}>
                Piezas derivadas
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

function InProgress({ home }: { home: HomeOverview }) {
  return (
    <Section title="Piezas en marcha" link={{ to: '/archivo?vista=kanban', text: 'Ver tablero' }}>
      {home.in_progress.length === 0 ? (
        <p className="muted">
          Sin piezas en marcha. Cuando escribas una publicación, grabes o conviertas una idea, aparecerán aquí con su
          estado.
        </p>
      ) : (
        <ul className={css.rows} aria-label="Piezas en marcha">
          {home.in_progress.map(({ piece, project_name }) => {
            const target = pieceOpenTarget(piece);
            return (
              <li key={piece.id} className={css.row} data-piece-id={piece.id}>
                <div>
                  <Link to={target.to} title={target.label}>
                    {piece.title}
                  </Link>
                  <div className={css.meta}>
                    <span>{pieceStatusLabel(piece)}</span>
                    <span>{pieceKindLabels[piece.kind] ?? piece.kind}</span>
                    <span>{project_name}</span>
                  </div>
                </div>
                <ReviewStatusChip status={piece.review_status} compact />
              </li>
            );
          })}
        </ul>
      )}
    </Section>
  );
}

function Agenda({ home }: { home: HomeOverview }) {
  return (
    <Section title="Próximas tres semanas" link={{ to: '/archivo?vista=calendario', text: 'Ver calendario' }}>
      {home.upcoming.length === 0 ? (
        <p className="muted">Nada programado. Las fechas son tu agenda: Lumivale no publica por ti.</p>
      ) : (
        <ul className={css.rows} aria-label="Agenda">
          {home.upcoming.map((e) => (
            <li key={`${e.entry_type}\n${e.id}\n${e.date}`} className={css.agendaRow}>
              <span className="mono">{formatDayShort(e.date)}</span>
              <Icon name={agendaIcon(e.entry_type)} />
              {e.entry_type === 'piece' ? (
                <Link to={`/archivo?pieza=${enc(e.id)}`}>{e.title}</Link>
              ) : e.entry_type === 'idea' ? (
                <Link to={`/ideas?idea=${enc(e.id)}`}>{e.title}</Link>
              ) : (
                <span>
                  {e.title} <small className="muted">· efeméride (OMS)</small>
                </span>
              )}
            </li>
          ))}
        </ul>
      )}
    </Section>
  );
}

function BrandPrompt() {
  const brand = useLibData('home-marca', () => callRpc<{ saved: boolean }>('brand.get'), BRAND_ENTITIES);
  if (!brand.data || brand.data.saved !== false) return null;
  return (
    <p className={css.brand}>
      <Icon name="frame" />
      <span>
        <strong>Tu marca.</strong> Elige paleta, tipografías y logotipo una vez y se aplicarán a tus láminas, rótulos y
        subtítulos.
      </span>
      <Link to="/marca">Crear mi marca</Link>
    </p>
  );
}

export default function InicioPage() {
  const home = useLibData('home', () => libraryApi.home() as Promise<HomeOverview>, HOME_ENTITIES);
  const [derivedFor, setDerivedFor] = useState<string | null>(null);

  if (home.error && !home.data) {
    return (
      <Page title={TITLE}>
        <Notice
          tone="warn"
          title={home.error.message}
          recovery={home.error.recovery}
          action={<Button onClick={home.reload}>Reintentar</Button>}
        />
      </Page>
    );
  }
  if (!home.data) {
    return (
      <Page title={TITLE}>
        <Loading label="Cargando tu estudio…" />
      </Page>
    );
  }
  const data = home.data;
  return (
    <Page
      title={TITLE}
      description="Parte de lo nuevo en tus áreas o de una idea propia. Cada pieza conserva sus fuentes y pasa por tu revisión."
    >
      <div className="lv-stack">
        <Recovery home={data} />
        <nav aria-label="Crear" className={css.create}>
          {createShortcuts.map((c) => (
            <Link key={c.route} to={c.route} className={css.shortcut}>
              <Icon name={c.icon} />
              <span className={css.shortcutText}>
                <strong>{c.label}</strong>
                <span className="muted">{c.hint}</span>
              </span>
              <Icon name="arrowRight" />
            </Link>
          ))}
        </nav>
        <BrandPrompt />
        <div className={css.columns}>
          <div className="lv-stack">
            <Novelties />
            <RecordScript home={data} />
            <RecordNotes />
            <Counts counts={data.counts} />
          </div>
          <div className="lv-stack">
            <Sessions sessions={data.sessions} onDerived={setDerivedFor} />
            <InProgress home={data} />
            <Agenda home={data} />
          </div>
        </div>
      </div>
      <DerivedPiecesDialog sessionId={derivedFor} onClose={() => setDerivedFor(null)} />
    </Page>
  );
}
