// Small controls of the deck editor's panels: colour fields, number fields, list editors.
import { useEffect, useState } from 'react';
import { Button, Field, IconButton, TextField } from '../../events/kit';
import { isHexColor } from '../../brand/slides/utils';
import c from './laminas.module.css';

/** A typed colour as the deck stores it; null for an empty field, undefined while invalid. */
export function normalizeColor(text: string): string | null | undefined {
  const t = text.trim().toUpperCase();
  if (!t) return null;
  const v = t.startsWith('#') ? t : `#${t}`;
  return isHexColor(v) ? v : undefined;
}

export function ColorField({
  label,
  value,
  themeColor,
  optional,
  onChange,
}: {
  label: string;
  value: string | null | undefined;
  themeColor: string;
  optional: boolean;
  onChange: (v: string | null) => void;
}) {
  const [text, setText] = useState(value ?? '');
  useEffect(() => setText(value ?? ''), [value]);
  const parsed = normalizeColor(text);
  const invalid = text.trim() !== '' && parsed === undefined;
  return (
    <Field label={label} error={invalid ? 'Usa el formato #RRGGBB.' : undefined}>
      {({ id, describedBy }) => (
        <div className={c.row}>
          <input
            type="color"
            aria-label={`${label}: selector de color`}
            value={value && isHexColor(value) ? value.toLowerCase() : '#000000'}
            onChange={(e) => onChange(e.target.value.toUpperCase())}
          />
          <input
            id={id}
            className={`lv-input ${c.mono}`}
            maxLength={7}
            aria-describedby={describedBy}
            placeholder={optional ? `Del tema (${themeColor})` : (value ?? themeColor)}
            value={text}
            onChange={(e) => {
              setText(e.target.value);
              const v = normalizeColor(e.target.value);
              if (v === null) {
                if (optional) onChange(null);
              } else if (v !== undefined) onChange(v);
            }}
          />
        </div>
      )}
    </Field>
  );
}

export function NumberField({
  label,
  value,
  min,
  max,
  step = 1,
  onChange,
}: {
  label: string;
  value: number;
  min?: number;
  max?: number;
  step?: number;
  onChange: (v: number) => void;
}) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  return (
    <TextField
      label={label}
      type="number"
      value={text}
      min={min}
      max={max}
      step={step}
      onChange={(e) => {
        setText(e.target.value);
        if (e.target.value.trim() === '') return;
        const v = Number(e.target.value);
        if (!Number.isFinite(v)) return;
        onChange(Math.min(max ?? v, Math.max(min ?? v, v)));
      }}
    />
  );
}

export function ListEditor({
  label,
  item,
  items,
  max,
  maxChars,
  onChange,
}: {
  label: string;
  item: string;
  items: string[];
  max: number;
  maxChars: number;
  onChange: (items: string[], key: string | null) => void;
}) {
  const lower = item.toLowerCase();
  const move = (i: number, d: number) => {
    const next = [...items];
    [next[i], next[i + d]] = [next[i + d]!, next[i]!];
    onChange(next, null);
  };
  return (
    <fieldset className={c.group}>
      <legend>{label}</legend>
      {items.map((text, i) => (
        <div key={i} className={c.row}>
          <TextField
            label={`${item} ${i + 1}`}
            value={text}
            maxLength={maxChars}
            onChange={(e) => onChange(items.map((t, j) => (j === i ? e.target.value : t)), `item-${i}`)}
          />
          <IconButton icon="chevronUp" label={`Subir ${lower} ${i + 1}`} disabled={i === 0} onClick={() => move(i, -1)} />
          <IconButton icon="chevronDown" label={`Bajar ${lower} ${i + 1}`} disabled={i === items.length - 1} onClick={() => move(i, 1)} />
          <IconButton icon="trash" label={`Eliminar ${lower} ${i + 1}`} onClick={() => onChange(items.filter((_, j) => j !== i), null)} />
        </div>
      ))}
      <Button icon="plus" disabled={items.length >= max} onClick={() => onChange([...items, ''], null)}>
        {`Añadir ${lower}`}
      </Button>
    </fieldset>
  );
}
