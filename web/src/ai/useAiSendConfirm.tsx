// Turns a prepared AI request into a yes or no: yes at once when it may be sent and a standing
// consent covers it, otherwise the user's answer in the send dialog. One dialog at a time; a
// request that arrives while one is open is cancelled and answered no.
import { useCallback, useRef, useState, type ReactNode } from 'react';
import { aiApi } from '../api/ai';
import { AiSendDialog, type AiSendOptions, type AiSendRequest } from './AiSendDialog';
import type { PendingAiRequest } from './records';

export function useAiSendConfirm(): {
  confirm: (pending: PendingAiRequest, options?: AiSendOptions) => Promise<boolean>;
  dialog: ReactNode;
} {
  const [request, setRequest] = useState<AiSendRequest | null>(null);
  const busy = useRef(false);

  const confirm = useCallback((pending: PendingAiRequest, options: AiSendOptions = {}) => {
    const p = pending.preview;
    if (p.sendable && p.covered_by_consent_id) return Promise.resolve(true);
    if (busy.current) {
      aiApi.cancelPending(pending.token).catch(() => undefined);
      return Promise.resolve(false);
    }
    busy.current = true;
    return new Promise<boolean>((resolve) => setRequest({ pending, options, resolve }));
  }, []);

  const onDone = useCallback(
    (authorised: boolean) => {
      request?.resolve(authorised);
      busy.current = false;
      setRequest(null);
    },
    [request],
  );

  const dialog = request ? <AiSendDialog key={request.pending.token} state={request} onDone={onDone} /> : null;
  return { confirm, dialog };
}
