// The guided first run: occupation and focus areas, then transcription. Nothing is mandatory and
// every change is stored at once; finishing or skipping marks the welcome as seen, after which the
// home page's gate lets the user through.
import { useEffect, useRef, useState } from 'react';
import { Link, useNavigate } from 'react-router';
import { Button, Icon, Loading, Notice, Page, TextField } from '../../events/kit';
import { toast } from '../../events/toast';
import { TranscriptionSetupStep } from '../../analysis';
import { areasApi, useLibData, type FocusAreasState } from '../../library';
import { FocusAreasEditor } from '../../library/FocusAreasEditor';
import css from './bienvenida.module.css';

export { OnboardingGate } from '../../app/OnboardingGate';
export { FocusAreasEditor };

export const onboardingSteps = ['Tú y tus áreas', 'Cómo transcribir'] as const;

const TITLE = 'Te damos la bienvenida a Lumivale';
const STEP_WORDS = ['cero', 'un', 'dos', 'tres', 'cuatro'];
const WATCH = ['brand_profile'] as const;

/** Whether leaving the field has something to store: the trimmed draft differs from what is stored. */
export function occupationChanged(draft: string | null, stored: string): boolean {
  return draft !== null && draft.trim() !== stored.trim();
}

export default function BienvenidaPage() {
  const navigate = useNavigate();
  const state = useLibData('focus-areas', () => areasApi.state() as Promise<FocusAreasState>, WATCH);
  const [step, setStep] = useState(0);
  const [draft, setDraft] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  const shown = useRef(false);
  // The occupation as last stored from this page (sent or in flight): the loaded state does not
  // know about a save made on blur until it is read again.
  const stored = useRef<string | null>(null);
  const total = onboardingSteps.length;

  useEffect(() => {
    if (!shown.current) {
      shown.current = true;
      return;
    }
    heading.current?.focus();
  }, [step]);

  const s = state.data;
  if (!s) {
    return (
      <Page title={TITLE}>
        {state.error ? (
          <Notice tone="warn" title={state.error.message} recovery={state.error.recovery} />
        ) : (
          <Loading label="Preparando la bienvenida…" />
        )}
      </Page>
    );
  }

  /** Stores the draft when it changed; throws the failure for the caller to report. */
  const saveOccupation = async () => {
    const before = stored.current ?? s.occupation;
    if (!occupationChanged(draft, before)) return;
    stored.current = draft;
    try {
      await areasApi.setOccupation(draft!);
    } catch (e) {
      if (stored.current === draft) stored.current = before;
      throw e;
    }
  };

  const finish = async (skipped: boolean, target: string | null) => {
    setBusy(true);
    try {
      await saveOccupation();
      await areasApi.completeOnboarding(skipped);
      if (target) navigate(target);
      else state.reload();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const next = async () => {
    if (step === 0) {
      setBusy(true);
      try {
        await saveOccupation();
      } catch (e) {
        toast.error(e);
        setBusy(false);
        return;
      }
      setBusy(false);
    }
    if (step === total - 1) await finish(false, null);
    setStep((i) => Math.min(total, i + 1));
  };

  const onBlur = () => {
    saveOccupation().catch((e: unknown) => toast.error(e));
  };

  const done = Boolean(s.onboarding_completed_at);
  const hasAreas = s.areas.length > 0;

  let body;
  if (step >= total) {
    body = (
      <section className="lv-stack" aria-labelledby="bienvenida-paso">
        <h2 id="bienvenida-paso" ref={heading} tabIndex={-1}>
          Todo listo
        </h2>
        <p>
          {hasAreas
            ? 'Tus áreas ya tienen estrategias de búsqueda. En Novedades verás lo que traen, separado en artículos y guías, y desde ahí puedes crear una idea, una publicación, un carrusel o un guion.'
            : 'No has añadido áreas todavía. Puedes hacerlo cuando quieras desde Novedades o desde tu perfil.'}
        </p>
        <div className="lv-row">
          <Button variant="primary" onClick={() => navigate('/novedades')}>
            {hasAreas ? 'Ver las novedades de mis áreas' : 'Ir a Novedades'}
            <Icon name="arrowRight" />
          </Button>
          <Button onClick={() => navigate('/')}>Ir a Inicio</Button>
        </div>
      </section>
    );
  } else if (step === 0) {
    body = (
      <section className="lv-stack" aria-labelledby="bienvenida-paso">
        <h2 id="bienvenida-paso" ref={heading} tabIndex={-1}>
          Tú y tus áreas
        </h2>
        <p>
          Con esto Lumivale sabe qué buscar por ti: artículos y guías recientes de tus áreas, para convertirlos en
          publicaciones, carruseles, guiones o vídeos. Las búsquedas se hacen desde tu equipo y siempre puedes ver y
          cambiar la consulta exacta.
        </p>
        <h3>¿A qué te dedicas?</h3>
        <TextField
          label="Tu profesión, con tus palabras"
          placeholder="Por ejemplo: médica de familia en un centro de salud"
          hint="Orienta el tono de tus textos. No se usa para buscar nada."
          maxLength={200}
          value={draft ?? s.occupation}
          onChange={(e) => setDraft(e.target.value)}
          onBlur={onBlur}
        />
        <h3>¿Sobre qué áreas quieres divulgar?</h3>
        <FocusAreasEditor embedded />
      </section>
    );
  } else {
    body = (
      <section className="lv-stack" aria-labelledby="bienvenida-paso">
        <h2 id="bienvenida-paso" ref={heading} tabIndex={-1}>
          Cómo transcribir
        </h2>
        <TranscriptionSetupStep onDone={() => void next()} />
      </section>
    );
  }

  return (
    <Page
      title={TITLE}
      description={`${STEP_WORDS[total] ?? total} pasos dejan listo tu estudio`.replace(/^./, (c) => c.toUpperCase()) +
        '. Ninguno es obligatorio y nada es definitivo: las áreas se cambian después en Novedades y lo demás en Ajustes.'}
      actions={
        done ? (
          <Button onClick={() => navigate('/')}>Volver a Inicio</Button>
        ) : (
          <Button busy={busy} onClick={() => void finish(true, '/')}>
            Saltar la bienvenida
          </Button>
        )
      }
    >
      <div className="lv-stack">
        <ol className={css.steps} aria-label="Pasos de la bienvenida">
          {onboardingSteps.map((title, i) => {
            const passed = i < step;
            return (
              <li key={title} aria-current={i === step ? 'step' : undefined} className={passed ? css.done : undefined}>
                <span className={css.number} aria-hidden="true">
                  {passed ? <Icon name="check" size={14} /> : i + 1}
                </span>
                <span className="sr-only">{`Paso ${i + 1} de ${total}${passed ? ' (hecho)' : ''}: `}</span>
                {title}
              </li>
            );
          })}
        </ol>
        {body}
        {step < total ? (
          <footer className={css.footer}>
            <p className="muted">
              {`Paso ${step + 1} de ${total}. Lo que cambies aquí queda guardado al momento. Las áreas se editan después en `}
              <Link to="/novedades">Novedades</Link>, pestaña «Mis áreas».
            </p>
            <div className="lv-row">
              {step > 0 ? (
                <Button icon="arrowLeft" onClick={() => setStep((i) => i - 1)}>
                  Atrás
                </Button>
              ) : null}
              <Button variant={step === 0 ? 'primary' : 'secondary'} busy={busy} onClick={() => void next()}>
                {step === 0 ? 'Continuar' : 'Saltar este paso'}
              </Button>
            </div>
          </footer>
        ) : null}
      </div>
    </Page>
  );
}
