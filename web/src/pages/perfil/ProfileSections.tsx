// The "perfil" and "voz" sections: edits of the profile held by the page, stored by "Guardar cambios".
import { useState, type ReactNode } from 'react';
import { Link } from 'react-router';
import { Button, Checkbox, IconButton, Notice, RangeField, SelectField, Switch, TextArea, TextField } from '../../events/kit';
import { formatDate } from '../../events/format';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { FocusAreasEditor } from '../../library';
import { ChipListField } from '../../editorial/fields';
import { labelOf } from '../../editorial/labels';
import { scriptsApi } from '../../editorial/api';
import { editorialClasses as c } from '../../editorial/styles';
import {
  affiliationOriginLabels,
  formalityLabels,
  grammaticalPersonOptions,
  preferredLength,
  secondsAtPace,
  technicalLevelLabels,
} from './labels';
import type { Affiliation, ApplyOrcidResult, BrandProfile, BrandVoice, OrcidImport } from './types';
import type { ProfileEditor } from './useProfileEditor';

export function Group({ title, help, actions, children }: { title: string; help?: ReactNode; actions?: ReactNode; children?: ReactNode }) {
  return (
    <section className={c.group} aria-label={title}>
      <div className="lv-row" style={{ justifyContent: 'space-between' }}>
        <h2>{title}</h2>
        {actions ? <div className="lv-row">{actions}</div> : null}
      </div>
      {help ? <p className="muted">{help}</p> : null}
      {children}
    </section>
  );
}

export function ProfessionalSection({ editor }: { editor: ProfileEditor & { profile: BrandProfile } }) {
  const { profile, edit } = editor;
  const set = <K extends keyof BrandProfile>(key: K, value: BrandProfile[K]) => edit((p) => ({ ...p, [key]: value }));
  return (
    <div className={c.section}>
      <p className="muted">
        Lo que escribas aquí se usa en rótulos, láminas y textos de tus piezas. Lumivale no infiere credenciales ni
        afiliaciones: solo usa lo que declares o lo que importes de tu registro público de ORCID.
      </p>
      <div className={c.form}>
        <TextField label="Nombre y apellidos" value={profile.full_name} onChange={(e) => set('full_name', e.target.value)} />
        <TextField
          label="¿A qué te dedicas?"
          hint="Con tus palabras. Orienta el tono y los ejemplos de tus publicaciones."
          maxLength={200}
          value={profile.occupation}
          onChange={(e) => set('occupation', e.target.value)}
        />
        <div className={c.formGrid}>
          <TextField
            label="Título profesional"
            value={profile.professional_title}
            onChange={(e) => set('professional_title', e.target.value)}
          />
          <TextField label="Especialidad" value={profile.specialty} onChange={(e) => set('specialty', e.target.value)} />
        </div>
        <TextArea label="Presentación breve" rows={3} value={profile.bio} onChange={(e) => set('bio', e.target.value)} />
      </div>

      <Group
        title="Áreas de divulgación"
        help={
          <>
            Los temas sobre los que quieres publicar. De cada área salen las búsquedas que alimentan{' '}
            <Link to="/novedades">Novedades</Link>. Los cambios en las áreas se guardan al momento, sin pasar por
            «Guardar cambios».
          </>
        }
      >
        <FocusAreasEditor embedded />
      </Group>

      <Group title="Uso de tu nombre e imagen">
        <Switch
          label="Autorizo el uso de mi nombre y mi imagen en los materiales que genere con Lumivale"
          checked={profile.name_image_consent}
          onCheckedChange={(v) => set('name_image_consent', v)}
          description={
            profile.name_image_consent && profile.name_image_consent_at
              ? `Consentimiento registrado el ${formatDate(profile.name_image_consent_at)}. Puedes retirarlo cuando quieras.`
              : 'Se guarda con fecha y puedes retirarlo cuando quieras.'
          }
        />
      </Group>

      <Affiliations profile={profile} onChange={(list) => set('affiliations', list)} />
      <OrcidImportGroup editor={editor} />
    </div>
  );
}

/** Role, department and years of an affiliation, or "Sin más datos". */
export function affiliationDetails(a: Affiliation): string {
  const parts: string[] = [];
  if (a.role) parts.push(a.role);
  if (a.department) parts.push(a.department);
  if (a.start_year != null) parts.push(`${a.start_year}–${a.end_year != null ? a.end_year : 'actualidad'}`);
  return parts.length ? parts.join(' · ') : 'Sin más datos';
}

const yearOf = (text: string): number | null => {
  const t = text.trim();
  if (!/^\d{1,4}$/.test(t)) return null;
  return Number(t);
};

function Affiliations({ profile, onChange }: { profile: BrandProfile; onChange: (list: Affiliation[]) => void }) {
  const [organization, setOrganization] = useState('');
  const [role, setRole] = useState('');
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const list = profile.affiliations;
  const add = () => {
    onChange([
      ...list,
      {
        organization: organization.trim(),
        role: role.trim() || null,
        department: null,
        start_year: yearOf(start),
        end_year: yearOf(end),
        origin: 'MANUAL',
      },
    ]);
    setOrganization('');
    setRole('');
    setStart('');
    setEnd('');
  };
  return (
    <Group title="Afiliaciones">
      {list.length === 0 ? (
        <p className="muted">Todavía no has añadido afiliaciones.</p>
      ) : (
        <ul className={c.rowList}>
          {list.map((a, i) => (
            <li key={i} className={c.row}>
              <div className={c.rowMain}>
                <strong>{a.organization}</strong>
                <span className={c.rowMeta}>{affiliationDetails(a)}</span>
              </div>
              <div className="lv-row">
                <span className="lv-chip">{labelOf(affiliationOriginLabels, a.origin)}</span>
                <IconButton
                  icon="trash"
                  label={`Quitar la afiliación ${a.organization}`}
                  onClick={() => onChange(list.filter((_, j) => j !== i))}
                />
              </div>
            </li>
          ))}
        </ul>
      )}
      <div className={c.formGrid}>
        <TextField label="Organización" value={organization} onChange={(e) => setOrganization(e.target.value)} />
        <TextField label="Cargo (opcional)" value={role} onChange={(e) => setRole(e.target.value)} />
        <TextField label="Año de inicio (opcional)" inputMode="numeric" value={start} onChange={(e) => setStart(e.target.value)} />
        <TextField label="Año de fin (opcional)" inputMode="numeric" value={end} onChange={(e) => setEnd(e.target.value)} />
      </div>
      <div className="lv-row">
        <Button icon="plus" onClick={add} disabled={!organization.trim()}>
          Añadir afiliación
        </Button>
      </div>
    </Group>
  );
}

function OrcidImportGroup({ editor }: { editor: ProfileEditor }) {
  const [orcid, setOrcid] = useState('');
  const [fetching, setFetching] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [record, setRecord] = useState<OrcidImport | null>(null);
  const [useName, setUseName] = useState(true);
  const [useAffiliations, setUseAffiliations] = useState(true);
  const [applying, setApplying] = useState(false);

  const lookUp = async () => {
    setFetching(true);
    setFailure(null);
    try {
      const r = (await scriptsApi.orcidFetch(orcid.trim())) as OrcidImport;
      setRecord(r);
      setUseName(true);
      setUseAffiliations(true);
    } catch (e) {
      const r = toRpcError(e);
      setRecord(null);
      setFailure(r.recovery ? `${r.message} ${r.recovery}` : r.message);
    } finally {
      setFetching(false);
    }
  };

  const apply = async () => {
    if (!record) return;
    setApplying(true);
    try {
      if (!(await editor.ensureSaved())) return;
      const hasName = Boolean(record.full_name);
      const r = (await scriptsApi.profileApplyOrcid(record, hasName && useName, useAffiliations)) as ApplyOrcidResult;
      toast.ok(
        'Datos de ORCID aplicados',
        `${r.affiliations_added} afiliación(es) añadida(s). ${r.works_available} publicación(es) disponibles en tu biblioteca de fuentes.`,
      );
      setRecord(null);
      editor.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setApplying(false);
    }
  };

  const unresolved = record?.unresolved_titles.length ?? 0;
  return (
    <Group
      title="Importar de ORCID"
      help="Consulta tu registro público de ORCID (nombre, afiliaciones y publicaciones). Solo sale de tu equipo el identificador que escribas. Las publicaciones se guardan como fuentes verificables en tu biblioteca."
    >
      <div className={c.chipFieldRow}>
        <TextField
          label="Identificador ORCID"
          placeholder="0000-0000-0000-0000"
          value={orcid}
          error={failure ?? undefined}
          onChange={(e) => setOrcid(e.target.value)}
        />
        <Button onClick={() => void lookUp()} busy={fetching} disabled={orcid.trim().length < 19}>
          Consultar ORCID
        </Button>
      </div>
      {record ? (
        <>
          <Notice tone="ok" title={`Registro ${record.orcid_id}`}>
            {record.full_name || 'Sin nombre público'} · {record.affiliations.length} afiliación(es) ·{' '}
            {record.works.length} publicación(es)
            {unresolved > 0 ? ` · ${unresolved} sin identificador verificable (no se importan)` : ''}
          </Notice>
          <Checkbox
            label={`Usar el nombre de ORCID${record.full_name ? ` («${record.full_name}»)` : ''}`}
            checked={Boolean(record.full_name) && useName}
            disabled={!record.full_name}
            onCheckedChange={setUseName}
          />
          <Checkbox
            label="Añadir las afiliaciones de ORCID (sin duplicar las que ya tienes)"
            checked={useAffiliations}
            onCheckedChange={setUseAffiliations}
          />
          <div className="lv-row">
            <Button variant="primary" onClick={() => void apply()} busy={applying}>
              Aplicar al perfil
            </Button>
          </div>
        </>
      ) : null}
    </Group>
  );
}

export function VoiceSection({ editor }: { editor: ProfileEditor & { profile: BrandProfile } }) {
  const voice = editor.profile.voice;
  const set = <K extends keyof BrandVoice>(key: K, value: BrandVoice[K]) =>
    editor.edit((p) => ({ ...p, voice: { ...p.voice, [key]: value } }));
  const [lengthText, setLengthText] = useState<string | null>(null);
  return (
    <div className={c.section}>
      <p className="muted">
        Describe cómo hablas tú. Se usa para estimar duraciones, señalar expresiones que evitas y orientar las
        propuestas. Lumivale no imita voces ni identidades de otras personas.
      </p>
      <div className={c.formGrid}>
        <RangeField
          label="Formalidad"
          min={1}
          max={5}
          value={voice.formality}
          format={(v) => formalityLabels[v - 1] ?? String(v)}
          onValueChange={(v) => set('formality', v)}
        />
        <RangeField
          label="Nivel técnico"
          min={1}
          max={5}
          value={voice.technical_level}
          format={(v) => technicalLevelLabels[v - 1] ?? String(v)}
          onValueChange={(v) => set('technical_level', v)}
        />
        <RangeField
          label="Ritmo al hablar"
          min={100}
          max={220}
          step={5}
          value={voice.pace_wpm}
          format={(v) => `${v} palabras por minuto`}
          onValueChange={(v) => set('pace_wpm', v)}
        />
        <SelectField
          label="Persona gramatical"
          options={grammaticalPersonOptions}
          value={voice.grammatical_person}
          onValueChange={(v) => set('grammatical_person', v)}
        />
        <TextField
          label="Longitud preferida de un guion corto (palabras)"
          type="number"
          min={20}
          value={lengthText ?? String(voice.preferred_length_words)}
          hint={`≈ ${secondsAtPace(voice.preferred_length_words, voice.pace_wpm)} s a tu ritmo`}
          onChange={(e) => {
            setLengthText(e.target.value);
            set('preferred_length_words', preferredLength(e.target.value));
          }}
          onBlur={() => setLengthText(null)}
        />
      </div>
      <TextField
        label="Llamada a la acción habitual"
        placeholder="Consulta con tu profesional sanitario."
        hint="Se añade a las adaptaciones si el guion no tiene una. Evita promesas."
        value={voice.default_cta}
        onChange={(e) => set('default_cta', e.target.value)}
      />
      <Group title="Expresiones">
        <ChipListField label="Expresiones propias" items={voice.own_expressions} onChange={(l) => set('own_expressions', l)} />
        <ChipListField
          label="Expresiones prohibidas"
          placeholder="superalimento"
          items={voice.forbidden_expressions}
          onChange={(l) => set('forbidden_expressions', l)}
        />
        <ChipListField
          label="Fórmulas de gancho permitidas"
          hint="Usa {tema} donde deba ir el tema de la pieza."
          items={voice.allowed_hooks}
          onChange={(l) => set('allowed_hooks', l)}
        />
        <ChipListField label="Ejemplos aprobados" items={voice.approved_examples} onChange={(l) => set('approved_examples', l)} />
      </Group>
    </div>
  );
}
