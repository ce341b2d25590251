// "Salidas": the script adapted to a social platform (by rules or by AI), the per-platform limits,
// and the script exported to a file in one of four forms; the Word document is composed here.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Button, Dialog, IconButton, Notice, SelectField, TextField } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { bytesToBase64, scriptsApi, textToBase64 } from '../../../editorial';
import { composeWordDocument } from './wordDocument';
import { exportFileName, type PanelProps } from './shared';
import { copyText, resultOfKind, sendFeedback, useEditorialAi, VariantCheckView, type VariantCheck } from './tools';

export interface PlatformTextSpec {
  id: string;
  label: string;
  max_chars: number;
  max_hashtags: number;
  notes: string;
  reviewed_on: string;
  [key: string]: unknown;
}

interface AdaptedText {
  label: string;
  items: string[];
  char_counts: number[];
  limit: number;
  warnings: string[];
}

interface Proposal {
  text: string;
  check: VariantCheck;
}

export const platformOptionLabel = (s: PlatformTextSpec) => (s.max_chars > 0 ? `${s.label} · ${s.max_chars} car.` : s.label);

/** "{n} / {limit} caracteres", with " · supera el límite" past a limit above 0. */
export function charCounter(n: number, limit: number): { text: string; over: boolean } {
  const over = limit > 0 && n > limit;
  const text = `${n}${limit > 0 ? ` / ${limit}` : ''} caracteres${over ? ' · supera el límite' : ''}`;
  return { text, over };
}

/** A typed limit: a whole number, not below 0; not a number counts as 0. */
export function limitValue(typed: string): number {
  const v = Number.parseFloat(typed);
  return Number.isFinite(v) ? Math.max(0, Math.round(v)) : 0;
}

const specsKey = ['editorial', 'platform-specs'];

function LimitsDialog({ open, specs, onClose }: { open: boolean; specs: PlatformTextSpec[]; onClose: () => void }) {
  const queryClient = useQueryClient();
  const [rows, setRows] = useState<PlatformTextSpec[]>([]);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) setRows(specs.map((s) => ({ ...s })));
    // A fresh copy each time the dialog opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);
  const reload = () => void queryClient.invalidateQueries({ queryKey: specsKey });
  const edit = (i: number, key: 'max_chars' | 'max_hashtags', typed: string) =>
    setRows((list) => list.map((r, j) => (j === i ? { ...r, [key]: limitValue(typed) } : r)));

  const reset = async () => {
    try {
      setRows(((await scriptsApi.platformSpecsReset()) ?? []) as PlatformTextSpec[]);
      reload();
    } catch (e) {
      toast.error(e);
    }
  };
  const saveAll = async () => {
    setBusy(true);
    try {
      await scriptsApi.platformSpecsSave(rows);
      reload();
      onClose();
      toast.ok('Límites guardados');
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Límites por plataforma"
      wide
      footer={
        <>
          <Button onClick={() => void reset()}>Restablecer valores por defecto</Button>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" busy={busy} onClick={() => void saveAll()}>
            Guardar
          </Button>
        </>
      }
    >
      <p className="muted">
        Las plataformas cambian sus límites. Estos valores son los que usa Lumivale para avisarte; revísalos y corrígelos cuando cambien. La
        fecha indica cuándo se revisó cada uno por última vez.
      </p>
      <table className="lv-desk__limits">
        <thead>
          <tr>
            <th scope="col">Plataforma</th>
            <th scope="col">Máx. caracteres</th>
            <th scope="col">Máx. etiquetas</th>
            <th scope="col">Revisado</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r, i) => (
            <tr key={r.id}>
              <td>
                <div>{r.label}</div>
                {r.notes ? <div className="muted">{r.notes}</div> : null}
              </td>
              <td>
                <TextField
                  label={`Máximo de caracteres en ${r.label}`}
                  hideLabel
                  type="number"
                  min={0}
                  value={r.max_chars}
                  onChange={(e) => edit(i, 'max_chars', e.target.value)}
                />
              </td>
              <td>
                <TextField
                  label={`Máximo de etiquetas en ${r.label}`}
                  hideLabel
                  type="number"
                  min={0}
                  value={r.max_hashtags}
                  onChange={(e) => edit(i, 'max_hashtags', e.target.value)}
                />
              </td>
              <td>{r.reviewed_on}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </Dialog>
  );
}

function AdaptSection({ script, save }: PanelProps) {
  const ai = useEditorialAi();
  const specs = useQuery({
    queryKey: specsKey,
    queryFn: async () => ((await scriptsApi.platformSpecs()) ?? []) as PlatformTextSpec[],
  });
  const [platform, setPlatform] = useState('linkedin');
  const [adapted, setAdapted] = useState<AdaptedText | null>(null);
  const [proposal, setProposal] = useState<Proposal | null>(null);
  const [busy, setBusy] = useState(false);
  const [limits, setLimits] = useState(false);

  useEffect(() => {
    setAdapted(null);
    setProposal(null);
  }, [script.id, platform]);

  const adapt = async () => {
    setBusy(true);
    try {
      await save();
      setAdapted((await scriptsApi.adapt(script.id, platform)) as AdaptedText);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const propose = async () => {
    await save();
    const result = resultOfKind(await ai.run({ kind: 'ADAPTATION', script_id: script.id, platform, source_ids: [] }), 'ADAPTATION');
    if (result) setProposal({ text: String(result.text ?? ''), check: (result.check as VariantCheck) ?? { warnings: [], preserved: false } });
  };

  return (
    <section className="lv-stack" aria-labelledby="escritorio-adapt">
      <div className="lv-row">
        <h3 id="escritorio-adapt">Adaptar a una plataforma</h3>
        <IconButton icon="sliders" label="Configurar límites por plataforma" onClick={() => setLimits(true)} />
      </div>
      <p className="muted">
        Es una adaptación editorial del guion: reordena, añade tus referencias y tu declaración de conflictos, y te avisa si supera el
        límite. No redacta hechos nuevos ni recorta frases por su cuenta. Lumivale no publica nada.
      </p>
      <SelectField
        label="Plataforma"
        placeholder={specs.isPending ? 'Cargando…' : undefined}
        value={specs.isPending ? '' : platform}
        options={(specs.data ?? []).map((s) => ({ value: s.id, label: platformOptionLabel(s) }))}
        onValueChange={setPlatform}
      />
      <div className="lv-row">
        <Button icon="send" busy={busy} onClick={() => void adapt()}>
          Adaptar
        </Button>
        {ai.available('ADAPTATION') ? (
          <Button icon="pen" busy={ai.busy} onClick={() => void propose()}>
            Proponer redacción con IA
          </Button>
        ) : null}
      </div>
      {adapted ? (
        <>
          {adapted.warnings.map((w, i) => (
            <Notice key={i} tone={w.startsWith('Supera') ? 'warn' : 'info'}>
              {w}
            </Notice>
          ))}
          <h4>{`Texto para ${adapted.label}`}</h4>
          <ul className="lv-ed-rows" aria-label={`Texto para ${adapted.label}`}>
            {adapted.items.map((item, i) => {
              const counter = charCounter(adapted.char_counts[i] ?? 0, adapted.limit);
              return (
                <li key={i} className="lv-ed-row">
                  <div className="lv-ed-row__main">
                    <p className="lv-desk__quote">{item}</p>
                    <span className={counter.over ? 'lv-desk__over' : 'lv-ed-row__meta'}>{counter.text}</span>
                  </div>
                  <Button size="sm" icon="copy" onClick={() => void copyText(item)}>
                    Copiar
                  </Button>
                </li>
              );
            })}
          </ul>
        </>
      ) : null}
      {proposal ? (
        <div className="lv-stack" role="group" aria-label="Propuesta de redacción">
          <h4>Propuesta de redacción</h4>
          <p className="lv-desk__quote">{proposal.text}</p>
          <VariantCheckView check={proposal.check} />
          <div className="lv-row">
            <Button
              icon="copy"
              disabled={!proposal.check.preserved}
              onClick={() => {
                void copyText(proposal.text);
                sendFeedback(true, 'adaptation', proposal.text, '', script.line_id, script.id);
              }}
            >
              Copiar
            </Button>
            <Button
              variant="ghost"
              onClick={() => {
                sendFeedback(false, 'adaptation', proposal.text, '', script.line_id, script.id);
                setProposal(null);
              }}
            >
              Descartar
            </Button>
          </div>
        </div>
      ) : null}
      <LimitsDialog open={limits} specs={specs.data ?? []} onClose={() => setLimits(false)} />
      {ai.dialog}
    </section>
  );
}

export const exportFormats = [
  { label: 'Markdown (.md)', format: 'MARKDOWN' },
  { label: 'Texto (.txt)', format: 'TEXT' },
  { label: 'Word (.docx)', format: 'DOCX' },
  { label: 'Locución (.txt)', format: 'TELEPROMPTER' },
];

interface ScriptExport {
  file_name: string;
  content: string;
  references: string[];
}

export function OutputsPanel(props: PanelProps) {
  return (
    <div className="lv-stack">
      <AdaptSection {...props} />
      <ExportSection {...props} />
    </div>
  );
}

function ExportSection({ script, save }: PanelProps) {
  const [running, setRunning] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);

  const run = async (format: string) => {
    setRunning(format);
    try {
      const stored = (await save()) ?? script;
      const exported = (await scriptsApi.scriptExport(stored.id, format === 'DOCX' ? 'MARKDOWN' : format)) as ScriptExport;
      const content =
        format === 'DOCX'
          ? bytesToBase64(await composeWordDocument(stored, exported.references ?? []))
          : textToBase64(exported.content);
      const path = (await scriptsApi.exportSave(stored.id, exportFileName(exported.file_name, format), content)) as string;
      setSaved(path);
      toast.ok('Guion exportado', path);
    } catch (e) {
      toast.error(e);
    } finally {
      setRunning(null);
    }
  };

  return (
    <section className="lv-stack" aria-labelledby="escritorio-export">
      <h3 id="escritorio-export">Exportar el guion</h3>
      <p className="muted">
        Se guarda en la carpeta «documentos» del proyecto (o en exportaciones si el guion no tiene proyecto). Nunca sobrescribe un
        archivo existente.
      </p>
      <div className="lv-desk__exports">
        {exportFormats.map((f) => (
          <Button
            key={f.format}
            icon="download"
            busy={running === f.format}
            disabled={running !== null}
            onClick={() => void run(f.format)}
          >
            {f.label}
          </Button>
        ))}
      </div>
      {saved ? (
        <Notice tone="ok" title="Archivo guardado">
          {saved}
        </Notice>
      ) : null}
    </section>
  );
}
