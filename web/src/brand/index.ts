// The brand module: the kit's commands and the pieces of the brand studio.
export * from './api';
export { kitKey, sameKit, isSeed, hasUnsaved, statusLine, PROPOSALS_DELAY_MS, DERIVE_DELAY_MS } from './logic';
export { useDerivation, useExactFrame, useProposals } from './hooks';
export { KitEditor } from './KitEditor';
export { Preview } from './Preview';
export { History } from './History';
export { Imports } from './Imports';
export { Sheet } from './Sheet';
