// The dialog in which a source is chosen: imported by DOI or PMID, found through the providers'
// search, taken from the library or typed by hand.
import { useEffect, useState, type FormEvent } from 'react';
import { Button, Dialog, Notice, Tabs, TextField } from '../events/kit';
import { MSG_GENERIC, RpcError } from '../events/rpc';
import { evidenceApi } from './evidenceApi';
import type { DeclaredSource, SourceRecord, SourceSearchResult } from './records';
import { SourceCard } from './SourceCard';
import { evidenceStyles as s } from './styles';

type Tab = 'id' | 'buscar' | 'biblioteca' | 'manual';

/** At most this many library sources are listed under the filter. */
export const LIBRARY_SHOWN = 60;

const chars = (text: string) => Array.from(text).length;

/** The library sources whose title, authors' family names, DOI and PMID contain the filter. */
export function filterLibrary(sources: readonly SourceRecord[], filter: string): SourceRecord[] {
  const needle = filter.trim().toLowerCase();
  const hits = needle
    ? sources.filter((src) =>
        [src.title, ...(src.authors ?? []).map((a) => a.family), src.doi ?? '', src.pmid ?? '']
          .join(' ')
          .toLowerCase()
          .includes(needle),
      )
    : sources;
  return hits.slice(0, LIBRARY_SHOWN);
}

interface Manual {
  title: string;
  authors: string;
  year: string;
  journal: string;
  url: string;
  identifier: string;
}

const EMPTY_MANUAL: Manual = { title: '', authors: '', year: '', journal: '', url: '', identifier: '' };

/** The arguments of a hand-typed reference: optional keys only when filled. */
export function declaredArgs(m: Manual): DeclaredSource {
  const args: DeclaredSource = {
    title: m.title,
    authors: m.authors
      .split(';')
      .map((a) => a.trim())
      .filter((a) => a !== ''),
  };
  if (m.journal.trim()) args.journal = m.journal;
  if (m.year) args.year = Number(m.year);
  if (m.url.trim()) args.url = m.url;
  if (m.identifier.trim()) args.identifier = m.identifier;
  return args;
}

export function SourcePicker({
  open,
  onClose,
  onPick,
}: {
  open: boolean;
  onClose: () => void;
  onPick: (source: SourceRecord) => void;
}) {
  const [tab, setTab] = useState<Tab>('id');
  const [library, setLibrary] = useState<SourceRecord[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<RpcError | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [identifier, setIdentifier] = useState('');
  const [query, setQuery] = useState('');
  const [searched, setSearched] = useState<{ query: string; result: SourceSearchResult } | null>(null);
  const [filter, setFilter] = useState('');
  const [manual, setManual] = useState<Manual>(EMPTY_MANUAL);

  useEffect(() => {
    if (!open) return;
    let live = true;
    setError(null);
    setWarning(null);
    evidenceApi.sources().then(
      (list) => live && setLibrary(Array.isArray(list) ? list : []),
      () => live && setLibrary([]),
    );
    return () => {
      live = false;
    };
  }, [open]);

  const choose = (source: SourceRecord) => {
    onPick(source);
    onClose();
  };

  /** Runs one action under the shared busy flag; a failure is shown above the tab content. */
  const act = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(e instanceof RpcError ? e : new RpcError({ code: 'INTERNAL', message: MSG_GENERIC }));
    } finally {
      setBusy(false);
    }
  };

  const resolveAndChoose = (id: string) => act(async () => choose(await evidenceApi.sourceResolve(id)));

  const onResolve = (e: FormEvent) => {
    e.preventDefault();
    if (!identifier.trim() || busy) return;
    void resolveAndChoose(identifier);
  };

  const onSearch = (e: FormEvent) => {
    e.preventDefault();
    if (chars(query.trim()) < 3 || busy) return;
    const asked = query;
    void act(async () => {
      const result = await evidenceApi.sourceSearch(asked);
      setSearched({ query: asked, result });
    });
  };

  const onSaveManual = (e: FormEvent) => {
    e.preventDefault();
    if (!manual.title.trim() || busy) return;
    void act(async () => {
      const answer = await evidenceApi.sourceAddDeclared(declaredArgs(manual));
      if (answer.outcome === 'VALIDATED') {
        choose(answer.source);
      } else {
        setWarning(answer.message);
        onPick(answer.source);
      }
    });
  };

  const tabs = [
    { value: 'id', label: 'DOI o PMID' },
    { value: 'buscar', label: 'Buscar' },
    { value: 'biblioteca', label: `Tu biblioteca (${library.length})` },
    { value: 'manual', label: 'Referencia manual' },
  ];

  const issues = searched?.result.provider_issues ?? [];
  const candidates = searched?.result.candidates ?? [];
  const shown = filterLibrary(library, filter);

  return (
    <Dialog open={open} onClose={onClose} title="Añadir una fuente" wide>
      <div className="lv-stack">
        <Tabs
          label="Cómo añadir la fuente"
          idPrefix="fuente"
          tabs={tabs}
          value={tab}
          onValueChange={(v) => {
            setTab(v as Tab);
            setError(null);
          }}
        />
        {error ? (
          <Notice tone="warn" title={error.message || MSG_GENERIC}>
            {error.recovery ?? undefined}
          </Notice>
        ) : null}
        <div role="tabpanel" id={`fuente-panel-${tab}`} aria-labelledby={`fuente-tab-${tab}`} className="lv-stack">
          {tab === 'id' ? (
            <form className="lv-stack" onSubmit={onResolve}>
              <TextField
                label="DOI o PMID"
                placeholder="10.1371/journal.pmed.1003582 o 33909607"
                hint="Se comprueba en Crossref, PubMed y OpenAlex. Si no existe, no se crea ninguna referencia."
                autoComplete="off"
                value={identifier}
                onChange={(e) => setIdentifier(e.target.value)}
              />
              <div className="lv-row">
                <Button type="submit" variant="primary" disabled={!identifier.trim()} busy={busy}>
                  Comprobar e importar
                </Button>
              </div>
            </form>
          ) : null}

          {tab === 'buscar' ? (
            <>
              <form className="lv-row" onSubmit={onSearch}>
                <TextField
                  label="Buscar en PubMed, Crossref y OpenAlex"
                  placeholder="p. ej. stroke mobile health randomized"
                  value={query}
                  onChange={(e) => setQuery(e.target.value)}
                />
                <Button type="submit" disabled={chars(query.trim()) < 3} busy={busy}>
                  Buscar
                </Button>
              </form>
              {issues.length ? (
                <Notice tone="info" title="Algún proveedor no ha respondido">
                  {issues.map((i) => `${i.provider}: ${i.message}`).join(' · ')}
                  {' Los resultados mostrados son de los demás; no significa que no haya más.'}
                </Notice>
              ) : null}
              {searched && !candidates.length ? (
                <p className="muted">Ningún proveedor ha devuelto resultados para «{searched.query}».</p>
              ) : null}
              {candidates.length ? (
                <ul className={s.results} aria-label="Resultados de la búsqueda">
                  {candidates.map((c, i) => (
                    <li key={`${c.record.id}-${i}`} className={s.result}>
                      <SourceCard source={c.record} compact />
                      {c.import_identifier ? (
                        <Button
                          size="sm"
                          disabled={busy}
                          onClick={() => void resolveAndChoose(c.import_identifier!)}
                        >
                          {c.saved_source_id ? 'Elegir' : 'Importar y elegir'}
                        </Button>
                      ) : (
                        <span className="muted">Sin identificador</span>
                      )}
                    </li>
                  ))}
                </ul>
              ) : null}
            </>
          ) : null}

          {tab === 'biblioteca' ? (
            library.length ? (
              <>
                <TextField
                  label="Filtrar tu biblioteca"
                  hideLabel
                  placeholder="Filtrar por título, autor, DOI o PMID"
                  value={filter}
                  onChange={(e) => setFilter(e.target.value)}
                />
                <ul className={s.results} aria-label="Fuentes guardadas">
                  {shown.map((src) => (
                    <li key={src.id} className={s.result}>
                      <SourceCard source={src} compact />
                      <Button size="sm" onClick={() => choose(src)}>
                        Elegir
                      </Button>
                    </li>
                  ))}
                </ul>
              </>
            ) : (
              <p className="muted">Tu biblioteca está vacía. Importa la primera fuente por DOI o PMID.</p>
            )
          ) : null}

          {tab === 'manual' ? (
            <form className="lv-stack" onSubmit={onSaveManual}>
              <Notice tone="info" title="Úsala solo si la fuente no tiene DOI ni PMID">
                Una referencia manual queda marcada como no verificada. Si indicas un DOI o PMID, se contrasta con el
                proveedor: si no existe o corresponde a otro artículo, quedará bloqueada.
              </Notice>
              <TextField
                label="Título"
                required
                value={manual.title}
                onChange={(e) => setManual({ ...manual, title: e.target.value })}
              />
              <TextField
                label="Autores"
                hint="«Apellido, Nombre» separados por punto y coma"
                value={manual.authors}
                onChange={(e) => setManual({ ...manual, authors: e.target.value })}
              />
              <TextField
                label="Año"
                inputMode="numeric"
                value={manual.year}
                onChange={(e) => setManual({ ...manual, year: e.target.value.replace(/\D/g, '').slice(0, 4) })}
              />
              <TextField
                label="Revista u organismo"
                value={manual.journal}
                onChange={(e) => setManual({ ...manual, journal: e.target.value })}
              />
              <TextField
                label="URL"
                placeholder="https://…"
                value={manual.url}
                onChange={(e) => setManual({ ...manual, url: e.target.value })}
              />
              <TextField
                label="DOI o PMID declarado (opcional)"
                value={manual.identifier}
                onChange={(e) => setManual({ ...manual, identifier: e.target.value })}
              />
              {warning !== null ? (
                <Notice tone="warn" title="Referencia guardada con avisos">
                  {warning}
                </Notice>
              ) : null}
              <div className="lv-row">
                <Button type="submit" variant="primary" disabled={!manual.title.trim()} busy={busy}>
                  Guardar referencia
                </Button>
                {warning !== null ? <Button onClick={onClose}>Cerrar</Button> : null}
              </div>
            </form>
          ) : null}
        </div>
      </div>
    </Dialog>
  );
}
