// Interim home page of this build: it shows the frame working until the full home page exists.
import { EmptyState, Page } from '../../events/kit';

export default function InicioPage() {
  return (
    <Page title="Inicio" description="Qué quieres crear hoy y qué tienes en marcha">
      <EmptyState icon="home" title="Tu estudio está listo">
        Usa la navegación de la izquierda o la búsqueda (Ctrl + K) para empezar. Las tareas en curso aparecen en la
        barra inferior.
      </EmptyState>
    </Page>
  );
}
