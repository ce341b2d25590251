// The archive page: the user's projects, scripts, recordings, pieces and exports, in five views
// (folders, board, calendar, search, maintenance) with the piece dialog over any of them. The view,
// the project and the open piece live in the address ("vista", "proyecto", "pieza"), always
// changed in place so that the back button leaves the page.
import { useCallback, useEffect } from 'react';
import { useSearchParams } from 'react-router';
import { Page, Tabs } from '../../events/kit';
import { libraryApi } from '../../library';
import { ARCHIVE_VIEWS, changedParams, viewOf, type ArchiveView } from './logic';
import { FoldersView } from './FoldersView';
import { PieceDialog } from './PieceDialog';
import { KanbanView } from './KanbanView';
import { CalendarView } from './CalendarView';
import { SearchView } from './SearchView';
import { MaintenanceView } from './MaintenanceView';

export type ParamChanges = Record<string, string | null>;

export default function ArchivePage() {
  const [params, setParams] = useSearchParams();
  const view = viewOf(params.get('vista'));
  const project = params.get('proyecto');
  const piece = params.get('pieza');

  const change = useCallback(
    (changes: ParamChanges) => setParams((prev) => changedParams(prev, changes), { replace: true }),
    [setParams],
  );
  const openPiece = useCallback((id: string) => change({ pieza: id }), [change]);

  // A piece opened from elsewhere brings its project into the folders view behind the dialog.
  useEffect(() => {
    if (!piece || project) return;
    let live = true;
    libraryApi.piece(piece).then(
      (p) => {
        if (live && p?.project_id) {
          setParams(
            (prev) => (prev.get('proyecto') || prev.get('pieza') !== piece ? prev : changedParams(prev, { proyecto: p.project_id })),
            { replace: true },
          );
        }
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [piece, project, setParams]);

  const panel = (v: ArchiveView) => {
    switch (v) {
      case 'kanban':
        return <KanbanView onOpenPiece={openPiece} />;
      case 'calendario':
        return <CalendarView onOpenPiece={openPiece} />;
      case 'buscar':
        return <SearchView onOpenPiece={openPiece} />;
      case 'mantenimiento':
        return <MaintenanceView />;
      default:
        return (
          <FoldersView
            projectId={project}
            onSelectProject={(id) => change({ proyecto: id })}
            onOpenPiece={openPiece}
          />
        );
    }
  };

  return (
    <Page
      title="Archivo"
      description="Tus proyectos, guiones, grabaciones, piezas y exportaciones, con su estado y de qué depende cada cosa."
    >
      <Tabs
        label="Vistas del archivo"
        idPrefix="archivo"
        tabs={ARCHIVE_VIEWS.map((v) => ({ value: v.value, label: v.label }))}
        value={view}
        onValueChange={(v) => change({ vista: v === 'carpetas' ? null : v })}
      />
      <div role="tabpanel" id={`archivo-panel-${view}`} aria-labelledby={`archivo-tab-${view}`}>
        {panel(view)}
      </div>
      <PieceDialog pieceId={piece} onClose={() => change({ pieza: null })} />
    </Page>
  );
}
