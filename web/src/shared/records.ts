// The evidence area's records as the page receives them (sources, claims, spans, findings, the
// piece review, guardian watches and alerts) and the answers of the evidence commands.
// Command answers arrive with every key of a record; an absent optional comes as null or is
// left out, and both are read alike.
import type { PendingAiRequest } from '../ai/records';

export type SourceProvider = 'PUBMED' | 'CROSSREF' | 'OPENALEX' | 'ORCID' | 'MANUAL';
export type SourceNotice =
  | 'RETRACTED'
  | 'WITHDRAWN'
  | 'EXPRESSION_OF_CONCERN'
  | 'CORRECTED'
  | 'PREPRINT'
  | 'HAS_PUBLISHED_VERSION';
export type SourceValidationStatus = 'VALIDATED' | 'PENDING' | 'NOT_FOUND' | 'MISMATCH' | 'UNREACHABLE';
export type TextAvailability = 'METADATA_ONLY' | 'ABSTRACT' | 'FULL_TEXT';
export type ValidationLevel = 'NONE' | 'EXISTENCE_METADATA' | 'TITLE_ABSTRACT' | 'FULL_TEXT' | 'HUMAN_EDITORIAL';
export type ClaimKind = 'FACTUAL' | 'INTERPRETATION' | 'OPINION' | 'RECOMMENDATION';
export type EvidenceRelation = 'SUPPORTS' | 'PARTIALLY_SUPPORTS' | 'CONTRADICTS' | 'CONTEXT';
export type SpanLocation = 'TITLE' | 'ABSTRACT' | 'FULL_TEXT';
export type EvidenceType =
  | 'GUIDELINE'
  | 'SYSTEMATIC_REVIEW'
  | 'META_ANALYSIS'
  | 'RANDOMIZED_TRIAL'
  | 'OBSERVATIONAL'
  | 'CASE_REPORT'
  | 'NARRATIVE_REVIEW'
  | 'PREPRINT'
  | 'EDITORIAL'
  | 'OTHER'
  | 'UNKNOWN';
export type GuardianAlertKind =
  | 'RETRACTION'
  | 'CORRECTION'
  | 'EXPRESSION_OF_CONCERN'
  | 'PUBLISHED_VERSION_OF_PREPRINT'
  | 'NEW_POTENTIALLY_RELEVANT_ARTICLE'
  | 'DEMONSTRATED_CONSENSUS_CHANGE';
export type FindingSeverity = 'INFO' | 'REVIEW' | 'BLOCKING';
export type ReviewStatus = 'VERIFICADO' | 'REVISAR' | 'EVIDENCIA_INSUFICIENTE' | 'NO_EVALUADO' | 'BLOQUEADO';
export type ReviewDecision = 'APPROVED' | 'CHANGES_REQUESTED' | 'EXCLUDED';
export type WatchKind = 'DOI' | 'PMID' | 'PUBMED_QUERY';

export interface Author {
  family: string;
  given?: string | null;
  orcid?: string | null;
}

export interface SourceRecord {
  id: string;
  provider: SourceProvider;
  confirmed_by: SourceProvider[];
  title: string;
  authors: Author[];
  journal?: string | null;
  year?: number | null;
  volume?: string | null;
  issue?: string | null;
  pages?: string | null;
  doi?: string | null;
  pmid?: string | null;
  pmcid?: string | null;
  openalex_id?: string | null;
  canonical_url: string;
  abstract_text?: string | null;
  publication_types: string[];
  evidence_type: EvidenceType;
  text_availability: TextAvailability;
  license?: string | null;
  notices: SourceNotice[];
  validation_status: SourceValidationStatus;
  validation_level: ValidationLevel;
  retrieved_at: string;
  last_checked_at: string;
  version: number;
  language?: string | null;
  funders: string[];
}

export interface ReviewFinding {
  id: string;
  rule: string;
  severity: FindingSeverity;
  message: string;
  claim_id?: string | null;
  source_id?: string | null;
  sentence?: string | null;
  suggestion?: string | null;
  detector: string;
  resolved: boolean;
  resolution_note?: string | null;
}

export interface ClaimStructure {
  population?: string | null;
  intervention?: string | null;
  comparator?: string | null;
  outcome?: string | null;
  absolute_effect?: string | null;
  relative_effect?: string | null;
  timeframe?: string | null;
  uncertainty?: string | null;
}

export interface ClaimLink {
  source_id: string;
  evidence_span_id?: string | null;
  relation: EvidenceRelation;
  source_version: number;
}

/** A stretch of a recording, in nanoseconds. */
export interface TimeRange {
  start_ns: number;
  end_ns: number;
}

export interface Claim {
  id: string;
  piece_id?: string | null;
  script_id?: string | null;
  script_block_id?: string | null;
  media_time_range?: TimeRange | null;
  session_id?: string | null;
  text: string;
  kind: ClaimKind;
  structure: ClaimStructure;
  evidence_type: EvidenceType;
  links: ClaimLink[];
  status: ReviewStatus;
  validation_level: ValidationLevel;
  findings: ReviewFinding[];
  needs_rereview: boolean;
  reviewed_fingerprint?: string | null;
  created_at: string;
  updated_at: string;
  /** The sentence as detected, once the user has reworded the claim. */
  detected_text?: string;
}

export interface EvidenceSpan {
  id: string;
  source_id: string;
  location: SpanLocation;
  quote: string;
  char_start?: number | null;
  char_end?: number | null;
  quote_verified: boolean;
  created_at: string;
}

export interface SourceVersionRef {
  source_id: string;
  version: number;
}

export interface ReviewEvent {
  id: string;
  piece_id: string;
  reviewer_name: string;
  decision: ReviewDecision;
  note: string;
  source_versions: SourceVersionRef[];
  content_hash: string;
  signature: string;
  signed_at: string;
}

export interface ReviewReport {
  id: string;
  piece_id: string;
  status: ReviewStatus;
  claims: Claim[];
  piece_findings: ReviewFinding[];
  blocking_count: number;
  review_count: number;
  human_approved: boolean;
  last_review_event_id?: string | null;
  limitations: string[];
  generated_at: string;
}

export interface GuardianAlert {
  id: string;
  watch_id: string;
  kind: GuardianAlertKind;
  title: string;
  explanation: string;
  source_id?: string | null;
  new_source_id?: string | null;
  affected_piece_ids: string[];
  affected_claim_ids: string[];
  acknowledged: boolean;
  human_note?: string | null;
  detected_at: string;
}

export interface GuardianWatch {
  id: string;
  kind: WatchKind;
  target: string;
  source_id?: string | null;
  line_id?: string | null;
  enabled: boolean;
  last_checked_at?: string | null;
  last_outcome?: string | null;
  created_at: string;
}

// ---- arguments and answers of the evidence commands --------------------------------------------

/** The claims of a piece, or of a script that has no piece. */
export interface ClaimScope {
  piece_id?: string | null;
  script_id?: string | null;
}

export interface ProviderIssue {
  provider: string;
  message: string;
}

export interface SourceCandidate {
  record: SourceRecord;
  import_identifier?: string | null;
  saved_source_id?: string | null;
}

export interface SourceSearchResult {
  candidates: SourceCandidate[];
  provider_issues: ProviderIssue[];
}

/** A reference typed by hand; the optional keys are sent only when filled. */
export interface DeclaredSource {
  title: string;
  authors: string[];
  journal?: string;
  year?: number;
  url?: string;
  identifier?: string;
  evidence_type?: EvidenceType;
}

export interface DeclaredSourceResult {
  source: SourceRecord;
  outcome: SourceValidationStatus;
  message: string;
}

/** What a claim is created from: its sentence and the piece or script it belongs to. */
export interface ClaimCreate {
  text: string;
  kind?: ClaimKind;
  piece_id?: string;
  script_id?: string;
  script_block_id?: string;
}

export interface ClaimPatch {
  text?: string;
  kind?: ClaimKind;
  structure?: ClaimStructure;
}

export interface PieceDeck {
  deck_id: string;
  title: string;
  revision: number;
  claim_ids: string[];
  covered_by_signature: boolean;
  privacy_critical_pending?: number | null;
}

export interface AiAvailability {
  available: boolean;
  note: string;
}

export interface AiLinkProposal {
  claim_id: string;
  source_id: string;
  relation: EvidenceRelation;
  rationale: string;
}

export type { PendingAiRequest };
