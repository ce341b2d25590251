// "Salidas": the script exported to a file in one of four forms; the Word document is composed here.
import { useState } from 'react';
import { Button, Notice } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { bytesToBase64, scriptsApi, textToBase64 } from '../../../editorial';
import { composeWordDocument } from './wordDocument';
import { exportFileName, type PanelProps } from './shared';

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

export function OutputsPanel({ script, save }: PanelProps) {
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
