// The archive and ideas pages mounted as the app mounts them, over a fake back end answering by
// command name, with the address they end on and small records of the library.
import { act, render } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation, useNavigationType } from 'react-router';
import type { ReactNode } from 'react';
import { fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { useToastStore } from '../src/events/toast';
import type { ContentPiece, IdeaView, ProjectDetail } from '../src/library';

/** The address's query string and how the page got there (PUSH, REPLACE or POP). */
function Where() {
  return (
    <span data-testid="where" data-nav={useNavigationType()}>
      {useLocation().search}
    </span>
  );
}

/** Renders `page` on the route `path` at the address `url`; answers come from `commands`. */
export function renderAt(page: ReactNode, path: string, url: string, commands: Record<string, CommandReply>) {
  const net = fakeCommands(commands);
  const view = render(
    <TooltipProvider>
      <MemoryRouter initialEntries={[url]}>
        <Routes>
          <Route
            path={path}
            element={
              <>
                {page}
                <Where />
              </>
            }
          />
        </Routes>
      </MemoryRouter>
    </TooltipProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
  return { view, net, calls };
}

export function emit(type: string, payload: unknown) {
  act(() => FakeEventSource.instances.at(-1)!.emit(JSON.stringify({ type, payload })));
}

export const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

export function piece(over: Partial<ContentPiece> = {}): ContentPiece {
  return {
    id: 'x1',
    project_id: 'p1',
    kind: 'SHORT_VIDEO_VERTICAL',
    title: 'Gripe en mayores',
    status: 'PROPOSAL',
    review_status: 'NO_EVALUADO',
    script_id: null,
    session_id: null,
    edl_id: null,
    audience: null,
    scheduled_for: null,
    derived_from_piece_id: null,
    tags: [],
    created_at: '2025-03-01T10:00:00Z',
    updated_at: '2025-03-01T10:00:00Z',
    ...over,
  };
}

export function detail(over: Partial<ProjectDetail> = {}): ProjectDetail {
  return {
    project: {
      id: 'p1',
      line_id: null,
      series_id: null,
      name: 'Vacunas',
      description: '',
      root_dir: '/datos/proyectos/Vacunas',
      status: 'PROPOSAL',
      tags: [],
      archived: false,
      created_at: '2025-03-01T10:00:00Z',
      updated_at: '2025-03-01T10:00:00Z',
    },
    root_present: true,
    pieces: [piece()],
    scripts: [],
    sessions: [],
    assets: [],
    folders: [],
    ...over,
  };
}

export function ideaView(over: Partial<IdeaView['idea']> = {}, extra: Partial<IdeaView> = {}): IdeaView {
  return {
    idea: {
      id: 'i1',
      line_id: null,
      title: 'Ayuno intermitente',
      summary: '',
      origin: 'MANUAL',
      origin_ref: '',
      origin_date: '2025-03-01',
      audience: null,
      suggested_kind: null,
      rationale: 'Idea propia.',
      source_ids: [],
      status: 'NEW',
      priority: 3,
      tags: [],
      decision_reason: null,
      postponed_until: null,
      converted_script_id: null,
      created_at: '2025-03-01T10:00:00Z',
      updated_at: '2025-03-01T10:00:00Z',
      ...over,
    },
    line_name: null,
    sources: [],
    explanation: { score: 62, learned: false, contributions: [{ feature: 'base', label: 'Punto de partida', points: 50 }] },
    ...extra,
  };
}

/** Answers every read the archive page sends on its own when nothing is stored. */
export const emptyLibrary: Record<string, CommandReply> = {
  'library.tree': () => ok({ lines: [], unassigned: [] }),
  'store.lines': () => ok([]),
  'library.tags': () => ok([]),
  'store.history': () => ok([]),
  'library.dependencies': () => ok({ root: null, uses: [], used_by: [], broken: [] }),
};
