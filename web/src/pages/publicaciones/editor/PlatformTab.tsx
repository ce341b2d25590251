// The "Plataforma" tab: the live measure, the format warnings, how the text is split, and the
// destination with its limits.
import { useState } from 'react';
import { Button, SegmentedControl, SelectField, Switch, TextField } from '../../../events/kit';
import { formatNumber, kindShortLabels, postKinds } from '../model';
import type { ComposedItem } from './compose';
import type { Draft, Publication } from './draft';
import { DeckBlock, slidesPageRegistered } from './DeckBlock';
import { limitErrors, limitValue, type CheckAnswer, type LiveMeasure } from './platform';

const carouselPlatforms = [
  { value: 'instagram', label: 'Instagram' },
  { value: 'linkedin', label: 'LinkedIn' },
  { value: 'facebook', label: 'Facebook' },
];

function Count({ item }: { item: ComposedItem }) {
  return (
    <span className="pub-count" data-over={item.over || undefined}>
      {formatNumber(item.chars)}
      {item.limit > 0 ? ` / ${formatNumber(item.limit)}` : ''}
    </span>
  );
}

export function PlatformTab({
  publication,
  draft,
  measure,
  check,
  readOnly,
  onDraft,
  onKind,
  onGoToUnit,
  onSaveLimit,
  onCreateDeck,
}: {
  publication: Publication;
  draft: Draft;
  measure: LiveMeasure;
  check: CheckAnswer | null;
  readOnly: boolean;
  onDraft: (patch: Partial<Draft>) => void;
  onKind: (kind: string) => void;
  onGoToUnit: (unitId: string) => void;
  onSaveLimit: (chars: number, hashtags: number) => Promise<void>;
  /** Makes the carousel into a slide deck; offered only when the slides page exists. */
  onCreateDeck?: () => Promise<void>;
}) {
  const rules = publication.rules;
  const kind = publication.piece.kind;
  const multi = Boolean(rules.multi_unit);
  const first = measure.items[0];
  const composedSum = measure.items.reduce((n, i) => n + i.chars + [...(i.heading ?? '')].length, 0);
  const warnings = check?.warnings ?? [];
  const maxUnits = rules.max_units ?? 0;
  const maxTags = rules.max_hashtags ?? 0;
  return (
    <div className="lv-stack pub-platform">
      <section aria-labelledby="pub-measure">
        <h3 id="pub-measure">Medida en vivo</h3>
        <dl className="pub-measure">
          <dt>Escrito por ti</dt>
          <dd>{formatNumber(measure.bodyChars)}</dd>
          {!multi && first ? (
            <>
              <dt>Tal como saldría</dt>
              <dd>
                <Count item={first} />
              </dd>
            </>
          ) : null}
          {multi && composedSum !== measure.bodyChars ? (
            <>
              <dt>Con lo que añade Lumivale</dt>
              <dd>{formatNumber(composedSum)}</dd>
            </>
          ) : null}
          <dt>Palabras</dt>
          <dd>{formatNumber(measure.words)}</dd>
          {multi ? (
            <>
              <dt>Unidades</dt>
              <dd data-over={(maxUnits > 0 && measure.filled > maxUnits) || undefined}>
                {formatNumber(measure.filled)}
                {maxUnits > 0 ? ` / ${formatNumber(maxUnits)}` : ''}
              </dd>
            </>
          ) : null}
          {maxTags > 0 || measure.hashtags.length > 0 ? (
            <>
              <dt>Etiquetas</dt>
              <dd data-over={(maxTags > 0 && measure.hashtags.length > maxTags) || undefined}>
                {formatNumber(measure.hashtags.length)}
                {maxTags > 0 ? ` / ${formatNumber(maxTags)}` : ''}
              </dd>
            </>
          ) : null}
        </dl>
        {measure.overLimit ? (
          <p role="status" className="pub-over">
            Hay texto por encima del límite. Recórtalo tú: Lumivale no elimina frases.
          </p>
        ) : null}
        {check?.references?.length ? (
          <Switch
            label="Añadir las referencias"
            checked={draft.include_references}
            disabled={readOnly}
            onCheckedChange={(v) => onDraft({ include_references: v })}
            description={
              multi
                ? 'Cierran la pieza, desde las fuentes vinculadas.'
                : (rules.references_inline ?? true)
                  ? 'Van al final del texto y cuentan para el límite.'
                  : `En ${rules.platform_label ?? ''} van en una respuesta aparte.`
            }
          />
        ) : null}
        {check?.coi_statements?.length ? (
          <Switch
            label="Añadir la declaración de conflictos de intereses"
            checked={draft.include_coi}
            disabled={readOnly}
            onCheckedChange={(v) => onDraft({ include_coi: v })}
            description="Tu perfil tiene una declaración que coincide con este texto."
          />
        ) : null}
        {kind === 'THREAD' ? (
          <Switch
            label="Numerar los elementos (1/N)"
            checked={draft.number_units}
            disabled={readOnly}
            onCheckedChange={(v) => onDraft({ number_units: v })}
            description="La numeración cuenta para el límite de cada elemento."
          />
        ) : null}
      </section>
      <section aria-labelledby="pub-warnings">
        <h3 id="pub-warnings">Avisos{warnings.length ? ` (${warnings.length})` : ''}</h3>
        {check === null ? (
          <p className="muted">Midiendo…</p>
        ) : warnings.length === 0 ? (
          <p className="muted">Sin avisos de formato.</p>
        ) : (
          <ul>
            {warnings.map((w, i) => (
              <li key={`${w.code}-${i}`}>
                {w.message}
                {w.unit_id ? (
                  <Button size="sm" variant="ghost" onClick={() => onGoToUnit(w.unit_id!)}>
                    Ir a la unidad
                  </Button>
                ) : null}
              </li>
            ))}
          </ul>
        )}
      </section>
      {kind === 'CAROUSEL' && onCreateDeck && slidesPageRegistered() ? (
        <DeckBlock draft={draft} deckId={publication.deck_id} readOnly={readOnly} onCreate={onCreateDeck} />
      ) : null}
      <section aria-labelledby="pub-preview">
        <h3 id="pub-preview">Así se parte el texto</h3>
        <Preview kind={kind} multi={multi} items={measure.items} userText={draft.units[0]?.text.trim() ?? ''} />
      </section>
      <section aria-labelledby="pub-destination">
        <h3 id="pub-destination">Destino y límites</h3>
        {(postKinds as readonly string[]).includes(kind) ? (
          <SelectField
            label="Red"
            value={kind}
            disabled={readOnly}
            hint="Cambia el límite sin tocar el texto. Para conservar las dos versiones, crea una variante."
            onValueChange={onKind}
            options={postKinds.map((k) => ({ value: k, label: kindShortLabels[k] ?? k }))}
          />
        ) : kind === 'CAROUSEL' ? (
          <SelectField
            label="Red de destino"
            value={draft.platform}
            disabled={readOnly}
            onValueChange={(platform) => onDraft({ platform })}
            options={carouselPlatforms}
          />
        ) : (
          <p>{rules.kind_label}</p>
        )}
        {(rules.short_goal_chars ?? 0) > 0 ? (
          <>
            <SegmentedControl
              label="Extensión objetivo"
              value={draft.length_goal}
              onValueChange={(length_goal) => !readOnly && onDraft({ length_goal })}
              options={[
                { value: 'SHORT', label: `Corto · ${formatNumber(rules.short_goal_chars ?? 0)}` },
                { value: 'LONG', label: `Largo · ${formatNumber(rules.max_chars ?? 0)}` },
              ]}
            />
            <p className="muted">«Corto» es un objetivo editorial de Lumivale, no un límite de la red.</p>
          </>
        ) : null}
        {rules.limit_note ? <p className="muted">{rules.limit_note}</p> : null}
        {rules.limit_origin === 'PLATFORM_SPEC' && !readOnly ? <LimitForm publication={publication} onSave={onSaveLimit} /> : null}
      </section>
    </div>
  );
}

function LimitForm({ publication, onSave }: { publication: Publication; onSave: (chars: number, hashtags: number) => Promise<void> }) {
  const rules = publication.rules;
  const multi = Boolean(rules.multi_unit);
  const startChars = String((multi ? rules.unit_max_chars : rules.max_chars) ?? 0);
  const startTags = String(rules.max_hashtags ?? 0);
  const [chars, setChars] = useState(startChars);
  const [tags, setTags] = useState(startTags);
  const [busy, setBusy] = useState(false);
  const errors = limitErrors(chars, tags);
  const changed = limitValue(chars) !== Number(startChars) || limitValue(tags) !== Number(startTags);
  return (
    <details className="pub-limit">
      <summary>Ajustar el límite de {rules.platform_label}</summary>
      <TextField
        label={multi ? 'Caracteres por elemento' : 'Caracteres'}
        inputMode="numeric"
        value={chars}
        error={errors.chars}
        onChange={(e) => setChars(e.target.value)}
      />
      <TextField label="Etiquetas" inputMode="numeric" value={tags} error={errors.tags} onChange={(e) => setTags(e.target.value)} />
      <Button
        busy={busy}
        disabled={errors.chars !== null || errors.tags !== null || !changed}
        onClick={() => {
          setBusy(true);
          void onSave(limitValue(chars)!, limitValue(tags)!).finally(() => setBusy(false));
        }}
      >
        Guardar límite
      </Button>
      <p className="muted">Al guardarlo se anota la fecha de hoy como última revisión del límite.</p>
    </details>
  );
}

function Preview({ kind, multi, items, userText }: { kind: string; multi: boolean; items: ComposedItem[]; userText: string }) {
  const live = items.filter((i) => i.text.trim() !== '' || i.heading);
  if (live.length === 0) return <p className="muted">Escribe el texto para ver cómo queda.</p>;
  if (kind === 'CAROUSEL') {
    return (
      <ol className="pub-preview pub-preview--cards" aria-label="Vazirud del carrusel">
        {live.map((i, n) => (
          <li key={n} data-closing={i.kind === 'CLOSING' || undefined}>
            {i.heading ? <strong>{i.heading}</strong> : null}
            <p>{i.text}</p>
            <span className="muted">
              {i.label} {i.kind === 'CONTENT' ? <Count item={i} /> : null}
            </span>
          </li>
        ))}
      </ol>
    );
  }
  if (kind === 'THREAD') {
    return (
      <ol className="pub-preview" aria-label="Elementos del hilo">
        {live.map((i, n) => (
          <li key={n}>
            <p>{i.text}</p>
            <span className="muted">
              {i.kind === 'CLOSING' ? 'Cierre añadido por Lumivale' : i.label} <Count item={i} />
            </span>
          </li>
        ))}
      </ol>
    );
  }
  if (multi) {
    return (
      <article className="pub-preview" aria-label="Vista previa del documento">
        {live.map((i, n) =>
          i.label === 'Asunto' ? (
            <p key={n}>
              <strong>{i.text}</strong>
            </p>
          ) : i.label === 'Preencabezado' ? (
            <p key={n} className="muted">
              {i.text}
            </p>
          ) : (
            <section key={n}>
              {i.heading ? <h4>{i.heading}</h4> : null}
              {i.text.split(/\n\s*\n/).map((para, k) => (
                <p key={k}>{para}</p>
              ))}
            </section>
          ),
        )}
      </article>
    );
  }
  const [firstItem, ...rest] = live;
  const added = firstItem && userText && firstItem.text.startsWith(userText) ? firstItem.text.slice(userText.length).trim() : '';
  const paragraphs = userText.split(/\n\s*\n/).filter((p) => p.trim() !== '');
  return (
    <div className="pub-preview">
      <article aria-label="Vista previa del texto" className="pub-sheet">
        {paragraphs.map((p, k) => (
          <p key={k} className={k === 0 ? 'pub-lead' : undefined}>
            {p}
          </p>
        ))}
        {added ? <pre className="pub-added">{added}</pre> : null}
        <span className="muted">
          {added ? 'Tu texto y lo que añade Lumivale desde tus fuentes y tu perfil' : 'Tu texto'}{' '}
          {firstItem ? <Count item={firstItem} /> : null}
        </span>
      </article>
      {rest.map((i, n) => (
        <article key={n} className="pub-sheet">
          <pre>{i.text}</pre>
          <span className="muted">
            {i.label} <Count item={i} />
          </span>
        </article>
      ))}
    </div>
  );
}
