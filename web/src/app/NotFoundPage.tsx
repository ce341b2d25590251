import { EmptyState } from '../events/kit';

export function NotFoundPage() {
  return (
    <div className="lv-page__body">
      <EmptyState icon="search" title="Esta ruta no existe">
        Vuelve a Inicio o usa la búsqueda (Ctrl + K) para encontrar lo que necesitas.
      </EmptyState>
    </div>
  );
}
