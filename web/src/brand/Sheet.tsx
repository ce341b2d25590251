// The brand sheet export: the saved kit's derivation rendered here as "hoja-de-marca.pdf" and logo
// PNGs, sent into a batch the back end opens with the tokens and logo drawings, then closed by its
// manifest. The last finished batch is shown when the page opens.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Badge, Button, Notice, Panel } from '../events/kit';
import { mediaUrl, toRpcError } from '../events/rpc';
import { toast } from '../events/toast';
import { brandApi, type BrandSnapshot, type Derivation, type SheetFinished } from './api';
import { rasterizeLogo } from './slides/theme';
import c from './brand.module.css';

const LATEST_KEY = ['brand_sheet', 'latest'];
const LOGO_PX = 1024;
const WORDS = { COLOR: 'color', MONO: 'monocromo', NEGATIVE: 'negativo' } as const;

const svgBlob = (svg: string) => new Blob([svg], { type: 'image/svg+xml' });

async function png(image: Blob): Promise<Uint8Array> {
  return (await rasterizeLogo(image, LOGO_PX, { x: 0, y: 0 })).bytes;
}

/** The logo PNGs the front end renders, by file name, and the one the sheet shows. */
async function logoPngs(d: Derivation): Promise<{ files: Array<[string, Uint8Array]>; sheetLogo: Uint8Array | null }> {
  if (d.logos) {
    const files: Array<[string, Uint8Array]> = [];
    for (const art of d.logos.variants) files.push([`logotipo-${WORDS[art.variant]}.png`, await png(svgBlob(art.svg))]);
    files.push(['monograma.png', await png(svgBlob(d.logos.mark.svg))]);
    const color = d.logos.variants.findIndex((v) => v.variant === 'COLOR');
    return { files, sheetLogo: files[Math.max(0, color)]![1] };
  }
  const logo = d.imported_logo;
  if (logo && logo.present && (logo.format === 'SVG' || logo.format === 'PNG')) {
    const res = await fetch(mediaUrl(logo.path));
    if (!res.ok) throw new Error('El logotipo importado ya no está disponible.');
    const blob = await res.blob();
    if (logo.format === 'PNG') return { files: [], sheetLogo: new Uint8Array(await blob.arrayBuffer()) };
    const bytes = await png(new Blob([await blob.arrayBuffer()], { type: 'image/svg+xml' }));
    return { files: [['logotipo.png', bytes]], sheetLogo: bytes };
  }
  return { files: [], sheetLogo: null };
}

async function exportSheet(snap: BrandSnapshot, step: (text: string) => void): Promise<SheetFinished> {
  step('Preparando la hoja…');
  const d = await brandApi.derive(snap.kit);
  const { files, sheetLogo } = await logoPngs(d);
  const { buildSheetPdf } = await import('./sheetPdf');
  const pdf = await buildSheetPdf(d, snap.registry_notice, sheetLogo);
  step('Enviando los archivos…');
  const batch = await brandApi.sheetBegin();
  await brandApi.sheetFile(batch.batch_id, 'PDF', 'hoja-de-marca.pdf', pdf);
  for (const [name, bytes] of files) await brandApi.sheetFile(batch.batch_id, 'PNG', name, bytes);
  step('Cerrando el lote…');
  return brandApi.sheetFinish(batch.batch_id);
}

const size = (n: number) => (n < 1024 ? `${n} B` : n < 1048576 ? `${Math.round(n / 1024)} KB` : `${(n / 1048576).toFixed(1).replace('.', ',')} MB`);

export function Sheet({ snap, unsaved }: { snap: BrandSnapshot; unsaved: boolean }) {
  const client = useQueryClient();
  const latest = useQuery({ queryKey: LATEST_KEY, queryFn: brandApi.sheetLatest });
  const [step, setStep] = useState<string | null>(null);

  const run = async () => {
    try {
      const done = await exportSheet(snap, setStep);
      client.setQueryData(LATEST_KEY, done);
      toast.ok('Hoja de marca exportada', done.dir);
    } catch (e) {
      const r = toRpcError(e);
      toast.warn('No se ha podido exportar la hoja de marca', r.message);
    } finally {
      setStep(null);
    }
  };

  const last = latest.data;
  return (
    <Panel
      title="Hoja de marca"
      actions={
        <Button variant="primary" disabled={!snap.saved || step !== null} onClick={() => void run()}>
          {step ?? 'Exportar la hoja de marca'}
        </Button>
      }
    >
      <p className="muted">
        Un PDF con la paleta, el contraste, las tipografías y el logotipo, los logotipos en SVG y PNG y los tokens de
        diseño, en la carpeta «exportaciones/marca» del proyecto.
        {unsaved || !snap.saved ? ' Se exporta la marca guardada: guarda antes los cambios que quieras incluir.' : ''}
      </p>
      {latest.isError ? <Notice tone="warn" title={toRpcError(latest.error).message} /> : null}
      {last ? (
        <div aria-label="Última hoja de marca">
          <p>
            Última exportación: <span className={c.path}>{last.dir}</span>
          </p>
          <ul className={c.fileList}>
            {last.files.map((f) => (
              <li key={f.id} className={c.fileRow}>
                <span>
                  {f.file_name} <span className="muted">{size(f.size_bytes)}</span>
                </span>
                {f.present ? null : <Badge tone="outline" icon="triangle">Ya no está en disco</Badge>}
              </li>
            ))}
          </ul>
        </div>
      ) : latest.isSuccess ? (
        <p className="muted">Todavía no has exportado ninguna hoja de marca.</p>
      ) : null}
    </Panel>
  );
}
