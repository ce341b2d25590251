// A sandbox where the user tries the patient-data detector on a fictitious text; nothing is stored.
import { useRef, useState } from 'react';
import { privacyApi, type PrivacyScanResult } from '../../api/privacy';
import { Button, TextArea } from '../../events/kit';
import { toast } from '../../events/toast';
import { labelOf, privacyCategoryLabels, severityInfo } from '../../privacy/labels';
import { SettingsBlock } from './kit';

export const DEMO_SUBJECT_TYPE = 'demo';
export const DEMO_SUBJECT_ID = 'ajustes';

/** Invented data only: a patient with a full name, a DNI and a mobile number, then a citation. */
export const DEMO_EXAMPLE =
  'La paciente Lucía Herrero Valcárcel, con DNI 48291637D y móvil 612 345 678, vino a revisión por dolor torácico. ' +
  'Según Martínez et al. (2019), el riesgo relativo de infarto fue de 1,42 en mujeres con el mismo perfil.';

export function findingsHeading(n: number, criticalPending: number): string {
  const head = n === 0 ? 'Sin hallazgos' : n === 1 ? '1 hallazgo' : `${n} hallazgos`;
  return criticalPending > 0 ? `${head} · ${criticalPending} te avisarían antes de un envío` : head;
}

export function DetectorDemo() {
  const [text, setText] = useState('');
  const [result, setResult] = useState<PrivacyScanResult | null>(null);
  const [busy, setBusy] = useState(false);
  // Every edit and every analysis starts a new round; an answer of an older round is dropped.
  const round = useRef(0);

  const analyse = async (value: string) => {
    const mine = ++round.current;
    setBusy(true);
    try {
      const r = await privacyApi.scanText(DEMO_SUBJECT_TYPE, DEMO_SUBJECT_ID, value, false);
      if (mine === round.current) setResult(r);
    } catch (e) {
      if (mine === round.current) toast.error(e);
    } finally {
      if (mine === round.current) setBusy(false);
    }
  };

  return (
    <SettingsBlock
      title="Probar el detector de datos de pacientes"
      description="Pega un texto ficticio para ver qué reconoce el detector antes de fiarte de él. Es el mismo que revisa cada texto antes de enviarlo a la nube; esta prueba no envía ni guarda nada."
    >
      <TextArea
        label="Texto de prueba"
        rows={3}
        placeholder="Escribe o pega un texto ficticio…"
        value={text}
        onChange={(e) => {
          round.current += 1;
          setText(e.target.value);
          setResult(null);
          setBusy(false);
        }}
      />
      <div className="lv-row">
        <Button variant="primary" disabled={text.trim() === ''} busy={busy} onClick={() => void analyse(text)}>
          Analizar
        </Button>
        <Button
          onClick={() => {
            setText(DEMO_EXAMPLE);
            setResult(null);
            void analyse(DEMO_EXAMPLE);
          }}
        >
          Usar un ejemplo ficticio
        </Button>
      </div>
      <div aria-live="polite" className="lv-demo__live">
        {result ? (
          <div className="lv-demo">
            <div className="lv-demo__findings">
              <h3>{findingsHeading(result.findings.length, result.critical_pending)}</h3>
              {result.findings.length ? (
                <ul className="lv-demo__list">
                  {result.findings.map((f, i) => (
                    <li key={`${f.id}-${i}`}>
                      <strong>{severityInfo(f.severity).label}</strong> · {labelOf(privacyCategoryLabels, f.category)} ·{' '}
                      <span className="mono">{f.excerpt_masked}</span> <span className="muted">({f.rule})</span>
                    </li>
                  ))}
                </ul>
              ) : null}
            </div>
            <div className="lv-demo__redacted">
              <h3>Texto redactado</h3>
              <pre className="mono lv-demo__text">{result.redacted_text}</pre>
            </div>
            <p className="muted lv-demo__disclaimer">{result.disclaimer}</p>
          </div>
        ) : null}
      </div>
    </SettingsBlock>
  );
}
