// Items of the command palette: navigation entries first, then search hits.
import type { SearchHit } from '../api/types';
import type { IconName } from '../events/icons';
import { fold, primaryNav, searchEntity, secondaryNav } from './nav';

export interface PaletteItem {
  key: string;
  group: 'Ir a' | 'En tu biblioteca';
  icon: IconName;
  title: string;
  subtitle: string;
  to: string;
}

export function paletteItems(text: string, hits: SearchHit[]): PaletteItem[] {
  const q = fold(text.trim());
  const nav = [...primaryNav, ...secondaryNav]
    .filter((e) => fold(`${e.label} ${e.hint}`).includes(q))
    .map<PaletteItem>((e) => ({
      key: `nav:${e.route}`,
      group: 'Ir a',
      icon: e.icon,
      title: e.label,
      subtitle: e.hint,
      to: e.route,
    }));
  const found = hits.map<PaletteItem>((h) => {
    const info = searchEntity(h.entity_type);
    const snippet = (h.snippet ?? '').replace(/[‹›]/g, '');
    return {
      key: `hit:${h.entity_type}:${h.entity_id}`,
      group: 'En tu biblioteca',
      icon: info?.icon ?? 'search',
      title: h.title ? h.title : '(sin título)',
      subtitle: `${info?.label ?? h.entity_type} · ${snippet}`,
      to: info ? info.route(h.entity_id) : '/archivo',
    };
  });
  return [...nav, ...found];
}

export const SEARCH_DELAY_MS = 120;
export const SEARCH_LIMIT = 12;
