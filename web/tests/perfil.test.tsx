import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { err, FakeEventSource, fakeCommands, ok, type CommandReply } from './helpers';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { pageRoutes } from '../src/app/routes';
import PerfilPage from '../src/pages/perfil';
import { cadenceDays, preferredLength, secondsAtPace } from '../src/pages/perfil/labels';
import { affiliationDetails } from '../src/pages/perfil/ProfileSections';
import { conflictMeta, lineMeta } from '../src/pages/perfil/ListSections';
import { audienceFigures, logoText, memoryMeta } from '../src/pages/perfil/OtherSections';
import type { BrandProfile, BrandSnapshot, EditorialLine, MemoryItem } from '../src/pages/perfil/types';

let stream: FakeEventSource;
beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  stream = FakeEventSource.instances.at(-1)!;
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);

const profile = (over: Partial<BrandProfile> = {}): BrandProfile => ({
  affiliations: [],
  bio: '',
  focus_areas: [],
  full_name: 'Ana Ruiz',
  identity_id: 'id1',
  name_image_consent: false,
  name_image_consent_at: null,
  occupation: 'Cardióloga',
  onboarding_completed_at: null,
  professional_title: '',
  specialty: 'Cardiología',
  updated_at: '2025-03-01T10:00:00Z',
  visual: { logo_asset_id: null, primary_color: '#112233' },
  voice: {
    allowed_hooks: [],
    approved_examples: [],
    default_cta: '',
    forbidden_expressions: ['superalimento'],
    formality: 3,
    grammatical_person: 'FIRST',
    own_expressions: [],
    pace_wpm: 150,
    preferred_length_words: 180,
    technical_level: 2,
  },
  ...over,
});

const line = (over: Partial<EditorialLine> = {}): EditorialLine => ({
  id: 'l1',
  name: 'Salud mental',
  audience: 'PATIENTS',
  keywords: [],
  pubmed_queries: [],
  cadence_days: 0,
  exclusions: [],
  evidence_types: [],
  language_notes: '',
  archived: false,
  ...over,
});

function Where() {
  const l = useLocation();
  return <span data-testid="where">{l.search}</span>;
}

function page(url: string, commands: Record<string, CommandReply>) {
  const net = fakeCommands(commands);
  const client = createQueryClient();
  const view = render(
    <QueryClientProvider client={client}>
      <TooltipProvider>
        <MemoryRouter initialEntries={[url]}>
          <Routes>
            <Route
              path="/perfil/*"
              element={
                <>
                  <PerfilPage />
                  <Where />
                </>
              }
            />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args);
  return { ...view, net, calls, client };
}

const selectedTab = () => screen.getByRole('tab', { selected: true }).textContent;
const status = () => screen.queryByText(/^(Guardado|Cambios sin guardar)$/)?.textContent ?? null;

describe('profile page frame', () => {
  it('is registered on /perfil', () => {
    expect(pageRoutes.some((r) => r.path === 'perfil/*' && r.label === 'Perfil')).toBe(true);
  });

  it.each([
    ['/perfil', 'Perfil profesional', true],
    ['/perfil?seccion=desconocida', 'Perfil profesional', true],
    ['/perfil?seccion=voz', 'Voz de marca', true],
    ['/perfil?seccion=lineas', 'Líneas editoriales', false],
    ['/perfil?seccion=memoria', 'Memoria editorial', false],
  ])('%s opens "%s" (save bar: %s)', async (url, tab, bar) => {
    page(url, {
      'editorial.profile_get': () => ok(profile()),
      'store.lines': () => ok([]),
      'editorial.memory_state': () => ok({ enabled: true, items: [], expired: 0, explanation: 'Tu memoria.' }),
    });
    expect(selectedTab()).toBe(tab);
    await screen.findAllByText(/Guardado|Aún no tienes|Lo que recuerda/);
    expect(screen.queryByRole('button', { name: 'Guardar cambios' }) !== null).toBe(bar);
  });

  it('choosing a tab rewrites seccion and keeps the other parameters', async () => {
    page('/perfil?seccion=perfil&origen=inicio', { 'editorial.profile_get': () => ok(profile()), 'store.conflicts': () => ok([]) });
    fireEvent.click(screen.getByRole('tab', { name: 'Conflictos de intereses' }));
    const params = new URLSearchParams(screen.getByTestId('where').textContent!);
    expect([params.get('seccion'), params.get('origen')]).toEqual(['conflictos', 'inicio']);
    expect(await screen.findByText('No has declarado ningún conflicto de intereses')).toBeTruthy();
  });

  it('shows the load failure and retries', async () => {
    let fail = true;
    page('/perfil', {
      'editorial.profile_get': () =>
        fail ? err({ code: 'DATABASE', message: 'Base de datos ocupada.', recovery: 'Cierra otras copias.', retryable: true }) : ok(profile()),
    });
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain('No se ha podido cargar el perfil');
    expect(notice.textContent).toContain('Base de datos ocupada.');
    expect(notice.textContent).toContain('Cierra otras copias.');
    fail = false;
    fireEvent.click(within(notice).getByRole('button', { name: 'Reintentar' }));
    expect(await screen.findByDisplayValue('Ana Ruiz')).toBeTruthy();
  });
});

describe('editing and saving the profile', () => {
  it('is clean again after typing back the old value, and Descartar restores the snapshot', async () => {
    page('/perfil', { 'editorial.profile_get': () => ok(profile()) });
    const name = await screen.findByLabelText('Nombre y apellidos');
    expect(status()).toBe('Guardado');
    fireEvent.change(name, { target: { value: 'Ana Ruiz López' } });
    expect(status()).toBe('Cambios sin guardar');
    fireEvent.change(name, { target: { value: 'Ana Ruiz' } });
    expect(status()).toBe('Guardado');
    expect(screen.queryByRole('button', { name: 'Descartar' })).toBeNull();

    fireEvent.change(name, { target: { value: 'Otra' } });
    fireEvent.click(screen.getByRole('button', { name: 'Descartar' }));
    expect((name as HTMLInputElement).value).toBe('Ana Ruiz');
    expect(status()).toBe('Guardado');
  });

  it('saves the whole profile with the visual part read just before', async () => {
    let stored = profile();
    const { calls } = page('/perfil?seccion=voz', {
      'editorial.profile_get': () => ok(stored),
      'editorial.profile_save': (a: { profile: BrandProfile }) => ok({ ...a.profile, updated_at: '2025-03-02T00:00:00Z' }),
    });
    await screen.findByText('Guardado');
    // A logo import elsewhere changes the stored visual identity while the page is dirty.
    fireEvent.change(screen.getByLabelText('Llamada a la acción habitual'), { target: { value: 'Pide cita.' } });
    stored = profile({ visual: { logo_asset_id: 'logo-nuevo', primary_color: '#112233' } });
    fireEvent.click(screen.getByRole('button', { name: 'Guardar cambios' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Perfil guardado', null]));
    const sent = (calls('editorial.profile_save')[0] as { profile: BrandProfile }).profile;
    expect(sent.visual).toEqual({ logo_asset_id: 'logo-nuevo', primary_color: '#112233' });
    expect(sent.voice.default_cta).toBe('Pide cita.');
    expect(status()).toBe('Guardado');
  });

  it('keeps the edits when the save fails', async () => {
    page('/perfil', {
      'editorial.profile_get': () => ok(profile()),
      'editorial.profile_save': () => err({ code: 'INVALID_INPUT', message: 'El nombre es demasiado largo.', retryable: false }),
    });
    const name = await screen.findByLabelText('Nombre y apellidos');
    fireEvent.change(name, { target: { value: 'Ana' } });
    fireEvent.click(screen.getByRole('button', { name: 'Guardar cambios' }));
    await waitFor(() => expect(toasts()).toContainEqual(['warn', 'El nombre es demasiado largo.', null]));
    expect((name as HTMLInputElement).value).toBe('Ana');
    expect(status()).toBe('Cambios sin guardar');
  });

  it('reloads on a brand profile change only while clean', async () => {
    let stored = profile();
    const { calls } = page('/perfil', { 'editorial.profile_get': () => ok(stored) });
    const name = await screen.findByLabelText('Nombre y apellidos');
    stored = profile({ full_name: 'Ana Ruiz (ORCID)' });
    act(() => stream.emit(JSON.stringify({ type: 'ENTITY_CHANGED', payload: { entity: 'brand_profile', id: 'id1' } })));
    await screen.findByDisplayValue('Ana Ruiz (ORCID)');
    expect(calls('editorial.profile_get')).toHaveLength(2);

    fireEvent.change(screen.getByLabelText('Especialidad'), { target: { value: 'Pediatría' } });
    stored = profile({ full_name: 'Otro nombre' });
    act(() => stream.emit(JSON.stringify({ type: 'ENTITY_CHANGED', payload: { entity: 'brand_profile', id: 'id1' } })));
    await new Promise((r) => setTimeout(r, 20));
    expect(calls('editorial.profile_get')).toHaveLength(2);
    expect((name as HTMLInputElement).value).toBe('Ana Ruiz (ORCID)');
  });

  it('asks before the page is left while dirty', async () => {
    page('/perfil', { 'editorial.profile_get': () => ok(profile()) });
    const name = await screen.findByLabelText('Nombre y apellidos');
    const ask = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(ask()).toBe(false);
    fireEvent.change(name, { target: { value: 'X' } });
    expect(ask()).toBe(true);
  });

  it('adds and removes affiliations as edits of the profile', async () => {
    page('/perfil', {
      'editorial.profile_get': () =>
        ok(profile({ affiliations: [{ organization: 'Hospital Sur', role: 'Adjunta', department: null, start_year: 2015, end_year: null, origin: 'ORCID' }] })),
    });
    const row = (await screen.findByText('Hospital Sur')).closest('li')!;
    expect(row.textContent).toContain('Adjunta · 2015–actualidad');
    expect(row.textContent).toContain('De ORCID');
    const add = screen.getByRole('button', { name: 'Añadir afiliación' }) as HTMLButtonElement;
    fireEvent.change(screen.getByLabelText('Organización'), { target: { value: '   ' } });
    expect(add.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Organización'), { target: { value: '  Universidad Norte ' } });
    fireEvent.click(add);
    const added = screen.getByText('Universidad Norte').closest('li')!;
    expect(added.textContent).toContain('Sin más datos');
    expect(added.textContent).toContain('Escrita por ti');
    expect(status()).toBe('Cambios sin guardar');
    fireEvent.click(screen.getByRole('button', { name: 'Quitar la afiliación Universidad Norte' }));
    expect(status()).toBe('Guardado');
  });

  it('adding a case-only duplicate to a list editor changes nothing', async () => {
    page('/perfil?seccion=voz', { 'editorial.profile_get': () => ok(profile()) });
    const field = await screen.findByLabelText('Expresiones prohibidas');
    fireEvent.change(field, { target: { value: 'SuperAlimento' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(status()).toBe('Guardado');
    expect(within(screen.getByRole('list', { name: 'Expresiones prohibidas (lista)' })).getAllByRole('listitem')).toHaveLength(1);
  });

  it('keeps the preferred length at 20 or more and shows its time at the pace', async () => {
    page('/perfil?seccion=voz', { 'editorial.profile_get': () => ok(profile()) });
    const length = await screen.findByLabelText('Longitud preferida de un guion corto (palabras)');
    expect(screen.getByText('≈ 72 s a tu ritmo')).toBeTruthy();
    fireEvent.change(length, { target: { value: '5' } });
    expect(screen.getByText('≈ 8 s a tu ritmo')).toBeTruthy();
    expect(screen.getByText('150 palabras por minuto')).toBeTruthy();
    expect(screen.getByText('Neutra')).toBeTruthy();
  });
});

describe('ORCID import', () => {
  const record = {
    orcid_id: '0000-0002-1825-0097',
    full_name: 'Ana Ruiz López',
    affiliations: [{ organization: 'Hospital Sur', origin: 'ORCID' }],
    works: [{ id: 'w1' }, { id: 'w2' }],
    unresolved_titles: ['Sin DOI'],
    fetched_at: '2025-03-01T10:00:00Z',
  };

  it('enables the lookup at 19 characters after trimming', async () => {
    page('/perfil', { 'editorial.profile_get': () => ok(profile()) });
    const field = await screen.findByLabelText('Identificador ORCID');
    const button = screen.getByRole('button', { name: 'Consultar ORCID' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: '  0000-0002-1825-009  ' } });
    expect(button.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '0000-0002-1825-0097' } });
    expect(button.disabled).toBe(false);
  });

  it('shows a lookup failure with its recovery under the field', async () => {
    page('/perfil', {
      'editorial.profile_get': () => ok(profile()),
      'evidence.orcid_fetch': () => err({ code: 'NETWORK', message: 'ORCID no responde.', recovery: 'Inténtalo más tarde.', retryable: true }),
    });
    fireEvent.change(await screen.findByLabelText('Identificador ORCID'), { target: { value: '0000-0002-1825-0097' } });
    fireEvent.click(screen.getByRole('button', { name: 'Consultar ORCID' }));
    expect((await screen.findByText('ORCID no responde. Inténtalo más tarde.')).closest('.lv-field')).toBeTruthy();
  });

  it('saves pending edits first, applies the record and reloads', async () => {
    let stored = profile();
    const { calls, net } = page('/perfil', {
      'editorial.profile_get': () => ok(stored),
      'editorial.profile_save': (a: { profile: BrandProfile }) => {
        stored = a.profile;
        return ok(stored);
      },
      'evidence.orcid_fetch': () => ok(record),
      'editorial.profile_apply_orcid': () => {
        stored = { ...stored, full_name: 'Ana Ruiz López' };
        return ok({ profile: stored, affiliations_added: 1, works_available: 2 });
      },
    });
    fireEvent.change(await screen.findByLabelText('Especialidad'), { target: { value: 'Pediatría' } });
    fireEvent.change(screen.getByLabelText('Identificador ORCID'), { target: { value: ' 0000-0002-1825-0097 ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Consultar ORCID' }));
    const notice = await screen.findByText('Registro 0000-0002-1825-0097');
    expect(notice.closest('.lv-notice')!.textContent).toContain(
      'Ana Ruiz López · 1 afiliación(es) · 2 publicación(es) · 1 sin identificador verificable (no se importan)',
    );
    expect(calls('evidence.orcid_fetch')).toEqual([{ orcid_id: '0000-0002-1825-0097' }]);
    fireEvent.click(screen.getByLabelText('Usar el nombre de ORCID («Ana Ruiz López»)'));
    fireEvent.click(screen.getByRole('button', { name: 'Aplicar al perfil' }));
    await screen.findByDisplayValue('Ana Ruiz López');
    const order = net.sent.map((s) => s.body.cmd).filter((c) => c !== 'editorial.profile_get' && !c.startsWith('library.'));
    expect(order).toEqual(['evidence.orcid_fetch', 'editorial.profile_save', 'editorial.profile_apply_orcid']);
    expect((calls('editorial.profile_save')[0] as { profile: BrandProfile }).profile.specialty).toBe('Pediatría');
    expect(calls('editorial.profile_apply_orcid')).toEqual([{ import: record, apply_name: false, apply_affiliations: true }]);
    expect(toasts()).toEqual([
      ['ok', 'Datos de ORCID aplicados', '1 afiliación(es) añadida(s). 2 publicación(es) disponibles en tu biblioteca de fuentes.'],
    ]);
    expect(screen.queryByText('Registro 0000-0002-1825-0097')).toBeNull();
    expect(status()).toBe('Guardado');
  });

  it('does not apply when the save before it fails', async () => {
    const { calls } = page('/perfil', {
      'editorial.profile_get': () => ok(profile()),
      'editorial.profile_save': () => err({ code: 'INVALID_INPUT', message: 'No válido.', retryable: false }),
      'evidence.orcid_fetch': () => ok({ ...record, full_name: null }),
      'editorial.profile_apply_orcid': () => ok({ profile: profile(), affiliations_added: 0, works_available: 0 }),
    });
    fireEvent.change(await screen.findByLabelText('Especialidad'), { target: { value: 'Pediatría' } });
    fireEvent.change(screen.getByLabelText('Identificador ORCID'), { target: { value: '0000-0002-1825-0097' } });
    fireEvent.click(screen.getByRole('button', { name: 'Consultar ORCID' }));
    await screen.findByText('Registro 0000-0002-1825-0097');
    expect(screen.getByText(/^Sin nombre público/)).toBeTruthy();
    expect((screen.getByLabelText('Usar el nombre de ORCID') as HTMLInputElement).disabled).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'Aplicar al perfil' }));
    await waitFor(() => expect(toasts()).toContainEqual(['warn', 'No válido.', null]));
    expect(calls('editorial.profile_apply_orcid')).toHaveLength(0);
    expect(status()).toBe('Cambios sin guardar');
  });
});

describe('lines and declarations', () => {
  it('says "Línea archivada" with the count from the answer when a line is in use', async () => {
    let deleted = false;
    const { calls } = page('/perfil?seccion=lineas', {
      'store.lines': () => ok(deleted ? [line({ archived: true })] : [line()]),
      'editorial.line_delete': () => {
        deleted = true;
        return ok({ deleted: false, archived: true, in_use_by: 3 });
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Eliminar la línea Salud mental' }));
    await waitFor(() =>
      expect(toasts()).toEqual([
        ['info', 'Línea archivada', 'Está en uso por 3 guion(es) o proyecto(s), así que se ha archivado en lugar de eliminarse.'],
      ]),
    );
    expect(calls('editorial.line_delete')).toEqual([{ id: 'l1' }]);
    expect(await screen.findByText('Archivada')).toBeTruthy();
  });

  it('says "Línea eliminada" when the line was removed', async () => {
    page('/perfil?seccion=lineas', {
      'store.lines': () => ok([line()]),
      'editorial.line_delete': () => ok({ deleted: true, archived: false, in_use_by: 0 }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Eliminar la línea Salud mental' }));
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Línea eliminada', null]]));
  });

  it('creates a line from the form and shows a save error under the name', async () => {
    let fail = true;
    const { calls } = page('/perfil?seccion=lineas', {
      'store.lines': () => ok([]),
      'editorial.line_save': () =>
        fail ? err({ code: 'CONFLICT', message: 'Ya tienes una línea con ese nombre.', retryable: false }) : ok(line()),
    });
    await screen.findByText('Aún no tienes líneas editoriales');
    fireEvent.click(screen.getByRole('button', { name: 'Nueva línea' }));
    expect(screen.queryByLabelText('Archivada')).toBeNull();
    fireEvent.change(screen.getByLabelText('Nombre de la línea'), { target: { value: 'Nutrición' } });
    fireEvent.change(screen.getByLabelText('Periodicidad deseada (días entre piezas)'), { target: { value: '400' } });
    fireEvent.click(screen.getByLabelText('Metaanálisis'));
    fireEvent.click(screen.getByRole('button', { name: 'Guardar línea' }));
    const error = await screen.findByText('Ya tienes una línea con ese nombre.');
    expect(error.closest('.lv-field')!.textContent).toContain('Nombre de la línea');
    expect(toasts()).toEqual([]);
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Guardar línea' }));
    await waitFor(() => expect(toasts()).toEqual([['ok', 'Línea editorial guardada', null]]));
    expect(calls('editorial.line_save')[1]).toEqual({
      name: 'Nutrición',
      audience: 'GENERAL_PUBLIC',
      keywords: [],
      pubmed_queries: [],
      cadence_days: 365,
      exclusions: [],
      evidence_types: ['META_ANALYSIS'],
      language_notes: '',
      archived: false,
    });
    expect(screen.queryByLabelText('Nombre de la línea')).toBeNull();
  });

  it('asks before deleting a declaration and sends emptied dates absent', async () => {
    const decl = {
      id: 'c1',
      entity: 'Laboratorios Sol',
      relationship: 'Ponencias',
      products: [],
      topics: [],
      period_start: '2024-01-15',
      period_end: null,
      statement: 'Declaro relación.',
      sponsored_content: true,
    };
    const { calls } = page('/perfil?seccion=conflictos', {
      'store.conflicts': () => ok([decl]),
      'editorial.conflict_delete': () => ok(null),
      'editorial.conflict_save': () => ok(decl),
    });
    const row = (await screen.findByText('Laboratorios Sol · Ponencias')).closest('li')!;
    expect(row.textContent).toContain('Contenido patrocinado');
    expect(row.textContent).toContain('«Declaro relación.»');
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar la declaración de Laboratorios Sol' }));
    expect(calls('editorial.conflict_delete')).toHaveLength(0);
    expect(screen.getByText(/Las piezas relacionadas con «Laboratorios Sol» dejarán de mostrar/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Eliminar' }));
    await waitFor(() => expect(calls('editorial.conflict_delete')).toEqual([{ id: 'c1' }]));

    fireEvent.click(screen.getByRole('button', { name: 'Editar' }));
    fireEvent.change(screen.getByLabelText('Inicio del periodo'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: 'Guardar declaración' }));
    await waitFor(() => expect(calls('editorial.conflict_save')).toHaveLength(1));
    const sent = calls('editorial.conflict_save')[0] as Record<string, unknown>;
    expect(sent).not.toHaveProperty('period_start');
    expect(sent).not.toHaveProperty('period_end');
    expect(sent.id).toBe('c1');
  });
});

describe('editorial memory', () => {
  const item = (over: Partial<MemoryItem>): MemoryItem => ({
    id: 'm',
    kind: 'TERM',
    line_id: null,
    key: 'ictus',
    value: '',
    note: '',
    origin: 'MANUAL',
    hits: 1,
    expires_at: null,
    ...over,
  });

  it('lists an expired item with its chip and counts it', async () => {
    page('/perfil?seccion=memoria', {
      'store.lines': () => ok([line()]),
      'editorial.memory_state': () =>
        ok({
          enabled: true,
          expired: 1,
          explanation: 'Esta memoria es tuya.',
          items: [
            item({ id: 'a', kind: 'ACCEPTED_CHANGE', key: 'usar', value: 'utilizar', origin: 'LEARNED', hits: 3, expires_at: '2000-01-01T00:00:00Z' }),
            item({ id: 'b', kind: 'FORBIDDEN_PHRASE', key: 'milagro', line_id: 'l1' }),
          ],
        }),
    });
    expect(await screen.findByText('Lo que recuerda (2)')).toBeTruthy();
    const groups = screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent);
    expect(groups).toEqual(['Expresiones que evitas', 'Propuestas que aceptaste']);
    const expired = screen.getByText('usar → utilizar').closest('li')!;
    expect(within(expired).getByText('Caducado: no se aplica')).toBeTruthy();
    expect(expired.textContent).toContain('Aprendido · Todas las líneas · reforzado 3 veces · caducó el 1 ene 2000');
    const kept = screen.getByText('milagro').closest('li')!;
    expect(kept.textContent).not.toContain('Caducado');
    expect(kept.textContent).toContain('Añadido por ti · Salud mental');
  });

  it('adds an item with the chosen scope and only the keys it should send', async () => {
    const { calls } = page('/perfil?seccion=memoria', {
      'store.lines': () => ok([line(), line({ id: 'l2', name: 'Antigua', archived: true })]),
      'editorial.memory_state': () => ok({ enabled: true, expired: 0, explanation: '', items: [] }),
      'editorial.memory_save': () => ok(item({})),
    });
    await screen.findByText(/La memoria está vacía/);
    const scope = screen.getByLabelText('Ámbito') as HTMLSelectElement;
    await waitFor(() => expect([...scope.options].map((o) => o.text)).toEqual(['Todas las líneas', 'Salud mental']));
    expect([...(screen.getByLabelText('Tipo') as HTMLSelectElement).options].map((o) => o.value)).toEqual([
      'FORBIDDEN_PHRASE',
      'PREFERRED_PHRASE',
      'TERM',
      'LENGTH',
      'AUDIENCE',
      'MONTAGE',
      'TOPIC',
    ]);
    fireEvent.change(screen.getByLabelText('Tipo'), { target: { value: 'TERM' } });
    fireEvent.change(screen.getByLabelText('Término'), { target: { value: 'ictus' } });
    fireEvent.change(screen.getByLabelText('Explicación o forma preferida (opcional)'), { target: { value: 'accidente cerebrovascular' } });
    fireEvent.click(screen.getByRole('button', { name: 'Añadir' }));
    await waitFor(() =>
      expect(calls('editorial.memory_save')).toEqual([{ kind: 'TERM', key: 'ictus', value: 'accidente cerebrovascular', note: '' }]),
    );
    await waitFor(() => expect((screen.getByLabelText('Término') as HTMLInputElement).value).toBe(''));
    fireEvent.change(scope, { target: { value: 'l1' } });
    fireEvent.change(screen.getByLabelText('Término'), { target: { value: 'TCE' } });
    fireEvent.click(screen.getByRole('button', { name: 'Añadir' }));
    await waitFor(() => expect(calls('editorial.memory_save')[1]).toEqual({ kind: 'TERM', key: 'TCE', value: '', note: '', line_id: 'l1' }));
  });

  it('shows the switch position at once and resets after confirming', async () => {
    let enabled = true;
    const { calls } = page('/perfil?seccion=memoria', {
      'store.lines': () => ok([]),
      'editorial.memory_state': () =>
        ok({ enabled, expired: 0, explanation: '', items: [item({ id: 'a', origin: 'LEARNED' }), item({ id: 'b', key: 'otro' })] }),
      'editorial.memory_set_enabled': (a: { enabled: boolean }) => {
        enabled = a.enabled;
        return ok(null);
      },
      'editorial.memory_reset': () => ok(1),
    });
    const toggle = (await screen.findByRole('switch', { name: 'Usar la memoria editorial' })) as HTMLInputElement;
    fireEvent.click(toggle);
    expect(toggle.checked).toBe(false);
    expect(screen.getByText(/^Desactivada: no se aplica ni aprende nada/)).toBeTruthy();
    await waitFor(() => expect(calls('editorial.memory_set_enabled')).toEqual([{ enabled: false }]));
    await waitFor(() => expect(calls('editorial.memory_state').length).toBeGreaterThan(1));
    expect(toggle.checked).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Olvidar lo aprendido' }));
    expect(screen.getByText('No se puede deshacer.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Olvidar' }));
    await waitFor(() => expect(calls('editorial.memory_reset')).toEqual([{ only_learned: true }]));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', '1 elemento(s) eliminado(s) de la memoria', null]));
  });
});

describe('read-only sections', () => {
  it('shows the failure of the brand summary and of the audiences', async () => {
    page('/perfil?seccion=identidad', {});
    const notice = await screen.findByRole('alert');
    expect(notice.textContent).toContain('No se ha podido leer tu marca');
    expect(notice.textContent).toContain('Comando desconocido.');
  });

  it('summarises a saved brand', async () => {
    const snap: BrandSnapshot = {
      kit: {
        palette: { primary: '#0a5f8c', secondary: '#ffffff', accent: '#ff9900', text: '#111111', background: '#fafafa' },
        typography: { heading: { source: 'BUILTIN', family: 'PLEX_SERIF' }, body: { source: 'IMPORTED', font_id: 'f9' } },
        logo: { kind: 'IMPORTED', asset_id: 'a1' },
        public_name: 'Dra. Ruiz',
        tagline: 'Corazón sano',
      },
      saved: true,
      logos: [{ asset_id: 'a1', original_name: 'logo.svg', license: 'Propia' }],
      fonts: [],
      updated_at: null,
    };
    page('/perfil?seccion=identidad', { 'brand.get': () => ok(snap) });
    expect(await screen.findByText('Dra. Ruiz · Corazón sano')).toBeTruthy();
    expect(screen.getByText('#0A5F8C')).toBeTruthy();
    expect(screen.getByText('Títulos: IBM Plex Serif · Texto: Tipografía importada')).toBeTruthy();
    expect(screen.getByText('Importado: logo.svg (licencia: Propia)')).toBeTruthy();
    expect(screen.getByText(/^Esto es lo que se aplica a tus láminas, rótulos y subtítulos\. Para cambiarlo/)).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Editar en Marca' }).getAttribute('href')).toBe('/marca');
    expect(logoText({ ...snap, logos: [] })).toBe('Importado');
    expect(logoText({ ...snap, kit: { ...snap.kit, logo: null } })).toBe('Sin logotipo');
  });

  it('lists the audience profiles read once', async () => {
    const { calls } = page('/perfil?seccion=audiencias', {
      'editorial.audiences': () =>
        ok([
          {
            audience: 'PATIENTS',
            label: 'Pacientes',
            description: 'Personas con la enfermedad.',
            max_sentence_words: 20,
            target_readability_min: 65,
            target_readability_max: 80,
            max_term_density: 0.035,
            guidance: ['Explica cada término.'],
          },
        ]),
    });
    const p = await screen.findByText(/^Personas con la enfermedad\./);
    expect(p.textContent).toBe(
      'Personas con la enfermedad. Frases de hasta 20 palabras · índice de legibilidad orientativo 65–80 · términos técnicos hasta 4 %.',
    );
    expect(screen.getByText('Explica cada término.').tagName).toBe('LI');
    expect(calls('editorial.audiences')).toEqual([null]);
  });
});

describe('page formulas', () => {
  it.each([
    [180, 150, 72],
    [180, 60, 135],
    [20, 220, 5],
  ])('%s words at %s wpm take %s s', (w, p, s) => {
    expect(secondsAtPace(w, p)).toBe(s);
  });

  it.each([
    ['', 20],
    ['abc', 20],
    ['5', 20],
    ['250.6', 251],
  ])('preferred length "%s" becomes %s', (t, n) => {
    expect(preferredLength(t)).toBe(n);
  });

  it.each([
    ['-4', 0],
    ['12.5', 13],
    ['900', 365],
    ['x', 0],
  ])('cadence "%s" becomes %s', (t, n) => {
    expect(cadenceDays(t)).toBe(n);
  });

  it('builds the meta lines', () => {
    expect(affiliationDetails({ organization: 'H', role: null, department: 'Cardio', start_year: 2010, end_year: 2020, origin: 'MANUAL' })).toBe(
      'Cardio · 2010–2020',
    );
    expect(affiliationDetails({ organization: 'H', end_year: 2020, origin: 'MANUAL' })).toBe('Sin más datos');
    expect(
      lineMeta(line({ keywords: ['a', 'b', 'c', 'd', 'e', 'f'], pubmed_queries: ['q'], cadence_days: 7 })),
    ).toBe('Pacientes · a, b, c, d, e · 1 búsqueda(s) de PubMed · cada 7 días');
    expect(
      conflictMeta({ id: 'c', entity: 'E', relationship: '', products: [], topics: [], period_start: null, period_end: '2025-06-30', statement: '', sponsored_content: false }),
    ).toBe('Sin productos ni temas: solo coincide por el nombre de la entidad · … → 30 jun 2025');
    const mem = { id: 'm', kind: 'TERM', line_id: 'gone', key: 'k', value: '', note: 'Nota', origin: 'MANUAL', hits: 1, expires_at: '2100-01-01T12:00:00Z' };
    expect(memoryMeta(mem, [line()], Date.now())).toBe('Añadido por ti · línea eliminada · caduca el 1 ene 2100 · Nota');
    expect(audienceFigures({ audience: 'X', label: '', description: '', max_sentence_words: 1, target_readability_min: 2, target_readability_max: 3, max_term_density: 0.125, guidance: [] })).toContain(
      'términos técnicos hasta 13 %.',
    );
  });
});
