// The "Versiones" tab's texts: a version's line, the comparison's summary and its changed blocks.
import type { ScriptDiff } from '../../escritorio/panels/DiffView';
import { formatDate } from '../../../events/format';

export type { ScriptDiff };

/** One entry of the backing script's history. */
export interface VersionEntry {
  version: number;
  summary?: string | null;
  created_at: string;
}

export const versionSummary = (v: VersionEntry): string => (v.summary ?? '').trim() || 'Versión';

/** "n.º {version} · {date and time}". */
export const versionMeta = (v: VersionEntry): string => `n.º ${v.version} · ${formatDate(v.created_at, true)}`;

/** The versions, newest first. */
export const newestFirst = (list: readonly VersionEntry[]): VersionEntry[] => [...list].sort((a, b) => b.version - a.version);

export function diffSummaryText(d: ScriptDiff): string {
  return `${d.changed} unidades cambiadas, ${d.added} añadidas, ${d.removed} eliminadas · ${d.words_from} → ${d.words_to} palabras.`;
}

/** The blocks that differ between the version and the current text. */
export const changedBlocks = (d: ScriptDiff): ScriptDiff['blocks'] => d.blocks.filter((b) => b.change !== 'UNCHANGED');
