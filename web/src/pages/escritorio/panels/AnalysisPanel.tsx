// "Análisis": readability, the style check ("Suena a IA") and the privacy scan of the script's
// text, fetched again after every save.
import { Link } from 'react-router';
import { useQuery } from '@tanstack/react-query';
import { Badge, Loading, Notice } from '../../../events/kit';
import { formatDuration, scriptsApi } from '../../../editorial';
import { privacyApi } from '../../../api/privacy';
import { PrivacyFindingsPanel } from '../../../privacy';
import { analysisText, type PanelProps } from './shared';
import { esNumber } from './tools';

interface EditorialTextAnalysis {
  readability: {
    fernandez_huerta: number | null;
    szigriszt_pazos: number | null;
    inflesz_level: string | null;
    avg_sentence_words: number;
    max_sentence_words: number;
    term_density: number;
    estimated_seconds: number;
    pace_wpm: number;
    words: number;
    sentences: number;
    disclaimer: string;
    long_sentences: Array<{ text: string; words: number; char_start: number }>;
    technical_terms: Array<{ term: string }>;
  };
  style: {
    level: string;
    disclaimer: string;
    findings: Array<{ rule: string; label: string; explanation: string; suggestion: string; matches: Array<{ excerpt: string; char_start: number }> }>;
  };
  audience_notes: string[];
  audience_profile?: { label: string } | null;
  memory_applied: boolean;
}

/** A style excerpt cut to 70 characters. */
export function excerptText(text: string): string {
  const chars = Array.from(text);
  return chars.length > 70 ? `${chars.slice(0, 70).join('')}…` : text;
}

function Figure({ label, value, below }: { label: string; value: string; below?: string | undefined }) {
  return (
    <div className="lv-desk__figure">
      <span className="lv-desk__figlabel">{label}</span>
      <span className="lv-desk__figvalue">{value}</span>
      {below ? <span className="lv-desk__figbelow">{below}</span> : null}
    </div>
  );
}

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

export function AnalysisPanel({ script }: PanelProps) {
  const text = analysisText(script);
  const analysis = useQuery({
    queryKey: ['editorial', 'analysis', script.id, script.updated_at, script.audience],
    queryFn: async () =>
      (await scriptsApi.analyzeText(text, { audience: script.audience, line_id: script.line_id ?? undefined })) as EditorialTextAnalysis,
    enabled: text !== '',
  });
  const scan = useQuery({
    queryKey: ['privacy_finding', 'script-scan', script.id, script.updated_at],
    queryFn: () => privacyApi.scanText('script', script.id, text, true),
    enabled: text !== '' && analysis.isSuccess,
  });

  if (!text) return <p className="muted">Escribe algo en el guion y aquí verás su legibilidad, su duración estimada y las señales de estilo.</p>;
  if (analysis.isPending) return <Loading label="Analizando el texto…" />;
  if (analysis.error) {
    return (
      <Notice tone="warn" title="No se ha podido analizar el texto">
        {errorMessage(analysis.error)}
      </Notice>
    );
  }
  const { readability: r, style, audience_notes: notes, audience_profile: profile, memory_applied: memory } = analysis.data;
  return (
    <div className="lv-stack">
      <section className="lv-stack" aria-labelledby="escritorio-readability">
        <h3 id="escritorio-readability">Legibilidad</h3>
        <div className="lv-desk__figures">
          <Figure label="Fernández-Huerta" value={esNumber(r.fernandez_huerta)} />
          <Figure label="Szigriszt-Pazos (INFLESZ)" value={esNumber(r.szigriszt_pazos)} below={r.inflesz_level ?? undefined} />
          <Figure label="Palabras por frase" value={esNumber(r.avg_sentence_words, 1)} below={`máx. ${esNumber(r.max_sentence_words)}`} />
          <Figure label="Términos técnicos" value={`${esNumber(r.term_density * 100)} %`} />
          <Figure label="Duración estimada" value={formatDuration(r.estimated_seconds)} below={`a ${esNumber(r.pace_wpm)} palabras/min`} />
          <Figure label="Palabras · frases" value={`${esNumber(r.words)} · ${esNumber(r.sentences)}`} />
        </div>
        <p className="muted">{r.disclaimer}</p>
        {profile
          ? notes.length
            ? notes.map((n, i) => (
                <Notice key={i} tone="info">
                  {n}
                </Notice>
              ))
            : <Notice tone="ok">{`Dentro de los márgenes orientativos para «${profile.label}».`}</Notice>
          : null}
        {r.long_sentences.length ? (
          <>
            <h4>Frases largas para decir de un tirón</h4>
            <ul className="lv-ed-rows" aria-label="Frases largas">
              {r.long_sentences.slice(0, 6).map((s) => (
                <li key={s.char_start} className="lv-ed-row">
                  <span className="lv-ed-row__main">{s.text}</span>
                  <span className="lv-ed-row__meta">{`${esNumber(s.words)} palabras`}</span>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        {r.technical_terms.length ? (
          <p>
            {'Términos detectados: '}
            {r.technical_terms
              .slice(0, 12)
              .map((t) => t.term)
              .join(', ')}
          </p>
        ) : null}
      </section>

      <section className="lv-stack" aria-labelledby="escritorio-style">
        <div className="lv-row">
          <h3 id="escritorio-style">Suena a IA</h3>
          <Badge tone={style.findings.length ? 'accent' : 'neutral'}>{style.level}</Badge>
        </div>
        <p className="muted">{style.disclaimer}</p>
        {style.findings.length === 0 ? (
          <Notice tone="ok">No se han encontrado clichés, frases huecas ni patrones repetidos.</Notice>
        ) : (
          <ul className="lv-ed-rows" aria-label="Señales de estilo">
            {style.findings.map((f) => (
              <li key={f.rule} className="lv-ed-row">
                <div className="lv-ed-row__main">
                  <strong>{f.label}</strong>
                  <span>{f.explanation}</span>
                  {f.matches.length ? (
                    <span className="lv-ed-row__meta">
                      {f.matches
                        .slice(0, 8)
                        .map((m) => `«${excerptText(m.excerpt)}»`)
                        .join(' · ')}
                    </span>
                  ) : null}
                  <span className="muted">{f.suggestion}</span>
                </div>
              </li>
            ))}
          </ul>
        )}
        <p className="muted">
          {memory
            ? 'Se aplican tus expresiones prohibidas y tu glosario de la memoria editorial. '
            : 'La memoria editorial está desactivada. '}
          <Link to="/perfil?seccion=memoria">Ver memoria editorial</Link>
        </p>
      </section>

      <section className="lv-stack" aria-labelledby="escritorio-privacy">
        <h3 id="escritorio-privacy">Privacidad</h3>
        {scan.error ? (
          <Notice tone="warn" title="No se ha podido analizar la privacidad del guion">
            {errorMessage(scan.error)}
          </Notice>
        ) : scan.data ? (
          scan.data.critical_pending > 0 ? (
            <Notice tone="block" title={`${scan.data.critical_pending} posible(s) dato(s) personal(es) pendiente(s) de revisar`}>
              Mientras sigan pendientes, este texto no puede enviarse a la nube.
            </Notice>
          ) : (
            <Notice tone="ok" title="Sin hallazgos críticos">
              {scan.data.disclaimer}
            </Notice>
          )
        ) : null}
        <PrivacyFindingsPanel subjectType="script" subjectId={script.id} />
      </section>
    </div>
  );
}
