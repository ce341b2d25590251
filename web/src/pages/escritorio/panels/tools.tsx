// What the tool panels share: AI proposals through the send confirmation, feedback to the
// editorial memory, copying to the clipboard and the view of a variant check.
import { useCallback, useState, type ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Notice } from '../../../events/kit';
import { toast } from '../../../events/toast';
import { useAiSendConfirm } from '../../../ai/useAiSendConfirm';
import type { PendingAiRequest } from '../../../ai/records';
import { scriptsApi } from '../../../editorial';

export { errorText } from '../autosave';

export interface VariantWarning {
  rule?: string;
  message: string;
  items: string[];
  blocking: boolean;
}

export interface VariantCheck {
  warnings: VariantWarning[];
  preserved: boolean;
}

interface AiStatus {
  available?: boolean;
  note?: string | null;
  tasks?: Array<{ kind?: string; available?: boolean }>;
}

/** A request to the AI drafting commands, tagged by its kind. */
export type EditorialAiRequest = { kind: string } & Record<string, unknown>;

/** An AI answer, tagged by "type" (equal to the request's kind). */
export type EditorialAiResult = { type: string } & Record<string, unknown>;

export interface EditorialAi {
  available: (kind: string) => boolean;
  note: string;
  busy: boolean;
  run: (request: EditorialAiRequest) => Promise<EditorialAiResult | null>;
  dialog: ReactNode;
}

/** The result when its type is the asked kind; anything else is ignored. */
export function resultOfKind(result: EditorialAiResult | null, kind: string): EditorialAiResult | null {
  return result && result.type === kind ? result : null;
}

export function useEditorialAi(): EditorialAi {
  // A status that cannot be read means no AI, without a note.
  const status = useQuery({
    queryKey: ['editorial', 'ai-status'],
    queryFn: async () => {
      try {
        return ((await scriptsApi.aiStatus()) ?? null) as AiStatus | null;
      } catch {
        return null;
      }
    },
    staleTime: 30_000,
  });
  const { confirm, dialog } = useAiSendConfirm();
  const [busy, setBusy] = useState(false);
  const s = status.data ?? null;

  const available = useCallback(
    (kind: string) => Boolean(s?.available && s.tasks?.some((t) => t.kind === kind && t.available)),
    [s],
  );

  const run = useCallback(
    async (request: EditorialAiRequest): Promise<EditorialAiResult | null> => {
      setBusy(true);
      try {
        const pending = (await scriptsApi.aiPrepare(request)) as PendingAiRequest;
        const p = pending.preview;
        if (!p.sendable && !p.covered_by_consent_id) {
          const reasons = (p.block_reasons ?? []).join(' ');
          toast.block('No se puede enviar este texto', reasons || 'Revisa los hallazgos de privacidad.');
          return null;
        }
        if (!(await confirm(pending))) {
          toast.info('No se ha enviado nada', 'El texto no ha salido de tu equipo.');
          return null;
        }
        return (await scriptsApi.aiRun(pending.token)) as EditorialAiResult;
      } catch (e) {
        toast.error(e);
        return null;
      } finally {
        setBusy(false);
      }
    },
    [confirm],
  );

  return { available, note: s?.note ?? '', busy, run, dialog };
}

/** Tells the editorial memory whether a proposal was taken; failures are ignored. */
export function sendFeedback(
  accepted: boolean,
  subjectType: string,
  before: string,
  after = '',
  lineId?: string | null,
  subjectId?: string | null,
): void {
  scriptsApi
    .memoryFeedback({
      accepted,
      subject_type: subjectType,
      before,
      after,
      line_id: lineId ?? undefined,
      subject_id: subjectId ?? undefined,
    })
    .catch(() => undefined);
}

/** Puts the text on the clipboard and says so. */
export async function copyText(text: string, label = 'Texto'): Promise<boolean> {
  try {
    if (!navigator.clipboard?.writeText) throw new Error('sin portapapeles');
    await navigator.clipboard.writeText(text);
    toast.ok(`${label} copiado al portapapeles`);
    return true;
  } catch {
    toast.warn('No se ha podido copiar', 'Selecciona el texto y cópialo a mano.');
    return false;
  }
}

export function VariantCheckView({ check }: { check: VariantCheck }) {
  if (!check.warnings?.length) {
    return (
      <Notice tone="ok" title="Conserva cifras, cautelas y condiciones">
        La comprobación automática no detecta cambios de certeza. Revísalo igualmente: es una ayuda, no una garantía.
      </Notice>
    );
  }
  return (
    <>
      {check.warnings.map((w, i) => (
        <Notice key={`${w.rule ?? ''}:${i}`} tone={w.blocking ? 'block' : 'warn'} title={w.message}>
          {w.items?.length ? w.items.join(' · ') : null}
        </Notice>
      ))}
    </>
  );
}

/** "Plantilla local", "Tuyo" (hooks) or "Propuesta de {origin}". */
export function originText(origin: string, hook = false): string {
  if (origin === 'template') return 'Plantilla local';
  if (hook && origin === 'user') return 'Tuyo';
  return `Propuesta de ${origin}`;
}

/** A number in the Spanish form with `digits` decimals; "—" when missing. */
export function esNumber(value: number | null | undefined, digits = 0): string {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '—';
  return value.toLocaleString('es-ES', { minimumFractionDigits: digits, maximumFractionDigits: digits });
}
