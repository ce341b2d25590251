// The shelf's list: publication scripts kept off it (except the open one), the chosen status,
// the search on folded titles, newest first.
import { fold } from '../../app/nav';
import { isPublicationScript } from '../../editorial/api';
import type { Script } from './types';

export function shelfScripts(
  scripts: readonly Script[],
  opts: { status: string; search: string; openId: string | null; publicationIds: ReadonlySet<string> | null | undefined },
): Script[] {
  const needle = fold(opts.search.trim());
  return scripts
    .filter((s) => s.id === opts.openId || !isPublicationScript(s, opts.publicationIds))
    .filter((s) => s.status === opts.status)
    .filter((s) => !needle || fold(s.title).includes(needle))
    .sort((a, b) => (a.updated_at < b.updated_at ? 1 : a.updated_at > b.updated_at ? -1 : 0));
}

export const statusFilterOptions = [
  { value: 'DRAFT', label: 'Borradores' },
  { value: 'APPROVED', label: 'Aprobados' },
  { value: 'ARCHIVED', label: 'Archivados' },
];

export function emptyShelfText(search: string, status: string): string {
  if (search.trim()) return `Ningún guion coincide con «${search}».`;
  if (status === 'APPROVED') return 'Todavía no has aprobado ningún guion.';
  if (status === 'ARCHIVED') return 'No hay guiones archivados.';
  return 'Aquí aparecerán tus borradores. Crea un guion desde una plantilla, importa un texto o parte de una transcripción.';
}
