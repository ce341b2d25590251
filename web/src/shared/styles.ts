// The class names of the evidence widgets and of the evidence review page, by key.
import classes from './evidence.module.css';

const keys = [
  'claimsPanel', 'claimsPad', 'claimTools', 'claimToolsNote',
  'claims', 'claim', 'claimHead', 'claimText', 'claimMeta', 'claimBody', 'sectionTitle',
  'finding', 'findingIcon', 'findingRule', 'findingBlocking', 'findingHelp',
  'link', 'quote', 'inlineForm', 'formRow', 'fixed', 'sourceText',
  'source', 'sourceTitle', 'sourceCompact', 'sourceRef', 'sourceBadges', 'state', 'notice', 'mono',
  'results', 'result',
  'layout', 'side', 'sideHeader', 'sideList', 'sideGroup', 'sideItem', 'main', 'tabBody', 'summary', 'counts', 'limitations',
  'split', 'sourceRow', 'scroll', 'exportText', 'alert', 'alertTitle', 'alertBody', 'files',
] as const;

export type EvidenceStyleKey = (typeof keys)[number];

export const evidenceStyles: Readonly<Record<EvidenceStyleKey, string>> = Object.freeze(
  Object.fromEntries(keys.map((k) => [k, classes[k] ?? ''])) as Record<EvidenceStyleKey, string>,
);
