// The theme tab: format, preset theme, the user's brand, colours, typefaces and slide furniture.
import { useState } from 'react';
import { Button, SelectField, Switch, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import type { Deck, DeckImage, DeckTheme, FontFamily, SlidesPresets } from '../../slides/types';
import { FAMILY_NAMES } from '../../brand/slides/fonts';
import { brandDeckTheme, loadBrandForDecks, themeFromProfile, type ProfileForDecks } from '../../brand/slides/theme';
import { choosePresetTheme, MAX_TEXT, setTheme, clip } from './ops';
import { ColorField } from './fields';
import c from './laminas.module.css';

const COLORS: Array<[keyof DeckTheme, string, string]> = [
  ['background', 'Fondo', 'bg'],
  ['text', 'Texto', 'text'],
  ['muted', 'Texto secundario', 'muted'],
  ['accent', 'Acento', 'accent'],
  ['accent_text', 'Texto sobre acento', 'accent_text'],
  ['surface', 'Superficie (tablas y llamadas)', 'surface'],
];

const FAMILIES = (Object.keys(FAMILY_NAMES) as FontFamily[]).map((f) => ({ value: f, label: FAMILY_NAMES[f] }));

export function ThemePanel({
  deck,
  presets,
  images,
  profile,
  apply,
  reloadImages,
}: {
  deck: Deck;
  presets: SlidesPresets;
  images: DeckImage[];
  profile: ProfileForDecks | null;
  apply: (change: (d: Deck) => Deck, key?: string | null) => void;
  reloadImages: () => void;
}) {
  const t = deck.theme;
  const [busy, setBusy] = useState(false);
  const formats = [...presets.formats, ...(deck.format.id === 'CUSTOM' ? [deck.format] : [])];
  const preset = presets.themes.find((p) => p.id === t.id);
  const present = images.filter((i) => i.present);

  const applyBrand = async () => {
    setBusy(true);
    try {
      const brand = await loadBrandForDecks();
      if (brand?.saved) {
        const { theme, notes } = await brandDeckTheme(deck, deck.theme, brand);
        apply((d) => ({ ...d, theme }));
        reloadImages();
        if (notes.length) toast.ok('Marca aplicada con ajustes', notes.join(' '));
        else toast.ok('Marca aplicada');
      } else if (profile) {
        const { theme, notes } = themeFromProfile(brand?.profile ?? profile, deck.theme);
        apply((d) => ({ ...d, theme: { ...theme, logo_path: d.theme.logo_path ?? null, show_logo: d.theme.show_logo } }));
        if (notes.length) toast.ok('Marca aplicada con ajustes', notes.join(' '));
        else toast.ok('Marca del perfil aplicada');
      }
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={c.group}>
      <SelectField
        label="Formato"
        hint={deck.format.safe_note}
        options={formats.map((f) => ({ value: f.id, label: f.label }))}
        value={deck.format.id}
        onValueChange={(id) => {
          const f = formats.find((x) => x.id === id);
          if (f) apply((d) => ({ ...d, format: f, kind: f.kind }));
        }}
      />
      <SelectField
        label="Tema"
        options={presets.themes.map((p) => ({ value: p.id, label: p.name }))}
        value={preset ? preset.id : ''}
        placeholder={preset ? undefined : t.name}
        onValueChange={(id) => {
          const p = presets.themes.find((x) => x.id === id);
          if (p) apply((d) => choosePresetTheme(d, p));
        }}
      />
      {profile ? (
        <Button icon="sparkOff" busy={busy} onClick={() => void applyBrand()}>
          Aplicar mi marca
        </Button>
      ) : (
        <p className="muted">Cuando guardes tu identidad visual en Marca podrás aplicarla aquí con un clic.</p>
      )}
      <fieldset className={c.group}>
        <legend>Colores</legend>
        {COLORS.map(([field, label, key]) => (
          <ColorField
            key={field}
            label={label}
            value={t[field] as string}
            themeColor={t[field] as string}
            optional={false}
            onChange={(v) => v && apply((d) => setTheme(d, { [field]: v }), `theme:${key}`)}
          />
        ))}
      </fieldset>
      <fieldset className={c.group}>
        <legend>Tipografía</legend>
        <SelectField label="Títulos" options={FAMILIES} value={t.heading_font} onValueChange={(v) => apply((d) => setTheme(d, { heading_font: v as FontFamily }))} />
        <SelectField
          label="Texto"
          hint="Solo se ofrecen tipografías que se pueden incrustar en el PDF (IBM Plex, licencia OFL)."
          options={FAMILIES}
          value={t.body_font}
          onValueChange={(v) => apply((d) => setTheme(d, { body_font: v as FontFamily }))}
        />
      </fieldset>
      <fieldset className={c.group}>
        <legend>Elementos comunes</legend>
        <TextField label="Pie de lámina" maxLength={MAX_TEXT} value={t.footer_text} onChange={(e) => apply((d) => setTheme(d, { footer_text: clip(e.target.value) }), 'theme:footer')} />
        <Switch label="Número de página" checked={t.show_page_number} onCheckedChange={(v) => apply((d) => setTheme(d, { show_page_number: v }))} />
        <SelectField
          label="Logotipo"
          disabled={!present.length}
          placeholder={present.length ? 'Sin logotipo' : 'Importa antes una imagen en una figura'}
          options={present.map((i) => ({ value: i.path, label: `${i.original_name} (${i.license})` }))}
          value={t.logo_path && present.some((i) => i.path === t.logo_path) ? t.logo_path : ''}
          onValueChange={(path) => apply((d) => setTheme(d, { logo_path: path, show_logo: true }))}
        />
        {t.logo_path ? <Switch label="Mostrar el logotipo" checked={t.show_logo} onCheckedChange={(v) => apply((d) => setTheme(d, { show_logo: v }))} /> : null}
      </fieldset>
    </div>
  );
}
