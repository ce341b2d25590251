// The brand's own fonts and logos: the import dialogs (file, declared licence, optional source),
// the list of imported fonts with their removal, and the imported logos.
import { useState } from 'react';
import { Badge, Button, Dialog, Notice, Panel, TextField } from '../events/kit';
import { toRpcError } from '../events/rpc';
import { toast } from '../events/toast';
import { brandApi, type BrandFont, type BrandLogo, type BrandSnapshot } from './api';
import c from './brand.module.css';

type Kind = 'font' | 'logo';

const TEXTS: Record<Kind, { title: string; accept: string; hint: string; done: string; fail: string }> = {
  font: {
    title: 'Importar una tipografía',
    accept: '.ttf,.otf,.woff2,font/ttf,font/otf,font/woff2',
    hint: 'TTF u OTF para usarla en tus contenidos; WOFF2 solo para la web.',
    done: 'Tipografía importada',
    fail: 'No se ha podido importar la tipografía',
  },
  logo: {
    title: 'Importar un logotipo',
    accept: '.svg,.png,image/svg+xml,image/png',
    hint: 'SVG o PNG. Del SVG se quita todo lo que no sea dibujo (scripts, enlaces externos…).',
    done: 'Logotipo importado',
    fail: 'No se ha podido importar el logotipo',
  },
};

function ImportDialog({ kind, onClose, onDone }: { kind: Kind; onClose: () => void; onDone: () => void }) {
  const t = TEXTS[kind];
  const [file, setFile] = useState<File | null>(null);
  const [license, setLicense] = useState('');
  const [source, setSource] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ message: string; recovery?: string | null } | null>(null);

  const run = async () => {
    if (!file) return;
    setBusy(true);
    setError(null);
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      const origin = { original_name: file.name, license, source_url: source.trim() ? source.trim() : null };
      if (kind === 'font') {
        const font = await brandApi.importFont(origin, bytes);
        toast.ok(t.done, `${font.display_name} (${font.format})`);
      } else {
        const logo = await brandApi.importLogo(origin, bytes);
        toast.ok(t.done, logo.notes.length ? logo.notes.join(' ') : logo.original_name);
      }
      onDone();
      onClose();
    } catch (e) {
      const r = toRpcError(e);
      setError({ message: r.message, recovery: r.recovery });
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={t.title}
      footer={
        <>
          <Button onClick={onClose} disabled={busy}>
            Cancelar
          </Button>
          <Button variant="primary" disabled={!file || busy} onClick={() => void run()}>
            {busy ? 'Importando…' : 'Importar'}
          </Button>
        </>
      }
    >
      <TextField
        label="Archivo"
        hint={t.hint}
        type="file"
        accept={t.accept}
        onChange={(e) => setFile(e.currentTarget.files?.[0] ?? null)}
      />
      <TextField
        label="Licencia o titularidad"
        hint="Por ejemplo «Propio» o «SIL OFL 1.1»."
        value={license}
        onChange={(e) => setLicense(e.currentTarget.value)}
      />
      <TextField
        label="Origen (opcional)"
        hint="La dirección de donde procede, si la hay."
        value={source}
        onChange={(e) => setSource(e.currentTarget.value)}
      />
      {error ? <Notice tone="warn" title={error.message} recovery={error.recovery ?? undefined} /> : null}
    </Dialog>
  );
}

function FontRow({ font, onRemoved }: { font: BrandFont; onRemoved: () => void }) {
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    setBusy(true);
    try {
      await brandApi.deleteFont(font.id);
      toast.ok('Tipografía quitada', font.display_name);
      onRemoved();
    } catch (e) {
      const r = toRpcError(e);
      toast.warn('No se ha podido quitar la tipografía', r.message);
    } finally {
      setBusy(false);
    }
  };
  return (
    <li className={c.fileRow}>
      <span>
        <strong>{font.display_name}</strong> <span className="muted">{font.format} · licencia: {font.license}</span>
        {font.present ? null : <Badge tone="outline" icon="triangle">Falta el archivo</Badge>}
      </span>
      <Button disabled={busy} onClick={() => void remove()} aria-label={`Quitar ${font.display_name}`}>
        Quitar
      </Button>
    </li>
  );
}

function LogoRow({ logo }: { logo: BrandLogo }) {
  return (
    <li className={c.fileRow}>
      <span>
        <strong>{logo.original_name}</strong>{' '}
        <span className="muted">
          {logo.format}
          {logo.width && logo.height ? ` · ${logo.width} × ${logo.height}` : ''} · licencia: {logo.license}
          {logo.notes.includes('Importado desde Perfil.') ? ' · importado desde Perfil' : ''}
        </span>
      </span>
      {logo.present ? null : <Badge tone="outline" icon="triangle">Falta el archivo</Badge>}
    </li>
  );
}

/** The imported fonts and logos, with the two import dialogs; `changed` reloads the snapshot. */
export function Imports({ snap, changed }: { snap: BrandSnapshot; changed: () => void }) {
  const [open, setOpen] = useState<Kind | null>(null);
  return (
    <Panel
      title="Tipografías y logotipos propios"
      actions={
        <>
          <Button onClick={() => setOpen('font')}>Importar tipografía</Button>
          <Button onClick={() => setOpen('logo')}>Importar logotipo</Button>
        </>
      }
    >
      {snap.fonts.length === 0 && snap.logos.length === 0 ? (
        <p className="muted">Todavía no has importado tipografías ni logotipos.</p>
      ) : null}
      {snap.fonts.length ? (
        <ul className={c.fileList} aria-label="Tipografías importadas">
          {snap.fonts.map((f) => (
            <FontRow key={f.id} font={f} onRemoved={changed} />
          ))}
        </ul>
      ) : null}
      {snap.logos.length ? (
        <ul className={c.fileList} aria-label="Logotipos importados">
          {snap.logos.map((l) => (
            <LogoRow key={l.asset_id} logo={l} />
          ))}
        </ul>
      ) : null}
      {open ? <ImportDialog kind={open} onClose={() => setOpen(null)} onDone={changed} /> : null}
    </Panel>
  );
}
