// The profile page: what the professional does, how they speak, their brand in brief, their
// editorial lines, conflict-of-interest declarations, editorial memory and the audience profiles.
// The section is part of the address ("/perfil?seccion=voz").
import { Link, useSearchParams } from 'react-router';
import { Button, Loading, Notice, Tabs } from '../../events/kit';
import { editorialClasses as c } from '../../editorial/styles';
import { profileSections, sectionFor, type ProfileSection } from './labels';
import { ProfessionalSection, VoiceSection } from './ProfileSections';
import { ConflictsSection, LinesSection } from './ListSections';
import { AudiencesSection, BrandSummarySection, MemorySection } from './OtherSections';
import { useProfileEditor, type ProfileEditor } from './useProfileEditor';
import type { BrandProfile } from './types';

function SaveBar({ editor }: { editor: ProfileEditor }) {
  return (
    <div className={c.saveBar}>
      <span className="muted" role="status">
        {editor.dirty ? 'Cambios sin guardar' : editor.profile ? 'Guardado' : ''}
      </span>
      {editor.dirty ? <Button onClick={editor.discard}>Descartar</Button> : null}
      <Button variant="primary" icon="save" disabled={!editor.dirty} busy={editor.saving} onClick={() => void editor.save()}>
        Guardar cambios
      </Button>
    </div>
  );
}

function ProfileState({ editor, section }: { editor: ProfileEditor; section: 'perfil' | 'voz' }) {
  if (editor.error && !editor.profile) {
    return (
      <Notice
        tone="warn"
        title="No se ha podido cargar el perfil"
        recovery={editor.error.recovery}
        action={
          <Button size="sm" onClick={editor.reload}>
            Reintentar
          </Button>
        }
      >
        {editor.error.message}
      </Notice>
    );
  }
  if (!editor.profile) return <Loading label="Cargando perfil…" />;
  const loaded = editor as ProfileEditor & { profile: BrandProfile };
  return section === 'perfil' ? <ProfessionalSection editor={loaded} /> : <VoiceSection editor={loaded} />;
}

function SectionBody({ section, editor }: { section: ProfileSection; editor: ProfileEditor }) {
  switch (section) {
    case 'perfil':
    case 'voz':
      return <ProfileState editor={editor} section={section} />;
    case 'identidad':
      return <BrandSummarySection />;
    case 'lineas':
      return <LinesSection />;
    case 'conflictos':
      return <ConflictsSection />;
    case 'memoria':
      return <MemorySection />;
    case 'audiencias':
      return <AudiencesSection />;
  }
}

export default function PerfilPage() {
  const [params, setParams] = useSearchParams();
  const section = sectionFor(params.get('seccion'));
  const editor = useProfileEditor();
  const withSaveBar = section === 'perfil' || section === 'voz';

  const choose = (value: string) => {
    const next = new URLSearchParams(params);
    next.set('seccion', value);
    setParams(next);
  };

  return (
    <section className="lv-page" aria-labelledby="page-title">
      <header className="lv-page__header">
        <div className="lv-page__title">
          <h1 id="page-title">Perfil</h1>
          <p className="lv-page__desc">
            A qué te dedicas, sobre qué divulgas y cómo hablas. La paleta, las tipografías y el logotipo de tus piezas
            se construyen en <Link to="/marca">Marca</Link>.
          </p>
        </div>
        {withSaveBar ? (
          <div className="lv-page__actions">
            <SaveBar editor={editor} />
          </div>
        ) : null}
      </header>
      <div className="lv-page__body">
        <div className={c.frame}>
          <div className={c.tabs}>
            <Tabs label="Secciones del perfil" idPrefix="perfil" tabs={[...profileSections]} value={section} onValueChange={choose} />
          </div>
          <div role="tabpanel" id={`perfil-panel-${section}`} aria-labelledby={`perfil-tab-${section}`} data-section={section}>
            <SectionBody section={section} editor={editor} />
          </div>
        </div>
      </div>
    </section>
  );
}
