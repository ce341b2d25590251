// The AI gateway's records as the page receives them.

/** What a prepared request would send, exactly, and whether it may be sent now. */
export interface EgressPreview {
  provider: string;
  model: string;
  destination_host: string;
  payload_text: string;
  payload_sha256: string;
  payload_chars: number;
  estimated_input_tokens: number;
  estimated_cost?: number | null;
  critical_findings_pending: number;
  covered_by_consent_id?: string | null;
  sendable: boolean;
  block_reasons: string[];
}

/** A request prepared by the back end, run only after the user authorises it. */
export interface PendingAiRequest {
  token: string;
  preview: EgressPreview;
}

/** The fields of a provider listing that the send dialog reads. */
export interface ProviderListing {
  config?: { id?: string } | null;
  host?: string;
}
