// The publication editor rendered on its route with a fake back end, for the tests of its tools.
import { render } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { fakeCommands, ok, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import PublicacionesPage from '../src/pages/publicaciones';
import type { Publication, Unit } from '../src/pages/publicaciones/editor/draft';

export const unit = (id: string, text: string, over: Partial<Unit> = {}): Unit => ({ id, role: 'ITEM', text, source_ids: [], ...over });

export const thread = (units: Unit[], status = 'SCRIPT'): Publication => ({
  piece: { id: 'p1', title: 'Mi hilo', kind: 'THREAD', status, scheduled_for: null },
  script_id: 's1',
  audience: 'GENERAL_PUBLIC',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  rules: { kind: 'THREAD', kind_label: 'Hilo', platform: 'x_thread', multi_unit: true, unit_max_chars: 280 },
  units,
  origin: { kind: 'BLANK', label: '' },
});

export type Args = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

function Where({ onPath }: { onPath?: (path: string) => void }) {
  const location = useLocation();
  onPath?.(`${location.pathname}${location.search}`);
  return null;
}

/** Renders the editor of `p`; answers "publication_get" and "publication_save" unless the table does. */
export function renderEditor(p: Publication, table: Record<string, CommandReply> = {}, onPath?: (path: string) => void) {
  const net = fakeCommands({
    'editorial.publication_get': () => ok(p),
    'editorial.publication_save': (a) => ok({ ...p, units: a.units, piece: { ...p.piece, title: a.title } }),
    'editorial.publication_check': () => ok({ references: [], coi_statements: [], warnings: [] }),
    'editorial.publication_family': () => ok([]),
    'store.lines': () => ok([]),
    ...table,
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter initialEntries={[`/publicaciones?pieza=${p.piece.id}`]}>
          <Where onPath={onPath} />
          <Routes>
            <Route path="/publicaciones/*" element={<PublicacionesPage />} />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  return (cmd: string): Args[] => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Args);
}
