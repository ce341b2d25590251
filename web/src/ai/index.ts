// The AI send confirmation that pages use before running a prepared request.
export { useAiSendConfirm } from './useAiSendConfirm';
export { AiSendDialog, costText, sizeText, type AiSendOptions, type AiSendRequest } from './AiSendDialog';
export type { EgressPreview, PendingAiRequest } from './records';
