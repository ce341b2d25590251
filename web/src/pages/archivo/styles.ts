// The class names of the archive page's style sheet, by key.
import classes from './archivo.module.css';

const keys = [
  'split', 'tree', 'groupLabel', 'node', 'nodeCount', 'archived', 'detailHead', 'path', 'fields', 'grow',
  'section', 'sectionHead', 'batchBar', 'formGrid', 'wide', 'depGroup', 'depRow', 'empty',
  'board', 'column', 'columnHead', 'card', 'cardTitle', 'cardMeta',
  'calendar', 'weekday', 'day', 'dayNumber', 'entry', 'muted', 'monthHead',
  'searchControls', 'hits', 'hit', 'hitSide', 'mark', 'linkButton', 'maintenance',
] as const;

export type ArchiveStyleKey = (typeof keys)[number];

export const styles: Readonly<Record<ArchiveStyleKey, string>> = Object.freeze(
  Object.fromEntries(keys.map((k) => [k, (classes as Record<string, string>)[k] ?? ''])) as Record<ArchiveStyleKey, string>,
);
