// Navigation entries of the layout, the G-letter shortcuts and the palette.
import type { IconName } from '../events/icons';

export interface NavEntry {
  route: string;
  label: string;
  icon: IconName;
  hint: string;
  shortcut?: string;
}

export const primaryNav: NavEntry[] = [
  { route: '/', label: 'Inicio', icon: 'home', hint: 'Qué quieres crear hoy y qué tienes en marcha', shortcut: 'G I' },
  { route: '/novedades', label: 'Novedades', icon: 'bell', hint: 'Artículos y guías recientes de tus áreas de divulgación', shortcut: 'G N' },
  { route: '/ideas', label: 'Ideas', icon: 'bulb', hint: 'Tablón de ideas y agenda editorial', shortcut: 'G D' },
  { route: '/publicaciones', label: 'Publicaciones', icon: 'send', hint: 'Posts, textos largos, hilos, newsletter y copy de carrusel', shortcut: 'G U' },
  { route: '/escritorio', label: 'Escritorio', icon: 'pen', hint: 'Guiones y textos con referencias', shortcut: 'G E' },
  { route: '/laminas', label: 'Vazirud', icon: 'slides', hint: 'Carruseles y diapositivas', shortcut: 'G L' },
  { route: '/plato', label: 'Plató', icon: 'camera', hint: 'Grabación con teleprompter', shortcut: 'G P' },
  { route: '/vorizur', label: 'Vorizur', icon: 'scissors', hint: 'Clips, línea de tiempo y exportación', shortcut: 'G M' },
  { route: '/revision', label: 'Revisión', icon: 'shieldCheck', hint: 'Afirmaciones, fuentes y privacidad', shortcut: 'G R' },
  { route: '/archivo', label: 'Archivo', icon: 'archive', hint: 'Proyectos, piezas y calendario', shortcut: 'G A' },
];

export const secondaryNav: NavEntry[] = [
  { route: '/marca', label: 'Marca', icon: 'frame', hint: 'Identidad visual para todos tus contenidos: paleta, tipografías, logotipo y plantillas' },
  { route: '/perfil', label: 'Perfil', icon: 'user', hint: 'A qué te dedicas, áreas de divulgación, ORCID, voz y conflictos de intereses' },
  { route: '/ajustes', label: 'Ajustes', icon: 'gear', hint: 'Lumivale Cloud, privacidad y red, transcripción y capacidades' },
];

/** Only for breadcrumbs: in no list and not searchable. */
export const hiddenNav: NavEntry = { route: '/bienvenida', label: 'Bienvenida', icon: 'flag', hint: '' };

export const searchEntityRoutes: Record<string, { label: string; icon: IconName; route: (id: string) => string }> = {
  project: { label: 'Proyecto', icon: 'folder', route: (id) => `/archivo?proyecto=${encodeURIComponent(id)}` },
  script: { label: 'Guion', icon: 'pen', route: (id) => `/escritorio?guion=${encodeURIComponent(id)}` },
  idea: { label: 'Idea', icon: 'bulb', route: (id) => `/ideas?idea=${encodeURIComponent(id)}` },
  source: { label: 'Fuente', icon: 'book', route: (id) => `/revision?fuente=${encodeURIComponent(id)}` },
  piece: { label: 'Pieza', icon: 'clapper', route: (id) => `/archivo?pieza=${encodeURIComponent(id)}` },
  session: { label: 'Sesión', icon: 'camera', route: (id) => `/vorizur?sesion=${encodeURIComponent(id)}` },
  transcript: { label: 'Transcripción', icon: 'text', route: (id) => `/vorizur?sesion=${encodeURIComponent(id)}` },
  deck: { label: 'Vazirud', icon: 'slides', route: (id) => `/laminas?mazo=${encodeURIComponent(id)}` },
  claim: { label: 'Afirmación', icon: 'shieldCheck', route: (id) => `/revision?afirmacion=${encodeURIComponent(id)}` },
};

export function searchEntity(type: string) {
  return Object.prototype.hasOwnProperty.call(searchEntityRoutes, type) ? searchEntityRoutes[type] : undefined;
}

/** The entry a path belongs to: Inicio only for the root path, else the first entry whose route prefixes it. */
export function currentEntry(pathname: string): NavEntry | null {
  if (pathname === '' || pathname === '/') return primaryNav[0]!;
  const all = [...primaryNav.slice(1), ...secondaryNav, hiddenNav];
  return all.find((e) => pathname.startsWith(e.route)) ?? null;
}

export function documentTitle(entry: NavEntry | null): string {
  return !entry || entry.route === '/' ? 'Lumivale' : `${entry.label} · Lumivale`;
}

/** Folding for matching: no accents, lower case. */
export function fold(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

/** The route of the G-letter shortcut for a key pressed after G, if any. */
export function shortcutRoute(key: string): string | null {
  const k = key.toUpperCase();
  const entry = primaryNav.find((e) => e.shortcut?.endsWith(` ${k}`));
  return entry ? entry.route : null;
}
