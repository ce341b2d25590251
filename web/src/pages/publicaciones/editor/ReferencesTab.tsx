// The "Referencias" tab: the starting point, the sources the units cite (each read from the
// library), linking a source to the active unit, the references switch and the conflicts of
// interest that apply to the text.
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { Button, Loading, Notice, Switch } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { scriptsApi } from '../../../editorial';
import { shortCitation, SourceCard, SourcePicker, type SourceRecord } from '../../../shared';
import { pageRoutes } from '../../../app/routes';
import { originKindLabels } from '../model';
import { unitLabels, type Draft, type Publication, type Unit } from './draft';
import { citingLabels, insertCitation, linkSource, originLink, unlinkSource } from './references';
import { citedSourceIds, type ToolCheck } from './tools';
import './tools.css';

type Loaded = { state: 'loading' } | { state: 'missing' } | { state: 'loaded'; source: SourceRecord };

const registered = (address: string) => {
  const page = address.slice(1).split('?')[0];
  return pageRoutes.some((p) => p.path === `${page}/*`);
};

/** Each cited source read with "store.source", again whenever the set of ids changes. */
function useSources(ids: readonly string[]): Record<string, Loaded> {
  const key = ids.join('\u0000');
  const [loaded, setLoaded] = useState<Record<string, Loaded>>({});
  useEffect(() => {
    let live = true;
    const list = key === '' ? [] : key.split('\u0000');
    setLoaded(Object.fromEntries(list.map((id) => [id, { state: 'loading' } as Loaded])));
    for (const id of list) {
      scriptsApi.source(id).then(
        (source) => {
          if (!live) return;
          const ok = source && typeof source === 'object' && (source as SourceRecord).id;
          setLoaded((m) => ({ ...m, [id]: ok ? { state: 'loaded', source: source as SourceRecord } : { state: 'missing' } }));
        },
        () => {
          if (live) setLoaded((m) => ({ ...m, [id]: { state: 'missing' } }));
        },
      );
    }
    return () => {
      live = false;
    };
  }, [key]);
  return loaded;
}

export function ReferencesTab({
  publication,
  draft,
  check,
  readOnly,
  active,
  caret,
  onUnits,
  onDraft,
  onOpenPiece,
}: {
  publication: Publication;
  draft: Draft;
  check: ToolCheck | null;
  readOnly: boolean;
  /** The active unit's id, or null when the draft has none. */
  active: string | null;
  /** The selection end of a unit's text area focused before, else null. */
  caret: (unitId: string) => number | null;
  onUnits: (units: Unit[]) => void;
  onDraft: (patch: Partial<Draft>) => void;
  onOpenPiece: (pieceId: string) => void;
}) {
  const [picking, setPicking] = useState(false);
  const ids = citedSourceIds(draft.units);
  const sources = useSources(ids);
  const labels = unitLabels(draft.units, publication.piece.kind);
  const several = draft.units.length > 1;
  const activeIndex = draft.units.findIndex((u) => u.id === active);
  const activeUnit = draft.units[activeIndex];
  const activeLabel = labels[activeIndex] ?? '';
  const origin = publication.origin;
  const link = originLink(origin);

  const insert = (source: SourceRecord) => {
    if (!activeUnit) return;
    const { text } = insertCitation(activeUnit.text, caret(activeUnit.id), shortCitation(source));
    const linked = linkSource(draft.units, activeUnit.id, source.id);
    onUnits(linked.map((u) => (u.id === activeUnit.id ? { ...u, text } : u)));
    toast.ok('Cita insertada', 'Edítala como cualquier otro texto: la referencia completa va aparte.');
  };

  const picked = (source: SourceRecord) => {
    setPicking(false);
    if (!activeUnit) return;
    onUnits(linkSource(draft.units, activeUnit.id, source.id));
    toast.ok('Fuente vinculada', several ? `A ${activeLabel}.` : 'Aparecerá en las referencias de la pieza.');
  };

  const statements = check?.coi_statements ?? [];
  return (
    <div className="lv-stack pub-tool">
      {origin && origin.kind !== 'BLANK' ? (
        <section className="lv-stack" aria-labelledby="pub-origin">
          <h3 id="pub-origin">Punto de partida</h3>
          <p>
            {originKindLabels[origin.kind] ?? origin.kind}
            {origin.label ? `: ${origin.label}` : ''}
          </p>
          {link && registered(link) ? <Link to={link}>Abrir el punto de partida</Link> : null}
          {origin.kind === 'VARIANT' && origin.id ? (
            <div>
              <Button size="sm" onClick={() => onOpenPiece(origin.id!)}>
                Abrir la publicación original
              </Button>
            </div>
          ) : null}
        </section>
      ) : null}

      <section className="lv-stack" aria-labelledby="pub-sources">
        <h3 id="pub-sources">{`Fuentes vinculadas${ids.length ? ` (${ids.length})` : ''}`}</h3>
        {ids.length === 0 ? (
          <p className="muted">
            Ninguna todavía. Vincula las fuentes que respaldan lo que afirmas: de ellas salen las referencias y la revisión de afirmaciones.
            Solo se pueden vincular registros reales de tu biblioteca.
          </p>
        ) : (
          <ul className="pub-tool__rows" aria-label="Fuentes vinculadas">
            {ids.map((id) => {
              const entry = sources[id] ?? { state: 'loading' };
              const citing = citingLabels(draft.units, labels, id);
              const linkedToActive = activeUnit?.source_ids.includes(id) ?? false;
              const citation = entry.state === 'loaded' ? shortCitation(entry.source) : '';
              return (
                <li key={id} className="lv-stack" data-source={id}>
                  {entry.state === 'loading' ? (
                    <Loading label="Cargando la fuente…" />
                  ) : entry.state === 'missing' ? (
                    <Notice tone="warn" title="Esta fuente ya no está en tu biblioteca">
                      No se incluirá en las referencias. Quítala o vuelve a importarla en Revisión.
                    </Notice>
                  ) : (
                    <>
                      <SourceCard source={entry.source} compact />
                      {entry.source.abstract_text ? (
                        <details>
                          <summary>Resumen de la fuente</summary>
                          <p>{entry.source.abstract_text}</p>
                          <p className="muted">
                            Es texto de terceros: sirve para escribir con él a la vista, no para copiarlo. Si solo tienes el resumen, el texto
                            completo no se ha leído.
                          </p>
                        </details>
                      ) : null}
                    </>
                  )}
                  {several ? <p className="muted">{`Vinculada a: ${citing.join(', ')}`}</p> : null}
                  {!readOnly ? (
                    <div className="lv-row">
                      {entry.state === 'loaded' && citation !== '' && activeUnit ? (
                        <Button size="sm" onClick={() => insert(entry.source)}>
                          Insertar cita corta
                        </Button>
                      ) : null}
                      {several && activeUnit ? (
                        <Button
                          size="sm"
                          onClick={() =>
                            onUnits(linkedToActive ? unlinkSource(draft.units, activeUnit.id, id) : linkSource(draft.units, activeUnit.id, id))
                          }
                        >
                          {linkedToActive ? `Desvincular de ${activeLabel}` : `Vincular a ${activeLabel}`}
                        </Button>
                      ) : null}
                      <Button size="sm" onClick={() => onUnits(unlinkSource(draft.units, null, id))}>
                        Quitar de la pieza
                      </Button>
                      <Link to={`/revision?fuente=${encodeURIComponent(id)}`}>Ver ficha</Link>
                    </div>
                  ) : null}
                </li>
              );
            })}
          </ul>
        )}
        {!readOnly && activeUnit ? (
          <>
            <div>
              <Button icon="plus" onClick={() => setPicking(true)}>
                Vincular una fuente…
              </Button>
            </div>
            {several ? <p className="muted">{`Se vincula a ${activeLabel}.`}</p> : null}
          </>
        ) : null}
        {check?.references?.length ? (
          <Switch
            label="Añadir las referencias al texto"
            description="Se componen desde estos registros; no se escriben a mano ni las redacta la IA."
            checked={draft.include_references}
            disabled={readOnly}
            onCheckedChange={(include_references) => onDraft({ include_references })}
          />
        ) : null}
      </section>

      <section className="lv-stack" aria-labelledby="pub-coi">
        <h3 id="pub-coi">Conflictos de intereses</h3>
        {check === null ? (
          <Loading label="Comprobando tu perfil…" />
        ) : statements.length === 0 ? (
          <p className="muted">
            {'Ninguna declaración de tu perfil coincide con este texto (por entidad, producto o tema). Si procede alguna, añádela en '}
            <Link to="/perfil?seccion=conflictos">Perfil › Conflictos de intereses</Link>.
          </p>
        ) : (
          <>
            <h4>Declaraciones aplicables</h4>
            <ul className="pub-tool__list">
              {statements.map((s, i) => (
                <li key={i}>{s}</li>
              ))}
            </ul>
            <Switch
              label="Añadir la declaración al texto"
              description="Si la desactivas habiendo un conflicto aplicable, la pieza no se puede aprobar ni exportar."
              checked={draft.include_coi}
              disabled={readOnly}
              onCheckedChange={(include_coi) => onDraft({ include_coi })}
            />
          </>
        )}
        {check?.sponsorship_notice ? (
          <Notice tone="warn" title="Posible contenido patrocinado">
            {check.sponsorship_notice}
          </Notice>
        ) : null}
      </section>
      {picking ? <SourcePicker open onClose={() => setPicking(false)} onPick={picked} /> : null}
    </div>
  );
}
