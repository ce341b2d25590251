// The "Partir de…" dialog: a kind, a start point and one of that start point's candidates.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Button, Dialog, Notice, SegmentedControl, SelectField, TextField, cx } from '../../events/kit';
import { callRpc } from '../../events/rpc';
import { formatDate } from '../../events/format';
import { shortCitation } from '../../shared';
import { loadPublicationScriptIds } from '../../editorial';
import { formatNumber, matchesQuery, publicationKindList, type CreationRequest } from './model';

type StartPoint = 'SOURCE' | 'IDEA' | 'SCRIPT' | 'TRANSCRIPT';

const startPoints = [
  { value: 'SOURCE', label: 'Fuente' },
  { value: 'IDEA', label: 'Idea' },
  { value: 'SCRIPT', label: 'Guion' },
  { value: 'TRANSCRIPT', label: 'Transcripción' },
];

const explanations: Record<StartPoint, string> = {
  SOURCE: 'Vincula la fuente a la pieza y deja su ficha a la vista. No redacta nada: ni resumen ni cifras salen de aquí.',
  IDEA: 'Usa el título de la idea y vincula las fuentes que traía. El texto lo escribes tú.',
  SCRIPT: 'Reparte tu propio texto en el formato elegido, por oraciones completas. No resume ni elimina frases.',
  TRANSCRIPT: 'Reparte lo que dijiste en la sesión, a partir de su transcripción. Revisa la privacidad antes de compartirlo.',
};

const emptyTexts: Record<StartPoint, string> = {
  SOURCE: 'Tu biblioteca de fuentes está vacía. Busca una en los proveedores oficiales.',
  IDEA: 'No tienes ideas en el tablón.',
  SCRIPT: 'No tienes guiones en el Escritorio.',
  TRANSCRIPT: 'No hay sesiones transcritas. Transcribe una sesión desde Vorizur.',
};

export interface Candidate {
  id: string;
  title: string;
  meta: string;
}

type Rec = Record<string, unknown>;
const str = (v: unknown): string => (typeof v === 'string' ? v : '');
const arr = (v: unknown): Rec[] => (Array.isArray(v) ? (v as Rec[]) : []);

/** The candidates of every start point, from the store's lists. */
export function startCandidates(lists: {
  sources: Rec[];
  ideas: Rec[];
  scripts: Rec[];
  publicationScripts: ReadonlySet<string>;
  transcripts: Rec[];
  sessions: Rec[];
}): Record<StartPoint, Candidate[]> {
  const sessionTitles = new Map(lists.sessions.map((s) => [str(s.id), str(s.title)]));
  return {
    SOURCE: lists.sources.map((s) => {
      const cite = shortCitation(s as never);
      return { id: str(s.id), title: str(s.title) || '(sin título)', meta: cite || 'Sin autores ni revista declarados' };
    }),
    IDEA: lists.ideas
      .filter((i) => i.status !== 'DISCARDED')
      .map((i) => ({ id: str(i.id), title: str(i.title), meta: str(i.summary) })),
    SCRIPT: lists.scripts
      .filter((s) => s.status !== 'ARCHIVED' && !lists.publicationScripts.has(str(s.id)))
      .map((s) => ({
        id: str(s.id),
        title: str(s.title),
        meta: `${formatNumber(Number(s.word_count) || 0)} palabras · ${formatDate(str(s.updated_at))}`,
      })),
    TRANSCRIPT: lists.transcripts.map((t) => ({
      id: str(t.id),
      title: sessionTitles.get(str(t.session_id)) || 'Sesión sin título',
      meta: `${formatNumber(arr(t.segments).length)} fragmentos · ${formatDate(str(t.created_at))}`,
    })),
  };
}

async function loadLists() {
  const settle = async (cmd: string, args: Rec) => {
    try {
      return { rows: arr(await callRpc<unknown>(cmd, args)), failed: false };
    } catch {
      return { rows: [] as Rec[], failed: true };
    }
  };
  const [sources, ideas, scripts, transcripts, sessions] = await Promise.all([
    settle('store.sources', { limit: 2000 }),
    settle('store.ideas', { limit: 500 }),
    settle('store.scripts', { limit: 2000 }),
    settle('store.transcripts', { limit: 200 }),
    settle('store.sessions', { limit: 500 }),
  ]);
  const publicationScripts = await loadPublicationScriptIds();
  return {
    candidates: startCandidates({
      sources: sources.rows,
      ideas: ideas.rows,
      scripts: scripts.rows,
      publicationScripts,
      transcripts: transcripts.rows,
      sessions: sessions.rows,
    }),
    failed: sources.failed || ideas.failed || scripts.failed || transcripts.failed,
  };
}

export function StartDialog({
  open,
  onClose,
  onCreate,
  onPickOther,
}: {
  open: boolean;
  onClose: () => void;
  onCreate: (request: CreationRequest) => void;
  /** Opens the source picker; the picked source starts a publication of the given kind. */
  onPickOther: (kind: string) => void;
}) {
  const [kind, setKind] = useState('POST_LINKEDIN');
  const [point, setPoint] = useState<StartPoint>('SOURCE');
  const [filter, setFilter] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const lists = useQuery({ queryKey: ['piece', 'start-points'], queryFn: loadLists, enabled: open, staleTime: 0 });

  const all = lists.data?.candidates[point] ?? [];
  const shown = useMemo(() => all.filter((c) => matchesQuery(filter, c.title, c.meta)).slice(0, 200), [all, filter]);

  const close = () => {
    setChosen(null);
    setFilter('');
    onClose();
  };

  return (
    <Dialog
      open={open}
      onClose={close}
      wide
      title="Partir de una fuente, una idea, un guion o una transcripción"
      footer={
        <>
          <Button onClick={close}>Cancelar</Button>
          <Button
            variant="primary"
            disabled={!chosen}
            onClick={() => {
              if (!chosen) return;
              const request = { kind, origin_kind: point, origin_id: chosen };
              close();
              onCreate(request);
            }}
          >
            Crear publicación
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <SelectField
          label="Tipo de pieza"
          value={kind}
          onValueChange={setKind}
          options={publicationKindList.map(([value, label]) => ({ value, label }))}
        />
        <SegmentedControl
          label="Punto de partida"
          options={startPoints}
          value={point}
          onValueChange={(v) => {
            setPoint(v as StartPoint);
            setChosen(null);
            setFilter('');
          }}
        />
        <p className="muted">{explanations[point]}</p>
        {lists.data?.failed ? (
          <Notice
            tone="warn"
            title="No se han podido cargar todos los puntos de partida"
            recovery="Cierra el diálogo y vuelve a abrirlo. Puedes empezar en blanco mientras tanto."
          />
        ) : null}
        <TextField label="Filtrar por título…" hideLabel placeholder="Filtrar por título…" value={filter} onChange={(e) => setFilter(e.target.value)} />
        {lists.isLoading ? (
          <p className="muted">Cargando…</p>
        ) : all.length === 0 ? (
          <p className="muted">{emptyTexts[point]}</p>
        ) : shown.length === 0 ? (
          <p className="muted">Nada coincide con el filtro.</p>
        ) : (
          <ul className="pub-candidates" aria-label="Puntos de partida">
            {shown.map((c) => (
              <li key={c.id}>
                <button
                  type="button"
                  className={cx('pub-candidate', chosen === c.id && 'pub-candidate--chosen')}
                  aria-pressed={chosen === c.id}
                  onClick={() => setChosen(c.id)}
                >
                  <span className="pub-candidate__title">{c.title}</span>
                  <span className="muted">{c.meta}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
        {point === 'SOURCE' ? (
          <Button
            onClick={() => {
              close();
              onPickOther(kind);
            }}
          >
            Buscar otra fuente por DOI, PMID o consulta…
          </Button>
        ) : null}
      </div>
    </Dialog>
  );
}
