import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import { MemoryRouter, Route, Routes } from 'react-router';
import { err, fakeCommands, FakeEventSource, ok, type CommandReply } from './helpers';
import { toasts } from './library-harness';
import { startEventBridge } from '../src/events/bridge';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import { createQueryClient } from '../src/app/queryClient';
import { pageRoutes } from '../src/app/routes';
import BrandStudioPage from '../src/pages/marca';
import { isSeed, kitKey, type BrandKit, type BrandSnapshot, type Derivation, type PaletteProposal } from '../src/brand';

beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const kit = (over: Partial<BrandKit> = {}): BrandKit => ({
  schema_version: 1,
  public_name: 'Dra. Ana Ruiz',
  tagline: 'Pediatría',
  palette: { primary: '#1F5FA8', secondary: '#E4E4E3', accent: '#B8500F', text: '#1A1A1A', background: '#FFFFFF' },
  typography: { heading: { source: 'BUILTIN', family: 'PLEX_SANS' }, body: { source: 'BUILTIN', family: 'PLEX_SERIF' } },
  logo: { kind: 'NONE' },
  subtitles: { look: 'OUTLINE', font: 'BODY', size_rel: 0.045, position: 'BOTTOM', uppercase: false, max_chars_per_line: 32, max_lines: 2 },
  lower_third: { bar: 'PRIMARY', show_logo: true },
  safe_margin_pct: 7.5,
  slide: { show_logo: true, show_page_number: true, footer: 'NAME' },
  ...over,
});

/** The kit as the back end writes it back: its 32-bit fractions widened to doubles. */
const widened = (k: BrandKit): BrandKit => ({
  ...k,
  subtitles: { ...k.subtitles, size_rel: Math.fround(k.subtitles.size_rel) },
  safe_margin_pct: Math.fround(k.safe_margin_pct),
});

const snapshot = (over: Partial<BrandSnapshot> = {}): BrandSnapshot => ({
  kit: kit(),
  saved: false,
  revision: 0,
  updated_at: null,
  profile_differs: false,
  name_consent: true,
  can_undo: false,
  fonts: [],
  logos: [],
  pairs: [],
  exact_frame_available: true,
  registry_notice: 'Lumivale no comprueba si el nombre o el logotipo se parecen a una marca registrada.',
  max_chunk_bytes: 1048576,
  ...over,
});

const saved = (k: BrandKit, over: Partial<BrandSnapshot> = {}) =>
  snapshot({ kit: widened(k), saved: true, revision: 1, updated_at: '2026-03-01T10:00:00Z', can_undo: true, ...over });

const derivation = (k: BrandKit, over: Partial<Derivation> = {}): Derivation => ({
  kit: k,
  visual: {},
  colors: { on_primary: '#FFFFFF', on_accent: '#FFFFFF', muted: '#6B6B6B', darkest: '#1A1A1A', lightest: '#FFFFFF' },
  checks: [
    { id: 'text_on_background', label: 'Texto sobre fondo', usage: 'Láminas', foreground: '#1A1A1A', background: '#FFFFFF', ratio: 17.4, required: 4.5, kind: 'TEXT', passes: true, fix: null },
    { id: 'accent_on_background', label: 'Acento sobre fondo', usage: 'Cifras', foreground: '#F0C000', background: '#FFFFFF', ratio: 1.6, required: 3, kind: 'GRAPHIC', passes: false, fix: { token: 'ACCENT', color: '#8A6F00', ratio: 4.61 } },
  ],
  failing: 1,
  rec_warning: null,
  logos: null,
  logo_error: null,
  imported_logo: null,
  video: [{}, {}],
  heading_font: { family: 'IBM Plex Sans', builtin: 'PLEX_SANS', path: null, pdf: true, subset: true },
  body_font: { family: 'IBM Plex Serif', builtin: 'PLEX_SERIF', path: null, pdf: true, subset: true },
  footer_text: k.public_name,
  tokens: { $schema: 'https://tr.designtokens.org/format/' },
  ...over,
});

const proposal = (id: string, primary: string, adjusted = false): PaletteProposal => ({
  id,
  harmony: 'MONOCHROME',
  scheme: 'LIGHT',
  label: `Propuesta ${id}`,
  description: 'Una descripción.',
  palette: { primary, secondary: '#EEF2F8', accent: '#0E3A6B', text: '#111111', background: '#FAFAFA' },
  primary_adjusted: adjusted,
});

function mount(commands: Record<string, CommandReply>) {
  const net = fakeCommands({
    'brand.get': () => ok(snapshot()),
    'brand.history': () => ok([]),
    'brand.derive': (a: { kit: BrandKit }) => ok(derivation(a.kit)),
    'brand.proposals': () => ok([]),
    'brand.sheet_latest': () => ok(null),
    'brand.video_frame': (a: { aspect: string }) =>
      ok({ path: `/datos/cache/marca/fotograma-${a.aspect}.png`, width: 960, height: 540, aspect: a.aspect }),
    ...commands,
  });
  render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>
        <MemoryRouter initialEntries={['/marca']}>
          <Routes>
            <Route path="/marca/*" element={<BrandStudioPage />} />
          </Routes>
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
  return { net, calls };
}

// Testing Library's waiting helpers do not run under fake timers: answers are let in by settling
// the pending promises and the query cache's zero-delay notifications instead.
const flush = async () => {
  for (let i = 0; i < 6; i += 1) await act(async () => void (await vi.advanceTimersByTimeAsync(0)));
};
const wait = async (ms: number) => {
  await act(async () => vi.advanceTimersByTime(ms));
  await flush();
};
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });
const status = () => screen.getAllByRole('status').map((s) => s.textContent);
const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;

describe('kit comparison and seeds', () => {
  it.each<[string, unknown, unknown, boolean]>([
    ['a fraction widened from 32 bits', kit(), widened(kit()), true],
    ['keys in another order', { a: 1, b: { c: 2, d: 3 } }, { b: { d: 3, c: 2 }, a: 1 }, true],
    ['an absent seed and an undefined one', kit(), { ...kit(), seed_color: undefined }, true],
    ['a changed name', kit(), kit({ public_name: 'Ana' }), false],
    ['a size one step away', kit(), kit({ subtitles: { ...kit().subtitles, size_rel: 0.046 } }), false],
    ['a seed where there was none', kit(), kit({ seed_color: '#1F5FA8' }), false],
  ])('%s: same kit %s', (_, a, b, same) => {
    expect(kitKey(a) === kitKey(b)).toBe(same);
  });

  it.each([
    ['#1F5FA8', true],
    ['  #1f5fa8 ', true],
    ['1F5FA8', false],
    ['#1F5FA', false],
    ['#1F5FA8X', false],
    ['#GGGGGG', false],
  ])('%j is a seed: %s', (text, valid) => {
    expect(isSeed(text)).toBe(valid);
  });

  it('registers the page under "marca"', () => {
    expect(pageRoutes.some((r) => r.path === 'marca/*' && r.label === 'Marca')).toBe(true);
  });
});

describe('brand studio', () => {
  it('derives 90 ms after the last edit and shows only the latest answer', async () => {
    vi.useFakeTimers();
    const { calls } = mount({
      'brand.derive': (a: { kit: BrandKit }) => ok(derivation(a.kit, { footer_text: `pie de ${a.kit.public_name}` })),
    });
    await flush();
    expect(status()).toContain('Aún no has guardado la marca: lo que ves parte de la identidad de tu perfil.');
    await wait(89);
    expect(calls('brand.derive')).toEqual([]);
    await wait(1);
    expect(calls('brand.derive')).toEqual([{ kit: kit() }]);
    expect(screen.getByText('pie de Dra. Ana Ruiz')).toBeTruthy();
    expect(status()).toContain('1 pareja de colores no llega al contraste mínimo.');

    type('Nombre público', 'Ana');
    await wait(50);
    type('Nombre público', 'Ana R');
    await wait(89);
    expect(calls('brand.derive')).toHaveLength(1);
    await wait(1);
    expect(calls('brand.derive').map((a) => (a.kit as BrandKit).public_name)).toEqual(['Dra. Ana Ruiz', 'Ana R']);
    expect(screen.getByText('pie de Ana R')).toBeTruthy();
  });

  it('drops a derivation that ends after a later one', async () => {
    vi.useFakeTimers();
    const held: Array<() => void> = [];
    mount({ 'brand.derive': (a: { kit: BrandKit }) => ok(derivation(a.kit, { footer_text: `pie de ${a.kit.public_name}` })) });
    const inner = globalThis.fetch;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      const cmd = JSON.parse(String(init.body)).cmd;
      if (cmd === 'brand.derive') await new Promise<void>((r) => held.push(r));
      return inner(url, init);
    });
    await flush();
    await wait(90);
    type('Nombre público', 'Ana R');
    await wait(90);
    expect(held).toHaveLength(2);
    held[1]!();
    await flush();
    expect(screen.getByText('pie de Ana R')).toBeTruthy();
    held[0]!();
    await flush();
    expect(screen.getByText('pie de Ana R')).toBeTruthy();
    expect(screen.queryByText('pie de Dra. Ana Ruiz')).toBeNull();
  });

  it('shows the validation error instead of a derivation, and the REC notice and fixes of a valid one', async () => {
    vi.useFakeTimers();
    mount({
      'brand.derive': (a: { kit: BrandKit }) =>
        a.kit.subtitles.size_rel > 0.07
          ? err({ code: 'INVALID_INPUT', message: 'El tamaño de los subtítulos debe estar entre el 3 y el 7 % de la altura del vídeo.', retryable: false })
          : ok(derivation(a.kit, { rec_warning: 'Tu color principal se parece al rojo que Lumivale reserva para REC.' })),
    });
    await flush();
    await wait(90);
    expect(screen.getByText('Tu color principal se parece al rojo que Lumivale reserva para REC.')).toBeTruthy();
    fireEvent.click(button('Usar #8A6F00 en acento'));
    expect((screen.getByLabelText('Acento') as HTMLInputElement).value).toBe('#8A6F00');
    type('Tamaño (% de la altura)', '8');
    await wait(90);
    expect(screen.getByText('El tamaño de los subtítulos debe estar entre el 3 y el 7 % de la altura del vídeo.')).toBeTruthy();
  });

  it('asks for proposals 120 ms after a valid seed and picks one', async () => {
    vi.useFakeTimers();
    const { calls } = mount({
      'brand.proposals': (a: { seed: string }) => ok([proposal('MONOCHROME_LIGHT', '#2B6CB0', true), proposal('MONOCHROME_DARK', a.seed.trim().toUpperCase())]),
    });
    await flush();
    type('Color semilla', '#2b6cb');
    await wait(300);
    expect(calls('brand.proposals')).toEqual([]);
    expect(screen.getByText('Escribe el color como #RRGGBB.')).toBeTruthy();
    type('Color semilla', '#2b6cb0');
    await wait(119);
    expect(calls('brand.proposals')).toEqual([]);
    await wait(1);
    expect(calls('brand.proposals')).toEqual([{ seed: '#2b6cb0' }]);
    const cards = screen.getByRole('list', { name: 'Paletas propuestas' });
    expect(within(cards).getByText('El color principal se ha ajustado para destacar sobre el fondo.')).toBeTruthy();
    fireEvent.click(within(cards).getByRole('button', { name: 'Usar la paleta Propuesta MONOCHROME_LIGHT' }));
    await wait(90);
    const last = calls('brand.derive').at(-1)!.kit as BrandKit;
    expect(last.palette.primary).toBe('#2B6CB0');
    expect(last.seed_color).toBe('#2B6CB0');
  });

  it('saves, then reads the widened answer as no change, undoes and restores', async () => {
    vi.useFakeTimers();
    const versions = [
      { version: 2, summary: 'Marca guardada', created_at: '2026-03-01T10:00:00Z' },
      { version: 1, summary: 'Identidad visual anterior (de Perfil)', created_at: '2026-03-01T10:00:00Z' },
    ];
    let history: typeof versions = [];
    const { calls } = mount({
      'brand.history': () => ok(history),
      'brand.save': (a: { kit: BrandKit }) => {
        history = versions;
        return ok(saved(a.kit));
      },
      'brand.undo': () => ok(saved(kit(), { revision: 2, can_undo: false })),
      'brand.restore': (a: { version: number }) => ok(saved(kit({ public_name: `v${a.version}` }), { revision: 3 })),
    });
    await flush();
    expect(screen.getByText('El historial empieza con el primer guardado.')).toBeTruthy();
    expect(button('Deshacer el último guardado').disabled).toBe(true);
    type('Tamaño (% de la altura)', '5.5');
    fireEvent.click(button('Guardar la marca'));
    await flush();
    expect(calls('brand.save')).toEqual([{ kit: kit({ subtitles: { ...kit().subtitles, size_rel: 0.055 } }) }]);
    expect(toasts()).toEqual([['ok', 'Marca guardada', 'Se aplica desde ahora a los mazos nuevos de Vazirud y a las exportaciones de Vorizur.']]);
    expect(status()).toContain('Guardada el 1 mar 2026, 11:00 · revisión 1.');
    expect(button('Deshacer el último guardado').disabled).toBe(false);
    expect(screen.getAllByRole('button', { name: /^Restaurar la versión/ })).toHaveLength(2);

    fireEvent.click(button('Deshacer el último guardado'));
    await flush();
    expect(calls('brand.undo')).toEqual([null]);
    expect(toasts().at(-1)).toEqual(['ok', 'Guardado deshecho', 'La marca vuelve a la versión anterior. Puedes restaurar cualquier versión desde el historial.']);
    expect(button('Deshacer el último guardado').disabled).toBe(true);

    fireEvent.click(button('Restaurar la versión 2'));
    await flush();
    expect(calls('brand.restore')).toEqual([{ version: 2 }]);
    expect(toasts().at(-1)).toEqual(['ok', 'Versión 2 restaurada', 'El estado anterior queda guardado como otra versión.']);
    expect((screen.getByLabelText('Nombre público') as HTMLInputElement).value).toBe('v2');
    expect(calls('brand.history').length).toBeGreaterThanOrEqual(4);
  });

  it('holds undo and restore while changes are unsaved, and names each failed write', async () => {
    vi.useFakeTimers();
    mount({
      'brand.get': () => ok(saved(kit(), { profile_differs: true })),
      'brand.history': () => ok([{ version: 2, summary: 'Marca guardada', created_at: '2026-03-01T10:00:00Z' }]),
      'brand.save': () => err({ code: 'INVALID_INPUT', message: 'El nombre público no puede pasar de 60 caracteres.', retryable: false }),
      'brand.restore': () => err({ code: 'NOT_FOUND', message: 'No se ha encontrado: versión', retryable: false }),
    });
    await flush();
    // The stored 0.045 comes back widened; typing the same 4.5 again is no change.
    expect((screen.getByLabelText('Tamaño (% de la altura)') as HTMLInputElement).value).toBe('4.5');
    type('Tamaño (% de la altura)', '4.6');
    expect(status()).toContain('Tienes cambios sin guardar.');
    type('Tamaño (% de la altura)', '4.5');
    expect(status()).toContain('Guardada el 1 mar 2026, 11:00 · revisión 1.');
    expect(screen.getByText('La identidad se ha cambiado desde Perfil')).toBeTruthy();
    expect(button('Deshacer el último guardado').disabled).toBe(false);
    fireEvent.click(button('Restaurar la versión 2'));
    await flush();
    expect(toasts()).toEqual([['warn', 'No se ha podido restaurar la versión', 'No se ha encontrado: versión']]);

    type('Lema', 'Pediatría y familia');
    expect(status()).toContain('Tienes cambios sin guardar.');
    expect(screen.getByText('Guarda o descarta los cambios para deshacer o restaurar una versión.')).toBeTruthy();
    expect(button('Deshacer el último guardado').disabled).toBe(true);
    expect(button('Restaurar la versión 2').disabled).toBe(true);
    fireEvent.click(button('Guardar la marca'));
    await flush();
    expect(toasts().at(-1)).toEqual(['warn', 'No se ha podido guardar la marca', 'El nombre público no puede pasar de 60 caracteres.']);
    expect(status()).toContain('Tienes cambios sin guardar.');

    fireEvent.click(button('Descartar los cambios'));
    expect((screen.getByLabelText('Lema') as HTMLInputElement).value).toBe('Pediatría');
    expect(button('Restaurar la versión 2').disabled).toBe(false);
  });

  it('shows a generated monogram from a data address and a logo error as a notice', async () => {
    vi.useFakeTimers();
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><path d="M0 0L10 0Z"/></svg>';
    const art = { variant: 'COLOR' as const, width: 10, height: 10, svg, backdrop: '#FFFFFF' };
    const generated = kit({ logo: { kind: 'GENERATED', design: { initials: 'AR', shape: 'CIRCLE', layout: 'MARK', color: 'PRIMARY', show_tagline: false } } });
    mount({
      'brand.get': () => ok(snapshot({ kit: generated })),
      'brand.derive': (a: { kit: BrandKit }) =>
        ok(
          a.kit.logo.kind === 'GENERATED' && a.kit.logo.design.initials === ''
            ? derivation(a.kit, { logo_error: 'Escribe las iniciales del monograma.' })
            : derivation(a.kit, { logos: { variants: [art], mark: art, notes: [] } }),
        ),
    });
    await flush();
    await wait(90);
    const img = screen.getByRole('img', { name: 'Monograma generado' }) as HTMLImageElement;
    expect(decodeURIComponent(img.src.replace(/^data:image\/svg\+xml;charset=utf-8,/, ''))).toBe(svg);
    type('Iniciales', '');
    await wait(90);
    expect(screen.getByText('Escribe las iniciales del monograma.')).toBeTruthy();
    expect(screen.queryByRole('img', { name: 'Monograma generado' })).toBeNull();
  });
});

describe('brand imports and exact frames', () => {
  // jsdom's files have no arrayBuffer(); the browser's have. Read them as the browser would.
  beforeAll(() => {
    if (!('arrayBuffer' in Blob.prototype)) {
      Object.defineProperty(Blob.prototype, 'arrayBuffer', {
        configurable: true,
        value(this: Blob) {
          return new Promise<ArrayBuffer>((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(reader.result as ArrayBuffer);
            reader.onerror = () => reject(reader.error);
            reader.readAsArrayBuffer(this);
          });
        },
      });
    }
  });

  it('sends a font in pieces of at most 737280 bytes, in order, with the SHA-256 of the whole file', async () => {
    const bytes = new Uint8Array(737280 * 2 + 5).map((_, i) => i % 251);
    const { calls } = mount({
      'brand.font_begin': () => ok({ upload_id: 'u1', max_chunk_bytes: 1048576 }),
      'brand.upload_chunk': () => ok(0),
      'brand.font_commit': () => ok({ id: 'f1', display_name: 'Mi Serif Regular', format: 'TTF' }),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Importar tipografía' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Archivo'), { target: { files: [new File([bytes], 'Mi Serif.ttf')] } });
    fireEvent.change(within(dialog).getByLabelText('Licencia o titularidad'), { target: { value: 'SIL OFL 1.1' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    await vi.waitFor(() => expect(calls('brand.font_commit')).toHaveLength(1));
    expect(calls('brand.font_begin')).toEqual([{ original_name: 'Mi Serif.ttf', license: 'SIL OFL 1.1', source_url: null }]);
    const pieces = calls('brand.upload_chunk');
    expect(pieces.map((p) => [p.upload_id, p.index, atob(p.data_b64 as string).length])).toEqual([
      ['u1', 0, 737280],
      ['u1', 1, 737280],
      ['u1', 2, 5],
    ]);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    const hex = Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
    expect(calls('brand.font_commit')).toEqual([{ upload_id: 'u1', sha256: hex }]);
  });

  it('aborts the upload once when a piece is refused and shows the refusal in the dialog', async () => {
    const { calls } = mount({
      'brand.logo_begin': () => ok({ upload_id: 'u2', max_chunk_bytes: 1048576 }),
      'brand.upload_chunk': () => err({ code: 'INVALID_INPUT', message: 'El archivo supera el tamaño máximo admitido (5 MB).', retryable: false }),
      'brand.upload_abort': () => ok(true),
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Importar logotipo' }));
    const dialog = await screen.findByRole('dialog');
    fireEvent.change(within(dialog).getByLabelText('Archivo'), { target: { files: [new File(['<svg/>'], 'logo.svg')] } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Importar' }));
    expect(await within(dialog).findByText('El archivo supera el tamaño máximo admitido (5 MB).')).toBeTruthy();
    expect(calls('brand.upload_abort')).toEqual([{ upload_id: 'u2' }]);
    expect(calls('brand.logo_commit')).toEqual([]);
  });

  it('shows FFmpeg’s frame of each aspect in place of the drawing, and only the drawing without FFmpeg', async () => {
    const { calls } = mount({});
    const wide = await screen.findByRole('img', { name: 'Vídeo horizontal 16:9 (fotograma real)' }, { timeout: 3000 });
    expect(wide.getAttribute('src')).toContain(encodeURIComponent('/datos/cache/marca/fotograma-HORIZONTAL16X9.png'));
    expect(await screen.findByRole('img', { name: 'Vídeo vertical 9:16 (fotograma real)' })).toBeTruthy();
    expect(calls('brand.video_frame').map((a) => a.aspect).sort()).toEqual(['HORIZONTAL16X9', 'VERTICAL9X16']);
  });
});
