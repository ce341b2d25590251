// The privacy panels that pages share.
export { FindingList, FindingRows, SeverityBadge, type ResolveFinding } from './FindingList';
export { PrivacyFindingsPanel } from './PrivacyFindingsPanel';
export { ExportPrivacyReview } from './ExportPrivacyReview';
export * from './labels';
