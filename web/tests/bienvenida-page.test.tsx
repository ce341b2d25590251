import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/react';
import { err, FakeEventSource, ok, type CommandReply } from './helpers';
import { renderAt, toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import BienvenidaPage from '../src/pages/bienvenida';
import { pageRoutes } from '../src/app/routes';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});
beforeEach(() => useToastStore.setState({ toasts: [] }));

const state = (over: Record<string, unknown> = {}) => ({ occupation: 'Médica de familia', onboarding_completed_at: null, areas: [], offline_mode: false, ...over });

const mount = (commands: Record<string, CommandReply> = {}) => {
  const r = renderAt(<BienvenidaPage />, '*', '/bienvenida', {
    'library.focus_areas': () => ok(state()),
    'library.strategy_ai_availability': () => ok({ available: false, note: '' }),
    'library.occupation_set': () => ok(null),
    'library.onboarding_complete': () => ok(null),
    ...commands,
  });
  const sent = () => r.net.sent.map((s) => s.body.cmd).filter((c) => c === 'library.occupation_set' || c === 'library.onboarding_complete');
  return { ...r, sent };
};
const occupation = () => screen.findByRole('textbox', { name: 'Tu profesión, con tus palabras' });

describe('the welcome page', () => {
  it('is registered, so the gate sends first-run users to it', () => {
    expect(pageRoutes.find((r) => r.path === 'bienvenida/*')?.label).toBe('Bienvenida');
  });

  it('stores the occupation only when its trimmed text changed, as typed', async () => {
    const { calls } = mount();
    fireEvent.change(await occupation(), { target: { value: '  Médica de familia ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Continuar' }));
    const heading = await screen.findByRole('heading', { name: 'Cómo transcribir' });
    await waitFor(() => expect(document.activeElement).toBe(heading));
    expect(calls('library.occupation_set')).toEqual([]);

    fireEvent.click(screen.getByRole('button', { name: 'Atrás' }));
    fireEvent.change(await occupation(), { target: { value: ' Pediatra ' } });
    fireEvent.blur(await occupation());
    await waitFor(() => expect(calls('library.occupation_set')).toEqual([{ occupation: ' Pediatra ' }]));
  });

  it.each([
    ['Continuar', ['library.occupation_set']],
    ['Saltar la bienvenida', ['library.occupation_set', 'library.onboarding_complete']],
  ])('a draft saved on blur is not sent again by «%s»', async (button, expected) => {
    const { calls, sent } = mount();
    fireEvent.change(await occupation(), { target: { value: 'Pediatra' } });
    fireEvent.blur(await occupation());
    fireEvent.click(screen.getByRole('button', { name: button }));
    if (button === 'Continuar') await screen.findByRole('heading', { name: 'Cómo transcribir' });
    await waitFor(() => expect(sent()).toEqual(expected));
    expect(calls('library.occupation_set')).toEqual([{ occupation: 'Pediatra' }]);
  });

  it('skipping with an unsaved draft saves it first, then finishes skipped', async () => {
    const { calls, sent } = mount();
    fireEvent.change(await occupation(), { target: { value: 'Enfermera' } });
    fireEvent.click(screen.getByRole('button', { name: 'Saltar la bienvenida' }));
    await waitFor(() => expect(sent()).toEqual(['library.occupation_set', 'library.onboarding_complete']));
    expect(calls('library.occupation_set')).toEqual([{ occupation: 'Enfermera' }]);
    expect(calls('library.onboarding_complete')).toEqual([{ skipped: true }]);
  });

  it.each([
    ['stored', () => ok(null)],
    ['failing', () => err({ code: 'INTERNAL', message: 'No se ha guardado.', retryable: true })],
  ])('"Saltar este paso" on the last step finishes not skipped and shows the end (%s)', async (how, reply) => {
    const { calls } = mount({ 'library.onboarding_complete': reply });
    fireEvent.click(await screen.findByRole('button', { name: 'Continuar' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Saltar este paso' }));
    await screen.findByRole('heading', { name: 'Todo listo' });
    expect(calls('library.onboarding_complete')).toEqual([{ skipped: false }]);
    expect(screen.getByRole('button', { name: 'Ir a Novedades' })).toBeTruthy();
    if (how === 'failing') expect(toasts()).toContainEqual(['warn', 'No se ha guardado.', null]);
  });

  it('offers only the way back once the welcome was seen', async () => {
    mount({ 'library.focus_areas': () => ok(state({ onboarding_completed_at: '2026-01-01T10:00:00Z' })) });
    await screen.findByRole('button', { name: 'Volver a Inicio' });
    expect(screen.queryByRole('button', { name: 'Saltar la bienvenida' })).toBeNull();
    expect(screen.getByText(/^Paso 1 de 2:/).closest('li')!.getAttribute('aria-current')).toBe('step');
  });
});
