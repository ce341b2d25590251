import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, fakeCommands, ok } from './helpers';
import type { ExportScanFinding, ExportScanReview, PrivacyFinding } from '../src/api/privacy';
import { startEventBridge } from '../src/events/bridge';
import { useAppStore } from '../src/events/store';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import { FindingList } from '../src/privacy/FindingList';
import { PrivacyFindingsPanel } from '../src/privacy/PrivacyFindingsPanel';
import { ExportPrivacyReview, exportPlace, rescanSignatureLine, scanLine } from '../src/privacy/ExportPrivacyReview';
import { criticalPendingCount, findingPlace, fileName } from '../src/privacy/labels';

const S = 1_000_000_000;

function finding(over: Partial<PrivacyFinding> = {}): PrivacyFinding {
  return {
    id: 'f1',
    category: 'NIF_NIE',
    severity: 'CRITICAL',
    location: { type: 'TEXT', char_start: 0, char_end: 9 },
    excerpt_masked: '4829****D',
    detector: 'regex',
    rule: 'dni',
    confidence: 0.966,
    resolution: 'PENDING',
    resolution_note: null,
    ...over,
  };
}

let stream: FakeEventSource;
beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  stream = FakeEventSource.instances.at(-1)!;
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAppStore.setState({ jobs: {} });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const entityChanged = (entity: string) =>
  act(() => stream.emit(JSON.stringify({ type: 'ENTITY_CHANGED', payload: { entity, id: 'x', project_id: null } })));

const withKit = (ui: React.ReactNode) => render(<TooltipProvider>{ui}</TooltipProvider>);

describe('where a finding was seen', () => {
  it.each<[PrivacyFinding['location'], string]>([
    [{ type: 'TEXT', char_start: 0, char_end: 8 }, 'Texto, caracteres 1–8'],
    [{ type: 'FRAME', range: { start_ns: 1.25 * S, end_ns: 63.5 * S } }, 'En pantalla, 00:01.2–01:03.5'],
    [{ type: 'TRANSCRIPT', range: { start_ns: 61 * S, end_ns: 3725 * S } }, 'Transcripción, 01:01–01:02:05'],
    [{ type: 'TRANSCRIPT', range: { start_ns: 2 * S, end_ns: 3 * S }, item_id: 's2' }, 'Subtítulo o rótulo del montaje, 00:02–00:03'],
  ])('%j', (location, text) => {
    expect(findingPlace(location)).toBe(text);
  });

  it('counts only critical findings still pending', () => {
    expect(
      criticalPendingCount([
        finding(),
        finding({ id: 'f2', resolution: 'DISMISSED_FALSE_POSITIVE' }),
        finding({ id: 'f3', severity: 'MEDIUM' }),
      ]),
    ).toBe(1);
  });

  it.each([
    ['/home/ana/exportaciones/corte final.mp4', 'corte final.mp4'],
    ['C:\\Vídeos\\pieza.mp4', 'pieza.mp4'],
    ['suelto.mp4', 'suelto.mp4'],
  ])('the file name of %s', (path, name) => expect(fileName(path)).toBe(name));
});

describe('FindingList', () => {
  it('renders nothing for an empty list', () => {
    const { container } = withKit(<FindingList findings={[]} onResolve={vi.fn()} allowAcceptRisk />);
    expect(container.querySelector('ul')).toBeNull();
  });

  it('shows a pending row with its place, detector, rule, confidence and actions', () => {
    const onResolve = vi.fn(async () => true);
    withKit(
      <FindingList
        findings={[
          finding(),
          finding({
            id: 'f2',
            severity: 'LOW',
            category: 'RARO',
            detector: 'vision-x',
            location: { type: 'FRAME', range: { start_ns: 0, end_ns: 2 * S } },
          }),
        ]}
        onResolve={onResolve}
        allowAcceptRisk
      />,
    );
    const list = screen.getByRole('list', { name: 'Hallazgos de privacidad' });
    const [text, frame] = within(list).getAllByRole('listitem');
    expect(text!.textContent).toContain('Crítico');
    expect(text!.textContent).toContain('DNI / NIE');
    expect(text!.textContent).toContain('Texto, caracteres 1–9 · detectado por patrón (dni) · confianza 97 %');
    expect(within(text!).queryByRole('button', { name: 'Ya está enmascarado' })).toBeNull();
    // An unknown detector and category are shown as they are; a frame can be marked as masked.
    expect(frame!.textContent).toContain('RARO');
    expect(frame!.textContent).toContain('detectado por vision-x (dni)');
    fireEvent.click(within(frame!).getByRole('button', { name: 'Ya está enmascarado' }));
    expect(onResolve).toHaveBeenLastCalledWith(expect.objectContaining({ id: 'f2' }), 'REDACTED');
    fireEvent.click(within(text!).getByRole('button', { name: 'No es un dato personal' }));
    expect(onResolve).toHaveBeenLastCalledWith(expect.objectContaining({ id: 'f1' }), 'DISMISSED_FALSE_POSITIVE');
  });

  it('draws a decided row muted with its resolution, its reason and only "Reabrir"', () => {
    const onResolve = vi.fn(async () => true);
    withKit(
      <FindingList
        findings={[finding({ resolution: 'ACCEPTED_RISK', resolution_note: 'dato publicado' })]}
        onResolve={onResolve}
        allowAcceptRisk
        busyId="otro"
      />,
    );
    const row = screen.getByRole('listitem');
    expect(row.className).toContain('lv-finding--decided');
    expect(row.textContent).toContain('· Riesgo asumido');
    expect(row.textContent).toContain('confianza 97 % · Motivo: dato publicado');
    expect(within(row).getAllByRole('button').map((b) => b.textContent)).toEqual(['Reabrir']);
    fireEvent.click(within(row).getByRole('button', { name: 'Reabrir' }));
    expect(onResolve).toHaveBeenCalledWith(expect.objectContaining({ id: 'f1' }), 'PENDING');
  });

  it('shows the buttons of the busy row as busy, and no risk button when it is not allowed', () => {
    withKit(<FindingList findings={[finding(), finding({ id: 'f2' })]} onResolve={vi.fn()} allowAcceptRisk={false} busyId="f2" />);
    const [first, second] = screen.getAllByRole('listitem');
    expect(within(first!).queryByRole('button', { name: 'Asumir el riesgo…' })).toBeNull();
    expect(within(first!).getByRole('button', { name: 'No es un dato personal' }).getAttribute('aria-busy')).toBeNull();
    expect(within(second!).getByRole('button', { name: 'No es un dato personal' }).getAttribute('aria-busy')).toBe('true');
  });

  it('asks for a reason of at least three characters and closes the form only when the decision is stored', async () => {
    let answer = false;
    const onResolve = vi.fn(async () => answer);
    withKit(<FindingList findings={[finding(), finding({ id: 'f2' })]} onResolve={onResolve} allowAcceptRisk />);
    const [first, second] = screen.getAllByRole('listitem');
    fireEvent.click(within(first!).getByRole('button', { name: 'Asumir el riesgo…' }));
    const field = within(first!).getByLabelText('Motivo por el que asumes el riesgo') as HTMLInputElement;
    expect(field.maxLength).toBe(300);
    expect(field.required).toBe(true);
    expect(first!.textContent).toContain('Queda registrado con la fecha. Solo vale para este contenido.');
    const register = within(first!).getByRole('button', { name: 'Registrar' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: '  ab  ' } });
    expect(register.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  abc ' } });
    expect(register.disabled).toBe(false);

    // A refused decision keeps the form and the reason.
    fireEvent.click(register);
    await waitFor(() => expect(onResolve).toHaveBeenCalledWith(expect.objectContaining({ id: 'f1' }), 'ACCEPTED_RISK', 'abc'));
    expect(within(first!).getByLabelText('Motivo por el que asumes el riesgo')).toHaveProperty('value', '  abc ');

    // Opening another row closes this one; reopening starts with an empty reason.
    fireEvent.click(within(second!).getByRole('button', { name: 'Asumir el riesgo…' }));
    expect(within(first!).queryByLabelText('Motivo por el que asumes el riesgo')).toBeNull();
    fireEvent.click(within(first!).getByRole('button', { name: 'Asumir el riesgo…' }));
    const again = within(first!).getByLabelText('Motivo por el que asumes el riesgo');
    expect(again).toHaveProperty('value', '');

    answer = true;
    fireEvent.change(again, { target: { value: 'cita pública' } });
    fireEvent.click(within(first!).getByRole('button', { name: 'Registrar' }));
    await waitFor(() => expect(within(first!).queryByLabelText('Motivo por el que asumes el riesgo')).toBeNull());
  });
});

describe('PrivacyFindingsPanel', () => {
  const panel = (subjectType = 'script', onPendingChange?: (n: number) => void) =>
    withKit(<PrivacyFindingsPanel subjectType={subjectType} subjectId="s1" onPendingChange={onPendingChange} />);

  it('reports the critical pending count and blocks with one pending critical finding', async () => {
    const { sent } = fakeCommands({
      'privacy.findings': () => ok([finding(), finding({ id: 'f2', resolution: 'DISMISSED_FALSE_POSITIVE' })]),
    });
    const onPending = vi.fn();
    panel('script', onPending);
    await screen.findByText('1 posible dato personal bloquea este contenido');
    expect(onPending).toHaveBeenCalledWith(1);
    expect(sent[0]!.body).toEqual({ cmd: 'privacy.findings', args: { subject_type: 'script', subject_id: 's1' } });
  });

  it.each([
    [[finding({ severity: 'MEDIUM' }), finding({ id: 'f2', severity: 'LOW' })], '2 avisos pendientes de revisar (no bloquean).'],
    [[finding({ severity: 'MEDIUM' })], '1 aviso pendiente de revisar (no bloquea).'],
    [[finding({ resolution: 'REDACTED' })], 'Todos los hallazgos están revisados.'],
  ])('summarises non-blocking findings without a block notice (%#)', async (list, summary) => {
    fakeCommands({ 'privacy.findings': () => ok(list) });
    const onPending = vi.fn();
    panel('script', onPending);
    await screen.findByText(summary);
    expect(onPending).toHaveBeenCalledWith(0);
    expect(screen.queryByText(/bloquea(n)? este contenido/)).toBeNull();
  });

  it('with several critical findings uses the plural and offers no risk for an AI request', async () => {
    fakeCommands({ 'privacy.findings': () => ok([finding(), finding({ id: 'f2' })]) });
    panel('ai_request');
    await screen.findByText('2 posibles datos personales bloquean este contenido');
    expect(screen.queryByRole('button', { name: 'Asumir el riesgo…' })).toBeNull();
  });

  it('says so when nothing was found', async () => {
    fakeCommands({ 'privacy.findings': () => ok([]) });
    panel();
    await screen.findByText('No se han detectado datos personales');
  });

  it('keeps a load failure inside the panel and retries', async () => {
    let fail = true;
    fakeCommands({
      'privacy.findings': () =>
        fail ? err({ code: 'DATABASE', message: 'Error en la base de datos local.', retryable: false }) : ok([finding()]),
    });
    panel();
    await screen.findByText('No se han podido cargar los hallazgos de privacidad');
    expect(screen.getByText('Error en la base de datos local.')).toBeTruthy();
    fail = false;
    fireEvent.click(screen.getByRole('button', { name: 'Reintentar' }));
    await screen.findByText('1 posible dato personal bloquea este contenido');
  });

  it('reloads on a changed finding, resolves and reloads, and toasts a refused decision', async () => {
    let list = [finding()];
    const { sent } = fakeCommands({
      'privacy.findings': () => ok(list),
      'privacy.finding_resolve': (a) =>
        a.resolution === 'ACCEPTED_RISK'
          ? err({ code: 'INVALID_INPUT', message: 'Para asumir el riesgo hay que indicar el motivo.', retryable: false })
          : ok({ ...list[0], resolution: a.resolution }),
    });
    panel();
    await screen.findByText('1 posible dato personal bloquea este contenido');

    list = [finding({ resolution: 'DISMISSED_FALSE_POSITIVE' })];
    entityChanged('script');
    entityChanged('privacy_finding');
    await screen.findByText('Todos los hallazgos están revisados.');
    expect(sent.filter((s) => s.body.cmd === 'privacy.findings')).toHaveLength(2);

    list = [finding()];
    fireEvent.click(screen.getByRole('button', { name: 'Reabrir' }));
    await screen.findByText('1 posible dato personal bloquea este contenido');
    expect(sent.find((s) => s.body.cmd === 'privacy.finding_resolve')!.body.args).toEqual({ id: 'f1', resolution: 'PENDING' });

    fireEvent.click(screen.getByRole('button', { name: 'Asumir el riesgo…' }));
    fireEvent.change(screen.getByLabelText('Motivo por el que asumes el riesgo'), { target: { value: 'motivo' } });
    fireEvent.click(screen.getByRole('button', { name: 'Registrar' }));
    await waitFor(() =>
      expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(['Para asumir el riesgo hay que indicar el motivo.']),
    );
    expect(screen.getByRole('button', { name: 'Registrar' }).getAttribute('aria-busy')).toBeNull();
    expect(screen.getByLabelText('Motivo por el que asumes el riesgo')).toHaveProperty('value', 'motivo');
  });
});

describe('ExportPrivacyReview', () => {
  const frameFinding = (id: string, over: Partial<PrivacyFinding> = {}) =>
    finding({ id, detector: 'ocr', rule: 'dni', location: { type: 'FRAME', range: { start_ns: 1.5 * S, end_ns: 4 * S } }, ...over });
  const item = (f: PrivacyFinding, over: Partial<ExportScanFinding> = {}): ExportScanFinding => ({
    finding: f,
    file: '/datos/proyectos/p/exportaciones/final.mp4',
    draft: false,
    format: 'vertical',
    frame_width: 1080,
    frame_height: 1920,
    edl_revision: 4,
    ...over,
  });
  const scan = {
    id: 'scan-1',
    file: '/datos/exportaciones/final.mp4',
    format: 'vertical',
    frame_width: 1080,
    frame_height: 1920,
    edl_revision: 4,
    every_ms: 1500,
    frames: 42,
    discounted_burned: 0,
    finished_at: null,
  };
  const review = (over: Partial<ExportScanReview> = {}): ExportScanReview => ({
    scanning: false,
    last_scan: scan,
    last_scans: [],
    findings: [],
    pending: 0,
    critical_pending: 0,
    ...over,
  });

  it.each<[ExportScanFinding, string]>([
    [item(frameFinding('a')), 'En pantalla de 00:01.5 a 00:04.0 · formato vertical (1080×1920) · visto en «final.mp4» · revisión 4 del montaje'],
    [
      item(finding({ id: 'b' }), { format: 'cuadrado', frame_width: null, draft: true, edl_revision: null }),
      'En el vídeo exportado · formato cuadrado · visto en «final.mp4» (borrador)',
    ],
    [item(finding({ id: 'c' }), { format: null, file: null, edl_revision: 0 }), 'En el vídeo exportado · revisión 0 del montaje'],
  ])('export place %#', (it_, text) => expect(exportPlace(it_)).toBe(text));

  it('describes a scan with its discounted readings', () => {
    expect(scanLine({ ...scan, format: null, edl_revision: null, discounted_burned: 3 })).toBe(
      'Último reescaneo: «final.mp4» · 42 fotogramas analizados · 3 lecturas descontadas por ser subtítulos, rótulos o citas del propio montaje (ya revisados como texto)',
    );
  });

  it('a clean last scan states the sampling interval in Spanish number format', async () => {
    fakeCommands({ 'privacy.export_review': () => ok(review()) });
    withKit(<ExportPrivacyReview pieceId="p1" />);
    await screen.findByText('Sin avisos pendientes del reescaneo');
    expect(screen.getByText(/muestrea un fotograma cada 1,5 s: no garantiza el anonimato/)).toBeTruthy();
    expect(screen.getByText(/^Último reescaneo en formato vertical \(1080×1920\): «final\.mp4» · revisión 4 del montaje · 42 fotogramas analizados$/)).toBeTruthy();
  });

  it.each<[boolean | undefined, RegExp]>([
    [true, /^Tu firma de revisión sigue vigente: el contenido no ha cambiado\. Decide cada aviso/],
    [false, /^La pieza aún no tiene una firma de revisión vigente\. Decide cada aviso/],
    [undefined, /^Decide cada aviso para poder exportar la versión final$/],
  ])('speaks of the signature only as it is (signed: %s)', async (signed, line) => {
    expect(rescanSignatureLine(signed)).toMatch(line);
    fakeCommands({ 'privacy.export_review': () => ok(review({ findings: [item(frameFinding('a', { severity: 'MEDIUM' }))], pending: 1, critical_pending: 0 })) });
    const view = withKit(<ExportPrivacyReview pieceId="p1" signed={signed} />);
    await screen.findByText('El reescaneo ha encontrado 1 posible dato personal en pantalla');
    const said = screen.getByText(/Decide cada aviso para poder exportar la versión final/).textContent ?? '';
    expect(said.includes('sigue vigente')).toBe(signed === true);
    view.unmount();
  });

  it('shows the per-format note only when pending findings were seen in several formats', async () => {
    const twoFormats = review({
      findings: [item(frameFinding('a')), item(frameFinding('b', { severity: 'MEDIUM' }), { format: null })],
      pending: 2,
      critical_pending: 1,
    });
    let answer = twoFormats;
    fakeCommands({ 'privacy.export_review': () => ok(answer) });
    const view = withKit(<ExportPrivacyReview pieceId="p1" />);
    await screen.findByText('El reescaneo ha encontrado 2 posibles datos personales en pantalla');
    expect(screen.getByText(/los críticos bloquean también el borrador\.$/)).toBeTruthy();
    expect(screen.getByText(/^Los avisos van por formato/)).toBeTruthy();
    expect(screen.getByRole('list', { name: 'Avisos del reescaneo' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Enmascarar en el montaje' })).toBeNull();
    view.unmount();

    answer = review({ findings: [item(frameFinding('a', { severity: 'MEDIUM' }))], pending: 1, critical_pending: 0 });
    withKit(<ExportPrivacyReview pieceId="p1" />);
    await screen.findByText('El reescaneo ha encontrado 1 posible dato personal en pantalla');
    expect(screen.getByText(/Decide cada aviso para poder exportar la versión final\.$/)).toBeTruthy();
    expect(screen.queryByText(/^Los avisos van por formato/)).toBeNull();
    expect(screen.getByText(/^«Enmascarar en el montaje» añade una máscara/)).toBeTruthy();
  });

  it('reloads when an export re-scan job changes state, without any entity event', async () => {
    const { sent } = fakeCommands({ 'privacy.export_review': () => ok(review({ last_scan: null })) });
    withKit(<ExportPrivacyReview pieceId="p1" />);
    await screen.findByText(/Aún no hay ningún reescaneo de esta pieza/);
    const job = { id: 'j1', kind: 'privacy.scan_export', title: 'Reescaneo', state: 'RUNNING', progress: 0.5, step: null, error: null, cancellable: true, created_at: '', finished_at: null };
    act(() => useAppStore.getState().setJobs([job]));
    await waitFor(() => expect(sent).toHaveLength(2));
    // Progress of the same job in the same state, and other kinds of jobs, change nothing.
    act(() => useAppStore.getState().setJobs([{ ...job, progress: 0.7 }, { ...job, id: 'j2', kind: 'media.export' }]));
    act(() => useAppStore.getState().setJobs([{ ...job, state: 'SUCCEEDED' }, { ...job, id: 'j2', kind: 'media.export' }]));
    await waitFor(() => expect(sent).toHaveLength(3));
    entityChanged('export');
    await waitFor(() => expect(sent).toHaveLength(4));
  });

  it('masks through the owner, reloads and tells the owner; a failed action is a toast', async () => {
    const { sent } = fakeCommands({
      'privacy.export_review': () => ok(review({ findings: [item(frameFinding('a'))], pending: 1, critical_pending: 1 })),
      'privacy.finding_resolve': () => err({ code: 'DATABASE', message: 'Error en la base de datos local.', retryable: false }),
    });
    const onMask = vi.fn(async () => undefined);
    const onChanged = vi.fn();
    withKit(<ExportPrivacyReview pieceId="p1" onMask={onMask} onChanged={onChanged} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Enmascarar en el montaje' }));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(onMask).toHaveBeenCalledWith(expect.objectContaining({ format: 'vertical', finding: expect.objectContaining({ id: 'a' }) }));
    expect(sent.filter((s) => s.body.cmd === 'privacy.export_review')).toHaveLength(2);

    fireEvent.click(screen.getByRole('button', { name: 'No es un dato personal' }));
    await waitFor(() => expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(['Error en la base de datos local.']));
    expect(onChanged).toHaveBeenCalledTimes(1);
    // The reason form of this review speaks of the piece.
    fireEvent.click(screen.getByRole('button', { name: 'Asumir el riesgo…' }));
    expect(screen.getByText('Queda registrado con la fecha. Solo vale para esta pieza.')).toBeTruthy();
  });

  it('keeps a failed load in the panel with a retry', async () => {
    fakeCommands({ 'privacy.export_review': () => err({ code: 'NOT_FOUND', message: 'No se ha encontrado: pieza', retryable: false }) });
    withKit(<ExportPrivacyReview pieceId="p1" />);
    await screen.findByText('No se ha podido consultar el reescaneo de privacidad');
    expect(screen.getByText('No se ha encontrado: pieza')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Reintentar' })).toBeTruthy();
  });
});
