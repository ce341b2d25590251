// AI assistance in the publication editor: the status of the four tasks, the requests (prepared,
// confirmed by the user, then run) and the results they bring back. Only one request runs at a
// time; a request that fails ends there, and asking again prepares a new one.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { publicationsApi } from '../../../editorial';
import { useAiSendConfirm, type PendingAiRequest } from '../../../ai';
import { toast } from '../../../events/toast';
import type { Unit } from './draft';
import type { VariantCheck } from './Family';

export type PublicationAiKind = 'DRAFT' | 'REWRITE' | 'ADAPT' | 'HOOKS';

export interface PublicationAiStatus {
  available: boolean;
  offline: boolean;
  claude: boolean;
  note: string;
  tasks: Array<{ kind: string; available: boolean; model?: string | null; provider_label?: string | null }>;
}

export interface HookScore {
  text: string;
  clarity: number;
  origin: string;
  misleading: boolean;
  reasons: string[];
}

export type PublicationAiResult =
  | { type: 'DRAFT'; model: string; units: Unit[]; unsupported_numbers: string[] }
  | { type: 'ADAPT'; model: string; target_kind: string; audience: string; check: VariantCheck; units: Unit[] }
  | { type: 'REWRITE'; model: string; unit_id: string; original: string; text: string; check: VariantCheck }
  | { type: 'HOOKS'; model: string; hooks: HookScore[] };

/** A proposal shown in a dialog: every result but the hooks, which go to their tab. */
export type PublicationAiProposal = Exclude<PublicationAiResult, { type: 'HOOKS' }>;

/** What the editor asks; `instruction` is the AI bar's text and is added by the request itself. */
export type PublicationAiAsk =
  | { kind: 'HOOKS' }
  | { kind: 'DRAFT' }
  | { kind: 'REWRITE'; unit_id: string; audience: string }
  | { kind: 'ADAPT'; audience: string }
  | { kind: 'ADAPT'; target_kind: string };

/** The engine named in the tools: "Claude" when the Claude provider serves, "IA" otherwise. */
export const engineOf = (status: PublicationAiStatus | null | undefined): string => (status?.claude ? 'Claude' : 'IA');

/** A task kind can be asked when the AI is available and so is its task. */
export function aiAvailable(status: PublicationAiStatus | null | undefined, kind: PublicationAiKind): boolean {
  return Boolean(status?.available && status.tasks?.some((t) => t.kind === kind && t.available));
}

/** The arguments of "editorial.publication_ai_prepare"; the instruction is left out when empty and for hooks. */
export function prepareArgs(pieceId: string, ask: PublicationAiAsk, instruction: string): Record<string, unknown> {
  const text = instruction.trim();
  return { ...ask, piece_id: pieceId, ...(ask.kind !== 'HOOKS' && text ? { instruction: text } : {}) };
}

/** The line of the desk when no AI draft can be asked. */
export function noAiLine(status: PublicationAiStatus | null | undefined): string {
  const rest = 'Límites, legibilidad, variantes y revisión siguen completos.';
  if (status?.offline) return `Modo sin conexión: trabajas con plantillas y reglas. ${rest}`;
  if (status?.available) return `El servicio de IA conectado no redacta borradores: trabajas con plantillas y reglas. ${rest}`;
  return `No hay ningún servicio de IA conectado: trabajas con plantillas y reglas. ${rest}`;
}

export interface PublicationAi {
  /** The status; null while it loads and when it cannot be read (no AI then). */
  status: PublicationAiStatus | null;
  statusLoaded: boolean;
  engine: string;
  available: (kind: PublicationAiKind) => boolean;
  instruction: string;
  setInstruction: (text: string) => void;
  /** The kind of the request in progress. */
  busy: PublicationAiKind | null;
  /** Prepares, confirms and runs; null when nothing came back (refused, blocked or failed). */
  ask: (ask: PublicationAiAsk) => Promise<PublicationAiResult | null>;
  proposal: PublicationAiProposal | null;
  closeProposal: () => void;
  dialog: ReactNode;
}

/**
 * The editor's AI: `saveFirst` stores the draft before every request but hook proposals, so the
 * back end works on the text on screen; a draft that cannot be saved stops the request.
 */
export function usePublicationAi(pieceId: string, saveFirst: () => Promise<boolean>): PublicationAi {
  const statusQuery = useQuery({
    queryKey: ['editorial', 'publication-ai-status'],
    queryFn: async () => {
      try {
        return ((await publicationsApi.aiStatus()) ?? null) as PublicationAiStatus | null;
      } catch {
        return null;
      }
    },
    staleTime: 20_000,
  });
  const status = statusQuery.data ?? null;
  const { confirm, dialog } = useAiSendConfirm();
  const [instruction, setInstruction] = useState('');
  const [busy, setBusy] = useState<PublicationAiKind | null>(null);
  const running = useRef(false);
  const [proposal, setProposal] = useState<PublicationAiProposal | null>(null);
  const instructionRef = useRef(instruction);
  instructionRef.current = instruction;
  const saveRef = useRef(saveFirst);
  saveRef.current = saveFirst;

  const ask = useCallback(
    async (request: PublicationAiAsk): Promise<PublicationAiResult | null> => {
      if (running.current) return null;
      running.current = true;
      setBusy(request.kind);
      try {
        if (request.kind !== 'HOOKS' && !(await saveRef.current())) return null;
        const pending = (await publicationsApi.aiPrepare(prepareArgs(pieceId, request, instructionRef.current))) as PendingAiRequest;
        const p = pending.preview;
        if (!p.sendable && !p.covered_by_consent_id) {
          const reasons = (p.block_reasons ?? []).join(' ');
          toast.block('No se puede enviar este texto', reasons || 'Revisa los hallazgos de privacidad en la pestaña Revisión.');
          return null;
        }
        if (!(await confirm(pending))) {
          toast.info('No se ha enviado nada', 'El texto no ha salido de tu equipo.');
          return null;
        }
        const result = (await publicationsApi.aiRun(pending.token)) as PublicationAiResult;
        if (result.type !== 'HOOKS') setProposal(result);
        return result;
      } catch (e) {
        toast.error(e);
        return null;
      } finally {
        running.current = false;
        setBusy(null);
      }
    },
    [pieceId, confirm],
  );

  return {
    status,
    statusLoaded: !statusQuery.isPending,
    engine: engineOf(status),
    available: (kind) => aiAvailable(status, kind),
    instruction,
    setInstruction,
    busy,
    ask,
    proposal,
    closeProposal: () => setProposal(null),
    dialog,
  };
}
