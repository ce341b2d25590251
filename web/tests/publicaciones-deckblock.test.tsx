import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { FakeEventSource, ok } from './helpers';
import { renderEditor, thread, unit, type Args } from './publicaciones-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { pageRoutes } from '../src/app/routes';
import { deckHref, slidesPageRegistered } from '../src/pages/publicaciones/editor/DeckBlock';
import type { Publication } from '../src/pages/publicaciones/editor/draft';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

// This build registers the slides page; the tests take it out and put it back themselves.
const builtSlidesRoute = pageRoutes.find((r) => r.path === 'laminas/*');
beforeAll(() => {
  expect(builtSlidesRoute).toBeDefined();
  pageRoutes.splice(pageRoutes.indexOf(builtSlidesRoute!), 1);
});
afterAll(() => {
  if (builtSlidesRoute && !pageRoutes.includes(builtSlidesRoute)) pageRoutes.push(builtSlidesRoute);
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
  const at = pageRoutes.findIndex((r) => r.path === 'laminas/*');
  if (at >= 0) pageRoutes.splice(at, 1);
});

const carousel = (deckId: string | null = null): Publication => {
  const base = thread([
    unit('u1', 'Texto de portada', { role: 'SLIDE', heading: 'Portada', source_ids: ['s1'] }),
    unit('u2', 'Dos', { role: 'SLIDE', heading: '' }),
    unit('u3', '', { role: 'SLIDE', heading: '' }),
  ]);
  return {
    ...base,
    piece: { ...base.piece, kind: 'CAROUSEL', project_id: 'pr1' },
    rules: { kind: 'CAROUSEL', kind_label: 'Copy de carrusel', platform: 'instagram', multi_unit: true, unit_max_chars: 300 },
    deck_id: deckId,
  };
};

const format = { width: 1080, height: 1350, safe: { left: 0.05, right: 0.05, top: 0.05, bottom: 0.05 } };

describe('the carousel deck', () => {
  it('is not offered while the build has no slides page', async () => {
    expect(slidesPageRegistered()).toBe(false);
    const sent = renderEditor(carousel('d0'));
    await screen.findByRole('heading', { name: 'Así se parte el texto' });
    expect(screen.queryByRole('button', { name: /mazo/ })).toBeNull();
    expect(screen.queryByText('Abrir el mazo creado')).toBeNull();
    expect(sent('slides.deck_create')).toEqual([]);
  });

  it('with the slides page, saves, creates the deck from the draft, links it and opens it', async () => {
    pageRoutes.push({ path: 'laminas/*', label: 'Vazirud', Page: pageRoutes[0]!.Page });
    const order: string[] = [];
    const paths: string[] = [];
    const p = carousel();
    const sent = renderEditor(
      p,
      {
        'editorial.publication_save': (a: Args) => (order.push('save'), ok({ ...p, units: a.units })),
        'editorial.publication_check': () => ok({ references: ['Ref'], coi_statements: ['Declaro'], warnings: [] }),
        'slides.deck_create': () => (order.push('create'), ok({ id: 'd 1/x', title: 'Mi hilo', format, slides: [] })),
        'slides.deck_save': () => (order.push('save deck'), ok({})),
        'editorial.publication_set_deck': (a: Args) => (order.push('link'), ok({ ...p, deck_id: a.deck_id })),
      },
      (path) => paths.push(path),
    );
    fireEvent.change(await screen.findByLabelText('Texto de Lámina 2'), { target: { value: 'Dos más' } });
    fireEvent.click(screen.getByRole('button', { name: 'Crear mazo en Vazirud' }));
    await waitFor(() => expect(paths.at(-1)).toBe('/laminas?mazo=d%201%2Fx'));
    expect(order).toEqual(['save', 'create', 'save deck', 'link']);
    expect(sent('slides.deck_create')).toEqual([{ title: 'Mi hilo', format_id: 'CAROUSEL_4X5', project_id: 'pr1', piece_id: 'p1' }]);
    const saved = sent('slides.deck_save')[0]!;
    expect(saved.snapshot).toBe(true);
    expect(saved.summary).toBe('Generado desde el copy de carrusel (Publicaciones)');
    // Two filled units and the closing slide with the reference and the statement.
    expect(saved.deck.slides.map((s: Args) => s.name)).toEqual(['Portada', 'Lámina 2', 'Referencias y conflictos de intereses']);
    expect(saved.deck.slides[1].elements[0].content.text).toBe('Dos más');
    expect(sent('editorial.publication_set_deck')).toEqual([{ piece_id: 'p1', deck_id: 'd 1/x' }]);
    expect(useToastStore.getState().toasts.map((t) => [t.title, t.body])).toContainEqual(['Mazo creado en Vazirud', '3 láminas editables.']);
  });

  it('offers another deck and the link to the one made', async () => {
    pageRoutes.push({ path: 'laminas/*', label: 'Vazirud', Page: pageRoutes[0]!.Page });
    renderEditor(carousel('d9'));
    expect(await screen.findByRole('button', { name: 'Crear otro mazo' })).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Abrir el mazo creado' }).getAttribute('href')).toBe(deckHref('d9'));
  });
});
