import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { err, FakeEventSource, fakeCommands, ok, type CommandReply } from './helpers';
import { startEventBridge } from '../src/events/bridge';
import { useAppStore } from '../src/events/store';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import AjustesPage from '../src/pages/ajustes';
import { settingsSections } from '../src/pages/ajustes/sections';
import { KeyCombo, LoadState, useSectionLoader } from '../src/pages/ajustes/kit';
import { PrivacySection } from '../src/pages/ajustes/PrivacySection';
import { DEMO_EXAMPLE, DetectorDemo } from '../src/pages/ajustes/DetectorDemo';
import { CapabilitiesSection, DiagnosticsSection, StorageSection } from '../src/pages/ajustes/SystemSections';

let stream: FakeEventSource;
beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  stream = FakeEventSource.instances.at(-1)!;
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAppStore.setState({ offlineMode: false });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toastTitles = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);
const withKit = (ui: React.ReactNode) => render(<TooltipProvider>{ui}</TooltipProvider>);
const block = (name: string) => screen.getByRole('region', { name });

const dbError = { code: 'DATABASE', message: 'Error en la base de datos local.', recovery: 'Cierra otras copias.', retryable: false };

const egress = {
  allowed_hosts: [
    { host: 'api.lumivale.app', category: 'AI_TEXT' },
    { host: '.ncbi.nlm.nih.gov', category: 'BIBLIOGRAPHY' },
  ],
  recent: [
    { id: 'e1', at: '2025-03-07T15:04:00Z', verdict: 'ALLOWED', status: 200, host: 'api.lumivale.app', method: 'POST', path: '/v1/text', request_bytes: 1536, origin: 'ai.gateway' },
    { id: 'e2', at: '2025-03-07T15:05:00Z', verdict: 'BLOCKED_HOST', host: 'malo.example', method: 'GET', path: '/', request_bytes: 0, origin: 'library' },
  ],
};

describe('settings page frame', () => {
  function Where() {
    const l = useLocation();
    return <span data-testid="where">{l.search}</span>;
  }
  const page = (url: string, commands: Record<string, CommandReply> = {}) => {
    fakeCommands(commands);
    return withKit(
      <MemoryRouter initialEntries={[url]}>
        <Routes>
          <Route
            path="/ajustes/*"
            element={
              <>
                <AjustesPage />
                <Where />
              </>
            }
          />
        </Routes>
      </MemoryRouter>,
    );
  };
  const current = () =>
    within(screen.getByRole('navigation', { name: 'Secciones de ajustes' }))
      .getAllByRole('button')
      .filter((b) => b.getAttribute('aria-current') === 'page')
      .map((b) => b.textContent);

  it('lists the built sections in their order', () => {
    expect(settingsSections.map((s) => [s.slug, s.label, s.icon])).toEqual([
      ['modelos', 'Transcripción', 'mic'],
      ['privacidad', 'Privacidad y red', 'lock'],
      ['proveedores', 'Otros proveedores', 'sliders'],
      ['capacidades', 'Capacidades y hardware', 'cpu'],
      ['atajos', 'Atajos de teclado', 'keyboard'],
      ['almacenamiento', 'Almacenamiento', 'disk'],
      ['licencias', 'Licencias', 'book'],
      ['diagnostico', 'Diagnóstico', 'help'],
    ]);
  });

  it.each(['/ajustes', '/ajustes?seccion=nada', '/ajustes?seccion=toString'])('%s shows the first section, marked current', (url) => {
    page(url);
    expect(screen.getByRole('heading', { level: 1, name: 'Transcripción' })).toBeTruthy();
    expect(current()).toEqual(['Transcripción']);
    expect(screen.getByRole('region', { name: 'Transcripción' })).toBeTruthy();
  });

  it('lists the general and module shortcuts as key caps', () => {
    page('/ajustes?seccion=atajos');
    const caps = (name: string) =>
      within(block(name))
        .getAllByRole('row')
        .slice(1)
        .map((r) => [...r.querySelectorAll('kbd')].map((k) => k.textContent).join('+'));
    expect(caps('General')).toEqual(['Ctrl+K', 'Esc', 'Tab', '←+→']);
    expect(caps('Ir a un módulo')).toEqual(['G+I', 'G+N', 'G+D', 'G+U', 'G+E', 'G+L', 'G+P', 'G+M', 'G+R', 'G+A']);
    expect(within(block('Ir a un módulo')).getByRole('row', { name: /Plató/ }).textContent).toContain('Grabación con teleprompter');
  });

  it('names the licences of what this build ships and where FFmpeg comes from', () => {
    page('/ajustes?seccion=licencias');
    const rows = within(block('Componentes de terceros')).getAllByRole('row').slice(1);
    const licenceOf = (component: string) =>
      rows.find((r) => within(r).getByRole('rowheader').textContent === component)?.querySelectorAll('td')[0]?.textContent;
    expect(licenceOf('SQLite')).toBe('Dominio público');
    expect(licenceOf('libmicrohttpd')).toBe('LGPL-2.1 o posterior');
    // The editor and the Word writer ship in the page too.
    expect(licenceOf('Lexical')).toBe('MIT');
    expect(licenceOf('docx')).toBe('MIT');
    expect(licenceOf('FFmpeg y ffprobe (programas incluidos en el instalador)')).toBe('GPL-2.0 o posterior (compilación de Debian con x264)');
    expect(rows.every((r) => !/MIT o Apache-2.0/.test(r.textContent ?? ''))).toBe(true);
    expect(within(block('FFmpeg incluido')).getByText('lumivale-ffmpeg')).toBeTruthy();
    expect(screen.getByText('Sin garantías de cumplimiento normativo')).toBeTruthy();
  });

  it('choosing a section puts it in the address and shows it from its top', async () => {
    page('/ajustes?seccion=diagnostico&x=1');
    expect(current()).toEqual(['Diagnóstico']);
    const content = document.querySelector('.lv-settings__content') as HTMLElement;
    let top = 480;
    Object.defineProperty(content, 'scrollTop', { get: () => top, set: (v: number) => (top = v), configurable: true });
    fireEvent.click(screen.getByRole('button', { name: 'Almacenamiento' }));
    expect(screen.getByTestId('where').textContent).toBe('?seccion=almacenamiento');
    expect(screen.getByRole('heading', { level: 1, name: 'Almacenamiento' })).toBeTruthy();
    expect(current()).toEqual(['Almacenamiento']);
    expect(top).toBe(0);
  });

  it('draws shortcuts as key caps', () => {
    const { container } = render(
      <>
        <KeyCombo keys="← →" />
        <KeyCombo keys="Ctrl K" />
      </>,
    );
    expect([...container.querySelectorAll('.lv-keycombo')].map((c) => [...c.querySelectorAll('kbd')].map((k) => k.textContent))).toEqual([
      ['←', '→'],
      ['Ctrl', 'K'],
    ]);
  });
});

describe('useSectionLoader and LoadState', () => {
  function Probe({ call }: { call: () => Promise<string> }) {
    const s = useSectionLoader(call);
    return (
      <>
        <LoadState state={s} label="Cargando prueba…">
          {(d) => <p>datos: {d}</p>}
        </LoadState>
        <button type="button" onClick={s.reload}>
          otra vez
        </button>
        <output>{String(s.data)}</output>
      </>
    );
  }

  it('shows the notice instead of earlier data after a failed reload, and the data again after a good one', async () => {
    const answers: Array<() => Promise<string>> = [
      async () => 'uno',
      async () => Promise.reject(dbError),
      async () => 'tres',
    ];
    let n = 0;
    withKit(<Probe call={() => answers[n++]!()} />);
    expect(screen.getByText('Cargando prueba…')).toBeTruthy();
    await screen.findByText('datos: uno');
    fireEvent.click(screen.getByRole('button', { name: 'otra vez' }));
    await screen.findByText('Error en la base de datos local.');
    expect(screen.getByText('Cierra otras copias.')).toBeTruthy();
    expect(screen.queryByText('datos: uno')).toBeNull();
    expect(document.querySelector('output')!.textContent).toBe('uno');
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    await screen.findByText('datos: tres');
  });

  it('drops an answer that arrives after a newer call or after the section was left', async () => {
    const pending: Array<(v: string) => void> = [];
    const call = () => new Promise<string>((r) => pending.push(r));
    const view = withKit(<Probe call={call} />);
    fireEvent.click(screen.getByRole('button', { name: 'otra vez' }));
    await waitFor(() => expect(pending).toHaveLength(2));
    await act(async () => pending[1]!('nueva'));
    await act(async () => pending[0]!('vieja'));
    expect(screen.getByText('datos: nueva')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'otra vez' }));
    await waitFor(() => expect(pending).toHaveLength(3));
    view.unmount();
    await act(async () => pending[2]!('tarde'));
    expect(screen.queryByText('datos: tarde')).toBeNull();
  });
});

describe('Privacidad y red', () => {
  const section = (commands: Record<string, CommandReply>) => {
    const fake = fakeCommands({ 'privacy.scan_text': () => ok({ findings: [], critical_pending: 0, redacted_text: '', disclaimer: '' }), ...commands });
    withKit(<PrivacySection />);
    return fake;
  };

  it('without the consent commands the consents block shows its load notice with "Reintentar" and the rest works', async () => {
    section({ 'egress.status': () => ok(egress) });
    await within(block('Destinos permitidos')).findByText('api.lumivale.app');
    const consents = block('Permisos de envío a la nube');
    await within(consents).findByText('Comando desconocido.');
    expect(within(consents).getByRole('button', { name: 'Reintentar' })).toBeTruthy();
  });

  it('lists consents with task, scope, destination and date, and revokes one', async () => {
    let list = [
      { id: 'c1', task: '*', destination_host: 'api.lumivale.app', decided_at: '2025-03-07T15:04:00Z' },
      { id: 'c2', task: 'CLAIM_CHECK', project_id: 'proj-1', destination_host: 'api.mistral.ai', decided_at: '2025-03-07T15:04:00Z' },
      { id: 'c3', task: 'TAREA_NUEVA', project_id: null, destination_host: 'x.example', decided_at: '' },
    ];
    const { sent } = section({
      'egress.status': () => ok(egress),
      'ai.consents': () => ok(list),
      'ai.consent_revoke': (a) => (a.id === 'c3' ? err(dbError) : ok(null)),
    });
    const consents = block('Permisos de envío a la nube');
    await within(consents).findByText('Todas las tareas');
    const rows = within(consents).getAllByRole('row').slice(1).map((r) => [...r.querySelectorAll('td')].slice(0, 3).map((c) => c.textContent));
    expect(rows).toEqual([
      ['Todas las tareas', 'Todos los proyectos', 'api.lumivale.app'],
      ['Contraste de afirmaciones', 'Un proyecto', 'api.mistral.ai'],
      ['TAREA_NUEVA', 'Todos los proyectos', 'x.example'],
    ]);
    expect(within(consents).getByRole('columnheader', { name: 'Acciones' })).toBeTruthy();
    expect(sent.find((s) => s.body.cmd === 'ai.consents')!.body.args).toEqual({});

    list = list.slice(1);
    fireEvent.click(within(consents).getAllByRole('button', { name: 'Revocar' })[0]!);
    await waitFor(() => expect(within(consents).queryByText('Todas las tareas')).toBeNull());
    expect(sent.find((s) => s.body.cmd === 'ai.consent_revoke')!.body.args).toEqual({ id: 'c1' });
    expect(toastTitles()).toEqual([['ok', 'Autorización revocada', 'Lumivale volverá a pedirte permiso antes de esos envíos.']]);

    fireEvent.click(within(consents).getAllByRole('button', { name: 'Revocar' })[1]!);
    await waitFor(() => expect(toastTitles()).toHaveLength(2));
    expect(toastTitles()[1]).toEqual(['warn', 'Error en la base de datos local.', 'Cierra otras copias.']);
    expect(within(consents).getByText('TAREA_NUEVA')).toBeTruthy();
  });

  it('says when there are no standing consents and when nothing has gone out yet', async () => {
    section({ 'egress.status': () => ok({ allowed_hosts: [], recent: [] }), 'ai.consents': () => ok([]) });
    await within(block('Permisos de envío a la nube')).findByText('No hay permisos permanentes');
    await within(block('Registro de salida')).findByText('Lumivale todavía no se ha conectado a nada desde este equipo');
  });

  it('shows domain rules with an asterisk and log rows with their result and size', async () => {
    section({ 'egress.status': () => ok(egress), 'ai.consents': () => ok([]) });
    const hosts = block('Destinos permitidos');
    await within(hosts).findByText('*.ncbi.nlm.nih.gov');
    expect(within(hosts).getByText('api.lumivale.app')).toBeTruthy();
    expect(within(hosts).getByText('Consultas bibliográficas')).toBeTruthy();
    const log = block('Registro de salida');
    const rows = within(log).getAllByRole('row').slice(1).map((r) => [...r.querySelectorAll('td')].slice(1).map((c) => c.textContent));
    expect(rows).toEqual([
      ['Permitida (200)', 'api.lumivale.app', 'POST /v1/text', '1,5 KB de texto', 'ai.gateway'],
      ['Bloqueada: destino no permitido', 'malo.example', 'GET /', 'Sin cuerpo', 'library'],
    ]);
  });

  it('one egress failure shows in both blocks that read it; "Actualizar" and connectivity events reload it', async () => {
    let fail = true;
    const { sent } = section({ 'egress.status': () => (fail ? err(dbError) : ok(egress)), 'ai.consents': () => ok([]) });
    await within(block('Destinos permitidos')).findByText('Error en la base de datos local.');
    expect(within(block('Registro de salida')).getByText('Error en la base de datos local.')).toBeTruthy();
    fail = false;
    fireEvent.click(within(block('Registro de salida')).getByRole('button', { name: 'Actualizar' }));
    await within(block('Destinos permitidos')).findByText('api.lumivale.app');
    const calls = () => sent.filter((s) => s.body.cmd === 'egress.status').length;
    expect(calls()).toBe(2);
    act(() => stream.emit(JSON.stringify({ type: 'CONNECTIVITY_CHANGED', payload: { online: false } })));
    await waitFor(() => expect(calls()).toBe(3));
  });

  it('a failing offline switch falls back to the stored value and shows the error', async () => {
    let release: () => void = () => {};
    section({
      'egress.status': () => ok(egress),
      'ai.consents': () => ok([]),
    });
    const gate = new Promise<void>((r) => (release = r));
    const realFetch = globalThis.fetch;
    vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
      if (JSON.parse(String(init.body)).cmd === 'egress.set_offline') {
        await gate;
        return new Response(JSON.stringify({ ok: false, error: { code: 'IO', message: 'No se ha podido guardar.', retryable: false } }));
      }
      return realFetch(url, init);
    });
    const sw = screen.getByRole('switch', { name: 'Modo sin conexión' }) as HTMLInputElement;
    fireEvent.click(sw);
    expect(sw.checked).toBe(true);
    expect(sw.disabled).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(sw.disabled).toBe(false));
    expect(sw.checked).toBe(false);
    expect(useAppStore.getState().offlineMode).toBe(false);
    expect(toastTitles()).toEqual([['warn', 'No se ha podido guardar.', null]]);
  });

  it('a successful offline switch sets the store and reloads the egress status', async () => {
    const { sent } = section({ 'egress.status': () => ok(egress), 'ai.consents': () => ok([]), 'egress.set_offline': () => ok(true) });
    fireEvent.click(screen.getByRole('switch', { name: 'Modo sin conexión' }));
    await waitFor(() => expect(useAppStore.getState().offlineMode).toBe(true));
    await waitFor(() => expect(sent.filter((s) => s.body.cmd === 'egress.status')).toHaveLength(2));
    expect(sent.find((s) => s.body.cmd === 'egress.set_offline')!.body.args).toEqual({ offline: true });
    expect((screen.getByRole('switch', { name: 'Modo sin conexión' }) as HTMLInputElement).checked).toBe(true);
  });
});

describe('DetectorDemo', () => {
  const result = {
    findings: [
      { id: 'a', severity: 'CRITICAL', category: 'NIF_NIE', excerpt_masked: '4829****D', rule: 'dni', resolution: 'PENDING' },
      { id: 'b', severity: 'MEDIUM', category: 'PHONE', excerpt_masked: '612 *** ***', rule: 'movil', resolution: 'PENDING' },
    ],
    critical_pending: 1,
    redacted_text: 'La paciente [DNI]\ny móvil [TELÉFONO]',
    disclaimer: 'La comprobación es automática.',
  };

  it('keeps "Analizar" disabled for blanks, analyses without storing and hides the result on any edit', async () => {
    const { sent } = fakeCommands({ 'privacy.scan_text': () => ok(result) });
    withKit(<DetectorDemo />);
    const area = screen.getByLabelText('Texto de prueba') as HTMLTextAreaElement;
    expect(area.placeholder).toBe('Escribe o pega un texto ficticio…');
    const analyse = screen.getByRole('button', { name: 'Analizar' }) as HTMLButtonElement;
    fireEvent.change(area, { target: { value: '   \n ' } });
    expect(analyse.disabled).toBe(true);
    fireEvent.change(area, { target: { value: 'DNI 48291637D' } });
    fireEvent.click(analyse);
    await screen.findByText('2 hallazgos · 1 te avisarían antes de un envío');
    expect(sent[0]!.body).toEqual({
      cmd: 'privacy.scan_text',
      args: { subject_type: 'demo', subject_id: 'ajustes', text: 'DNI 48291637D', persist: false },
    });
    const items = screen.getAllByRole('listitem').map((li) => li.textContent);
    expect(items).toEqual(['Crítico · DNI / NIE · 4829****D (dni)', 'Aviso · Teléfono · 612 *** *** (movil)']);
    expect(screen.getByText('Texto redactado')).toBeTruthy();
    expect(document.querySelector('pre')!.textContent).toBe('La paciente [DNI]\ny móvil [TELÉFONO]');
    fireEvent.change(area, { target: { value: 'DNI 48291637D.' } });
    expect(screen.queryByText('Texto redactado')).toBeNull();
  });

  it('drops the answer of a text edited while it was analysed', async () => {
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    vi.stubGlobal('fetch', async () => {
      await gate;
      return new Response(JSON.stringify({ ok: true, data: result }));
    });
    withKit(<DetectorDemo />);
    const area = screen.getByLabelText('Texto de prueba');
    fireEvent.change(area, { target: { value: 'uno' } });
    fireEvent.click(screen.getByRole('button', { name: 'Analizar' }));
    fireEvent.change(area, { target: { value: 'dos' } });
    await act(async () => release());
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.queryByText('Texto redactado')).toBeNull();
    expect(screen.getByRole('button', { name: 'Analizar' }).getAttribute('aria-busy')).toBeNull();
  });

  it('the example is put in the text area and analysed at once; no findings reads "Sin hallazgos"', async () => {
    const { sent } = fakeCommands({
      'privacy.scan_text': () => ok({ findings: [], critical_pending: 0, redacted_text: DEMO_EXAMPLE, disclaimer: 'x' }),
    });
    withKit(<DetectorDemo />);
    fireEvent.click(screen.getByRole('button', { name: 'Usar un ejemplo ficticio' }));
    await screen.findByText('Sin hallazgos');
    expect(screen.getByLabelText('Texto de prueba')).toHaveProperty('value', DEMO_EXAMPLE);
    expect((sent[0]!.body.args as { text: string }).text).toBe(DEMO_EXAMPLE);
  });

  it('a refused text shows only the error toast', async () => {
    fakeCommands({
      'privacy.scan_text': () =>
        err({ code: 'INVALID_INPUT', message: 'El texto es demasiado largo para analizarlo de una vez (máx. 4 MB).', retryable: false }),
    });
    withKit(<DetectorDemo />);
    fireEvent.change(screen.getByLabelText('Texto de prueba'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: 'Analizar' }));
    await waitFor(() => expect(toastTitles()).toEqual([['warn', 'El texto es demasiado largo para analizarlo de una vez (máx. 4 MB).', null]]));
    expect(screen.queryByText('Texto redactado')).toBeNull();
  });
});

describe('the example of the detector demo', () => {
  it('holds a full name, a DNI with a valid control letter, a mobile in groups of three and an author-year citation', () => {
    const dni = /\b(\d{8})([A-Z])\b/.exec(DEMO_EXAMPLE)!;
    expect('TRWAGMYFPDXBNJZSQVHLCKE'[Number(dni[1]) % 23]).toBe(dni[2]);
    expect(DEMO_EXAMPLE).toMatch(/\b[67]\d\d \d{3} \d{3}\b/);
    expect(DEMO_EXAMPLE).toMatch(/La paciente [A-ZÁÉÍÓÚ][a-záéíóú]+ [A-ZÁÉÍÓÚ][a-záéíóú]+ [A-ZÁÉÍÓÚ][a-záéíóú]+,/);
    expect(DEMO_EXAMPLE).toMatch(/[A-ZÁÉÍÓÚ][a-záéíóú]+ et al\. \(\d{4}\).*riesgo relativo.*\d,\d+/);
  });
});

describe('Capacidades y hardware', () => {
  const platform = {
    host: 'BROWSER_DEV', os: 'linux', os_version: '', arch: 'x86_64', display_server: 'n/a', cpu_cores: 8, ram_bytes: 16 * 1024 ** 3,
    profile: 'ACELERADO', profile_note: 'GPU detectada', ffmpeg_version: null as string | null, app_version: '1.0.0',
    capabilities: [
      { id: 'ocr', label: 'Lectura de texto', availability: 'MISSING_REQUIREMENT', note: 'Instala tesseract.', implementation: 'tesseract 5' },
      { id: 'ocr', label: 'Lectura de texto', availability: 'AVAILABLE', note: 'Lista.' },
    ],
  };

  it.each<[Partial<typeof platform>, string, string, string]>([
    [{}, 'linux · x86_64', 'No encontrado', 'Lumivale 1.0.0 · navegador de desarrollo (captura y permisos limitados)'],
    [
      { os_version: 'Debian 12', display_server: 'wayland', ffmpeg_version: '5.1.6', host: 'DESKTOP' },
      'Debian 12 · x86_64 · servidor gráfico: wayland',
      '5.1.6',
      'Lumivale 1.0.0 · aplicación de escritorio',
    ],
  ])('facts of this computer %#', async (over, system, ffmpeg, app) => {
    fakeCommands({ 'app.platform': () => ok({ ...platform, ...over }) });
    withKit(<CapabilitiesSection />);
    const facts = await screen.findByText('Sistema');
    const dl = facts.closest('dl')!;
    const values = Object.fromEntries([...dl.querySelectorAll('dt')].map((dt) => [dt.textContent, dt.nextElementSibling!.textContent]));
    expect(values).toEqual({
      Sistema: system,
      'Procesador y memoria': '8 núcleos · 16 GB de RAM',
      Perfil: 'Acelerado — GPU detectada',
      FFmpeg: ffmpeg,
      Aplicación: app,
    });
  });

  it('lists every capability received, a repeated id included', async () => {
    fakeCommands({ 'app.platform': () => ok(platform) });
    withKit(<CapabilitiesSection />);
    const table = await within(await screen.findByRole('region', { name: 'Capacidades' })).findByRole('table');
    const rows = within(table).getAllByRole('row').slice(1).map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ['Lectura de textoocr', 'Falta un requisito', 'Instala tesseract.tesseract 5'],
      ['Lectura de textoocr', 'Disponible', 'Lista.'],
    ]);
  });
});

describe('Almacenamiento', () => {
  const entries = (cache: number | null) => [
    { id: 'projects', label: 'Proyectos (originales, proxies, exportaciones)', path: '/d/proyectos', size_bytes: 2048, files: 2, clearable: false },
    ...(cache === null ? [] : [{ id: 'cache', label: 'Caché', path: '/d/cache', size_bytes: cache, files: 3, clearable: true }]),
  ];
  const report = (cache: number | null, free = 1024 ** 3) => ({ data_dir: '/d', entries: entries(cache), free_bytes: free, encryption_note: 'Lumivale no cifra por sí mismo.' });

  it.each<[number | null, number, boolean, string, string]>([
    [0, -1, true, '0 B en caché', 'No se ha podido medir en este sistema'],
    [null, 0, true, '0 B en caché', '0 B'],
    [1536, 1024 ** 3, false, '1,5 KB en caché', '1 GB'],
  ])('cache %s, free %s', async (cache, free, disabled, inCache, freeText) => {
    fakeCommands({ 'privacy.storage_report': () => ok(report(cache, free)) });
    withKit(<StorageSection />);
    const button = (await screen.findByRole('button', { name: 'Vaciar caché' })) as HTMLButtonElement;
    expect(button.disabled).toBe(disabled);
    expect(screen.getByText(inCache)).toBeTruthy();
    expect(screen.getByText('Espacio libre en el disco').nextElementSibling!.textContent).toBe(freeText);
    expect(screen.getByText('Lumivale no cifra por sí mismo.')).toBeTruthy();
  });

  it('a failed clearing keeps the dialog open; a good one closes it, tells the freed size and reloads', async () => {
    let fail = true;
    let cache = 1536;
    const { sent } = fakeCommands({
      'privacy.storage_report': () => ok(report(cache)),
      'privacy.cache_clear': () => (fail ? err({ code: 'PERMISSION_DENIED', message: 'Permiso denegado.', retryable: false }) : ok({ freed_bytes: 1536, files_removed: 3 })),
    });
    withKit(<StorageSection />);
    fireEvent.click(await screen.findByRole('button', { name: 'Vaciar caché' }));
    const dialog = document.querySelector('dialog')!;
    expect(within(dialog).getByText('¿Vaciar la caché?')).toBeTruthy();
    fireEvent.click(within(dialog).getByRole('button', { name: 'Vaciar caché' }));
    await waitFor(() => expect(toastTitles()).toEqual([['warn', 'Permiso denegado.', null]]));
    expect(dialog.hasAttribute('open')).toBe(true);

    fail = false;
    cache = 0;
    fireEvent.click(within(dialog).getByRole('button', { name: 'Vaciar caché' }));
    await waitFor(() => expect(dialog.hasAttribute('open')).toBe(false));
    expect(toastTitles()[1]).toEqual(['ok', 'Caché vaciada', 'Se han liberado 1,5 KB. Tus originales y exportaciones no se han tocado.']);
    await screen.findByText('0 B en caché');
    expect(sent.filter((s) => s.body.cmd === 'privacy.storage_report')).toHaveLength(2);
  });
});

describe('Diagnóstico', () => {
  it('generates, saves, and hides the saved path when generating again; a failure keeps the report', async () => {
    let n = 0;
    let fail = false;
    fakeCommands({
      'privacy.diagnostics': () =>
        fail ? err(dbError) : ok({ text: `Lumivale · informe ${++n}\nlínea`, redactions: n === 1 ? 0 : 3, generated_at: '2025-03-07T09:05:02Z' }),
      'privacy.diagnostics_save': () => ok('/d/exportaciones/lumivale-diagnostico-20250307090502.txt'),
    });
    withKit(<DiagnosticsSection />);
    expect(screen.queryByRole('button', { name: 'Guardar en un archivo' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Generar informe' }));
    const box = await screen.findByRole('region', { name: 'Informe de diagnóstico' });
    expect(box.textContent).toBe('Lumivale · informe 1\nlínea');
    expect(screen.getByText(/El depurador no ha tenido que sustituir nada\. Revísalo antes de compartirlo\./)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Guardar en un archivo' }));
    await screen.findByText('Informe guardado en tu equipo');
    expect(screen.getByText('/d/exportaciones/lumivale-diagnostico-20250307090502.txt')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Volver a generar' }));
    expect(screen.queryByText('Informe guardado en tu equipo')).toBeNull();
    await screen.findByText(/El depurador ha sustituido 3 dato\(s\) \(rutas o posibles datos personales\)\./);

    fail = true;
    fireEvent.click(screen.getByRole('button', { name: 'Volver a generar' }));
    await waitFor(() => expect(toastTitles()).toEqual([['warn', 'Error en la base de datos local.', 'Cierra otras copias.']]));
    expect(screen.getByRole('region', { name: 'Informe de diagnóstico' }).textContent).toBe('Lumivale · informe 2\nlínea');
  });
});
