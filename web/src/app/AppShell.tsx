import { useEffect } from 'react';
import { Link, NavLink, Outlet, useLocation, useNavigate } from 'react-router';
import { Icon, IconButton, Kbd } from '../events/kit';
import { useAppStore } from '../events/store';
import { CommandPalette } from './CommandPalette';
import { installShortcuts } from './keys';
import { currentEntry, documentTitle, primaryNav, secondaryNav, type NavEntry } from './nav';
import { StatusBar } from './StatusBar';

function NavList({ entries, home }: { entries: NavEntry[]; home?: boolean }) {
  return (
    <ul className="lv-nav__list">
      {entries.map((e, i) => (
        <li key={e.route}>
          <NavLink
            to={e.route}
            end={e.route === '/'}
            className={({ isActive }) =>
              ['lv-nav__link', home && i === 0 ? 'lv-nav__link--home' : '', isActive ? 'is-current' : '']
                .filter(Boolean)
                .join(' ')
            }
          >
            <Icon name={e.icon} size={home && i === 0 ? 20 : 16} />
            <span>{e.label}</span>
          </NavLink>
        </li>
      ))}
    </ul>
  );
}

export function AppShell() {
  const location = useLocation();
  const navigate = useNavigate();
  const setPaletteOpen = useAppStore((s) => s.setPaletteOpen);
  const entry = currentEntry(location.pathname);

  useEffect(() => {
    document.title = documentTitle(entry);
  }, [entry]);

  useEffect(() => installShortcuts(() => setPaletteOpen(true), (to) => navigate(to)), [navigate, setPaletteOpen]);

  return (
    <div className="lv-app">
      <a className="lv-skip" href="#contenido">
        Saltar al contenido
      </a>
      <nav className="lv-nav" aria-label="Principal">
        <Link to="/" className="lv-nav__brand">
          <img src="/favicon.svg" width={22} height={22} alt="" />
          <span>Lumivale</span>
        </Link>
        <NavList entries={primaryNav} home />
        <div className="lv-nav__spacer" />
        <NavList entries={secondaryNav} />
      </nav>
      <header className="lv-topbar">
        <nav aria-label="Ruta" className="lv-breadcrumb">
          <ol>
            <li>
              <Link to="/">Lumivale</Link>
            </li>
            <li>
              <Icon name="chevronRight" size={14} />
              <span aria-current="page">{entry ? entry.label : 'Ruta desconocida'}</span>
            </li>
          </ol>
        </nav>
        <div className="lv-row">
          <button
            type="button"
            className="lv-searchbtn"
            aria-label="Buscar y ejecutar acciones"
            onClick={() => setPaletteOpen(true)}
          >
            <Icon name="search" />
            <span>Buscar o ir a…</span>
            <Kbd>Ctrl</Kbd>
            <Kbd>K</Kbd>
          </button>
          <IconButton icon="keyboard" label="Atajos de teclado" onClick={() => navigate('/ajustes?seccion=atajos')} />
        </div>
      </header>
      <main id="contenido" tabIndex={-1} className="lv-main">
        <Outlet />
      </main>
      <StatusBar />
      <CommandPalette />
    </div>
  );
}
