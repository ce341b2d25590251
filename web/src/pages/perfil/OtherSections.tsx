// The "memoria", "identidad" and "audiencias" sections.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Link } from 'react-router';
import { Badge, Button, ConfirmDialog, IconButton, Loading, Notice, SelectField, Switch, TextField } from '../../events/kit';
import { formatDate } from '../../events/format';
import { callRpc, toRpcError } from '../../events/rpc';
import { toast } from '../../events/toast';
import { labelOf } from '../../editorial/labels';
import { scriptsApi } from '../../editorial/api';
import { editorialClasses as c } from '../../editorial/styles';
import { builtinFontFamilies, manualMemoryKinds, memoryKindLabels, memoryKindOrder } from './labels';
import { useLines } from './ListSections';
import { Group } from './ProfileSections';
import type { AudienceProfile, BrandFace, BrandSnapshot, EditorialLine, MemoryItem, MemoryState } from './types';

// ---- memory ---------------------------------------------------------------------------------------

/** The meta line of a memory item at time `now`. */
export function memoryMeta(item: MemoryItem, lines: readonly EditorialLine[], now: number): string {
  const scope = item.line_id
    ? (lines.find((l) => l.id === item.line_id)?.name ?? 'línea eliminada')
    : 'Todas las líneas';
  let text = `${item.origin === 'LEARNED' ? 'Aprendido' : 'Añadido por ti'} · ${scope}`;
  if (item.hits > 1) text += ` · reforzado ${item.hits} veces`;
  if (item.expires_at) {
    text += ` · ${isExpired(item, now) ? 'caducó' : 'caduca'} el ${formatDate(item.expires_at)}`;
  }
  if (item.note) text += ` · ${item.note}`;
  return text;
}

export function isExpired(item: MemoryItem, now: number): boolean {
  if (!item.expires_at) return false;
  const t = Date.parse(item.expires_at);
  return !Number.isNaN(t) && t < now;
}

type Reset = 'learned' | 'all';

export function MemorySection() {
  const queryClient = useQueryClient();
  const memory = useQuery({
    queryKey: ['editorial_memory', 'state'],
    queryFn: async () => (await scriptsApi.memory()) as MemoryState,
  });
  const lines = useLines();
  const [pendingEnabled, setPendingEnabled] = useState<boolean | null>(null);
  const [kind, setKind] = useState(manualMemoryKinds[0]!);
  const [lineId, setLineId] = useState('');
  const [key, setKey] = useState('');
  const [value, setValue] = useState('');
  const [adding, setAdding] = useState(false);
  const [reset, setReset] = useState<Reset | null>(null);
  const [resetting, setResetting] = useState(false);

  const refresh = () => queryClient.invalidateQueries({ queryKey: ['editorial_memory'] });

  if (memory.isPending) return <Loading label="Cargando memoria editorial…" />;
  if (memory.isError) {
    return (
      <Notice tone="warn" title="No se ha podido leer la memoria editorial">
        {toRpcError(memory.error).message}
      </Notice>
    );
  }
  const state = memory.data;
  const allLines = lines.data ?? [];
  const enabled = pendingEnabled ?? state.enabled;
  const now = Date.now();

  const toggle = async (on: boolean) => {
    setPendingEnabled(on);
    try {
      await scriptsApi.memorySetEnabled(on);
      await refresh();
    } catch (e) {
      toast.error(e);
    } finally {
      setPendingEnabled(null);
    }
  };

  const add = async () => {
    setAdding(true);
    try {
      await scriptsApi.memorySave({ kind, key, value, note: '', line_id: lineId || undefined });
      setKey('');
      setValue('');
      void refresh();
    } catch (e) {
      toast.error(e);
    } finally {
      setAdding(false);
    }
  };

  const forget = async (item: MemoryItem) => {
    try {
      await scriptsApi.memoryDelete(item.id);
    } catch (e) {
      toast.error(e);
    }
    void refresh();
  };

  const confirmReset = async () => {
    if (!reset) return;
    setResetting(true);
    try {
      const n = (await scriptsApi.memoryReset(reset === 'learned')) as number;
      toast.ok(`${n} elemento(s) eliminado(s) de la memoria`);
      setReset(null);
    } catch (e) {
      toast.error(e);
    } finally {
      setResetting(false);
      void refresh();
    }
  };

  const term = kind === 'TERM';
  const groups = memoryKindOrder
    .map((k) => ({ kind: k, items: state.items.filter((i) => i.kind === k) }))
    .filter((g) => g.items.length);
  return (
    <div className={c.section}>
      <Group title="Memoria editorial" help={state.explanation}>
        <Switch
          label="Usar la memoria editorial"
          checked={enabled}
          onCheckedChange={(on) => void toggle(on)}
          description={
            enabled
              ? 'Se aplica al análisis de estilo y aprende de las propuestas que aceptas o rechazas.'
              : 'Desactivada: no se aplica ni aprende nada. Lo guardado se conserva para que puedas revisarlo.'
          }
        />
      </Group>
      <Group title="Añadir a la memoria">
        <div className={c.formGrid}>
          <SelectField
            label="Tipo"
            options={manualMemoryKinds.map((k) => ({ value: k, label: memoryKindLabels[k]! }))}
            value={kind}
            onValueChange={setKind}
          />
          <SelectField
            label="Ámbito"
            options={[
              { value: '', label: 'Todas las líneas' },
              ...allLines.filter((l) => !l.archived).map((l) => ({ value: l.id, label: l.name })),
            ]}
            value={lineId}
            onValueChange={setLineId}
          />
          <TextField label={term ? 'Término' : 'Texto'} value={key} onChange={(e) => setKey(e.target.value)} />
          <TextField
            label={term ? 'Explicación o forma preferida (opcional)' : 'Detalle (opcional)'}
            value={value}
            onChange={(e) => setValue(e.target.value)}
          />
        </div>
        <div className="lv-row">
          <Button icon="plus" busy={adding} disabled={!key.trim()} onClick={() => void add()}>
            Añadir
          </Button>
        </div>
      </Group>
      <Group
        title={`Lo que recuerda (${state.items.length})`}
        actions={
          <>
            <Button size="sm" disabled={!state.items.some((i) => i.origin === 'LEARNED')} onClick={() => setReset('learned')}>
              Olvidar lo aprendido
            </Button>
            <Button size="sm" disabled={state.items.length === 0} onClick={() => setReset('all')}>
              Vaciar todo
            </Button>
          </>
        }
      >
        {state.items.length === 0 ? (
          <p className="muted">
            La memoria está vacía. Se irá llenando con lo que añadas aquí y, si está activada, con las propuestas que
            aceptes o rechaces.
          </p>
        ) : (
          groups.map((g) => (
            <section key={g.kind} aria-label={labelOf(memoryKindLabels, g.kind)}>
              <h3>{labelOf(memoryKindLabels, g.kind)}</h3>
              <ul className={c.rowList}>
                {g.items.map((item) => (
                  <li key={item.id} className={c.row}>
                    <div className={c.rowMain}>
                      <div className="lv-row">
                        <span>
                          {item.key}
                          {item.value ? ` → ${item.value}` : ''}
                        </span>
                        {isExpired(item, now) ? <Badge tone="outline">Caducado: no se aplica</Badge> : null}
                      </div>
                      <span className={c.rowMeta}>{memoryMeta(item, allLines, now)}</span>
                    </div>
                    <IconButton icon="trash" label={`Olvidar «${item.key}»`} onClick={() => void forget(item)} />
                  </li>
                ))}
              </ul>
            </section>
          ))
        )}
      </Group>
      <ConfirmDialog
        open={reset !== null}
        title={reset === 'learned' ? 'Olvidar lo aprendido' : 'Vaciar la memoria editorial'}
        confirmLabel={reset === 'learned' ? 'Olvidar' : 'Vaciar'}
        busy={resetting}
        onClose={() => setReset(null)}
        onConfirm={() => void confirmReset()}
      >
        <p>
          {reset === 'learned'
            ? 'Se eliminarán las preferencias aprendidas de tus decisiones. Lo que añadiste a mano se conserva.'
            : 'Se eliminará toda la memoria editorial de este equipo. Tus guiones y tu voz de marca no cambian.'}
        </p>
        <p>No se puede deshacer.</p>
      </ConfirmDialog>
    </div>
  );
}

// ---- brand summary ----------------------------------------------------------------------------------

function faceName(face: BrandFace, fonts: BrandSnapshot['fonts']): string {
  if (face.source === 'BUILTIN') return labelOf(builtinFontFamilies, face.family ?? '');
  return fonts.find((f) => f.id === face.font_id)?.family ?? 'Tipografía importada';
}

export function logoText(snap: BrandSnapshot): string {
  const logo = snap.kit.logo;
  if (logo?.kind === 'GENERATED') return 'Monograma generado a partir de tus iniciales';
  if (logo?.kind === 'IMPORTED') {
    const found = snap.logos.find((l) => l.asset_id === logo.asset_id);
    return found ? `Importado: ${found.original_name} (licencia: ${found.license})` : 'Importado';
  }
  return 'Sin logotipo';
}

export function BrandSummarySection() {
  const brand = useQuery({
    queryKey: ['brand_profile', 'resumen-marca'],
    queryFn: async () => callRpc<BrandSnapshot>('brand.get'),
  });
  if (brand.isPending) return <Loading label="Leyendo tu marca…" />;
  if (brand.isError) {
    const r = toRpcError(brand.error);
    return (
      <Notice tone="warn" title="No se ha podido leer tu marca" recovery={r.recovery}>
        {r.message}
      </Notice>
    );
  }
  const snap = brand.data;
  const { palette, typography } = snap.kit;
  const colours: Array<[string, string]> = [
    ['Primario', palette.primary],
    ['Secundario', palette.secondary],
    ['Acento', palette.accent],
    ['Texto', palette.text],
    ['Fondo', palette.background],
  ];
  return (
    <div className={c.section}>
      {snap.saved ? (
        <p className="muted">
          Esto es lo que se aplica a tus láminas, rótulos y subtítulos
          {snap.updated_at ? `, guardado el ${formatDate(snap.updated_at)}` : ''}. Para cambiarlo, abre Marca.
        </p>
      ) : (
        <Notice tone="info" title="Aún no has guardado tu marca">
          Estos son los valores de partida. En Marca eliges paleta con contraste medido, tipografías y logotipo, y ves
          cómo quedan en una lámina y en un rótulo antes de guardar.
        </Notice>
      )}
      <dl className={c.facts}>
        {snap.kit.public_name ? (
          <div className={c.factsRow}>
            <dt>Nombre público</dt>
            <dd>
              {snap.kit.public_name}
              {snap.kit.tagline ? ` · ${snap.kit.tagline}` : ''}
            </dd>
          </div>
        ) : null}
        <div className={c.factsRow}>
          <dt>Colores</dt>
          <dd className={c.swatches}>
            {colours.map(([name, hex]) => (
              <span key={name} className={c.colorField}>
                <span className={c.swatch} style={{ background: hex }} aria-hidden="true" />
                {name} <span className="mono">{hex.toUpperCase()}</span>
              </span>
            ))}
          </dd>
        </div>
        <div className={c.factsRow}>
          <dt>Tipografías</dt>
          <dd>
            Títulos: {faceName(typography.heading, snap.fonts)} · Texto: {faceName(typography.body, snap.fonts)}
          </dd>
        </div>
        <div className={c.factsRow}>
          <dt>Logotipo</dt>
          <dd>{logoText(snap)}</dd>
        </div>
      </dl>
      <div className="lv-row">
        <Link className="lv-btn" to="/marca">
          {snap.saved ? 'Editar en Marca' : 'Crear mi marca'}
        </Link>
      </div>
    </div>
  );
}

// ---- audiences --------------------------------------------------------------------------------------

export function audienceFigures(p: AudienceProfile): string {
  return ` Frases de hasta ${p.max_sentence_words} palabras · índice de legibilidad orientativo ${p.target_readability_min}–${p.target_readability_max} · términos técnicos hasta ${Math.round(p.max_term_density * 100)} %.`;
}

export function AudiencesSection() {
  const audiences = useQuery({
    queryKey: ['editorial', 'audiences'],
    queryFn: async () => (await scriptsApi.audiences()) as AudienceProfile[],
    staleTime: Infinity,
  });
  return (
    <div className={c.section}>
      <p className="muted">
        Referencias orientativas que usa el análisis de legibilidad según a quién te diriges. Un mensaje clínico puede
        simplificarse sin cambiar su certeza ni sus condiciones: al crear una variante, Lumivale comprueba que conserva
        cifras, cautelas y poblaciones.
      </p>
      {audiences.isPending ? (
        <Loading label="Cargando perfiles de audiencia…" />
      ) : audiences.isError ? (
        <Notice tone="warn" title={toRpcError(audiences.error).message} recovery={toRpcError(audiences.error).recovery} />
      ) : (
        audiences.data.map((p) => (
          <section key={p.audience} className={c.group} aria-label={p.label}>
            <h2>{p.label}</h2>
            <p>
              {p.description}
              {audienceFigures(p)}
            </p>
            <ul>
              {p.guidance.map((g, i) => (
                <li key={i}>{g}</li>
              ))}
            </ul>
          </section>
        ))
      )}
    </div>
  );
}
