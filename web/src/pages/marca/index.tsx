// The brand studio: edits a copy of the stored kit (or of the one the profile implies), shows what
// it gives as the user types, and saves, undoes and restores versions of it.
import { useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Button, Loading, Notice, Page } from '../../events/kit';
import { useEntityChanged } from '../../events/bridge';
import { toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import {
  brandApi,
  hasUnsaved,
  History,
  Imports,
  KitEditor,
  Preview,
  sameKit,
  Sheet,
  statusLine,
  useDerivation,
  type BrandKit,
  type BrandSnapshot,
} from '../../brand';
import c from '../../brand/brand.module.css';

const SNAPSHOT_KEY = ['brand_kit', 'snapshot'];
const HISTORY_KEY = ['brand_kit', 'history'];

export default function BrandStudioPage() {
  const client = useQueryClient();
  const snapshot = useQuery({ queryKey: SNAPSHOT_KEY, queryFn: brandApi.get });
  const history = useQuery({ queryKey: HISTORY_KEY, queryFn: brandApi.history });
  useEntityChanged(['brand_profile', 'brand_font', 'brand_logo'], () => void snapshot.refetch());

  const [edited, setEdited] = useState<BrandKit | null>(null);
  const [writing, setWriting] = useState(false);

  // A fresh snapshot replaces the edited copy unless the user has changed it since the last one.
  const base = useRef<BrandKit | null>(null);
  const snap = snapshot.data;
  useEffect(() => {
    if (!snap) return;
    setEdited((cur) => (cur === null || base.current === null || sameKit(cur, base.current) ? snap.kit : cur));
    base.current = snap.kit;
  }, [snap]);

  const derivation = useDerivation(edited);

  if (!snap || !edited) {
    if (snapshot.isError) {
      const e = toRpcError(snapshot.error);
      return (
        <Page title="Marca">
          <Notice tone="warn" title={e.message} recovery={e.recovery} action={<Button onClick={() => void snapshot.refetch()}>Reintentar</Button>} />
        </Page>
      );
    }
    return (
      <Page title="Marca">
        <Loading label="Leyendo tu marca…" />
      </Page>
    );
  }

  const unsaved = hasUnsaved(snap, edited);
  const changed = snap.saved && !sameKit(snap.kit, edited);

  const write = async (run: () => Promise<BrandSnapshot>, done: (s: BrandSnapshot) => void, failTitle: string) => {
    setWriting(true);
    try {
      const next = await run();
      base.current = next.kit;
      client.setQueryData(SNAPSHOT_KEY, next);
      setEdited(next.kit);
      done(next);
      void client.invalidateQueries({ queryKey: HISTORY_KEY });
    } catch (e) {
      const r = toRpcError(e);
      if (r.code !== 'CANCELLED') toast.warn(failTitle, r.message);
    } finally {
      setWriting(false);
    }
  };

  const save = () =>
    write(
      () => brandApi.save(edited),
      () => toast.ok('Marca guardada', 'Se aplica desde ahora a los mazos nuevos de Vazirud y a las exportaciones de Vorizur.'),
      'No se ha podido guardar la marca',
    );
  const undo = () =>
    write(
      () => brandApi.undo(),
      () => toast.ok('Guardado deshecho', 'La marca vuelve a la versión anterior. Puedes restaurar cualquier versión desde el historial.'),
      'No se ha podido deshacer',
    );
  const restore = (version: number) =>
    write(
      () => brandApi.restore(version),
      () => toast.ok(`Versión ${version} restaurada`, 'El estado anterior queda guardado como otra versión.'),
      'No se ha podido restaurar la versión',
    );

  const edit = (change: (kit: BrandKit) => BrandKit) => setEdited((k) => (k ? change(k) : k));

  return (
    <Page
      title="Marca"
      description="Tu paleta, tus tipografías y tu logotipo, con el contraste medido y una vista previa de cómo quedan."
      actions={
        <>
          {changed ? (
            <Button disabled={writing} onClick={() => setEdited(snap.kit)}>
              Descartar los cambios
            </Button>
          ) : null}
          <Button disabled={!snap.can_undo || unsaved || writing} onClick={() => void undo()}>
            Deshacer el último guardado
          </Button>
          <Button variant="primary" disabled={writing} onClick={() => void save()}>
            Guardar la marca
          </Button>
        </>
      }
    >
      <p role="status">{statusLine(snap, edited)}</p>
      {snap.profile_differs ? (
        <Notice tone="info" title="La identidad se ha cambiado desde Perfil">
          Lo que hay ahora en el perfil no coincide con la marca guardada. Al guardar aquí se vuelve a aplicar la marca.
        </Notice>
      ) : null}
      <div className={c.studio}>
        <KitEditor key={`${snap.saved}:${snap.revision}`} kit={edited} snap={snap} edit={edit} />
        <div className={c.column}>
          <Preview
            kit={edited}
            derivation={derivation}
            exactFrame={snap.exact_frame_available}
            onFix={(slot, color) => edit((k) => ({ ...k, palette: { ...k.palette, [slot]: color } }))}
          />
          <Imports snap={snap} changed={() => void snapshot.refetch()} />
          <Sheet snap={snap} unsaved={unsaved} />
          <History
            versions={history.data}
            loading={history.isPending}
            error={history.isError ? toRpcError(history.error) : null}
            blocked={writing || unsaved}
            unsavedOnSaved={changed}
            onRestore={(v) => void restore(v)}
          />
          <Notice tone="info" title="Registro de marcas">
            {snap.registry_notice}
          </Notice>
        </div>
      </div>
    </Page>
  );
}
