// The editable state of a provider form and the texts of a provider card and a task route, kept
// apart from the components so they can be checked on their own.
import type { AiTestResult, ProviderDefaults, ProviderView, TaskRoute } from '../../api/ai';

export interface ProviderDraft {
  /** Absent for a new provider. */
  id?: string;
  kind: string;
  label: string;
  base_url: string;
  model: string;
  enabled: boolean;
  tasks: string[];
  /** Only tasks with a model of their own. */
  task_models: Record<string, string>;
  timeout_secs: string;
  max_output_tokens: string;
  input_price: string;
  output_price: string;
  rationale: string;
}

export const providerKinds = ['ANTHROPIC', 'MISTRAL', 'OPENAI_COMPATIBLE'] as const;
export const newProviderKind = 'MISTRAL';

/** The entries of a task-to-model map whose model is not empty. */
export function nonEmptyModels(map: Record<string, string> | null | undefined): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [task, model] of Object.entries(map ?? {})) {
    if (typeof model === 'string' && model !== '') out[task] = model;
  }
  return out;
}

/** A stored price as the form shows it: decimal comma, empty when there is none. */
export function priceText(price: number | null | undefined): string {
  return typeof price === 'number' && Number.isFinite(price) ? String(price).replace('.', ',') : '';
}

/** Empty means none; the first comma is the decimal mark; anything that is not a number is none. */
export function parsePrice(text: string): number | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  const n = Number(t.replace(',', '.'));
  return Number.isNaN(n) ? undefined : n;
}

/** A whole count typed in the form; empty, zero or not a number is none. */
export function parseCount(text: string): number | undefined {
  const t = text.trim();
  if (t === '') return undefined;
  const n = Number(t);
  return Number.isFinite(n) && n !== 0 ? n : undefined;
}

export function draftFromDefaults(d: ProviderDefaults): ProviderDraft {
  return {
    kind: d.kind,
    label: d.label,
    base_url: d.base_url,
    model: d.model,
    enabled: true,
    tasks: [],
    task_models: nonEmptyModels(d.task_models),
    timeout_secs: '120',
    max_output_tokens: '8000',
    input_price: '',
    output_price: '',
    rationale: d.rationale ?? '',
  };
}

/** Another kind chosen in the form: its defaults replace the provider's identity, the rest stays. */
export function withDefaults(draft: ProviderDraft, d: ProviderDefaults): ProviderDraft {
  return {
    ...draft,
    kind: d.kind,
    label: d.label,
    base_url: d.base_url,
    model: d.model,
    task_models: nonEmptyModels(d.task_models),
    rationale: d.rationale ?? '',
  };
}

export function toProviderDraft(p: ProviderView): ProviderDraft {
  const c = p.config;
  return {
    id: c.id,
    kind: c.kind,
    label: c.label,
    base_url: c.base_url,
    model: c.model,
    enabled: c.enabled,
    tasks: [...(c.tasks ?? [])],
    task_models: nonEmptyModels(p.task_models),
    timeout_secs: String(c.timeout_secs),
    max_output_tokens: String(c.max_output_tokens),
    input_price: priceText(p.capabilities?.input_price_per_mtok),
    output_price: priceText(p.capabilities?.output_price_per_mtok),
    rationale: '',
  };
}

export function toggleTask(draft: ProviderDraft, task: string, on: boolean): ProviderDraft {
  const has = draft.tasks.includes(task);
  if (on === has) return draft;
  return { ...draft, tasks: on ? [...draft.tasks, task] : draft.tasks.filter((t) => t !== task) };
}

export function setTaskModel(draft: ProviderDraft, task: string, model: string): ProviderDraft {
  const task_models = { ...draft.task_models };
  if (model === '') delete task_models[task];
  else task_models[task] = model;
  return { ...draft, task_models };
}

/** The arguments of "ai.provider_save"; counts and prices that were not given are left out. */
export function saveArgs(draft: ProviderDraft): Record<string, unknown> {
  const args: Record<string, unknown> = {};
  if (draft.id) args.id = draft.id;
  args.kind = draft.kind;
  args.label = draft.label;
  args.base_url = draft.base_url;
  args.model = draft.model;
  args.enabled = draft.enabled;
  args.tasks = draft.tasks;
  args.task_models = nonEmptyModels(draft.task_models);
  const optional: Array<[string, number | undefined]> = [
    ['timeout_secs', parseCount(draft.timeout_secs)],
    ['max_output_tokens', parseCount(draft.max_output_tokens)],
    ['input_price_per_mtok', parsePrice(draft.input_price)],
    ['output_price_per_mtok', parsePrice(draft.output_price)],
  ];
  for (const [name, value] of optional) if (value !== undefined) args[name] = value;
  return args;
}

export type ReadyStyle = 'ready' | 'warning' | 'muted';

export function providerState(c: Pick<ProviderView['config'], 'enabled' | 'has_key'>): { label: string; style: ReadyStyle } {
  if (!c.enabled) return { label: 'Desactivado', style: 'warning' };
  if (!c.has_key) return { label: 'Falta la clave', style: 'warning' };
  return { label: 'Listo', style: 'ready' };
}

export function tasksText(n: number): string {
  if (n === 0) return 'sin tareas asignadas';
  return n === 1 ? '1 tarea asignada' : `${n} tareas asignadas`;
}

/** The local address of a development provider, shown with the plain-HTTP scheme. */
export function loopbackLine(host: string): string {
  return `Destino local (http://${host}): solo funciona en el modo de desarrollo.`;
}

export function lastTestText(r: AiTestResult): string {
  return `Última prueba: «${r.reply}» · ${r.model} · ${r.input_tokens} + ${r.output_tokens} tokens · ${r.latency_ms} ms`;
}

export function routeState(r: Pick<TaskRoute, 'provider_id' | 'ready'>): { label: string; style: ReadyStyle } {
  if (!r.provider_id) return { label: 'Sin conexión', style: 'muted' };
  return r.ready
    ? { label: 'En la nube', style: 'ready' }
    : { label: 'Sin conectar o desactivado: plantillas y reglas', style: 'warning' };
}

/** The shortest key the key form lets through, counted without surrounding blanks. */
export const MIN_KEY_CHARS = 8;
export const keyLongEnough = (key: string) => key.trim().length >= MIN_KEY_CHARS;
