// The kit's fields: name and tagline, the seed with its proposals, the five colours, the two
// typefaces, the logo, subtitles, lower third, slides and the safe margin.
import { useState } from 'react';
import { Button, Checkbox, Notice, Panel, SelectField, TextField, type Option } from '../events/kit';
import type { BrandKit, BrandSnapshot, BuiltinFamily, FontChoice, LogoChoice, LogoDesign, Palette, PaletteSlot } from './api';
import { useProposals } from './hooks';
import { isSeed } from './logic';
import c from './brand.module.css';

type Edit = (change: (kit: BrandKit) => BrandKit) => void;

const opts = (pairs: Array<[string, string]>): Option[] => pairs.map(([value, label]) => ({ value, label }));

const familyLabels: Record<BuiltinFamily, string> = {
  PLEX_SANS: 'IBM Plex Sans',
  PLEX_SERIF: 'IBM Plex Serif',
  PLEX_MONO: 'IBM Plex Mono',
};

export const slotLabels: Record<PaletteSlot, string> = {
  primary: 'Primario',
  secondary: 'Secundario',
  accent: 'Acento',
  text: 'Texto',
  background: 'Fondo',
};
const slots = Object.keys(slotLabels) as PaletteSlot[];

const HEX = /^#[0-9A-Fa-f]{6}$/;

export function Swatches({ palette }: { palette: Palette }) {
  return (
    <span className={c.swatches} aria-hidden="true">
      {slots.map((s) => (
        <span key={s} className={c.swatch} style={{ background: palette[s] }} />
      ))}
    </span>
  );
}

function SeedSection({ kit, edit }: { kit: BrandKit; edit: Edit }) {
  const [seed, setSeed] = useState(kit.seed_color ?? kit.palette.primary);
  const proposals = useProposals(seed);
  const error = seed.trim() !== '' && !isSeed(seed) ? 'Escribe el color como #RRGGBB.' : undefined;
  const pick = (palette: Palette) =>
    edit((k) => ({ ...k, palette: { ...palette }, seed_color: seed.trim().toUpperCase() }));
  return (
    <Panel title="Paleta a partir de un color">
      <TextField
        label="Color semilla"
        hint="Lumivale propone cinco armonías, cada una en claro y en oscuro, con el contraste medido."
        value={seed}
        error={error}
        onChange={(e) => setSeed(e.target.value)}
        spellCheck={false}
      />
      {proposals.error ? (
        <Notice tone="warn" title={proposals.error.message} recovery={proposals.error.recovery} />
      ) : null}
      {proposals.data?.length ? (
        <ul className={c.cards} aria-label="Paletas propuestas">
          {proposals.data.map((p) => (
            <li key={p.id} className={c.card}>
              <strong>{p.label}</strong>
              <Swatches palette={p.palette} />
              <span className="muted">{p.description}</span>
              {p.primary_adjusted ? (
                <span className="muted">El color principal se ha ajustado para destacar sobre el fondo.</span>
              ) : null}
              <Button onClick={() => pick(p.palette)} aria-label={`Usar la paleta ${p.label}`}>
                Usar esta paleta
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
    </Panel>
  );
}

function ColorField({ slot, kit, edit }: { slot: PaletteSlot; kit: BrandKit; edit: Edit }) {
  const value = kit.palette[slot];
  const set = (v: string) => edit((k) => ({ ...k, palette: { ...k.palette, [slot]: v } }));
  return (
    <div className={c.colorRow}>
      <input
        type="color"
        aria-label={`${slotLabels[slot]} (selector)`}
        value={HEX.test(value) ? value.toLowerCase() : '#000000'}
        onChange={(e) => set(e.target.value.toUpperCase())}
      />
      <TextField label={slotLabels[slot]} value={value} onChange={(e) => set(e.target.value)} spellCheck={false} />
    </div>
  );
}

function fontValue(f: FontChoice): string {
  return f.source === 'BUILTIN' ? `BUILTIN:${f.family}` : `IMPORTED:${f.font_id}`;
}
function fontChoice(value: string): FontChoice {
  const [source, rest] = [value.slice(0, value.indexOf(':')), value.slice(value.indexOf(':') + 1)];
  return source === 'BUILTIN' ? { source: 'BUILTIN', family: rest as BuiltinFamily } : { source: 'IMPORTED', font_id: rest };
}

function TypographySection({ kit, snap, edit }: { kit: BrandKit; snap: BrandSnapshot; edit: Edit }) {
  const fontOptions: Option[] = [
    ...Object.entries(familyLabels).map(([f, label]) => ({ value: `BUILTIN:${f}`, label })),
    ...snap.fonts.map((f) => ({ value: `IMPORTED:${f.id}`, label: f.display_name || f.family, disabled: !f.present })),
  ];
  const current = (f: FontChoice) =>
    fontOptions.some((o) => o.value === fontValue(f))
      ? fontOptions
      : [...fontOptions, { value: fontValue(f), label: 'Tipografía importada que ya no está', disabled: true }];
  const setRole = (role: 'heading' | 'body', v: string) =>
    edit((k) => ({ ...k, typography: { ...k.typography, [role]: fontChoice(v) } }));
  return (
    <Panel title="Tipografías">
      <div className={c.grid}>
        <SelectField label="Titulares" options={current(kit.typography.heading)} value={fontValue(kit.typography.heading)} onValueChange={(v) => setRole('heading', v)} />
        <SelectField label="Texto" options={current(kit.typography.body)} value={fontValue(kit.typography.body)} onValueChange={(v) => setRole('body', v)} />
      </div>
      {snap.pairs?.length ? (
        <ul className={c.cards} aria-label="Parejas sugeridas">
          {snap.pairs.map((p) => (
            <li key={p.id} className={c.card}>
              <strong>{p.label}</strong>
              <span className="muted">{p.description}</span>
              <Button
                onClick={() =>
                  edit((k) => ({
                    ...k,
                    typography: { heading: { source: 'BUILTIN', family: p.heading }, body: { source: 'BUILTIN', family: p.body } },
                  }))
                }
              >
                Usar esta pareja
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
    </Panel>
  );
}

const initialsOf = (name: string) =>
  name
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((w) => w[0]!.toUpperCase())
    .join('');

function LogoSection({ kit, snap, edit }: { kit: BrandKit; snap: BrandSnapshot; edit: Edit }) {
  const logo = kit.logo;
  const setLogo = (l: LogoChoice) => edit((k) => ({ ...k, logo: l }));
  const design = (patch: Partial<LogoDesign>) =>
    logo.kind === 'GENERATED' && setLogo({ kind: 'GENERATED', design: { ...logo.design, ...patch } });
  const chooseKind = (kind: string) => {
    if (kind === logo.kind) return;
    if (kind === 'NONE') setLogo({ kind: 'NONE' });
    else if (kind === 'IMPORTED') setLogo({ kind: 'IMPORTED', asset_id: snap.logos[0]?.asset_id ?? '' });
    else
      setLogo({
        kind: 'GENERATED',
        design: { initials: initialsOf(kit.public_name), shape: 'CIRCLE', layout: 'HORIZONTAL', color: 'PRIMARY', show_tagline: false },
      });
  };
  return (
    <Panel title="Logotipo">
      <SelectField
        label="Logotipo"
        options={opts([
          ['NONE', 'Sin logotipo'],
          ['GENERATED', 'Monograma generado en este equipo'],
          ['IMPORTED', 'Logotipo importado'],
        ])}
        value={logo.kind}
        onValueChange={chooseKind}
      />
      {logo.kind === 'GENERATED' ? (
        <div className={c.grid}>
          <TextField label="Iniciales" value={logo.design.initials} onChange={(e) => design({ initials: e.target.value })} />
          <SelectField
            label="Forma"
            options={opts([['CIRCLE', 'Círculo'], ['ROUNDED_SQUARE', 'Cuadrado redondeado'], ['NONE', 'Sin forma']])}
            value={logo.design.shape}
            onValueChange={(v) => design({ shape: v as LogoDesign['shape'] })}
          />
          <SelectField
            label="Composición"
            options={opts([['MARK', 'Solo el monograma'], ['HORIZONTAL', 'Nombre al lado'], ['STACKED', 'Nombre debajo']])}
            value={logo.design.layout}
            onValueChange={(v) => design({ layout: v as LogoDesign['layout'] })}
          />
          <SelectField
            label="Color del monograma"
            options={opts([['PRIMARY', 'Primario'], ['ACCENT', 'Acento'], ['TEXT', 'Texto']])}
            value={logo.design.color}
            onValueChange={(v) => design({ color: v as LogoDesign['color'] })}
          />
          {logo.design.layout !== 'MARK' ? (
            <Checkbox label="Añadir el lema bajo el nombre" checked={logo.design.show_tagline} onCheckedChange={(v) => design({ show_tagline: v })} />
          ) : null}
        </div>
      ) : null}
      {logo.kind === 'IMPORTED' ? (
        snap.logos.length ? (
          <SelectField
            label="Logotipo importado"
            options={[
              ...snap.logos.map((l) => ({ value: l.asset_id, label: `${l.original_name} (licencia: ${l.license})` })),
              ...(snap.logos.some((l) => l.asset_id === logo.asset_id) ? [] : [{ value: logo.asset_id, label: 'Logotipo que ya no está', disabled: true }]),
            ]}
            value={logo.asset_id}
            onValueChange={(v) => setLogo({ kind: 'IMPORTED', asset_id: v })}
          />
        ) : (
          <p className="muted">Aún no has importado ningún logotipo.</p>
        )
      ) : null}
    </Panel>
  );
}

/** A number field that keeps what is being typed and edits the kit with each number it reads. */
function NumberField({
  label,
  hint,
  value,
  step,
  min,
  max,
  onNumber,
}: {
  label: string;
  hint?: string;
  value: number;
  step: number;
  min: number;
  max: number;
  onNumber: (n: number) => void;
}) {
  const shown = Number(value.toFixed(4));
  const [text, setText] = useState(String(shown));
  const [last, setLast] = useState(shown);
  if (last !== shown) {
    setLast(shown);
    if (Number(text.replace(',', '.')) !== shown) setText(String(shown));
  }
  return (
    <TextField
      label={label}
      hint={hint}
      type="number"
      inputMode="decimal"
      step={step}
      min={min}
      max={max}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        const n = Number(e.target.value.replace(',', '.'));
        if (e.target.value.trim() !== '' && Number.isFinite(n)) onNumber(n);
      }}
    />
  );
}

function VideoSection({ kit, edit }: { kit: BrandKit; edit: Edit }) {
  const sub = (patch: Partial<BrandKit['subtitles']>) => edit((k) => ({ ...k, subtitles: { ...k.subtitles, ...patch } }));
  return (
    <Panel title="Subtítulos y rótulo">
      <div className={c.grid}>
        <SelectField
          label="Aspecto de los subtítulos"
          options={opts([['OUTLINE', 'Texto blanco con contorno'], ['BRAND_BOX', 'Caja en tu color principal'], ['DARK_BOX', 'Caja oscura']])}
          value={kit.subtitles.look}
          onValueChange={(v) => sub({ look: v as BrandKit['subtitles']['look'] })}
        />
        <SelectField
          label="Tipografía de los subtítulos"
          options={opts([['HEADING', 'La de titulares'], ['BODY', 'La de texto']])}
          value={kit.subtitles.font}
          onValueChange={(v) => sub({ font: v as BrandKit['subtitles']['font'] })}
        />
        <NumberField
          label="Tamaño (% de la altura)"
          hint="Entre 3 y 7."
          value={kit.subtitles.size_rel * 100}
          step={0.1}
          min={3}
          max={7}
          onNumber={(n) => sub({ size_rel: n / 100 })}
        />
        <SelectField
          label="Posición"
          options={opts([['TOP', 'Arriba'], ['MIDDLE', 'En el centro'], ['BOTTOM', 'Abajo']])}
          value={kit.subtitles.position}
          onValueChange={(v) => sub({ position: v as BrandKit['subtitles']['position'] })}
        />
        <NumberField label="Caracteres por línea" hint="Entre 20 y 42." value={kit.subtitles.max_chars_per_line} step={1} min={20} max={42} onNumber={(n) => sub({ max_chars_per_line: n })} />
        <NumberField label="Líneas como máximo" hint="Entre 1 y 3." value={kit.subtitles.max_lines} step={1} min={1} max={3} onNumber={(n) => sub({ max_lines: n })} />
        <Checkbox label="Subtítulos en mayúsculas" checked={kit.subtitles.uppercase} onCheckedChange={(v) => sub({ uppercase: v })} />
        <SelectField
          label="Barra del rótulo"
          options={opts([['PRIMARY', 'Color principal'], ['ACCENT', 'Color de acento'], ['DARK', 'Oscura']])}
          value={kit.lower_third.bar}
          onValueChange={(v) => edit((k) => ({ ...k, lower_third: { ...k.lower_third, bar: v as BrandKit['lower_third']['bar'] } }))}
        />
        <Checkbox
          label="Logotipo en el rótulo"
          checked={kit.lower_third.show_logo}
          onCheckedChange={(v) => edit((k) => ({ ...k, lower_third: { ...k.lower_third, show_logo: v } }))}
        />
        <NumberField
          label="Margen de seguridad (%)"
          hint="Del lado corto del vídeo, entre 6 y 15."
          value={kit.safe_margin_pct}
          step={0.5}
          min={6}
          max={15}
          onNumber={(n) => edit((k) => ({ ...k, safe_margin_pct: n }))}
        />
      </div>
    </Panel>
  );
}

function SlideSection({ kit, edit }: { kit: BrandKit; edit: Edit }) {
  const slide = (patch: Partial<BrandKit['slide']>) => edit((k) => ({ ...k, slide: { ...k.slide, ...patch } }));
  return (
    <Panel title="Láminas">
      <div className={c.grid}>
        <Checkbox label="Logotipo en cada lámina" checked={kit.slide.show_logo} onCheckedChange={(v) => slide({ show_logo: v })} />
        <Checkbox label="Número de página" checked={kit.slide.show_page_number} onCheckedChange={(v) => slide({ show_page_number: v })} />
        <SelectField
          label="Pie de lámina"
          options={opts([['NONE', 'Sin pie'], ['NAME', 'Tu nombre'], ['NAME_AND_TAGLINE', 'Tu nombre y tu lema']])}
          value={kit.slide.footer}
          onValueChange={(v) => slide({ footer: v as BrandKit['slide']['footer'] })}
        />
      </div>
    </Panel>
  );
}

export function KitEditor({ kit, snap, edit }: { kit: BrandKit; snap: BrandSnapshot; edit: Edit }) {
  return (
    <div className={c.column}>
      <Panel title="Nombre">
        <div className={c.grid}>
          <TextField label="Nombre público" value={kit.public_name} maxLength={60} onChange={(e) => edit((k) => ({ ...k, public_name: e.target.value }))} />
          <TextField label="Lema" value={kit.tagline} maxLength={90} onChange={(e) => edit((k) => ({ ...k, tagline: e.target.value }))} />
        </div>
      </Panel>
      <SeedSection kit={kit} edit={edit} />
      <Panel title="Colores">
        <div className={c.grid}>
          {slots.map((s) => (
            <ColorField key={s} slot={s} kit={kit} edit={edit} />
          ))}
        </div>
      </Panel>
      <TypographySection kit={kit} snap={snap} edit={edit} />
      <LogoSection kit={kit} snap={snap} edit={edit} />
      <VideoSection kit={kit} edit={edit} />
      <SlideSection kit={kit} edit={edit} />
    </div>
  );
}
