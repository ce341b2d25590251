// The deck editor's dialogs: versions, library sources and figure images.
import { useEffect, useState } from 'react';
import { Button, Dialog, EmptyState, Loading, TextField } from '../../events/kit';
import { formatDate } from '../../events/format';
import { toast } from '../../events/toast';
import { slidesApi } from '../../slides/api';
import type { Deck, DeckImage, HistoryEntry } from '../../slides/types';
import type { SourceRecord } from '../../shared/records';
import { SourcePicker, filterLibrary } from '../../shared/SourcePicker';
import { formatReference } from '../../brand/slides/utils';
import c from './laminas.module.css';

export function VersionsDialog({
  open,
  deck,
  onClose,
  flush,
  onRestored,
}: {
  open: boolean;
  deck: Deck;
  onClose: () => void;
  flush: (o: { snapshot: true; summary: string }) => Promise<Deck>;
  onRestored: (deck: Deck, version: number) => void;
}) {
  const [list, setList] = useState<HistoryEntry[] | null>(null);
  const [summary, setSummary] = useState('');
  const [busy, setBusy] = useState(false);
  const load = () => {
    setList(null);
    slidesApi.history(deck.id).then(setList, (e) => {
      toast.error(e);
      setList([]);
    });
  };
  useEffect(() => {
    if (open) load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, deck.id]);
  const saveVersion = async () => {
    setBusy(true);
    try {
      await flush({ snapshot: true, summary: summary.trim() || 'Versión guardada a mano' });
      setSummary('');
      load();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  const restore = async (version: number) => {
    try {
      const restored = await slidesApi.restore(deck.id, version);
      onRestored(restored, version);
    } catch (e) {
      toast.error(e);
    }
  };
  return (
    <Dialog open={open} onClose={onClose} title="Versiones del mazo" footer={<Button onClick={onClose}>Cerrar</Button>}>
      <div className={c.row}>
        <TextField label="Guardar la versión actual como" placeholder="Antes de la sesión clínica" value={summary} maxLength={200} onChange={(e) => setSummary(e.target.value)} />
        <Button icon="save" busy={busy} onClick={() => void saveVersion()}>
          Guardar versión
        </Button>
      </div>
      {list === null ? (
        <Loading label="Cargando versiones…" />
      ) : !list.length ? (
        <p className="muted">Aún no hay versiones guardadas. Se crea una automáticamente en cada exportación.</p>
      ) : (
        <ul className={c.list}>
          {list.map((v) => (
            <li key={v.version} className={c.row}>
              <span style={{ flex: 1 }}>
                {`Versión ${v.version} · ${v.summary || 'Sin descripción'}`}
                <span className="muted">{` · ${formatDate(v.created_at, true)}`}</span>
              </span>
              <Button size="sm" icon="history" onClick={() => void restore(v.version)}>
                Restaurar
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

export function LibraryDialog({
  open,
  library,
  exclude,
  onPick,
  onClose,
  reloadSources,
}: {
  open: boolean;
  library: SourceRecord[];
  exclude: string[];
  onPick: (id: string) => void;
  onClose: () => void;
  reloadSources: () => void;
}) {
  const [filter, setFilter] = useState('');
  const [picker, setPicker] = useState(false);
  const shown = filterLibrary(
    library.filter((s) => !exclude.includes(s.id)),
    filter,
  ).slice(0, 80);
  return (
    <>
      <Dialog
        open={open && !picker}
        wide
        onClose={onClose}
        title="Añadir una fuente de tu biblioteca"
        footer={
          <>
            <Button icon="search" onClick={() => setPicker(true)}>
              Buscar una fuente nueva…
            </Button>
            <Button variant="primary" onClick={onClose}>
              Hecho
            </Button>
          </>
        }
      >
        <TextField label="Filtrar por título, autor, DOI o PMID" value={filter} onChange={(e) => setFilter(e.target.value)} />
        {!library.length ? (
          <EmptyState icon="book" title="Tu biblioteca de fuentes está vacía">
            Las referencias de las láminas salen siempre de registros reales. Importa fuentes por DOI o PMID desde Revisión o con «Buscar una fuente nueva».
          </EmptyState>
        ) : !shown.length ? (
          <p className="muted">Ninguna fuente coincide con el filtro.</p>
        ) : (
          <ul className={c.list}>
            {shown.map((s) => (
              <li key={s.id} className={c.row}>
                <span style={{ flex: 1 }}>{formatReference(s as never)}</span>
                <Button size="sm" icon="plus" onClick={() => onPick(s.id)}>
                  Añadir
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Dialog>
      {picker ? (
        <SourcePicker
          open
          onClose={() => setPicker(false)}
          onPick={(s: SourceRecord) => {
            setPicker(false);
            reloadSources();
            onPick(s.id);
          }}
        />
      ) : null}
    </>
  );
}

export const MAX_IMAGE_BYTES = 25 * 1024 * 1024;

export function ImageDialog({
  open,
  deck,
  images,
  onClose,
  onChosen,
  reloadImages,
}: {
  open: boolean;
  deck: Deck;
  images: DeckImage[];
  onClose: () => void;
  onChosen: (image: DeckImage) => void;
  reloadImages: () => void;
}) {
  const [file, setFile] = useState<File | null>(null);
  const [license, setLicense] = useState('');
  const [url, setUrl] = useState('');
  const [busy, setBusy] = useState(false);
  const clear = () => {
    setFile(null);
    setLicense('');
    setUrl('');
  };
  const importIt = async () => {
    if (!file) return;
    setBusy(true);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const image = await slidesApi.importImage(deck.id, { name: file.name, bytes }, license.trim(), url.trim() || null);
      reloadImages();
      onChosen(image);
      clear();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog
      open={open}
      wide
      onClose={onClose}
      title="Imagen de la figura"
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="primary" icon="upload" busy={busy} disabled={!file || !license.trim()} onClick={() => void importIt()}>
            Importar imagen
          </Button>
        </>
      }
    >
      <label className="lv-field">
        <span className="lv-field__label">Archivo PNG o JPEG (máx. 25 MB)</span>
        <input type="file" accept="image/png,image/jpeg" onChange={(e) => setFile(e.target.files?.[0] ?? null)} />
      </label>
      <TextField
        label="Licencia o derecho de uso"
        placeholder="Elaboración propia, CC BY 4.0, cedida por…"
        hint="Obligatoria. Se guarda junto a la imagen. No importes imágenes de pacientes ni material sin permiso."
        value={license}
        onChange={(e) => setLicense(e.target.value)}
      />
      <TextField label="Dirección de origen (opcional)" type="url" value={url} onChange={(e) => setUrl(e.target.value)} />
      <fieldset className={c.group}>
        <legend>Ya importadas en este proyecto</legend>
        <ul className={c.list}>
          {images
            .filter((i) => i.present)
            .map((i) => (
              <li key={i.id} className={c.row}>
                <span style={{ flex: 1 }}>{`${i.original_name} · ${i.width} × ${i.height} · ${i.license}`}</span>
                <Button size="sm" onClick={() => onChosen(i)}>
                  Usar
                </Button>
              </li>
            ))}
        </ul>
      </fieldset>
    </Dialog>
  );
}
