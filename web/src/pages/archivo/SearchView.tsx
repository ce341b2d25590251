// The search over the local index of the library, with status, tag and type filters.
import { useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { Badge, Button, Icon, Notice, SelectField, TextField } from '../../events/kit';
import { toRpcError } from '../../events/rpc';
import { entityIcons, entityLabels, entityRoute, pieceStatusLabels, pieceStatusOrder } from '../../labels';
import { libraryApi, useLibData, type LibraryHit } from '../../library';
import { plainTags, SEARCH_DEBOUNCE_MS, SEARCH_TYPES, searchArgs, snippetParts } from './logic';
import { styles as s } from './styles';

export function HitSnippet({ snippet }: { snippet: string }) {
  return (
    <span>
      {snippetParts(snippet).map((p, i) =>
        p.hit ? (
          <mark key={i} className={s.mark}>
            {p.text}
          </mark>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </span>
  );
}

function HitTitle({ hit, onOpenPiece }: { hit: LibraryHit; onOpenPiece: (id: string) => void }) {
  const text = hit.title || '(sin título)';
  if (hit.entity_type === 'piece') {
    return (
      <button type="button" className={s.linkButton} onClick={() => onOpenPiece(hit.entity_id)}>
        {text}
      </button>
    );
  }
  const to = entityRoute(hit.entity_type, hit.entity_id);
  return to ? <Link to={to}>{text}</Link> : <span>{hit.title}</span>;
}

const WORKFLOW: readonly string[] = pieceStatusOrder;

export function SearchView({ onOpenPiece }: { onOpenPiece: (id: string) => void }) {
  const [query, setQuery] = useState('');
  const [status, setStatus] = useState('');
  const [tag, setTag] = useState('');
  const [types, setTypes] = useState<string[]>([]);
  const [results, setResults] = useState<LibraryHit[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [searching, setSearching] = useState(false);
  const tags = useLibData('search-tags', () => libraryApi.tags(), ['piece', 'project', 'idea']);
  const turn = useRef(0);

  useEffect(() => {
    const mine = ++turn.current;
    const args = searchArgs(query, types, status, tag);
    if (!args) {
      setResults(null);
      setSearching(false);
      return;
    }
    setSearching(true);
    const timer = setTimeout(() => {
      libraryApi.search(args).then(
        (hits) => {
          if (turn.current !== mine) return;
          setResults(hits);
          setError(null);
          setSearching(false);
        },
        (e: unknown) => {
          if (turn.current !== mine) return;
          setError(toRpcError(e).message);
          setSearching(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [query, types, status, tag]);

  const filtered = Boolean(status || tag || types.length);
  const toggle = (t: string) => setTypes((cur) => (cur.includes(t) ? cur.filter((x) => x !== t) : [...cur, t]));

  return (
    <div className="lv-stack">
      <div className={s.searchControls}>
        <TextField
          label="Buscar en tu biblioteca"
          type="search"
          placeholder="Guiones, piezas, fuentes, transcripciones…"
          hint="No distingue mayúsculas ni tildes. Busca por comienzo de palabra."
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <SelectField
          label="Estado (piezas y proyectos)"
          options={[{ value: '', label: 'Cualquier estado' }, ...WORKFLOW.map((v) => ({ value: v, label: pieceStatusLabels[v] ?? v }))]}
          value={status}
          onValueChange={setStatus}
        />
        <SelectField
          label="Etiqueta"
          options={[
            { value: '', label: 'Cualquier etiqueta' },
            ...(tags.data ?? []).filter((t) => !t.tag.includes(':')).map((t) => ({ value: t.tag, label: `${t.tag} (${t.count})` })),
          ]}
          value={tag}
          onValueChange={setTag}
        />
      </div>
      <div className="lv-row" role="group" aria-label="Tipos de resultado">
        {SEARCH_TYPES.map((t) => (
          <Button key={t} size="sm" variant="ghost" icon={entityIcons[t] ?? 'search'} aria-pressed={types.includes(t)} onClick={() => toggle(t)}>
            {entityLabels[t] ?? t}
          </Button>
        ))}
        {types.length ? (
          <Button size="sm" variant="ghost" onClick={() => setTypes([])}>
            Todos los tipos
          </Button>
        ) : null}
      </div>
      {error ? <Notice tone="warn" title={error} /> : null}
      {searching && !results ? <p className="muted">Buscando…</p> : null}
      {!results ? (
        searching ? null : (
          <p className={s.empty}>
            Escribe al menos dos letras. La búsqueda es local: recorre títulos y contenido de guiones, transcripciones, fuentes,
            ideas, piezas y proyectos guardados en este equipo. Lo que está en la papelera no aparece.
          </p>
        )
      ) : !results.length ? (
        <p className={s.empty}>
          Sin resultados para «{query}»{filtered ? ' con estos filtros' : ''}. Prueba con otra palabra o quita filtros.
        </p>
      ) : (
        <ul className={s.hits} aria-label={`${results.length} resultados`}>
          {results.map((h) => (
            <li key={`${h.entity_type}:${h.entity_id}`} className={s.hit}>
              <Icon name={entityIcons[h.entity_type] ?? 'search'} />
              <div className="lv-stack">
                <HitTitle hit={h} onOpenPiece={onOpenPiece} />
                <small>
                  <HitSnippet snippet={h.snippet} />
                </small>
                {plainTags(h.tags).length ? (
                  <div className="lv-row">
                    {plainTags(h.tags).map((t) => (
                      <Badge key={t}>{t}</Badge>
                    ))}
                  </div>
                ) : null}
              </div>
              <div className={s.hitSide}>
                <div>{entityLabels[h.entity_type] ?? h.entity_type}</div>
                {h.project_name ? <div>{h.project_name}</div> : null}
                {(h.entity_type === 'piece' || h.entity_type === 'project') && h.status && WORKFLOW.includes(h.status) ? (
                  <div>{pieceStatusLabels[h.status]}</div>
                ) : null}
              </div>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
