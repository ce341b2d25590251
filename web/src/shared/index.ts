// The evidence module that pages share: the evidence command table, the vocabulary, the source
// card and picker, and the claims panel with its finding rows.
export * from './records';
export { evidenceApi, type EvidenceApi } from './evidenceApi';
export * from './labels';
export { evidenceStyles, type EvidenceStyleKey } from './styles';
export { SourceCard } from './SourceCard';
export { SourcePicker } from './SourcePicker';
export { FindingRow } from './FindingRow';
export { ClaimsPanel } from './ClaimsPanel';
