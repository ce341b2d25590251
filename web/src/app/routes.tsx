// The page routes. Each page is the default export of its own module, loaded on its first visit.
// Only pages that exist in this build are registered; every other path shows NotFoundPage.
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';
import { Route, Routes } from 'react-router';
import { hiddenNav } from './nav';
import { NotFoundPage } from './NotFoundPage';
import { OnboardingGate } from './OnboardingGate';

export interface PageRoute {
  /** Route pattern below the root, e.g. "ideas/*". */
  path: string;
  /** Breadcrumb label. */
  label: string;
  Page: LazyExoticComponent<ComponentType>;
}

const HomePage = lazy(() => import('../pages/inicio'));

/** Pages of the modules, in navigation order; a module's page is added here when it is built. */
export const pageRoutes: PageRoute[] = [
  { path: 'ideas/*', label: 'Ideas', Page: lazy(() => import('../pages/ideas')) },
  { path: 'novedades/*', label: 'Novedades', Page: lazy(() => import('../pages/novedades')) },
  { path: 'escritorio/*', label: 'Escritorio', Page: lazy(() => import('../pages/escritorio')) },
  { path: 'publicaciones/*', label: 'Publicaciones', Page: lazy(() => import('../pages/publicaciones')) },
  { path: 'laminas/*', label: 'Vazirud', Page: lazy(() => import('../pages/laminas')) },
  { path: 'plato/*', label: 'Plató', Page: lazy(() => import('../pages/plato')) },
  { path: 'vorizur/*', label: 'Vorizur', Page: lazy(() => import('../pages/vorizur')) },
  { path: 'revision/*', label: 'Revisión', Page: lazy(() => import('../pages/revision')) },
  { path: 'archivo/*', label: 'Archivo', Page: lazy(() => import('../pages/archivo')) },
  { path: 'perfil/*', label: 'Perfil', Page: lazy(() => import('../pages/perfil')) },
  { path: 'marca/*', label: 'Marca', Page: lazy(() => import('../pages/marca')) },
  { path: 'ajustes/*', label: 'Ajustes', Page: lazy(() => import('../pages/ajustes')) },
  { path: 'bienvenida/*', label: hiddenNav.label, Page: lazy(() => import('../pages/bienvenida')) },
];

const ONBOARDING_PATH = 'bienvenida/*';

export function PageRoutes() {
  const onboarding = pageRoutes.some((p) => p.path === ONBOARDING_PATH) ? '/bienvenida' : null;
  return (
    <Routes>
      <Route
        index
        element={
          <OnboardingGate onboardingRoute={onboarding}>
            <HomePage />
          </OnboardingGate>
        }
      />
      {pageRoutes.map(({ path, Page }) => (
        <Route key={path} path={path} element={<Page />} />
      ))}
      <Route path="*" element={<NotFoundPage />} />
    </Routes>
  );
}
