// The library's command client and data hook, shared by the archive, ideas and home pages.
export * from './records';
export { libraryApi, areasApi, localIsoDate, useLibData, RELOAD_DELAY_MS, type LibData } from './useLib';
export * from './areas';
export { FocusAreasEditor, SUGGEST_DELAY_MS, focusAreasClasses } from './FocusAreasEditor';
export { StrategyCard } from './StrategyCard';
