// Settings › Otros proveedores: the user's own AI providers with their keys, the connection test
// through the send confirmation, and which provider (or none) serves each AI task.
import { useState, type FormEvent } from 'react';
import {
  aiApi,
  aiProviderKindLabels,
  aiTaskLabel,
  aiTasks,
  relayProviderId,
  type AiTestResult,
  type ProviderView,
  type TaskRoute,
} from '../../api/ai';
import type { PendingAiRequest } from '../../ai/records';
import { useAiSendConfirm } from '../../ai/useAiSendConfirm';
import { useEntityChanged } from '../../events/bridge';
import type { IconName } from '../../events/icons';
import { Badge, Button, ConfirmDialog, Icon, Notice, SelectField, Switch, TextField, cx } from '../../events/kit';
import { useAppStore } from '../../events/store';
import { toast } from '../../events/toast';
import { LoadState, SettingsBlock, SettingsHeading, TableFrame, has, useSectionLoader, type SectionLoader } from './kit';
import {
  draftFromDefaults,
  keyLongEnough,
  lastTestText,
  loopbackLine,
  newProviderKind,
  providerKinds,
  providerState,
  routeState,
  saveArgs,
  setTaskModel,
  tasksText,
  toProviderDraft,
  toggleTask,
  withDefaults,
  type ProviderDraft,
  type ReadyStyle,
} from './providerForm';

const kindLabel = (kind: string) => (has(aiProviderKindLabels, kind) ? aiProviderKindLabels[kind]! : kind);
const styleIcon: Record<ReadyStyle, IconName> = { ready: 'check', warning: 'triangle', muted: 'circle' };

function StateMark({ label, style }: { label: string; style: ReadyStyle }) {
  return (
    <span className={cx('lv-avail', `lv-avail--${style}`)}>
      <Icon name={styleIcon[style]} size={14} />
      {label}
    </span>
  );
}

export function ProvidersSection() {
  const list = useSectionLoader<ProviderView[]>(() => aiApi.providers());
  const routing = useSectionLoader<TaskRoute[]>(() => aiApi.taskRouting());
  useEntityChanged(['ai_provider'], () => {
    list.reload();
    routing.reload();
  });
  const keychainNote =
    useAppStore((s) => s.boot?.platform?.capabilities?.find((c) => c.id === 'keychain')?.note) ?? '';
  const [draft, setDraft] = useState<ProviderDraft | null>(null);

  const add = async () => {
    try {
      setDraft(draftFromDefaults(await aiApi.providerDefaults(newProviderKind)));
    } catch (e) {
      toast.error(e);
    }
  };
  const saved = () => {
    setDraft(null);
    list.reload();
    routing.reload();
  };

  return (
    <>
      <SettingsHeading
        title="Otros proveedores"
        lead="Ajuste avanzado: Lumivale Cloud es el modo normal y no necesita nada de esta pantalla. Aquí puedes usar tu propia clave de Anthropic, Mistral o de una API compatible con OpenAI para algunas tareas. Con estos proveedores el texto va directamente a su servicio, con tu cuenta y sus condiciones, y Lumivale te pide permiso en cada envío salvo que autorices una tarea en un proyecto."
      />
      <SettingsBlock
        title="Proveedores con clave propia"
        description={keychainNote || undefined}
        actions={
          draft ? null : (
            <Button variant="primary" icon="plus" onClick={add}>
              Añadir proveedor
            </Button>
          )
        }
      >
        {draft ? <ProviderForm key={draft.id ?? 'nuevo'} initial={draft} onClose={() => setDraft(null)} onSaved={saved} /> : null}
        <LoadState state={list} label="Cargando proveedores…">
          {(providers) => {
            const own = providers.filter((p) => p.config.id !== relayProviderId);
            if (own.length === 0) {
              return draft ? null : (
                <Notice tone="info" title="No has añadido ningún proveedor propio">
                  No hace falta: Lumivale Cloud atiende todas las tareas. Añade uno solo si quieres usar tu propia
                  cuenta de un proveedor de modelos.
                </Notice>
              );
            }
            return (
              <ul className="lv-provider-list">
                {own.map((p) => (
                  <li key={p.config.id}>
                    <ProviderCard provider={p} onEdit={() => setDraft(toProviderDraft(p))} onChanged={saved} />
                  </li>
                ))}
              </ul>
            );
          }}
        </LoadState>
      </SettingsBlock>
      {list.data && list.data.length > 0 ? <TaskRoutingBlock providers={list.data} routing={routing} /> : null}
    </>
  );
}

// ---- form ----

function ProviderForm({
  initial,
  onClose,
  onSaved,
}: {
  initial: ProviderDraft;
  onClose: () => void;
  onSaved: () => void;
}) {
  const [draft, setDraft] = useState(initial);
  const [busy, setBusy] = useState(false);
  const editing = Boolean(initial.id);
  const set = (patch: Partial<ProviderDraft>) => setDraft((d) => ({ ...d, ...patch }));

  const chooseKind = async (kind: string) => {
    try {
      const d = await aiApi.providerDefaults(kind);
      setDraft((cur) => withDefaults(cur, d));
    } catch (e) {
      toast.error(e);
    }
  };
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    try {
      await aiApi.saveProvider(saveArgs(draft));
      if (editing) toast.ok('Proveedor actualizado');
      else toast.ok('Proveedor añadido', 'Ahora guarda su clave para poder usarlo.');
      onSaved();
    } catch (err) {
      toast.error(err);
    } finally {
      setBusy(false);
    }
  };

  return (
    <form className="lv-provider-form" onSubmit={submit} aria-label={editing ? `Editar ${initial.label}` : 'Nuevo proveedor'}>
      <SelectField
        label="Tipo de proveedor"
        options={providerKinds.map((k) => ({ value: k, label: kindLabel(k) }))}
        value={draft.kind}
        onValueChange={chooseKind}
        disabled={editing}
        hint={draft.kind === 'ANTHROPIC' ? undefined : 'Adaptador no probado contra el servicio real en esta versión.'}
      />
      <TextField label="Nombre" required value={draft.label} onChange={(e) => set({ label: e.target.value })} />
      <TextField
        label="URL base"
        className="mono"
        required
        value={draft.base_url}
        onChange={(e) => set({ base_url: e.target.value })}
        hint="Debe usar https://. Su host se añadirá a los destinos permitidos."
      />
      <TextField
        label="Modelo general"
        className="mono"
        required
        value={draft.model}
        onChange={(e) => set({ model: e.target.value })}
        hint="Se usa en las tareas sin modelo propio y en la prueba de conexión."
      />
      {draft.rationale ? <p className="muted lv-provider-form__wide">{draft.rationale}</p> : null}
      <fieldset className="lv-provider-form__wide lv-provider-form__tasks">
        <legend>Tareas que atiende y modelo de cada una</legend>
        {aiTasks.map((task) => {
          const on = draft.tasks.includes(task);
          const label = aiTaskLabel(task);
          return (
            <div key={task} className="lv-provider-form__task">
              <Switch label={label} checked={on} onCheckedChange={(v) => setDraft((d) => toggleTask(d, task, v))} />
              <TextField
                label={`Modelo para ${label}`}
                hideLabel
                className="mono"
                placeholder={draft.model || 'modelo general'}
                value={draft.task_models[task] ?? ''}
                disabled={!on}
                onChange={(e) => setDraft((d) => setTaskModel(d, task, e.target.value))}
              />
            </div>
          );
        })}
      </fieldset>
      <TextField
        label="Tiempo máximo de espera (segundos)"
        inputMode="numeric"
        value={draft.timeout_secs}
        onChange={(e) => set({ timeout_secs: e.target.value })}
      />
      <TextField
        label="Límite de tokens de salida"
        inputMode="numeric"
        value={draft.max_output_tokens}
        onChange={(e) => set({ max_output_tokens: e.target.value })}
      />
      <TextField
        label="Precio de entrada por millón de tokens (opcional)"
        inputMode="decimal"
        value={draft.input_price}
        onChange={(e) => set({ input_price: e.target.value })}
        hint="Lumivale no trae precios: cópialos de la página oficial de tu proveedor si quieres ver estimaciones."
      />
      <TextField
        label="Precio de salida por millón de tokens (opcional)"
        inputMode="decimal"
        value={draft.output_price}
        onChange={(e) => set({ output_price: e.target.value })}
      />
      <div className="lv-provider-form__wide">
        <Switch label="Proveedor activo" checked={draft.enabled} onCheckedChange={(v) => set({ enabled: v })} />
      </div>
      <div className="lv-provider-form__wide lv-row lv-provider-form__actions">
        <Button onClick={onClose}>Cancelar</Button>
        <Button type="submit" variant="primary" busy={busy}>
          {editing ? 'Guardar cambios' : 'Añadir proveedor'}
        </Button>
      </div>
    </form>
  );
}

// ---- card ----

type Busy = 'key' | 'test' | 'delete' | null;

function ProviderCard({ provider, onEdit, onChanged }: { provider: ProviderView; onEdit: () => void; onChanged: () => void }) {
  const c = provider.config;
  const caps = provider.capabilities;
  const state = providerState(c);
  const [keyOpen, setKeyOpen] = useState(false);
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const [tested, setTested] = useState<AiTestResult | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const { confirm, dialog } = useAiSendConfirm();

  // One busy marker per card: the action started last owns it until it ends.
  const run = async (what: Exclude<Busy, null>, body: () => Promise<void>) => {
    setBusy(what);
    try {
      await body();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy((b) => (b === what ? null : b));
    }
  };

  const storeKey = (e: FormEvent) => {
    e.preventDefault();
    void run('key', async () => {
      await aiApi.setKey(c.id, key);
      setKey('');
      setKeyOpen(false);
      toast.ok('Clave guardada', 'Queda en el almacén de secretos del sistema; no se volverá a mostrar.');
      onChanged();
    });
  };
  const removeKey = () =>
    run('key', async () => {
      await aiApi.deleteKey(c.id);
      toast.ok('Clave eliminada');
      onChanged();
    });
  const test = () =>
    run('test', async () => {
      setTested(null);
      const pending = (await aiApi.testPrepare(c.id)) as PendingAiRequest;
      if (!(await confirm(pending))) return;
      const result = await aiApi.testRun(pending.token);
      setTested(result);
      toast.ok('Conexión correcta', `${result.model} respondió en ${result.latency_ms} ms.`);
    });
  const remove = () =>
    run('delete', async () => {
      await aiApi.deleteProvider(c.id);
      toast.ok('Proveedor eliminado', 'Su clave y su destino de red también se han eliminado.');
      setConfirmDelete(false);
      onChanged();
    });

  const n = c.tasks?.length ?? 0;
  return (
    <article className="lv-provider-card" aria-label={c.label}>
      <div className="lv-provider-card__name">
        <strong>{c.label}</strong>
        <Badge tone="outline">{kindLabel(c.kind)}</Badge>
        <StateMark {...state} />
      </div>
      <div className="muted lv-provider-card__meta">
        <span className="mono">{provider.host}</span> · modelo general <span className="mono">{c.model}</span> · {tasksText(n)}
      </div>
      <div className="muted lv-provider-card__meta">
        {caps.data_handling_note}
        {caps.data_policy_url ? (
          <>
            {' '}Política del proveedor: <span className="mono">{caps.data_policy_url}</span>
          </>
        ) : null}
      </div>
      {provider.loopback ? <div className="lv-provider-card__meta">{loopbackLine(provider.host)}</div> : null}
      {tested ? (
        <div className="lv-provider-card__meta" role="status">
          {lastTestText(tested)}
        </div>
      ) : null}
      <div className="lv-row lv-provider-card__actions">
        <Button size="sm" icon="lock" aria-expanded={keyOpen} onClick={() => setKeyOpen((o) => !o)}>
          {c.has_key ? 'Cambiar clave' : 'Añadir clave'}
        </Button>
        <Button size="sm" icon="send" disabled={!c.has_key} busy={busy === 'test'} onClick={() => void test()}>
          Probar conexión
        </Button>
        <Button size="sm" icon="pen" onClick={onEdit}>
          Editar
        </Button>
        <Button size="sm" icon="trash" onClick={() => setConfirmDelete(true)}>
          Eliminar
        </Button>
      </div>
      {keyOpen ? (
        <form className="lv-provider-card__key" onSubmit={storeKey}>
          <TextField
            label={`Clave de ${c.label}`}
            type="password"
            className="mono"
            autoComplete="off"
            spellCheck={false}
            required
            value={key}
            onChange={(e) => setKey(e.target.value)}
            hint="Se guarda en el llavero del sistema operativo. No se muestra, no se exporta y no aparece en registros."
          />
          <div className="lv-row">
            <Button type="submit" variant="primary" size="sm" disabled={!keyLongEnough(key)} busy={busy === 'key'}>
              Guardar clave
            </Button>
            {c.has_key ? (
              <Button size="sm" onClick={() => void removeKey()}>
                Quitar clave
              </Button>
            ) : null}
          </div>
        </form>
      ) : null}
      <ConfirmDialog
        open={confirmDelete}
        title={`¿Eliminar «${c.label}»?`}
        confirmLabel="Eliminar proveedor"
        busy={busy === 'delete'}
        onConfirm={() => void remove()}
        onClose={() => setConfirmDelete(false)}
      >
        Se eliminarán su configuración, su clave y su destino de red. Las tareas que atendía pasarán a funcionar sin
        conexión, con plantillas y reglas. No afecta a tus proyectos.
      </ConfirmDialog>
      {dialog}
    </article>
  );
}

// ---- task routing ----

const NONE = '';

function TaskRoutingBlock({
  providers,
  routing,
}: {
  providers: ProviderView[];
  routing: SectionLoader<TaskRoute[]>;
}) {
  const options = [
    { value: NONE, label: 'Sin conexión (plantillas y reglas)' },
    ...providers.map((p) => ({ value: p.config.id, label: p.config.label })),
  ];
  const assign = async (task: string, providerId: string) => {
    try {
      await aiApi.assignTask(task, providerId === NONE ? undefined : providerId);
    } catch (e) {
      toast.error(e);
    }
    routing.reload();
  };
  return (
    <SettingsBlock
      title="Qué hace cada tarea"
      description="Por defecto todas las tareas usan Lumivale Cloud. Aquí puedes asignar una tarea a otro proveedor o dejarla sin conexión: entonces usa las plantillas y reglas de Lumivale."
    >
      <LoadState state={routing} label="Cargando reparto de tareas…">
        {(routes) => (
          <TableFrame>
            <table className="lv-table">
              <thead>
                <tr>
                  <th scope="col">Tarea</th>
                  <th scope="col">Proveedor</th>
                  <th scope="col">Modelo</th>
                  <th scope="col">Estado</th>
                </tr>
              </thead>
              <tbody>
                {routes.map((r) => {
                  const label = aiTaskLabel(r.task);
                  return (
                    <tr key={r.task}>
                      <th scope="row">{label}</th>
                      <td>
                        <SelectField
                          label={`Proveedor para ${label}`}
                          hideLabel
                          options={options}
                          value={r.provider_id ?? NONE}
                          onValueChange={(v) => void assign(r.task, v)}
                        />
                      </td>
                      <td>{r.model ? <span className="mono">{r.model}</span> : '—'}</td>
                      <td>
                        <StateMark {...routeState(r)} />
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </TableFrame>
        )}
      </LoadState>
    </SettingsBlock>
  );
}
