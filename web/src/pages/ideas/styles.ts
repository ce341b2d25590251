// The class names of the ideas page's style sheet, by key.
import classes from './ideas.module.css';

const keys = [
  'filters', 'strip', 'list', 'item', 'itemHead', 'score', 'scoreBar', 'meta', 'itemBody', 'ref', 'sources', 'selects',
  'contributions', 'positive', 'negative',
] as const;

export type IdeasStyleKey = (typeof keys)[number];

export const styles: Readonly<Record<IdeasStyleKey, string>> = Object.freeze(
  Object.fromEntries(keys.map((k) => [k, (classes as Record<string, string>)[k] ?? ''])) as Record<IdeasStyleKey, string>,
);
