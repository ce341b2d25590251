// "Exportar…" in the editor's header and its dialog: the composed text with its review state,
// copying, the files (text, Markdown, Word) saved one at a time into the project's documents, and
// the pieces of a multi-item publication to copy one by one.
import { useEffect, useState } from 'react';
import { Button, Dialog, Loading, Notice } from '../../../events/kit';
import { toRpcError, type RpcError } from '../../../events/rpc';
import { toast } from '../../../events/toast';
import { bytesToBase64, publicationsApi, textToBase64 } from '../../../editorial';
import { formatNumber } from '../model';
import { composePublicationDocument, type PublicationExport } from './exporting';
import type { ComposedItem } from './compose';

const blockingCodes: ReadonlySet<string> = new Set(['REVIEW_REQUIRED', 'PRIVACY_BLOCKED']);

async function copyText(text: string, label: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    toast.warn('No se ha podido copiar', 'Selecciona el texto y cópialo a mano, o expórtalo a un archivo.');
    return;
  }
  toast.ok(`${label} copiado al portapapeles`);
}

/** What one item's "Copiar" puts on the clipboard: the heading, a line break and the text, or the text alone. */
export function itemClipboardText(item: ComposedItem): string {
  const heading = (item.heading ?? '').trim();
  const text = item.text.trim();
  return heading ? `${heading}\n${text}` : text;
}

/** The header button: saves, then opens the dialog. */
export function ExportButton({
  pieceId,
  multiUnit,
  disabled,
  saveFirst,
  onSaved,
  onOpenReview,
}: {
  pieceId: string;
  multiUnit: boolean;
  disabled: boolean;
  saveFirst: () => Promise<boolean>;
  /** A file was saved: the publication is read again. */
  onSaved: () => void;
  onOpenReview: () => void;
}) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const start = async () => {
    setBusy(true);
    try {
      if (await saveFirst()) setOpen(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button busy={busy} disabled={disabled} onClick={() => void start()}>
        Exportar…
      </Button>
      {open ? (
        <ExportDialog
          pieceId={pieceId}
          multiUnit={multiUnit}
          onClose={() => setOpen(false)}
          onSaved={onSaved}
          onOpenReview={() => {
            setOpen(false);
            onOpenReview();
          }}
        />
      ) : null}
    </>
  );
}

type FileFormat = 'txt' | 'md' | 'docx';

export function ExportDialog({
  pieceId,
  multiUnit,
  onClose,
  onSaved,
  onOpenReview,
}: {
  pieceId: string;
  multiUnit: boolean;
  onClose: () => void;
  onSaved: () => void;
  onOpenReview: () => void;
}) {
  const [exp, setExp] = useState<PublicationExport | null>(null);
  const [error, setError] = useState<RpcError | null>(null);
  const [saving, setSaving] = useState<FileFormat | null>(null);
  const [path, setPath] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    publicationsApi.export(pieceId, 'TEXT').then(
      (answer) => {
        if (live) setExp(answer as PublicationExport);
      },
      (e) => {
        if (live) setError(toRpcError(e));
      },
    );
    return () => {
      live = false;
    };
  }, [pieceId]);

  const saveFile = async (format: FileFormat) => {
    if (!exp || saving) return;
    setSaving(format);
    try {
      let contentB64: string;
      if (format === 'txt') contentB64 = textToBase64(exp.content);
      else if (format === 'md') contentB64 = textToBase64(((await publicationsApi.export(pieceId, 'MARKDOWN')) as PublicationExport).content);
      else contentB64 = bytesToBase64(await composePublicationDocument(exp, multiUnit));
      const saved = (await publicationsApi.exportSave(pieceId, format, contentB64)) as { path: string };
      setPath(saved.path);
      onSaved();
    } catch (e) {
      toast.error(e);
    } finally {
      setSaving(null);
    }
  };

  let body;
  if (error) {
    const review = error.code === 'REVIEW_REQUIRED';
    body = (
      <Notice
        tone={blockingCodes.has(error.code) ? 'block' : 'warn'}
        title={error.message}
        recovery={error.recovery}
        action={review ? <Button onClick={onOpenReview}>Ir a Revisión</Button> : undefined}
      />
    );
  } else if (!exp) {
    body = <Loading label="Componiendo la pieza…" />;
  } else {
    const several = exp.items.length > 1;
    body = (
      <div className="lv-stack pub-export">
        {exp.draft ? (
          <Notice tone="warn" title="Borrador de trabajo: falta la firma de revisión">
            {`${exp.draft_reasons.join(' ')} Los archivos se guardan con «-BORRADOR» en el nombre.`}
          </Notice>
        ) : (
          <Notice tone="ok" title="Texto revisado y firmado">
            Es el texto que aprobaste. Lumivale no publica nada: copia o exporta y publícalo tú.
          </Notice>
        )}
        <div role="toolbar" aria-label="Formatos de salida" className="lv-row">
          <Button onClick={() => void copyText(exp.publishable, exp.draft ? 'Borrador' : 'Texto')}>Copiar todo</Button>
          <Button busy={saving === 'txt'} disabled={saving !== null} onClick={() => void saveFile('txt')}>
            Texto (.txt)
          </Button>
          <Button busy={saving === 'md'} disabled={saving !== null} onClick={() => void saveFile('md')}>
            Markdown (.md)
          </Button>
          <Button busy={saving === 'docx'} disabled={saving !== null} onClick={() => void saveFile('docx')}>
            Word (.docx)
          </Button>
        </div>
        {path ? (
          <div className="pub-export__saved" role="status">
            <div className="muted">Archivo guardado</div>
            <code>{path}</code>
          </div>
        ) : null}
        <section aria-labelledby="pub-export-items">
          <h3 id="pub-export-items">Fragmentos de la pieza</h3>
          <ol className="pub-export__items">
            {exp.items.map((item, i) => (
              <li key={`${item.unit_id ?? ''}-${i}`} data-over={item.over || undefined}>
                <div className="lv-row">
                  <strong>{item.label}</strong>
                  <span className="muted">
                    {formatNumber(item.chars)}
                    {item.limit > 0 ? ` / ${formatNumber(item.limit)}` : ''}
                  </span>
                  {item.over ? <span className="pub-over">supera el límite</span> : null}
                  {several ? (
                    <Button size="sm" onClick={() => void copyText(itemClipboardText(item), item.label)}>
                      Copiar
                    </Button>
                  ) : null}
                </div>
                {item.heading ? <div className="pub-export__heading">{item.heading}</div> : null}
                <div className="pub-export__text">{item.text}</div>
              </li>
            ))}
          </ol>
        </section>
      </div>
    );
  }

  return (
    <Dialog open wide title="Copiar o exportar" onClose={onClose} footer={<Button onClick={onClose}>Cerrar</Button>}>
      {body}
    </Dialog>
  );
}
