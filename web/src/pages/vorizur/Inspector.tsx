// The editor's inspector: the piece's settings with nothing selected, else the selected item's
// controls. Every change is one step of the editor's history; typed fields commit when left.
import { useEffect, useState, type ReactNode } from 'react';
import { Link } from 'react-router';

import type { EditDecisionList, EdlItem, EdlItemKind, Easing, Keyframe, NormRect } from '../../edl/records';
import { Button, Checkbox, Field, Notice, RangeField, SelectField, Switch, formatDuration } from '../../events';
import { findItem, placeCardBetweenSegments, setKeyframeAt, updateItem, valueAt } from './ops';
import {
  TRANSITION_NAMES,
  committedNumber,
  describeItem,
  emphasisProblem,
  emphasisWords,
  gainText,
  isCardStyle,
  isChapterStyle,
  keyTime,
  noiseText,
  normRect,
  percent,
  radiusText,
  rectAt,
  regionKeys,
  setRectAt,
  titleProblem,
} from './inspect';

type Apply = (list: EditDecisionList, label: string) => void;
const tenths = (t: number) => formatDuration(t, { tenths: true });
const round3 = (v: number) => String(Math.round(v * 1000) / 1000);

export function Inspector({ list, selected, cursor, apply }: { list: EditDecisionList; selected: string | null; cursor: number; apply: Apply }) {
  const found = selected ? findItem(list, selected) : null;
  return (
    <aside className="vz-inspector" aria-label="Inspector">
      {found ? <ItemInspector list={list} item={found.item} onAudio={found.track.kind === 'AUDIO'} cursor={cursor} apply={apply} /> : <PieceSettings list={list} apply={apply} />}
    </aside>
  );
}

function PieceSettings({ list, apply }: { list: EditDecisionList; apply: Apply }) {
  const audio = (patch: Partial<EditDecisionList['audio']>, label: string) => apply({ ...list, audio: { ...list.audio, ...patch } }, label);
  return (
    <>
      <h3 className="vz-inspector__title">Ajustes de la pieza</h3>
      <Switch
        label="Incrustar subtítulos en el vídeo"
        checked={list.burn_subtitles}
        onCheckedChange={(on) => apply({ ...list, burn_subtitles: on }, on ? 'Subtítulos incrustados' : 'Subtítulos no incrustados')}
      />
      <Switch
        label="Nivelar la voz"
        description="Sonoridad integrada objetivo (EBU R128)."
        checked={list.audio.normalize}
        onCheckedChange={(on) => audio({ normalize: on }, 'Nivelado de voz')}
      />
      {list.audio.normalize ? (
        <RangeField
          label="Objetivo de sonoridad"
          min={-24}
          max={-12}
          step={1}
          value={list.audio.target_lufs}
          format={(v) => `${v} LUFS`}
          onValueChange={(v) => audio({ target_lufs: v }, 'Objetivo de sonoridad')}
        />
      ) : null}
      <Switch label="Limitador" description="Evita la saturación en los picos." checked={list.audio.limiter} onCheckedChange={(on) => audio({ limiter: on }, 'Limitador')} />
      <RangeField
        label="Reducción de ruido"
        min={0}
        max={1}
        step={0.05}
        value={list.audio.noise_reduction}
        format={noiseText}
        onValueChange={(v) => audio({ noise_reduction: v }, 'Reducción de ruido')}
      />
      <p className="muted">Escucha siempre el resultado: la reducción de ruido atenúa, no restaura, y en exceso deja la voz metálica.</p>
      <p className="muted">Selecciona un elemento de la línea de tiempo para editarlo.</p>
    </>
  );
}

// ---- fields that commit when left ---------------------------------------------------------------

function useDraft(value: string): [string, (v: string) => void] {
  const [draft, setDraft] = useState(value);
  useEffect(() => setDraft(value), [value]);
  return [draft, setDraft];
}

function TextCommit({
  label,
  value,
  onCommit,
  hint,
  error,
  area,
  maxLength,
}: {
  label: string;
  value: string;
  onCommit: (v: string) => void;
  hint?: ReactNode;
  error?: string | null;
  area?: boolean;
  maxLength?: number;
}) {
  const [draft, setDraft] = useDraft(value);
  const leave = () => {
    if (draft !== value) onCommit(draft);
  };
  return (
    <Field label={label} hint={hint} error={error ?? undefined}>
      {({ id, describedBy, invalid }) =>
        area ? (
          <textarea
            id={id}
            rows={3}
            className="lv-textarea"
            value={draft}
            maxLength={maxLength}
            aria-describedby={describedBy}
            aria-invalid={invalid || undefined}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={leave}
          />
        ) : (
          <input
            id={id}
            className="lv-input"
            value={draft}
            maxLength={maxLength}
            aria-describedby={describedBy}
            aria-invalid={invalid || undefined}
            onChange={(e) => setDraft(e.target.value)}
            onBlur={leave}
            onKeyDown={(e) => {
              if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
            }}
          />
        )
      }
    </Field>
  );
}

function NumberCommit({
  label,
  value,
  onCommit,
  min = -Infinity,
  max = Infinity,
  step = 0.01,
}: {
  label: string;
  value: number;
  onCommit: (v: number) => void;
  min?: number;
  max?: number;
  step?: number;
}) {
  const [draft, setDraft] = useDraft(round3(value));
  const leave = () => {
    const v = committedNumber(draft, value, min, max);
    if (v === null) setDraft(round3(value));
    else onCommit(v);
  };
  return (
    <input
      className="lv-input vz-num"
      type="number"
      aria-label={label}
      step={step}
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={leave}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
      }}
    />
  );
}

function RectEditor({ label, rect, onCommit }: { label: string; rect: NormRect; onCommit: (r: NormRect) => void }) {
  const part = (name: string, key: keyof NormRect, min: number) => (
    <label className="vz-rect__field">
      <span>{name}</span>
      <NumberCommit label={`${label}: ${name}`} value={rect[key]} min={min} max={1} onCommit={(v) => onCommit(normRect({ ...rect, [key]: v }))} />
    </label>
  );
  return (
    <fieldset className="vz-rect">
      <legend>{`${label} (fracción del fotograma, 0–1)`}</legend>
      {part('Izquierda', 'x', 0)}
      {part('Arriba', 'y', 0)}
      {part('Ancho', 'w', 0.02)}
      {part('Alto', 'h', 0.02)}
    </fieldset>
  );
}

const EASINGS: Array<{ value: Easing; label: string }> = [
  { value: 'LINEAR', label: 'Lineal' },
  { value: 'EASE_IN_OUT', label: 'Suave' },
  { value: 'HOLD', label: 'Mantener' },
];

function KeyframeTable({
  title,
  unit,
  keys,
  onChange,
  min = -Infinity,
  max = Infinity,
}: {
  title: string;
  unit: string;
  keys: Keyframe[];
  onChange: (keys: Keyframe[]) => void;
  min?: number;
  max?: number;
}) {
  const set = (i: number, patch: Partial<Keyframe>) => onChange(keys.map((k, j) => (j === i ? { ...k, ...patch } : k)));
  return (
    <table className="vz-keys">
      <caption>{title}</caption>
      <thead>
        <tr>
          <th>Tiempo</th>
          <th>{unit}</th>
          <th>Transición</th>
          <th />
        </tr>
      </thead>
      <tbody>
        {keys.map((k, i) => (
          <tr key={`${k.at_ns}-${i}`}>
            <td className="mono">{tenths(k.at_ns)}</td>
            <td>
              <NumberCommit label={`${title}: valor en ${tenths(k.at_ns)}`} value={k.value} min={min} max={max} onCommit={(v) => set(i, { value: v })} />
            </td>
            <td>
              <select
                className="lv-select"
                aria-label={`${title}: transición desde ${tenths(k.at_ns)}`}
                value={k.easing}
                onChange={(e) => set(i, { easing: e.target.value as Easing })}
              >
                {EASINGS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </td>
            <td>
              {keys.length > 1 ? (
                <Button size="sm" variant="ghost" onClick={() => onChange(keys.filter((_, j) => j !== i))}>
                  {`Quitar fotograma clave de ${tenths(k.at_ns)}`}
                </Button>
              ) : null}
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// ---- the selected item --------------------------------------------------------------------------

function ItemInspector({ list, item, onAudio, cursor, apply }: { list: EditDecisionList; item: EdlItem; onAudio: boolean; cursor: number; apply: Apply }) {
  const [problem, setProblem] = useState<{ field: string; text: string } | null>(null);
  useEffect(() => setProblem(null), [item.id]);
  const change = <K extends EdlItemKind>(kind: K, label: string) => {
    setProblem(null);
    apply(updateItem(list, item.id, (it) => ({ ...it, kind })), label);
  };
  const refuse = (field: string, text: string) => setProblem({ field, text });
  const errorOf = (field: string) => (problem?.field === field ? problem.text : null);
  const k = keyTime(item, cursor);
  const kind = item.kind;

  let controls: ReactNode = null;
  switch (kind.type) {
    case 'MEDIA':
      controls = onAudio ? (
        <>
          <RangeField label="Ganancia" min={-24} max={12} step={0.5} value={kind.gain_db} format={gainText} onValueChange={(v) => change({ ...kind, gain_db: v }, 'Ganancia de audio')} />
          <Switch label="Silenciar este tramo" checked={kind.muted} onCheckedChange={(on) => change({ ...kind, muted: on }, on ? 'Tramo silenciado' : 'Tramo con sonido')} />
        </>
      ) : (
        <>
          <Switch
            label="Recorte manual del origen"
            description="Desactivado: encuadre centrado que cubre el destino."
            checked={kind.crop !== null}
            onCheckedChange={(on) => change({ ...kind, crop: on ? { x: 0.1, y: 0.1, w: 0.8, h: 0.8 } : null }, on ? 'Recorte manual' : 'Encuadre automático')}
          />
          {kind.crop ? <RectEditor label="Recorte" rect={kind.crop} onCommit={(r) => change({ ...kind, crop: r }, 'Recorte ajustado')} /> : null}
          <Switch
            label="Colocación parcial en el fotograma"
            description="Desactivado: a fotograma completo."
            checked={kind.placement !== null}
            onCheckedChange={(on) =>
              change(
                on ? { ...kind, placement: { x: 0.68, y: 0.62, w: 0.28, h: 0.3 } } : { ...kind, placement: null, shape: null },
                on ? 'Colocación parcial' : 'Fotograma completo',
              )
            }
          />
          {kind.placement ? (
            <>
              <RectEditor label="Colocación" rect={kind.placement} onCommit={(r) => change({ ...kind, placement: r }, 'Colocación ajustada')} />
              <SelectField
                label="Forma"
                value={kind.shape ?? 'RECTANGLE'}
                options={[
                  { value: 'RECTANGLE', label: 'Rectángulo' },
                  { value: 'ROUNDED', label: 'Esquinas redondeadas' },
                  { value: 'CIRCLE', label: 'Círculo' },
                ]}
                onValueChange={(v) => change({ ...kind, shape: v as typeof kind.shape }, 'Forma de la cámara')}
              />
            </>
          ) : null}
        </>
      );
      break;
    case 'SUBTITLE':
      controls = (
        <TextCommit
          area
          label="Texto del subtítulo"
          hint="Máximo dos líneas. Usa Intro para elegir el salto de línea."
          value={kind.text}
          onCommit={(v) => change({ ...kind, text: v }, 'Texto de subtítulo')}
        />
      );
      break;
    case 'TITLE':
      controls = <TitleControls kind={kind} change={change} refuse={refuse} errorOf={errorOf} onBetween={() => apply(placeCardBetweenSegments(list, item.id), 'Tarjeta a pantalla completa entre tramos')} />;
      break;
    case 'TRANSITION':
      controls = (
        <>
          <SelectField
            label="Tipo"
            value={kind.style}
            options={Object.entries(TRANSITION_NAMES).map(([value, label]) => ({ value, label }))}
            onValueChange={(v) => change({ ...kind, style: v as typeof kind.style }, 'Tipo de transición')}
          />
          <RangeField label="Duración" min={100} max={1000} step={50} value={kind.duration_ms} format={(v) => `${v} ms`} onValueChange={(v) => change({ ...kind, duration_ms: v }, 'Duración de transición')} />
          <p className="muted">
            Se centra en la unión de dos tramos (al inicio o al final de la pieza, se pega al borde). No cambia la duración ni mueve subtítulos o rótulos. El
            fundido cruzado necesita un corte: funde el último fotograma de un tramo con el primero del siguiente (congelados una fracción de segundo) y
            suaviza el audio en la unión. Nunca recupera imagen ni sonido que hayas cortado; sin corte debajo, no hace nada.
          </p>
        </>
      );
      break;
    case 'SUBTITLE_EMPHASIS':
      controls = (
        <>
          <TextCommit
            label="Palabras o cifras que destacar"
            hint="Separadas por comas. Solo se destacan si aparecen en los subtítulos de este intervalo."
            value={kind.words.join(', ')}
            error={errorOf('words')}
            onCommit={(v) => {
              const words = emphasisWords(v);
              if (words.length === 0 || words.join('\u0000') === kind.words.join('\u0000')) return;
              const bad = emphasisProblem(words);
              if (bad) refuse('words', bad);
              else change({ ...kind, words }, 'Palabras destacadas');
            }}
          />
          <p className="muted">Se muestran con el color de acento de tu marca y en negrita. El texto y el reparto en líneas del subtítulo no cambian.</p>
        </>
      );
      break;
    case 'REGION_HIGHLIGHT': {
      const region = (keys: ReturnType<typeof regionKeys>, label: string) => change({ ...kind, ...regionKeys(keys) }, label);
      controls = (
        <>
          <Switch label="Foco: oscurecer lo de fuera" checked={kind.focus} onCheckedChange={(on) => change({ ...kind, focus: on }, on ? 'Foco activado' : 'Solo recuadro')} />
          {kind.focus ? (
            <RangeField label="Oscurecimiento" min={0.1} max={0.9} step={0.05} value={kind.dim_opacity} format={percent} onValueChange={(v) => change({ ...kind, dim_opacity: v }, 'Oscurecimiento del foco')} />
          ) : null}
          <RectEditor label={`Región en ${tenths(k)}`} rect={rectAt(kind, k)} onCommit={(r) => region(setRectAt(kind, k, r), 'Región del resaltado')} />
          <p className="muted">Mueve el cursor y ajusta la región para añadir un fotograma clave: el recuadro viaja de uno a otro. Entra y sale con un fundido breve.</p>
          <KeyframeTable title="Trayectoria horizontal del resaltado" unit="Izquierda" keys={kind.x} min={0} max={1} onChange={(x) => region({ ...kind, x }, 'Trayectoria del resaltado')} />
          <KeyframeTable title="Trayectoria vertical del resaltado" unit="Arriba" keys={kind.y} min={0} max={1} onChange={(y) => region({ ...kind, y }, 'Trayectoria del resaltado')} />
          {kind.needs_manual_review ? (
            <Notice tone="warn" title="Región propuesta automáticamente">
              Sale del texto leído en la pantalla o de un clic, no de mirar la imagen. Comprueba que rodea lo que quieres señalar.
            </Notice>
          ) : null}
          <Checkbox
            label="He revisado la región"
            checked={!kind.needs_manual_review}
            onCheckedChange={(on) => change({ ...kind, needs_manual_review: !on }, on ? 'Resaltado revisado' : 'Resaltado pendiente de revisión')}
          />
        </>
      );
      break;
    }
    case 'CITATION':
      controls = (
        <>
          <p className="mono">{kind.label}</p>
          <p className="muted">El rótulo se genera desde el registro bibliográfico guardado; no se edita a mano para que nunca se separe de su fuente.</p>
          <Link to={`/revision?fuente=${encodeURIComponent(kind.source_id)}`}>Ver la fuente en Revisión</Link>
        </>
      );
      break;
    case 'MASK':
      controls = (
        <>
          <SelectField
            label="Efecto"
            value={kind.effect}
            options={[
              { value: 'BLUR', label: 'Desenfoque' },
              { value: 'PIXELATE', label: 'Pixelado' },
              { value: 'SOLID', label: 'Bloque opaco' },
            ]}
            onValueChange={(v) => change({ ...kind, effect: v as typeof kind.effect }, 'Efecto de máscara')}
          />
          <RangeField label="Intensidad" min={0.1} max={1} step={0.05} value={kind.strength} format={percent} onValueChange={(v) => change({ ...kind, strength: v }, 'Intensidad de máscara')} />
          <RectEditor label={`Posición en ${tenths(k)}`} rect={rectAt(kind, k)} onCommit={(r) => change({ ...setRectAt(kind, k, r), needs_manual_review: true }, 'Posición de máscara')} />
          <p className="muted">
            Mueve el cursor de la línea de tiempo y ajusta la posición para añadir un fotograma clave: la máscara se desplaza de uno a otro. El tamaño aplicado es
            el mayor del intervalo, para no tapar nunca de menos.
          </p>
          <KeyframeTable title="Trayectoria horizontal" unit="Izquierda" keys={kind.x} min={0} max={1} onChange={(x) => change({ ...kind, x, needs_manual_review: true }, 'Trayectoria de máscara')} />
          <KeyframeTable title="Trayectoria vertical" unit="Arriba" keys={kind.y} min={0} max={1} onChange={(y) => change({ ...kind, y, needs_manual_review: true }, 'Trayectoria de máscara')} />
          {kind.needs_manual_review ? (
            <Notice tone="warn" title="Máscara sin revisar">
              Reproduce el intervalo completo y comprueba que tapa el dato en todos los fotogramas. La detección automática es una ayuda, no una garantía.
            </Notice>
          ) : null}
          <Checkbox
            label="He revisado la máscara en todo su intervalo"
            checked={!kind.needs_manual_review}
            onCheckedChange={(on) => change({ ...kind, needs_manual_review: !on }, on ? 'Máscara revisada a mano' : 'Máscara pendiente de revisión')}
          />
        </>
      );
      break;
    case 'ZOOM':
      controls = (
        <>
          {kind.auto ? <p className="muted">Generado desde los clics registrados. Puedes ajustarlo o desactivarlo.</p> : null}
          {kind.needs_manual_review ? (
            <>
              <Notice tone="warn" title="Encuadre propuesto automáticamente">
                El asistente no ve la imagen. Reproduce el tramo y comprueba que el zoom enseña lo que quieres.
              </Notice>
              <Checkbox label="He revisado el encuadre" checked={false} onCheckedChange={(on) => on && change({ ...kind, needs_manual_review: false }, 'Encuadre revisado')} />
            </>
          ) : null}
          <KeyframeTable title="Escala" unit="Escala (1–8)" keys={kind.scale} min={1} max={8} onChange={(scale) => change({ ...kind, scale, auto: false }, 'Escala de zoom')} />
          <KeyframeTable title="Centro horizontal" unit="Centro X (0–1)" keys={kind.center_x} min={0} max={1} onChange={(center_x) => change({ ...kind, center_x, auto: false }, 'Centro de zoom')} />
          <KeyframeTable title="Centro vertical" unit="Centro Y (0–1)" keys={kind.center_y} min={0} max={1} onChange={(center_y) => change({ ...kind, center_y, auto: false }, 'Centro de zoom')} />
          <Button
            size="sm"
            onClick={() =>
              change(
                {
                  ...kind,
                  scale: setKeyframeAt(kind.scale, k, valueAt(kind.scale, k, 1)),
                  center_x: setKeyframeAt(kind.center_x, k, valueAt(kind.center_x, k, 0.5)),
                  center_y: setKeyframeAt(kind.center_y, k, valueAt(kind.center_y, k, 0.5)),
                  auto: false,
                },
                'Fotograma clave de zoom',
              )
            }
          >
            Fotograma clave en el cursor
          </Button>
        </>
      );
      break;
    case 'CURSOR_HIGHLIGHT':
      controls = (
        <RangeField label="Tamaño del resaltado" min={0.01} max={0.1} step={0.005} value={kind.radius_rel} format={radiusText} onValueChange={(v) => change({ ...kind, radius_rel: v }, 'Tamaño del resaltado')} />
      );
      break;
    case 'MARKER':
      controls = <TextCommit label="Etiqueta" value={kind.label} onCommit={(v) => change({ ...kind, label: v }, 'Etiqueta de marcador')} />;
      break;
    case 'IMAGE':
      controls = <RectEditor label="Colocación" rect={kind.placement} onCommit={(r) => change({ ...kind, placement: r }, 'Colocación de imagen')} />;
      break;
  }

  return (
    <>
      <h3 className="vz-inspector__title">{describeItem(kind)}</h3>
      <p className="mono muted">{`${tenths(item.timeline.start_ns)} – ${tenths(item.timeline.end_ns)}`}</p>
      <Switch
        label="Activo"
        description="Desactivado se conserva en la pieza pero no se aplica al exportar."
        checked={item.enabled}
        onCheckedChange={(on) => apply(updateItem(list, item.id, (it) => ({ ...it, enabled: on })), on ? 'Elemento activado' : 'Elemento desactivado')}
      />
      {controls}
    </>
  );
}

type TitleKind = Extract<EdlItemKind, { type: 'TITLE' }>;

function TitleControls({
  kind,
  change,
  refuse,
  errorOf,
  onBetween,
}: {
  kind: TitleKind;
  change: (k: TitleKind, label: string) => void;
  refuse: (field: string, text: string) => void;
  errorOf: (field: string) => string | null;
  onBetween: () => void;
}) {
  /** Commits the title unless the list's validator would refuse it. */
  const commit = (next: TitleKind, field: string, label: string) => {
    const bad = titleProblem(next.style, next.text, next.subtitle);
    if (bad) refuse(field, bad);
    else change(next, label);
  };
  if (isChapterStyle(kind.style))
    return (
      <>
        <TextCommit
          label="Título del capítulo"
          value={kind.text}
          error={errorOf('text')}
          onCommit={(v) => v.trim() !== '' && commit({ ...kind, text: v }, 'text', 'Título de capítulo')}
        />
        <Switch
          label="Mostrar el título como rótulo al empezar"
          description="Rótulo breve arriba a la derecha mientras dura este elemento."
          checked={kind.style === 'CHAPTER_LABEL'}
          onCheckedChange={(on) => commit({ ...kind, style: on ? 'CHAPTER_LABEL' : 'CHAPTER' }, 'style', on ? 'Capítulo con rótulo' : 'Capítulo sin rótulo')}
        />
        <p className="muted">
          El capítulo empieza donde empieza este elemento y llega hasta el siguiente. Al exportar se escribe con su minutaje en el texto acompañante.
        </p>
      </>
    );
  if (isCardStyle(kind.style))
    return (
      <>
        <TextCommit
          label="Título de la tarjeta"
          value={kind.text}
          error={errorOf('text')}
          onCommit={(v) => v.trim() !== '' && commit({ ...kind, text: v }, 'text', 'Título de tarjeta')}
        />
        <TextCommit
          area
          label="Cuerpo"
          hint="Una o dos líneas: una definición o un dato que ya digas o que esté en una fuente."
          value={kind.subtitle ?? ''}
          error={errorOf('subtitle')}
          onCommit={(v) => commit({ ...kind, subtitle: v === '' ? null : v }, 'subtitle', 'Cuerpo de tarjeta')}
        />
        <SelectField
          label="Variante"
          value={kind.style}
          options={[
            { value: 'CONTEXT_CARD_SIDE', label: 'Superpuesta en un lateral' },
            { value: 'CONTEXT_CARD', label: 'A pantalla completa' },
          ]}
          onValueChange={(v) => commit({ ...kind, style: v }, 'style', 'Variante de tarjeta')}
        />
        <Button size="sm" onClick={onBetween}>
          Colocar entre dos tramos (abre un hueco)
        </Button>
        <p className="muted">
          A pantalla completa sobre la imagen, la voz sigue sonando debajo. «Entre dos tramos» divide la grabación donde empieza la tarjeta y retrasa todo lo
          posterior lo que dura. Usa los colores y tipografías de tu marca y nunca tapa los subtítulos.
        </p>
      </>
    );
  return (
    <>
      <TextCommit label="Texto" value={kind.text} onCommit={(v) => change({ ...kind, text: v }, 'Texto de título')} />
      <TextCommit label="Segunda línea" value={kind.subtitle ?? ''} onCommit={(v) => change({ ...kind, subtitle: v === '' ? null : v }, 'Segunda línea de título')} />
      <SelectField
        label="Estilo"
        value={kind.style}
        error={errorOf('style')}
        options={[
          { value: 'TITLE', label: 'Título centrado' },
          { value: 'LOWER_THIRD', label: 'Rótulo inferior (nombre y cargo)' },
          { value: 'END_CARD', label: 'Cartela final' },
          { value: 'CONTEXT_CARD_SIDE', label: 'Tarjeta de contexto' },
          { value: 'CHAPTER', label: 'Capítulo' },
        ]}
        onValueChange={(v) => commit({ ...kind, style: v }, 'style', 'Estilo de título')}
      />
    </>
  );
}
