// Commands of the AI area (providers, task routing, pending requests and consents) and the
// Spanish vocabulary that the settings page and the AI send dialog share.
import { callRpc } from '../events/rpc';

export const aiTasks = [
  'SCRIPT_DRAFT',
  'HOOK_ALTERNATIVES',
  'REWRITE',
  'PLATFORM_ADAPTATION',
  'CLIP_PROPOSAL',
  'CLAIM_EXTRACTION',
  'CLAIM_CHECK',
  'HARD_QUESTIONS',
  'COMMENT_REPLY',
  'TOPIC_ANALYSIS',
  'SUMMARY',
  'EDIT_ASSISTANT',
] as const;

export type AiTask = (typeof aiTasks)[number];

/** In the order of `aiTasks`, the order in which the settings page lists them. */
export const aiTaskLabels: Record<AiTask, string> = {
  SCRIPT_DRAFT: 'Borradores de guion',
  HOOK_ALTERNATIVES: 'Ganchos alternativos',
  REWRITE: 'Reescritura y tono',
  PLATFORM_ADAPTATION: 'Adaptación por plataforma',
  CLIP_PROPOSAL: 'Propuestas de clip',
  CLAIM_EXTRACTION: 'Extracción de afirmaciones',
  CLAIM_CHECK: 'Contraste de afirmaciones',
  HARD_QUESTIONS: 'Preguntas difíciles',
  COMMENT_REPLY: 'Respuestas a comentarios',
  TOPIC_ANALYSIS: 'Análisis de temas',
  SUMMARY: 'Resúmenes',
  EDIT_ASSISTANT: 'Asistente de montaje',
};

/** The label of a task code; unknown codes are shown as they are. */
export function aiTaskLabel(task: string): string {
  return Object.prototype.hasOwnProperty.call(aiTaskLabels, task) ? aiTaskLabels[task as AiTask] : task;
}

/** The model levels of the cloud relay. */
export const aiSpeedLabels: Record<string, string> = {
  fast: 'Rápido',
  balanced: 'Equilibrado',
  best: 'Máxima calidad',
};

export const aiProviderKindLabels: Record<string, string> = {
  ANTHROPIC: 'Claude (Anthropic)',
  MISTRAL: 'Mistral',
  OPENAI_COMPATIBLE: 'API compatible con OpenAI',
};

/** The provider id under which the cloud relay is listed among providers and task routes. */
export const relayProviderId = 'lumivale';

export interface ConsentDecision {
  id: string;
  task: string;
  project_id?: string | null;
  destination_host: string;
  decided_at: string;
}

export type AuthorizeScope = 'OPERATION' | 'PROJECT';

/** A provider's configuration as "ai.providers" lists it. */
export interface ProviderConfig {
  id: string;
  kind: string;
  label: string;
  base_url: string;
  model: string;
  enabled: boolean;
  tasks: string[];
  timeout_secs: number;
  max_output_tokens: number;
  has_key: boolean;
}

export interface ProviderCapabilities {
  input_price_per_mtok?: number | null;
  output_price_per_mtok?: number | null;
  data_handling_note: string;
  data_policy_url: string;
}

export interface ProviderView {
  config: ProviderConfig;
  capabilities: ProviderCapabilities;
  /** The model of each task that has one of its own. */
  task_models: Record<string, string>;
  host: string;
  loopback: boolean;
}

export interface ProviderDefaults {
  kind: string;
  label: string;
  base_url: string;
  model: string;
  task_models: Record<string, string>;
  rationale: string;
}

export interface TaskRoute {
  task: string;
  provider_id?: string | null;
  provider_label?: string | null;
  model?: string | null;
  ready: boolean;
}

export interface AiTestResult {
  model: string;
  reply: string;
  input_tokens: number;
  output_tokens: number;
  latency_ms: number;
}

export const aiApi = {
  providers: () => callRpc<ProviderView[]>('ai.providers'),
  providerDefaults: (kind: string) => callRpc<ProviderDefaults>('ai.provider_defaults', { kind }),
  saveProvider: (config: Record<string, unknown>) => callRpc<unknown>('ai.provider_save', config),
  deleteProvider: (providerId: string) => callRpc<unknown>('ai.provider_delete', { provider_id: providerId }),
  setKey: (providerId: string, key: string) => callRpc<unknown>('ai.key_set', { provider_id: providerId, key }),
  deleteKey: (providerId: string) => callRpc<unknown>('ai.key_delete', { provider_id: providerId }),
  taskRouting: () => callRpc<TaskRoute[]>('ai.task_routing'),
  /** `providerId` absent: the task is served by no provider. */
  assignTask: (task: string, providerId?: string | null) =>
    callRpc<TaskRoute[]>('ai.task_assign', providerId ? { task, provider_id: providerId } : { task }),
  authorize: (token: string, scope: AuthorizeScope) => callRpc<unknown>('ai.authorize', { token, scope }),
  cancelPending: (token: string) => callRpc<unknown>('ai.pending_cancel', { token }),
  refreshPending: (token: string) => callRpc<unknown>('ai.pending_refresh', { token }),
  redactPending: (token: string) => callRpc<unknown>('ai.pending_redact', { token }),
  overridePending: (token: string) => callRpc<unknown>('ai.pending_override', { token }),
  consents: (projectId?: string | null) => callRpc<ConsentDecision[]>('ai.consents', { project_id: projectId }),
  revokeConsent: (id: string) => callRpc<unknown>('ai.consent_revoke', { id }),
  testPrepare: (providerId: string) => callRpc<unknown>('ai.test_prepare', { provider_id: providerId }),
  testRun: (token: string) => callRpc<AiTestResult>('ai.test_run', { token }),
};
