import { Suspense, useEffect } from 'react';
import { QueryClientProvider } from '@tanstack/react-query';
import { BrowserRouter, Route, Routes } from 'react-router';
import { Loading, Notice, TooltipProvider } from '../events/kit';
import { useAppStore } from '../events/store';
import { AppShell } from './AppShell';
import { startBoot } from './boot';
import { queryClient } from './queryClient';
import { PageRoutes } from './routes';
import { ToastViewport } from './ToastViewport';

export function AppRoot() {
  const boot = useAppStore((s) => s.boot);
  const bootError = useAppStore((s) => s.bootError);

  useEffect(() => startBoot(queryClient), []);

  if (bootError) {
    return (
      <div className="lv-fullscreen">
        <div className="lv-fullscreen__box">
          <Notice tone="warn" title="Lumivale no ha podido arrancar" recovery={bootError.recovery}>
            {bootError.message}
          </Notice>
        </div>
      </div>
    );
  }
  if (!boot) {
    return (
      <div className="lv-fullscreen">
        <Loading label="Abriendo tu estudio…" />
      </div>
    );
  }
  return (
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>
        <BrowserRouter>
          <Routes>
            <Route element={<AppShell />}>
              <Route
                path="*"
                element={
                  <Suspense
                    fallback={
                      <div className="lv-loading-pad">
                        <Loading label="Cargando…" />
                      </div>
                    }
                  >
                    <PageRoutes />
                  </Suspense>
                }
              />
            </Route>
          </Routes>
        </BrowserRouter>
        <ToastViewport />
      </TooltipProvider>
    </QueryClientProvider>
  );
}
