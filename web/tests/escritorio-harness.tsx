// The script desk mounted as the app mounts it, over a fake back end answering by command name.
import { render } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { fakeCommands, type CommandReply } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import EscritorioPage from '../src/pages/escritorio';

/** The query string of the current address, for tests that follow the desk's navigation. */
function Where() {
  return <span data-testid="where">{useLocation().search}</span>;
}

/** Renders the desk at `url`; `calls(cmd)` gives the arguments of every request of that command, in order. */
export function renderDesk(url: string, commands: Record<string, CommandReply>) {
  const net = fakeCommands(commands);
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter initialEntries={[url]}>
          <Routes>
            <Route
              path="/escritorio/*"
              element={
                <>
                  <EscritorioPage />
                  <Where />
                </>
              }
            />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
  return { view, net, calls };
}
