// The review page mounted as the app mounts it, over a fake back end answering by command name,
// with small records of the page and the address it ends on.
import { vi } from 'vitest';
import { act, render } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation, useNavigationType } from 'react-router';
import { fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { claim } from './evidence-fixtures';
import { TooltipProvider } from '../src/events/kit';
import ReviewPage from '../src/pages/revision';
import type { ReviewReport } from '../src/shared/records';
import type { ContentPiece, ScriptItem } from '../src/pages/revision/types';

/** The address's query string and how the page got there (PUSH, REPLACE or POP). */
function Where() {
  return (
    <span data-testid="where" data-nav={useNavigationType()}>
      {useLocation().search}
    </span>
  );
}

export function piece(over: Partial<ContentPiece> = {}): ContentPiece {
  return {
    id: 'p1',
    title: 'Ejercicio después de los 60',
    review_status: 'REVISAR',
    edl_id: null,
    script_id: null,
    session_id: null,
    ...over,
  };
}

export function scriptItem(over: Partial<ScriptItem> = {}): ScriptItem {
  return { id: 's1', title: 'Guion del ejercicio', updated_at: '2025-03-07T10:00:00Z', ...over };
}

export function report(over: Partial<ReviewReport> = {}): ReviewReport {
  return {
    id: 'r1',
    piece_id: 'p1',
    status: 'VERIFICADO',
    claims: [claim({ status: 'VERIFICADO', findings: [] })],
    piece_findings: [],
    blocking_count: 0,
    review_count: 0,
    human_approved: false,
    last_review_event_id: null,
    limitations: ['Comprobado el 2025-03-07 solo contra resúmenes.'],
    generated_at: '2025-03-07T10:00:00Z',
    ...over,
  };
}

/** Answers every command the claims panel and the privacy panels send on their own. */
export const quietWidgets: Record<string, CommandReply> = {
  'evidence.claims_list': () => ok([]),
  'evidence.ai_status': () => ok({ available: false, note: 'No disponible.' }),
  'identity.get': () => ok({ display_name: 'Dra. Ana Ruiz' }),
  'privacy.findings': () => ok([]),
};

/**
 * Renders the page at `url`; `hold`, when given, is awaited before each request reaches the fake
 * back end, so a test can make one answer late.
 */
export function renderReview(
  url: string,
  commands: Record<string, CommandReply>,
  hold?: (cmd: string, args: Record<string, unknown>) => Promise<void> | undefined,
) {
  const net = fakeCommands({ ...quietWidgets, ...commands });
  if (hold) {
    const inner = globalThis.fetch;
    vi.stubGlobal('fetch', async (input: string, init: RequestInit) => {
      const body = JSON.parse(String(init.body)) as { cmd: string; args: Record<string, unknown> };
      await hold(body.cmd, body.args);
      return inner(input, init);
    });
  }
  const view = render(
    <TooltipProvider>
      <MemoryRouter initialEntries={[url]}>
        <Routes>
          <Route
            path="/revision/*"
            element={
              <>
                <ReviewPage />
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

/** Pushes one application event through the event stream the bridge listens to. */
export function emit(type: string, payload: unknown) {
  const stream = FakeEventSource.instances.at(-1)!;
  act(() => stream.emit(JSON.stringify({ type, payload })));
}
