// The two other ways to start a script: importing pasted text or a document, and reusing the
// local transcript of a session. Imported text is shown as text only.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Button, Dialog, Loading, Notice, SegmentedControl, SelectField, TextArea, TextField } from '../../events/kit';
import { useAppStore } from '../../events/store';
import { toast } from '../../events/toast';
import { formatDate } from '../../events/format';
import { bytesToBase64, FileField, scriptsApi, textToBase64 } from '../../editorial';
import { errorText } from './autosave';
import type { Script } from './types';

const formatsByExtension: Record<string, string> = { txt: 'TEXT', md: 'MARKDOWN', markdown: 'MARKDOWN', docx: 'DOCX', pdf: 'PDF' };

/** The import format of a file name by its extension (any case), or null when not offered. */
export function importFormatOf(fileName: string): string | null {
  const dot = fileName.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = fileName.slice(dot + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(formatsByExtension, ext) ? formatsByExtension[ext]! : null;
}

/** The bytes of a chosen file (FileReader: every web view the desk runs in has it). */
function fileBytes(file: Blob): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error ?? new Error('No se ha podido leer el archivo.'));
    reader.readAsArrayBuffer(file);
  });
}

interface ImportResult {
  script: Script;
  warnings: string[];
}

export function ImportDialog({ open, onClose, onOpen }: { open: boolean; onClose: () => void; onOpen: (s: Script) => void }) {
  const [mode, setMode] = useState('paste');
  const [title, setTitle] = useState('');
  const [text, setText] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [result, setResult] = useState<ImportResult | null>(null);
  const pdf = useAppStore((s) => s.boot?.platform?.capabilities?.find((c) => c.id === 'editorial.import.pdf'));

  const reset = () => {
    setMode('paste');
    setTitle('');
    setText('');
    setFile(null);
    setFailure(null);
    setResult(null);
  };
  const close = () => {
    reset();
    onClose();
  };

  const run = async () => {
    setFailure(null);
    let args: Record<string, unknown>;
    if (mode === 'paste') {
      if (!text.trim()) return setFailure('Pega el texto que quieres importar.');
      args = { format: 'TEXT', file_name: 'texto pegado.txt', content_b64: textToBase64(text) };
    } else {
      if (!file) return setFailure('Elige un archivo .txt, .md, .docx o .pdf.');
      const format = importFormatOf(file.name);
      if (!format) return setFailure('Formato no admitido. Usa .txt, .md, .docx o .pdf.');
      try {
        args = { format, file_name: file.name, content_b64: bytesToBase64(await fileBytes(file)) };
      } catch (e) {
        return setFailure(errorText(e));
      }
    }
    const t = title.trim();
    if (t) args.title = t;
    setBusy(true);
    try {
      setResult((await scriptsApi.importDocument(args)) as ImportResult);
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const script = result?.script;
  return (
    <Dialog
      open={open}
      onClose={close}
      title="Importar texto"
      footer={
        script ? (
          <Button
            variant="primary"
            onClick={() => {
              reset();
              onOpen(script);
            }}
          >
            Abrir el guion importado
          </Button>
        ) : (
          <>
            <Button onClick={close}>Cancelar</Button>
            <Button variant="primary" busy={busy} onClick={() => void run()}>
              Importar
            </Button>
          </>
        )
      }
    >
      {script ? (
        <div className="lv-stack">
          <Notice tone="ok" title={`Importado como «${script.title}»`}>
            {`${script.scenes.length} ${script.scenes.length === 1 ? 'escena' : 'escenas'} · ${script.word_count} palabras.`}
          </Notice>
          {(result.warnings ?? []).map((w, i) => (
            <Notice key={i} tone={/asistente de IA|dato\(s\) personal\(es\)/.test(w) ? 'warn' : 'info'}>
              {w}
            </Notice>
          ))}
        </div>
      ) : (
        <div className="lv-stack">
          <p className="muted">
            El documento se lee en este equipo. Su contenido se trata como texto sin verificar: no se abre ningún enlace ni se ejecuta
            nada de lo que contenga.
          </p>
          <SegmentedControl
            label="Origen del texto"
            options={[
              { value: 'paste', label: 'Pegar texto' },
              { value: 'file', label: 'Elegir archivo' },
            ]}
            value={mode}
            onValueChange={setMode}
          />
          <TextField
            label="Título (opcional)"
            hint="Si lo dejas vacío se usa el título del documento o el nombre del archivo."
            value={title}
            onChange={(e) => setTitle(e.target.value)}
          />
          {mode === 'paste' ? (
            <TextArea
              label="Texto"
              rows={9}
              placeholder="Pega aquí el texto. Cada párrafo será un bloque."
              value={text}
              onChange={(e) => setText(e.target.value)}
            />
          ) : (
            <>
              <FileField label="Archivo (.txt, .md, .docx, .pdf)" accept=".txt,.md,.markdown,.docx,.pdf" file={file} onChange={setFile} />
              {pdf && pdf.availability !== 'AVAILABLE' ? <p className="muted">{`PDF: ${pdf.note}`}</p> : null}
            </>
          )}
          {failure ? (
            <Notice tone="warn" title="No se ha podido importar">
              {failure}
            </Notice>
          ) : null}
        </div>
      )}
    </Dialog>
  );
}

interface Transcript {
  session_id: string;
  created_at: string;
  engine: string;
  segments: unknown[];
}

export function ReuseDialog({ open, onClose, onCreated }: { open: boolean; onClose: () => void; onCreated: (s: Script) => void }) {
  const transcripts = useQuery({
    queryKey: ['transcript', 'list'],
    queryFn: async () => (await scriptsApi.transcripts()) as Transcript[],
    enabled: open,
  });
  const [session, setSession] = useState('');
  const [title, setTitle] = useState('');
  const [busy, setBusy] = useState(false);

  const create = async () => {
    setBusy(true);
    try {
      const t = title.trim();
      const answer = (await scriptsApi.reuseTranscript({ session_id: session, title: t || undefined })) as {
        script: Script;
        warnings?: string[];
      };
      for (const w of answer.warnings ?? []) toast.info('Reutilización de charla', w);
      setTitle('');
      onCreated(answer.script);
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };

  const list = transcripts.data ?? [];
  return (
    <Dialog
      open={open}
      onClose={onClose}
      title="Guion desde una transcripción"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" busy={busy} disabled={!session} onClick={() => void create()}>
            Crear guion
          </Button>
        </>
      }
    >
      <div className="lv-stack">
        <p className="muted">
          Convierte la transcripción local de una sesión o de una charla importada en un borrador. El texto es literal y cada bloque
          conserva su tramo de vídeo de origen.
        </p>
        {transcripts.isPending ? (
          <Loading label="Buscando transcripciones…" />
        ) : list.length === 0 ? (
          <Notice tone="info" title="Todavía no hay transcripciones">
            Graba una sesión en Plató o importa una charla en Vorizur y transcríbela con el motor local. Después podrás reutilizarla aquí.
          </Notice>
        ) : (
          <>
            <SelectField
              label="Transcripción"
              placeholder="Elige una sesión"
              value={session}
              options={list.map((t) => ({
                value: t.session_id,
                label: `${formatDate(t.created_at, true)} · ${t.segments?.length ?? 0} tramos · ${t.engine}`,
              }))}
              onValueChange={setSession}
            />
            <TextField label="Título del guion (opcional)" value={title} onChange={(e) => setTitle(e.target.value)} />
          </>
        )}
      </div>
    </Dialog>
  );
}
