// The "Revisión" tab's rules: the privacy scan of a publication's text, once per text and one
// after the other, and what the review gate says.

export interface PublicationGate {
  review_status: string;
  human_approved: boolean;
  available: boolean;
  blocking: string[];
  draft_only_reasons: string[];
  can_approve: boolean;
}

// The text last scanned per publication, kept while the page's code is loaded, and the tail of
// each publication's chain of scans.
const lastScanned = new Map<string, string>();
const chains = new Map<string, Promise<unknown>>();

/**
 * Scans `text` with `scan` after the publication's earlier scans have ended, unless it equals the
 * text last scanned for the publication. True when it scanned; a failed scan is not remembered, so
 * the same text is scanned again next time, and its error is the promise's.
 */
export function scanOnce(pieceId: string, text: string, scan: (text: string) => Promise<unknown>): Promise<boolean> {
  const run = async () => {
    if (lastScanned.get(pieceId) === text) return false;
    await scan(text);
    lastScanned.set(pieceId, text);
    return true;
  };
  const previous = chains.get(pieceId) ?? Promise.resolve();
  const next = previous.then(run, run);
  chains.set(
    pieceId,
    next.catch(() => undefined),
  );
  return next;
}

/** Forgets every scanned text (a fresh page). */
export function forgetScans(): void {
  lastScanned.clear();
  chains.clear();
}

/** The line under the review state: nothing when approved or blocked, else the draft-only reasons. */
export function draftOnlyText(gate: PublicationGate): string {
  if (gate.human_approved || gate.blocking.length) return '';
  return gate.draft_only_reasons.join(' ');
}

/** Whether "Marcar como aprobada" is offered for a publication with this status. */
export const canMarkApproved = (gate: PublicationGate, status: string): boolean =>
  gate.can_approve && status !== 'APPROVED' && status !== 'EXPORTED';

/** Whether the signature form is offered. */
export const canSign = (status: string, readOnly: boolean): boolean => !readOnly && status !== 'APPROVED' && status !== 'EXPORTED';
