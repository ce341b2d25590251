// The command table of the evidence area: sources, references and dossiers, claims, the piece
// review and sign-off, guardian watches and alerts, and the AI link proposals. Each method sends
// one command and hands back its answer as it comes; a method without arguments sends null, and
// keys whose value is undefined are left out by the JSON encoding.
import { callRpc } from '../events/rpc';
import type {
  AiAvailability,
  AiLinkProposal,
  Claim,
  ClaimCreate,
  ClaimPatch,
  ClaimScope,
  DeclaredSource,
  DeclaredSourceResult,
  EvidenceRelation,
  EvidenceSpan,
  PendingAiRequest,
  PieceDeck,
  ReviewReport,
  SourceRecord,
  SourceSearchResult,
  WatchKind,
} from './records';

export const evidenceApi = {
  // sources
  sourceResolve: (identifier: string) => callRpc<SourceRecord>('evidence.source_resolve', { identifier }),
  sourceSearch: (query: string, providers?: string[], max_results = 10) =>
    callRpc<SourceSearchResult>('evidence.source_search', { query, providers, max_results }),
  sourceAddDeclared: (record: DeclaredSource) => callRpc<DeclaredSourceResult>('evidence.source_add_declared', record),
  sourceRevalidate: (id: string) => callRpc<SourceRecord>('evidence.source_revalidate', { id }),
  sourceMeta: (id: string) => callRpc<unknown>('evidence.source_meta', { id }),
  sourceFulltextSet: (source_id: string, text: string, origin: string, license?: string) =>
    callRpc<unknown>('evidence.source_fulltext_set', { source_id, text, origin, license }),
  sourceFulltextClear: (id: string) => callRpc<unknown>('evidence.source_fulltext_clear', { id }),
  sourceDelete: (id: string) => callRpc<unknown>('evidence.source_delete', { id }),
  sources: () => callRpc<SourceRecord[]>('store.sources', { limit: 2000 }),
  source: (id: string) => callRpc<SourceRecord>('store.source', { id }),
  evidenceSpan: (id: string) => callRpc<EvidenceSpan>('store.evidence_span', { id }),
  revalidateAll: () => callRpc<unknown>('evidence.revalidate_all'),
  orcidFetch: (orcid_id: string) => callRpc<unknown>('evidence.orcid_fetch', { orcid_id }),
  referencesExport: (source_ids: string[], format: string) =>
    callRpc<unknown>('evidence.references_export', { source_ids, format }),

  // claims
  claimsExtract: (scope: ClaimScope) => callRpc<Claim[]>('evidence.claims_extract', scope),
  claimsList: (scope: ClaimScope) => callRpc<Claim[]>('evidence.claims_list', scope),
  claimCreate: (record: ClaimCreate) => callRpc<Claim>('evidence.claim_create', record),
  claimUpdate: (id: string, patch: ClaimPatch) => callRpc<Claim>('evidence.claim_update', { id, patch }),
  claimDelete: (id: string) => callRpc<boolean>('evidence.claim_delete', { id }),
  claimLink: (claim_id: string, source_id: string, relation: EvidenceRelation, quote?: string) =>
    callRpc<Claim>('evidence.claim_link', { claim_id, source_id, relation, quote }),
  claimUnlink: (claim_id: string, source_id: string) => callRpc<Claim>('evidence.claim_unlink', { claim_id, source_id }),
  claimFindingResolve: (claim_id: string, finding_id: string, resolved: boolean, note = '') =>
    callRpc<Claim>('evidence.claim_finding_resolve', { claim_id, finding_id, resolved, note }),
  claimConfirm: (claim_id: string, confirmed: boolean, reviewer_name = '', note = '') =>
    callRpc<Claim>('evidence.claim_confirm', { claim_id, confirmed, reviewer_name, note }),

  // piece review and sign-off
  reviewPiece: (piece_id: string) => callRpc<ReviewReport>('evidence.review_piece', { piece_id }),
  pieceFindingResolve: (piece_id: string, finding_id: string, resolved: boolean, note = '') =>
    callRpc<unknown>('evidence.piece_finding_resolve', { piece_id, finding_id, resolved, note }),
  sign: (piece_id: string, decision: string, note: string, reviewer_name: string) =>
    callRpc<unknown>('evidence.sign', { piece_id, decision, note, reviewer_name }),
  exportClearance: (piece_id: string) => callRpc<unknown>('evidence.export_clearance', { piece_id }),
  companionReferences: (piece_id: string) => callRpc<unknown>('evidence.companion_references', { piece_id }),
  pieceDecks: (piece_id: string) => callRpc<PieceDeck[]>('evidence.piece_decks', { piece_id }),
  dossierExport: (piece_id: string, formats: string[]) =>
    callRpc<unknown>('evidence.dossier_export', { piece_id, formats }),

  // guardian
  guardianOverview: () => callRpc<unknown>('evidence.guardian_overview'),
  guardianSettingsSet: (settings: Record<string, unknown>) => callRpc<unknown>('evidence.guardian_settings_set', settings),
  watchAdd: (kind: WatchKind, target: string, extra: Record<string, unknown> = {}) =>
    callRpc<unknown>('evidence.watch_add', { kind, target, ...extra }),
  watchToggle: (id: string, enabled: boolean) => callRpc<unknown>('evidence.watch_toggle', { id, enabled }),
  watchDelete: (id: string) => callRpc<unknown>('evidence.watch_delete', { id }),
  /** Without a watch, every enabled watch is checked. */
  guardianCheck: (watch_id?: string) => callRpc<unknown>('evidence.guardian_check', { watch_id }),
  alertAck: (id: string, note = '', mark_consensus_change = false) =>
    callRpc<unknown>('evidence.alert_ack', { id, note, mark_consensus_change }),

  // AI link proposals
  aiStatus: () => callRpc<AiAvailability>('evidence.ai_status'),
  aiLinksPrepare: (scope: ClaimScope, extra_source_ids: string[] = []) =>
    callRpc<PendingAiRequest>('evidence.ai_links_prepare', { ...scope, extra_source_ids }),
  aiLinksRun: (token: string) => callRpc<AiLinkProposal[]>('evidence.ai_links_run', { token }),
};

export type EvidenceApi = typeof evidenceApi;
