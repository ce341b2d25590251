// Two form fields of the scripts area: a list of short texts shown as chips, and a file chooser.
import { useId, useRef, useState } from 'react';
import { Button, Field, Icon, IconButton } from '../events/kit';
import { editorialClasses as c } from './styles';

export function ChipListField({
  label,
  hint,
  items,
  onChange,
  placeholder,
  disabled,
}: {
  label: string;
  hint?: string;
  items: readonly string[];
  onChange: (items: string[]) => void;
  placeholder?: string;
  disabled?: boolean;
}) {
  const [text, setText] = useState('');
  const add = () => {
    const t = text.trim();
    if (!t) return;
    const lower = t.toLowerCase();
    if (!items.some((i) => i.toLowerCase() === lower)) onChange([...items, t]);
    setText('');
  };
  return (
    <div className={c.chipField}>
      <div className={hint ? `${c.chipFieldRow} ${c.chipFieldRowHinted}` : c.chipFieldRow}>
        <Field label={label} hint={hint}>
          {({ id, describedBy }) => (
            <input
              id={id}
              className="lv-input"
              value={text}
              placeholder={placeholder}
              disabled={disabled}
              aria-describedby={describedBy}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  add();
                }
              }}
            />
          )}
        </Field>
        <Button icon="plus" onClick={add} disabled={disabled || !text.trim()}>
          Añadir
        </Button>
      </div>
      {items.length ? (
        <ul className={c.chipList} aria-label={`${label} (lista)`}>
          {items.map((item) => (
            <li key={item} className="lv-chip">
              <span>{item}</span>
              <IconButton
                icon="x"
                size="sm"
                label={`Quitar «${item}»`}
                disabled={disabled}
                onClick={() => onChange(items.filter((i) => i !== item))}
              />
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}

export function FileField({
  label,
  accept,
  file,
  onChange,
  inputId,
}: {
  label: string;
  accept?: string;
  file: File | null;
  onChange: (file: File | null) => void;
  inputId?: string;
}) {
  const generated = useId();
  const id = inputId ?? generated;
  const input = useRef<HTMLInputElement>(null);
  return (
    <div className="lv-field">
      <label className="lv-field__label" htmlFor={id}>
        {label}
      </label>
      <input
        ref={input}
        id={id}
        type="file"
        accept={accept}
        hidden
        onChange={(e) => onChange(e.target.files?.[0] ?? null)}
      />
      <div className="lv-row">
        <Button onClick={() => input.current?.click()}>
          <Icon name="folder" />
          Elegir archivo…
        </Button>
        <span className={file ? undefined : 'muted'}>{file ? file.name : 'Ningún archivo elegido'}</span>
      </div>
    </div>
  );
}
