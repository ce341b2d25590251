// The inspector of the selected element: one form per kind, the text style and the frame.
import { useState } from 'react';
import { Button, Checkbox, IconButton, Notice, SegmentedControl, SelectField, Switch, TextArea, TextField } from '../../events/kit';
import type { Deck, DeckImage, ElementContent, Frame, SlideElement, TextStyle } from '../../slides/types';
import type { SourceRecord } from '../../shared/records';
import { SourceCard } from '../../shared/SourceCard';
import { ELEMENT_LABELS, coiLine, coiStatements, formatReference, type ConflictLike } from '../../brand/slides/utils';
import { frameFromPercent, percentOf } from './geometry';
import { ColorField, ListEditor, NumberField } from './fields';
import {
  MAX_CATEGORIES,
  MAX_COLUMNS,
  MAX_ITEMS,
  MAX_SERIES,
  MAX_TEXT,
  addTableColumn,
  addTableRow,
  clip,
  parseChartValue,
  tableCells,
  MAX_CELLS,
} from './ops';
import c from './laminas.module.css';

export interface InspectorProps {
  deck: Deck;
  element: SlideElement;
  library: SourceRecord[];
  conflicts: ConflictLike[];
  images: DeckImage[];
  onContent: (content: ElementContent, key: string | null) => void;
  onFrame: (frame: Frame, key: string | null) => void;
  onLocked: (locked: boolean) => void;
  onPickSource: (exclude: string[], pick: (id: string) => void) => void;
  onPickImage: () => void;
}

const ALIGN = [
  { value: 'LEFT', label: 'Izq.' },
  { value: 'CENTER', label: 'Centro' },
  { value: 'RIGHT', label: 'Dcha.' },
];

const decimal = (v: number | null | undefined) => (v === null || v === undefined ? '' : String(v).replace('.', ','));

function ChartValue({ label, value, onCommit }: { label: string; value: number | null | undefined; onCommit: (v: number | null) => void }) {
  const [text, setText] = useState<string | null>(null);
  return (
    <input
      className="lv-input"
      aria-label={label}
      value={text ?? decimal(value)}
      onChange={(e) => setText(e.target.value)}
      onBlur={() => {
        if (text !== null) onCommit(parseChartValue(text));
        setText(null);
      }}
    />
  );
}

function SourceLink({
  sourceId,
  library,
  onChange,
  onPick,
}: {
  sourceId: string | null | undefined;
  library: SourceRecord[];
  onChange: (id: string | null) => void;
  onPick: InspectorProps['onPickSource'];
}) {
  const found = sourceId ? library.find((s) => s.id === sourceId) : undefined;
  return (
    <fieldset className={c.group}>
      <legend>Fuente</legend>
      {sourceId && !found ? <Notice tone="warn" title="La fuente enlazada ya no está en tu biblioteca" /> : null}
      {found ? <SourceCard source={found} compact /> : null}
      <div className={c.row}>
        <Button icon="link" onClick={() => onPick([], (id) => onChange(id))}>
          {sourceId ? 'Cambiar fuente' : 'Enlazar una fuente'}
        </Button>
        {sourceId ? <Button onClick={() => onChange(null)}>Quitar</Button> : null}
      </div>
    </fieldset>
  );
}

function StyleGroup({
  content,
  deck,
  style,
  id,
  onStyle,
}: {
  content: ElementContent;
  deck: Deck;
  style: TextStyle;
  id: string;
  onStyle: (style: TextStyle, key: string | null) => void;
}) {
  const t = deck.theme;
  const fallback = content.type === 'CALLOUT' && content.tone === 'ACCENT' ? t.accent_text : t.text;
  return (
    <fieldset className={c.group}>
      <legend>Texto</legend>
      <NumberField label="Cuerpo (px)" value={style.size} min={6} max={600} onChange={(v) => onStyle({ ...style, size: v }, `${id}:style-size`)} />
      <SegmentedControl label="Alineación" options={ALIGN} value={style.align} onValueChange={(v) => onStyle({ ...style, align: v as TextStyle['align'] }, null)} />
      <ColorField label="Color del texto" value={style.color} themeColor={fallback} optional onChange={(v) => onStyle({ ...style, color: v }, `${id}:style-color`)} />
      {content.type === 'TEXT' || content.type === 'BULLETS' || content.type === 'CALLOUT' ? (
        <Checkbox label="Negrita" checked={style.bold} onCheckedChange={(v) => onStyle({ ...style, bold: v }, null)} />
      ) : null}
      <Switch
        label="Ajustar tamaño si no cabe"
        description="Reduce el cuerpo hasta un 60 % para que el texto quepa en su caja."
        checked={style.shrink}
        onCheckedChange={(v) => onStyle({ ...style, shrink: v }, null)}
      />
    </fieldset>
  );
}

export function Inspector(p: InspectorProps) {
  const { element, deck } = p;
  const ct = element.content;
  const id = element.id;
  const set = (content: ElementContent, field: string | null) => p.onContent(content, field ? `${id}:${field}` : null);
  const text = (v: string) => clip(v, MAX_TEXT);

  let body: React.ReactNode = null;
  switch (ct.type) {
    case 'TITLE':
      body = <TextArea label="Título" rows={3} maxLength={MAX_TEXT} value={ct.text} onChange={(e) => set({ ...ct, text: text(e.target.value) }, 'text')} />;
      break;
    case 'TEXT':
      body = <TextArea label="Texto" rows={6} maxLength={MAX_TEXT} value={ct.text} onChange={(e) => set({ ...ct, text: text(e.target.value) }, 'text')} />;
      break;
    case 'BULLETS':
      body = (
        <>
          <ListEditor label="Puntos" item="Punto" items={ct.items} max={MAX_ITEMS} maxChars={MAX_TEXT} onChange={(items, key) => set({ ...ct, items }, key)} />
          <Checkbox label="Lista numerada" checked={ct.ordered} onCheckedChange={(v) => set({ ...ct, ordered: v }, null)} />
        </>
      );
      break;
    case 'FIGURE': {
      const img = ct.image_path ? p.images.find((i) => i.path === ct.image_path) : undefined;
      body = (
        <>
          {ct.image_path ? (
            <p>{img ? `${img.original_name} · licencia: ${img.license}` : 'Imagen no disponible · —'}</p>
          ) : (
            <Notice tone="info">La figura está vacía. Importa una imagen propia o con licencia; no se usan imágenes de relleno.</Notice>
          )}
          <div className={c.row}>
            <Button icon="upload" onClick={p.onPickImage}>
              Importar o elegir imagen
            </Button>
            {ct.image_path ? <Button onClick={() => set({ ...ct, image_id: null, image_path: null }, null)}>Quitar imagen</Button> : null}
          </div>
          <TextArea
            label="Texto alternativo"
            rows={2}
            maxLength={MAX_TEXT}
            hint="Describe la imagen para quien no pueda verla. Se exporta al PPTX."
            value={ct.alt}
            onChange={(e) => set({ ...ct, alt: text(e.target.value) }, 'alt')}
          />
          <TextField label="Pie de figura" maxLength={MAX_TEXT} value={ct.caption} onChange={(e) => set({ ...ct, caption: text(e.target.value) }, 'caption')} />
          <SelectField
            label="Encaje"
            options={[
              { value: 'CONTAIN', label: 'Completa (sin recortar)' },
              { value: 'COVER', label: 'Rellenar la caja (recorta)' },
            ]}
            value={ct.fit}
            onValueChange={(v) => set({ ...ct, fit: v as 'CONTAIN' | 'COVER' }, null)}
          />
        </>
      );
      break;
    }
    case 'TABLE': {
      const rows = ct.rows;
      const columns = rows[0]?.length ?? 0;
      body = (
        <fieldset className={c.group}>
          <legend>{`Celdas (${rows.length} × ${columns})`}</legend>
          <div className={c.cells} style={{ gridTemplateColumns: `repeat(${Math.max(1, columns)}, minmax(0, 1fr))` }}>
            {rows.map((row, r) =>
              row.map((cell, col) => (
                <input
                  key={`${r}-${col}`}
                  className="lv-input"
                  aria-label={`Fila ${r + 1}, columna ${col + 1}${ct.header && r === 0 ? ' (cabecera)' : ''}`}
                  value={cell}
                  maxLength={MAX_TEXT}
                  onChange={(e) =>
                    set({ ...ct, rows: rows.map((rr, i) => (i === r ? rr.map((cc, j) => (j === col ? e.target.value : cc)) : rr)) }, `cell-${r}-${col}`)
                  }
                />
              )),
            )}
          </div>
          <div className={c.row}>
            <Button icon="plus" disabled={tableCells(rows) + Math.max(1, columns) > MAX_CELLS} onClick={() => set({ ...ct, rows: addTableRow(rows) }, null)}>
              Fila
            </Button>
            <Button icon="plus" disabled={columns >= MAX_COLUMNS || tableCells(rows) + rows.length > MAX_CELLS} onClick={() => set({ ...ct, rows: addTableColumn(rows) }, null)}>
              Columna
            </Button>
            <Button icon="minus" disabled={rows.length <= 1} onClick={() => set({ ...ct, rows: rows.slice(0, -1) }, null)}>
              Fila
            </Button>
            <Button icon="minus" disabled={columns <= 1} onClick={() => set({ ...ct, rows: rows.map((r) => r.slice(0, -1)) }, null)}>
              Columna
            </Button>
          </div>
          <Checkbox label="La primera fila es cabecera" checked={ct.header} onCheckedChange={(v) => set({ ...ct, header: v }, null)} />
          <TextField label="Pie de tabla" maxLength={MAX_TEXT} value={ct.caption} onChange={(e) => set({ ...ct, caption: text(e.target.value) }, 'caption')} />
        </fieldset>
      );
      break;
    }
    case 'QUOTE':
      body = (
        <>
          <TextArea
            label="Cita literal"
            rows={4}
            maxLength={MAX_TEXT}
            hint="Escribe solo palabras que realmente estén en la fuente."
            value={ct.text}
            onChange={(e) => set({ ...ct, text: text(e.target.value) }, 'text')}
          />
          <TextField label="Atribución" maxLength={MAX_TEXT} value={ct.attribution} onChange={(e) => set({ ...ct, attribution: text(e.target.value) }, 'attr')} />
          <SourceLink sourceId={ct.source_id} library={p.library} onChange={(sid) => set({ ...ct, source_id: sid }, null)} onPick={p.onPickSource} />
        </>
      );
      break;
    case 'CHART': {
      const cats = ct.categories;
      const series = ct.series;
      body = (
        <>
          <SelectField
            label="Tipo de gráfico"
            options={[
              { value: 'BAR', label: 'Barras' },
              { value: 'HORIZONTAL_BAR', label: 'Barras horizontales' },
              { value: 'LINE', label: 'Líneas' },
            ]}
            value={ct.chart}
            onValueChange={(v) => set({ ...ct, chart: v as typeof ct.chart }, null)}
          />
          <TextField label="Título del gráfico" maxLength={MAX_TEXT} value={ct.title} onChange={(e) => set({ ...ct, title: text(e.target.value) }, 'title')} />
          <fieldset className={c.group}>
            <legend>Datos</legend>
            <p className="muted">Solo se dibuja lo que introduzcas aquí. Una celda vacía es un dato ausente: no se rellena ni se interpola.</p>
            {!cats.length || !series.length ? (
              <Button
                icon="plus"
                onClick={() => {
                  const categories = cats.length ? cats : [''];
                  set({ ...ct, categories, series: series.length ? series : [{ name: '', values: categories.map(() => null) }] }, null);
                }}
              >
                Empezar a introducir datos
              </Button>
            ) : (
              <>
                <div className={c.cells} style={{ gridTemplateColumns: `repeat(${cats.length + 1}, minmax(4rem, 1fr))`, overflowX: 'auto' }}>
                  <span className="muted">Serie \ Categoría</span>
                  {cats.map((cat, i) => (
                    <input
                      key={`c${i}`}
                      className="lv-input"
                      aria-label={`Categoría ${i + 1}`}
                      value={cat}
                      onChange={(e) => set({ ...ct, categories: cats.map((x, j) => (j === i ? e.target.value : x)) }, `cat-${i}`)}
                    />
                  ))}
                  {series.map((s, si) => [
                    <input
                      key={`s${si}`}
                      className="lv-input"
                      aria-label={`Nombre de la serie ${si + 1}`}
                      value={s.name}
                      onChange={(e) => set({ ...ct, series: series.map((x, j) => (j === si ? { ...x, name: e.target.value } : x)) }, `serie-${si}`)}
                    />,
                    ...cats.map((_, ci) => (
                      <ChartValue
                        key={`v${si}-${ci}`}
                        label={`Valor de la serie ${si + 1} en la categoría ${ci + 1}`}
                        value={s.values[ci]}
                        onCommit={(v) =>
                          set({ ...ct, series: series.map((x, j) => (j === si ? { ...x, values: cats.map((__, k) => (k === ci ? v : (x.values[k] ?? null))) } : x)) }, null)
                        }
                      />
                    )),
                  ])}
                </div>
                <div className={c.row}>
                  <Button
                    icon="plus"
                    disabled={cats.length >= MAX_CATEGORIES}
                    onClick={() => set({ ...ct, categories: [...cats, ''], series: series.map((s) => ({ ...s, values: [...s.values, null] })) }, null)}
                  >
                    Categoría
                  </Button>
                  <Button
                    icon="plus"
                    disabled={series.length >= MAX_SERIES}
                    onClick={() => set({ ...ct, series: [...series, { name: '', values: cats.map(() => null) }] }, null)}
                  >
                    Serie
                  </Button>
                  <Button
                    icon="minus"
                    disabled={cats.length <= 1}
                    onClick={() => set({ ...ct, categories: cats.slice(0, -1), series: series.map((s) => ({ ...s, values: s.values.slice(0, cats.length - 1) })) }, null)}
                  >
                    Categoría
                  </Button>
                  <Button icon="minus" disabled={series.length <= 1} onClick={() => set({ ...ct, series: series.slice(0, -1) }, null)}>
                    Serie
                  </Button>
                </div>
              </>
            )}
          </fieldset>
          <TextField label="Unidad" placeholder="%, personas, mmHg…" maxLength={MAX_TEXT} value={ct.unit} onChange={(e) => set({ ...ct, unit: text(e.target.value) }, 'unit')} />
          <TextField
            label="Procedencia de los datos"
            placeholder="Estudio, registro propio, tabla 2 de…"
            hint="Obligatoria para exportar. Se muestra bajo el gráfico."
            maxLength={MAX_TEXT}
            value={ct.data_source_note}
            onChange={(e) => set({ ...ct, data_source_note: text(e.target.value) }, 'note')}
          />
          <SourceLink sourceId={ct.source_id} library={p.library} onChange={(sid) => set({ ...ct, source_id: sid }, null)} onPick={p.onPickSource} />
        </>
      );
      break;
    }
    case 'CALLOUT':
      body = (
        <>
          <TextField label="Etiqueta" maxLength={MAX_TEXT} value={ct.label} onChange={(e) => set({ ...ct, label: text(e.target.value) }, 'label')} />
          <TextArea label="Mensaje" rows={3} maxLength={MAX_TEXT} value={ct.text} onChange={(e) => set({ ...ct, text: text(e.target.value) }, 'text')} />
          <SelectField
            label="Tono"
            options={[
              { value: 'ACCENT', label: 'Color de acento' },
              { value: 'NEUTRAL', label: 'Neutro' },
            ]}
            value={ct.tone}
            onValueChange={(v) => set({ ...ct, tone: v as 'ACCENT' | 'NEUTRAL' }, null)}
          />
        </>
      );
      break;
    case 'BIBLIOGRAPHY': {
      const ids = ct.source_ids;
      body = (
        <>
          <TextField label="Título" maxLength={MAX_TEXT} value={ct.title} onChange={(e) => set({ ...ct, title: text(e.target.value) }, 'title')} />
          <fieldset className={c.group}>
            <legend>{`Referencias (${ids.length})`}</legend>
            <ol className={c.list}>
              {ids.map((sid, k) => {
                const s = p.library.find((x) => x.id === sid);
                const move = (d: number) => {
                  const next = [...ids];
                  [next[k], next[k + d]] = [next[k + d]!, next[k]!];
                  set({ ...ct, source_ids: next }, null);
                };
                return (
                  <li key={`${sid}-${k}`} className={c.row}>
                    <span style={{ flex: 1 }}>{s ? `${k + 1}. ${formatReference(s as never)}` : 'Fuente no disponible en la biblioteca (no se exportará)'}</span>
                    <IconButton icon="chevronUp" label={`Subir referencia ${k + 1}`} disabled={k === 0} onClick={() => move(-1)} />
                    <IconButton icon="chevronDown" label={`Bajar referencia ${k + 1}`} disabled={k === ids.length - 1} onClick={() => move(1)} />
                    <IconButton icon="x" label={`Quitar referencia ${k + 1}`} onClick={() => set({ ...ct, source_ids: ids.filter((_, j) => j !== k) }, null)} />
                  </li>
                );
              })}
            </ol>
            <Button icon="book" disabled={ids.length >= 200} onClick={() => p.onPickSource(ids, (sid) => set({ ...ct, source_ids: [...ids, sid] }, null))}>
              Añadir fuente de la biblioteca
            </Button>
          </fieldset>
        </>
      );
      break;
    }
    case 'COI':
      body = (
        <>
          <TextField label="Título" maxLength={MAX_TEXT} value={ct.title} onChange={(e) => set({ ...ct, title: text(e.target.value) }, 'title')} />
          <Checkbox label="Incluir todas las declaraciones del perfil" checked={ct.include_all} onCheckedChange={(v) => set({ ...ct, include_all: v }, null)} />
          {!p.conflicts.length ? (
            <Notice tone="warn" title="Tu perfil no tiene declaraciones">
              La lámina dirá «Sin conflictos de intereses declarados». Si no es correcto, añádelas en Perfil y marca.
            </Notice>
          ) : ct.include_all ? (
            <ul className={c.list}>
              {coiStatements(p.conflicts, true, []).map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          ) : (
            p.conflicts.map((cf) => (
              <Checkbox
                key={cf.id}
                label={coiLine(cf)}
                checked={ct.conflict_ids.includes(cf.id)}
                onCheckedChange={(v) =>
                  set({ ...ct, conflict_ids: v ? [...ct.conflict_ids, cf.id] : ct.conflict_ids.filter((x) => x !== cf.id) }, null)
                }
              />
            ))
          )}
        </>
      );
      break;
    case 'SHAPE':
      body = (
        <>
          <SelectField
            label="Forma"
            options={[
              { value: 'RECTANGLE', label: 'Rectángulo' },
              { value: 'ELLIPSE', label: 'Elipse' },
              { value: 'LINE', label: 'Línea' },
            ]}
            value={ct.shape}
            onValueChange={(v) => set({ ...ct, shape: v as typeof ct.shape }, null)}
          />
          <ColorField label="Relleno" value={ct.fill} themeColor={deck.theme.surface} optional onChange={(v) => set({ ...ct, fill: v }, 'fill')} />
          <ColorField label="Trazo" value={ct.stroke} themeColor={deck.theme.muted} optional onChange={(v) => set({ ...ct, stroke: v }, 'stroke')} />
          <NumberField label="Grosor del trazo (px)" value={ct.stroke_width} min={0} max={200} onChange={(v) => set({ ...ct, stroke_width: v }, 'sw')} />
        </>
      );
      break;
  }

  const f = element.frame;
  const frameField = (label: string, field: keyof Frame) => (
    <NumberField
      label={label}
      value={percentOf(f[field])}
      step={0.5}
      min={field === 'w' || field === 'h' ? 2 : -100}
      max={200}
      onChange={(v) => {
        const next = frameFromPercent(f, field, v);
        if (next) p.onFrame(next, `frame:${id}`);
      }}
    />
  );

  return (
    <div className={c.group}>
      <h3>{ELEMENT_LABELS[ct.type]}</h3>
      {body}
      {'style' in ct ? <StyleGroup content={ct} deck={deck} style={ct.style} id={id} onStyle={(style, key) => p.onContent({ ...ct, style } as ElementContent, key)} /> : null}
      <fieldset className={c.group}>
        <legend>Posición y tamaño (% de la lámina)</legend>
        <div className={c.grid4}>
          {frameField('X', 'x')}
          {frameField('Y', 'y')}
          {frameField('Ancho', 'w')}
          {frameField('Alto', 'h')}
        </div>
        <Switch label="Bloquear posición" checked={element.locked} onCheckedChange={p.onLocked} />
      </fieldset>
    </div>
  );
}
