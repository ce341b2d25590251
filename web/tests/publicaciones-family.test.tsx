import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { fakeCommands, FakeEventSource, ok } from './helpers';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import PublicacionesPage from '../src/pages/publicaciones';
import type { Publication } from '../src/pages/publicaciones/editor/draft';
import { checkTitle, memberLabel, type FamilyMember } from '../src/pages/publicaciones/editor/Family';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const member = (over: Partial<FamilyMember>): FamilyMember => ({
  piece_id: 'p1',
  title: 'T',
  kind: 'POST_LINKEDIN',
  kind_label: 'Post de LinkedIn',
  status: 'SCRIPT',
  is_original: false,
  ...over,
});

describe('family labels', () => {
  it.each([
    [{ is_original: true }, 'Original'],
    [{ axis: 'AUDIENCE', audience: 'PATIENTS' }, 'Pacientes'],
    [{ axis: 'PLATFORM', kind: 'THREAD' }, 'Hilo'],
  ])('%j is %s', (over, label) => {
    expect(memberLabel(member(over))).toBe(label);
  });

  it('titles a check by its blocking points', () => {
    const w = (blocking: boolean) => ({ rule: 'r', message: 'm', items: [], blocking });
    expect(checkTitle({ preserved: false, warnings: [w(true)] })).toBe(
      'Cambia cifras o certeza respecto a la original (1 punto bloqueante): no puede pasar a revisión así.',
    );
    expect(checkTitle({ preserved: false, warnings: [w(true), w(true), w(false)] })).toMatch(/\(2 puntos bloqueantes\)/);
    expect(checkTitle({ preserved: true, warnings: [w(false)] })).toBe('Revisa lo que cambia respecto a la original.');
  });
});

function Where() {
  return <span data-testid="where">{useLocation().search}</span>;
}

const publication: Publication = {
  piece: { id: 'v1', title: 'Variante', kind: 'POST_LINKEDIN', status: 'SCRIPT', scheduled_for: null },
  script_id: 's1',
  audience: 'PATIENTS',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  rules: { kind: 'POST_LINKEDIN', platform: 'linkedin', max_chars: 3000 },
  units: [{ id: 'u1', role: 'BODY', text: 'Hola', source_ids: [] }],
  origin: { kind: 'VARIANT', label: 'Original' },
};

describe('variants in the editor', () => {
  it('navigates the family, shows the variant check and creates a variant for another audience', async () => {
    const net = fakeCommands({
      'editorial.publication_get': () => ok(publication),
      'editorial.publication_check': () => ok({ warnings: [], references: [], coi_statements: [] }),
      'editorial.publication_family': () =>
        ok([
          member({ piece_id: 'o1', is_original: true }),
          member({
            piece_id: 'v1',
            axis: 'AUDIENCE',
            audience: 'PATIENTS',
            check: { preserved: false, warnings: [{ rule: 'n', message: 'Cifra nueva', items: ['30 %', '2 mg'], blocking: true }] },
          }),
        ]),
      'editorial.publication_variant_create': () => ok({ ...publication, piece: { ...publication.piece, id: 'v2' } }),
      'store.lines': () => ok([]),
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <TooltipProvider>
          <MemoryRouter initialEntries={['/publicaciones?pieza=v1']}>
            <Routes>
              <Route
                path="/publicaciones/*"
                element={
                  <>
                    <PublicacionesPage />
                    <Where />
                  </>
                }
              />
            </Routes>
          </MemoryRouter>
        </TooltipProvider>
      </QueryClientProvider>,
    );
    const nav = await screen.findByRole('navigation', { name: 'Familia de la publicación' });
    expect(within(nav).getByRole('button', { name: /Pacientes: cambia cifras o certeza/ }).getAttribute('aria-current')).toBe('page');
    expect(screen.getByText('Variante de audiencia: comprobación de certeza frente a la original')).toBeTruthy();
    expect(screen.getByText('Cifra nueva: 30 % · 2 mg')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Variante…' }));
    const dialog = await screen.findByRole('dialog', { name: 'Nueva variante enlazada' });
    const audience = within(dialog).getByRole('combobox', { name: 'Audiencia de la variante' }) as HTMLSelectElement;
    expect([...audience.options].map((o) => o.value)).not.toContain('PATIENTS');
    expect(within(dialog).getByText('La original es para pacientes.')).toBeTruthy();
    fireEvent.change(audience, { target: { value: 'PRESS' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Crear variante' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?pieza=v2'));
    expect(net.sent.filter((s) => s.body.cmd === 'editorial.publication_variant_create').map((s) => s.body.args)).toEqual([
      { piece_id: 'v1', audience: 'PRESS' },
    ]);
    expect(useToastStore.getState().toasts.map((t) => t.title)).toContain('Variante creada');

    fireEvent.click(within(await screen.findByRole('navigation', { name: 'Familia de la publicación' })).getByRole('button', { name: 'Original' }));
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('?pieza=o1'));
  });
});
