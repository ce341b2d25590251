import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { err, FakeEventSource, fakeCommands, fakeFetch, ok, type CommandReply } from './helpers';
import { startEventBridge } from '../src/events/bridge';
import { useAppStore } from '../src/events/store';
import { useToastStore } from '../src/events/toast';
import { TooltipProvider } from '../src/events/kit';
import type { Bootstrap, JobStatus } from '../src/api/types';
import {
  analysisApi,
  availabilityLabel,
  GIB,
  recommendModel,
  type ModelInfo,
  type TranscriptionModeInfo,
} from '../src/analysis/api';
import { TranscriptionSetupStep } from '../src/analysis/TranscriptionSetupStep';
import { ModelsPanel } from '../src/analysis/modelos/ModelsPanel';
import { LocalTranscribeButton } from '../src/analysis/modelos/LocalTranscribeButton';
import { vocabularyDraft } from '../src/analysis/modelos/VocabularyEditor';

let stream: FakeEventSource;
beforeAll(() => {
  vi.stubGlobal('EventSource', FakeEventSource);
  startEventBridge();
  stream = FakeEventSource.instances.at(-1)!;
});

beforeEach(() => {
  useToastStore.setState({ toasts: [] });
  useAppStore.setState({ jobs: {}, boot: null, dialogs: [] });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.stubGlobal('EventSource', FakeEventSource);
});

const toasts = () => useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body ?? null]);
const withKit = (ui: React.ReactNode) => render(<TooltipProvider>{ui}</TooltipProvider>);

function model(id: string, patch: Partial<ModelInfo> = {}): ModelInfo {
  const labels: Record<string, string> = {
    'whisper-tiny': 'Whisper tiny',
    'whisper-base': 'Whisper base',
    'whisper-small-q5': 'Whisper small (q5)',
    'whisper-small': 'Whisper small',
    'whisper-medium-q5': 'Whisper medium (q5)',
    'whisper-large-v3-turbo-q5': 'Whisper large v3 turbo (q5)',
    'silero-vad-v5': 'Silero VAD v5',
  };
  return {
    id,
    label: labels[id] ?? id,
    purpose: id.startsWith('silero') ? 'VAD' : 'ASR',
    file_name: `${id}.bin`,
    url: `https://huggingface.co/x/resolve/abc/${id}.bin`,
    origin_host: 'huggingface.co',
    size_bytes: 190 * 1024 * 1024,
    sha256: 'a'.repeat(64),
    license: 'MIT',
    ram_mib: 500,
    note: `Nota de ${id}`,
    installed: false,
    installed_path: null,
    read_only: false,
    is_default: false,
    recommended: false,
    ...patch,
  };
}

const catalogueIds = [
  'whisper-tiny',
  'whisper-base',
  'whisper-small-q5',
  'whisper-small',
  'whisper-medium-q5',
  'whisper-large-v3-turbo-q5',
  'silero-vad-v5',
];
const catalogue = (patches: Record<string, Partial<ModelInfo>> = {}) =>
  catalogueIds.map((id) => model(id, { recommended: id === 'whisper-small-q5', ...patches[id] }));

const cap = (id: string, label: string, availability: string, note = `Nota ${id}`) => ({ id, label, availability, note });
const status = (workerPresent = true) => ({
  asr: cap('asr.local', 'Transcripción en este equipo', 'MISSING_REQUIREMENT'),
  asr_cloud: cap('asr.cloud', 'Transcripción en la nube', 'UNTESTED'),
  transcription_mode: 'local',
  prompter: cap('prompter.voice', 'Teleprompter por voz', 'MISSING_REQUIREMENT'),
  vad: cap('vad', 'Detección de voz', 'AVAILABLE'),
  diarization: cap('diarization', 'Separación de hablantes', 'UNSUPPORTED'),
  default_model_id: null,
  worker_present: workerPresent,
  remote_ai_for_clips: false,
});
const modeInfo = (mode: string, patch: Partial<TranscriptionModeInfo> = {}): TranscriptionModeInfo => ({
  mode,
  cloud: cap('asr.cloud', 'Transcripción en la nube', 'UNTESTED', 'Nube lista'),
  local: cap('asr.local', 'Transcripción en este equipo', 'MISSING_REQUIREMENT', 'Descarga un modelo.'),
  local_ready: false,
  cloud_host: 'asr.lumivale.app',
  ...patch,
});

function job(id: string, state: string, patch: Partial<JobStatus> = {}): JobStatus {
  return {
    id,
    kind: 'analysis.model_download',
    title: 'Descargar',
    state,
    progress: 0,
    step: null,
    error: null,
    cancellable: true,
    created_at: '2026-01-01T10:00:00Z',
    finished_at: null,
    subject: 'model:whisper-small-q5',
    ...patch,
  };
}

function setPlatform(ram_bytes: number, cpu_cores: number) {
  useAppStore.setState({ boot: { platform: { ram_bytes, cpu_cores } } as unknown as Bootstrap });
}

describe('analysisApi', () => {
  const range = { start_ns: 1, end_ns: 2 };
  const t = { id: 't', session_id: 's', segments: [] };
  const v = { terms: ['FEVI'], replacements: [{ from: 'fevi', to: 'FEVI' }] };
  const cases: Array<[string, () => Promise<unknown>, string, unknown]> = [
    ['status', () => analysisApi.status(), 'analysis.status', null],
    ['models', () => analysisApi.models(), 'analysis.models', null],
    ['downloadModel', () => analysisApi.downloadModel('whisper-base', true), 'analysis.model_download', { id: 'whisper-base', consent: true }],
    ['deleteModel', () => analysisApi.deleteModel('m'), 'analysis.model_delete', { id: 'm' }],
    ['verifyModel', () => analysisApi.verifyModel('m'), 'analysis.model_verify', { id: 'm' }],
    ['setDefaultModel', () => analysisApi.setDefaultModel('m'), 'analysis.model_set_default', { id: 'm' }],
    ['vocabulary', () => analysisApi.vocabulary(), 'analysis.vocabulary', null],
    ['setVocabulary', () => analysisApi.setVocabulary(v), 'analysis.vocabulary_set', v],
    ['transcriptionMode', () => analysisApi.transcriptionMode(), 'analysis.transcription_mode', null],
    ['setTranscriptionMode', () => analysisApi.setTranscriptionMode('local'), 'analysis.transcription_mode_set', { mode: 'local' }],
    ['transcribe', () => analysisApi.transcribe('s'), 'analysis.transcribe_start', { session_id: 's' }],
    [
      'transcribe with options',
      () => analysisApi.transcribe('s', { mode: 'cloud', only_good_takes: true }),
      'analysis.transcribe_start',
      { session_id: 's', mode: 'cloud', only_good_takes: true },
    ],
    ['transcript', () => analysisApi.transcript('s'), 'analysis.transcript', { session_id: 's' }],
    ['saveTranscript', () => analysisApi.saveTranscript(t), 'analysis.transcript_save', t],
    ['detectCuts', () => analysisApi.detectCuts('s'), 'analysis.detect_cuts_start', { session_id: 's' }],
    ['cuts', () => analysisApi.cuts('s'), 'analysis.cuts', { session_id: 's' }],
    ['updateCut', () => analysisApi.updateCut('c', { accepted: true }), 'analysis.cut_update', { id: 'c', accepted: true }],
    ['addCut', () => analysisApi.addCut('s', range, 'eh'), 'analysis.cut_add', { session_id: 's', range, text: 'eh' }],
    ['deleteCut', () => analysisApi.deleteCut('c'), 'analysis.cut_delete', { id: 'c' }],
    ['proposeClips', () => analysisApi.proposeClips('s'), 'analysis.propose_clips_start', { session_id: 's' }],
    ['candidates', () => analysisApi.candidates('s'), 'analysis.candidates', { session_id: 's' }],
    [
      'updateCandidate',
      () => analysisApi.updateCandidate('k', { status: 'ACCEPTED', title: 'Hola' }),
      'analysis.candidate_update',
      { id: 'k', status: 'ACCEPTED', title: 'Hola' },
    ],
    ['addCandidate', () => analysisApi.addCandidate('s', range, 'Clip'), 'analysis.candidate_add', { session_id: 's', range, title: 'Clip' }],
    ['mergeCandidates', () => analysisApi.mergeCandidates(['a', 'b']), 'analysis.candidates_merge', { ids: ['a', 'b'] }],
    ['safetyCheck', () => analysisApi.safetyCheck('s', range, []), 'analysis.safety_check', { session_id: 's', range, removed: [] }],
    ['safetyCheck without removed', () => analysisApi.safetyCheck('s', range), 'analysis.safety_check', { session_id: 's', range }],
    ['clipsAiPrepare', () => analysisApi.clipsAiPrepare('s'), 'analysis.clips_ai_prepare', { session_id: 's' }],
    ['clipsAiRun', () => analysisApi.clipsAiRun('tok'), 'analysis.clips_ai_run', { token: 'tok' }],
    [
      'prompterStart',
      () => analysisApi.prompterStart('s', 'g', 12),
      'analysis.prompter_start',
      { session_id: 's', script_id: 'g', from_word_index: 12 },
    ],
    ['prompterStop', () => analysisApi.prompterStop('s'), 'analysis.prompter_stop', { session_id: 's' }],
    ['importTalk', () => analysisApi.importTalk('/a/b.wav'), 'analysis.import_talk', { path: '/a/b.wav' }],
    ['importTalk with options', () => analysisApi.importTalk('/a.wav', { title: 'Charla' }), 'analysis.import_talk', { path: '/a.wav', title: 'Charla' }],
  ];

  it('has one wrapper per command', () => {
    const wrapped = new Set(cases.map(([name]) => name.split(' ')[0]));
    expect(Object.keys(analysisApi).sort()).toEqual([...wrapped].sort());
    expect(Object.keys(analysisApi)).toHaveLength(29);
  });

  it.each(cases)('%s sends its command and argument object', async (_name, call, cmd, args) => {
    const { sent } = fakeFetch(() => ok(null));
    await call();
    expect(sent.map((s) => s.body)).toEqual([{ cmd, args }]);
  });

  it('labels availabilities, with the cloud wording for an untested cloud', () => {
    expect(availabilityLabel({ id: 'asr.cloud', availability: 'UNTESTED' })).toBe('Sin validar con el servicio real');
    expect(availabilityLabel({ id: 'prompter.voice', availability: 'UNTESTED' })).toBe('Sin validar con hardware real');
    expect(availabilityLabel({ id: 'asr.cloud', availability: 'MISSING_REQUIREMENT' })).toBe('Falta un requisito');
    expect(availabilityLabel({ id: 'x', availability: 'NUEVO' })).toBe('NUEVO');
  });
});

describe('model recommendation', () => {
  const full = catalogue();
  it.each<[string, number, number, string, string]>([
    ['8 GiB', 8 * GIB, 16, 'whisper-base', 'Tu equipo tiene 8 GB de memoria y 16 núcleos: un modelo ligero'],
    ['just under 12 GiB', 12 * GIB - 1, 4, 'whisper-base', 'Tu equipo tiene 12 GB de memoria y 4 núcleos: un modelo ligero'],
    ['exactly 12 GiB', 12 * GIB, 4, 'whisper-small-q5', 'Tu equipo tiene 12 GB de memoria y 4 núcleos: este modelo da buen español'],
    ['32 GiB and 12 cores', 32 * GIB, 12, 'whisper-large-v3-turbo-q5', 'Tu equipo tiene 32 GB de memoria y 12 núcleos: puede con el modelo de mayor'],
    ['exactly 30 GiB and 16 cores', 30 * GIB, 16, 'whisper-large-v3-turbo-q5', 'Tu equipo tiene 30 GB'],
    ['just under 30 GiB (rounds to 30)', 30 * GIB - 1, 16, 'whisper-small-q5', 'Tu equipo tiene 30 GB de memoria y 16 núcleos: este modelo'],
    ['64 GiB and 8 cores', 64 * GIB, 8, 'whisper-small-q5', 'Tu equipo tiene 64 GB'],
    ['16 GiB and 8 cores', 16 * GIB, 8, 'whisper-small-q5', 'Tu equipo tiene 16 GB de memoria y 8 núcleos'],
    ['no memory figure', 0, 8, 'whisper-small-q5', 'Es el modelo recomendado del catálogo para un equipo medio.'],
    ['no core figure', 16 * GIB, 0, 'whisper-small-q5', 'Es el modelo recomendado del catálogo para un equipo medio.'],
  ])('%s', (_name, ram, cores, id, reason) => {
    const r = recommendModel(full, { ram_bytes: ram, cpu_cores: cores })!;
    expect(r.model.id).toBe(id);
    expect(r.reason.startsWith(reason)).toBe(true);
  });

  it('falls back to the recommended row, then to the first transcription row', () => {
    const withoutBase = full.filter((m) => m.id !== 'whisper-base');
    expect(recommendModel(withoutBase, { ram_bytes: 8 * GIB, cpu_cores: 4 })!.model.id).toBe('whisper-small-q5');
    const noneMarked = withoutBase.map((m) => ({ ...m, recommended: false }));
    expect(recommendModel(noneMarked, { ram_bytes: 8 * GIB, cpu_cores: 4 })!.model.id).toBe('whisper-tiny');
    expect(recommendModel(noneMarked, null)!.model.id).toBe('whisper-tiny');
    expect(recommendModel([model('silero-vad-v5', { recommended: true })], null)).toBeNull();
  });
});

describe('TranscriptionSetupStep', () => {
  const setup = (commands: Record<string, CommandReply>, onDone = vi.fn()) => {
    const fake = fakeCommands({
      'analysis.models': () => ok(catalogue()),
      'analysis.status': () => ok(status()),
      'analysis.transcription_mode': () => ok(modeInfo('local')),
      ...commands,
    });
    withKit(<TranscriptionSetupStep onDone={onDone} />);
    return { ...fake, onDone };
  };
  const localBlock = () => screen.getByRole('region', { name: 'Transcripción sin conexión' });
  const cloudBlock = () => screen.getByRole('region', { name: 'Transcripción en la nube' });

  it('recommends a model for this machine and installs it only with the box ticked', async () => {
    setPlatform(16 * GIB, 8);
    const queued = job('j1', 'QUEUED');
    const { sent } = setup({ 'analysis.model_download': () => ok(queued) });
    const local = localBlock();
    await within(local).findByText('Whisper small (q5)');
    expect(local.textContent).toContain(
      'Modelo recomendado: Whisper small (q5). Tu equipo tiene 16 GB de memoria y 8 núcleos: este modelo da buen español con un coste moderado.',
    );
    const install = within(local).getByRole('button', { name: 'Instalar Whisper small (q5)' });
    expect((install as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(
      within(local).getByRole('checkbox', {
        name: 'Autorizo a Lumivale a descargar Whisper small (q5) (190 MB) desde huggingface.co. Se comprueba su integridad (SHA-256) antes de instalarlo.',
      }),
    );
    expect((install as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(install);
    await within(local).findByText('En cola…');
    expect(sent.filter((s) => s.body.cmd === 'analysis.model_download').map((s) => s.body.args)).toEqual([
      { id: 'whisper-small-q5', consent: true },
    ]);
    expect(useAppStore.getState().jobs.j1).toEqual(queued);
    expect(within(local).getByRole('progressbar', { name: 'Descarga de Whisper small (q5)' }).getAttribute('aria-valuenow')).toBeNull();
  });

  it.each<[string, JobStatus, string, string | null]>([
    ['queued', job('j', 'QUEUED'), 'En cola…', null],
    ['running at 0.374', job('j', 'RUNNING', { progress: 0.374 }), 'Descargando… 37 %', '37'],
    ['running without progress', job('j', 'RUNNING', { progress: null as unknown as number }), 'Descargando… 0 %', null],
  ])('a %s download shows its bar and text, and cancels', async (_name, j, text, valuenow) => {
    useAppStore.setState({ jobs: { j } });
    setPlatform(16 * GIB, 8);
    const { sent } = setup({ 'jobs.cancel': () => ok({ ...j, state: 'CANCELLED' }) });
    const local = localBlock();
    await within(local).findByText(text);
    expect(within(local).getByRole('progressbar').getAttribute('aria-valuenow')).toBe(valuenow);
    expect(within(local).queryByRole('checkbox')).toBeNull();
    fireEvent.click(within(local).getByRole('button', { name: 'Cancelar descarga' }));
    await waitFor(() => expect(sent.some((s) => s.body.cmd === 'jobs.cancel')).toBe(true));
    expect(sent.find((s) => s.body.cmd === 'jobs.cancel')!.body.args).toEqual({ id: 'j' });
  });

  it('after a failed download shows the job error and offers to retry; the newest job counts', async () => {
    const failed = job('j2', 'FAILED', {
      created_at: '2026-01-02T10:00:00Z',
      error: { code: 'EGRESS_BLOCKED', message: 'El modo sin conexión bloquea la descarga.', recovery: 'Desactívalo y reintenta.' },
    });
    const older = job('j1', 'SUCCEEDED', { created_at: '2026-01-01T10:00:00Z' });
    useAppStore.setState({ jobs: { j1: older, j2: failed } });
    setPlatform(16 * GIB, 8);
    setup({});
    const local = localBlock();
    const notice = await within(local).findByText('El modo sin conexión bloquea la descarga.');
    expect(notice.closest('.lv-notice')!.textContent).toContain('Desactívalo y reintenta.');
    expect(within(local).getByRole('button', { name: 'Reintentar la instalación' })).toBeTruthy();
  });

  it('a failure without an error record gets the default texts', async () => {
    useAppStore.setState({ jobs: { j: job('j', 'FAILED') } });
    setup({});
    const local = localBlock();
    await within(local).findByText('La descarga no se ha completado');
    expect(local.textContent).toContain('Comprueba la conexión y vuelve a intentarlo.');
  });

  it('reads the catalogue again when the download finishes', async () => {
    useAppStore.setState({ jobs: { j: job('j', 'RUNNING', { progress: 0.5 }) } });
    let installed = false;
    const { sent } = setup({
      'analysis.models': () => ok(catalogue(installed ? { 'whisper-small-q5': { installed: true } } : {})),
    });
    await within(localBlock()).findByText('Descargando… 50 %');
    installed = true;
    act(() => useAppStore.getState().applyEvent({ type: 'JOB_UPDATED', payload: job('j', 'SUCCEEDED', { progress: 1 }) }));
    await within(localBlock()).findByText('Whisper small (q5) ya está instalado');
    expect(sent.filter((s) => s.body.cmd === 'analysis.models')).toHaveLength(2);
  });

  it.each<[string, unknown, boolean, string]>([
    ['cloud without a model', modeInfo('cloud'), false, 'Continuar'],
    ['local without a model', modeInfo('local'), false, 'Ahora no'],
    ['local with a model', modeInfo('local'), true, 'Continuar'],
    ['unknown mode with a model', modeInfo('otro'), true, 'Continuar'],
    ['failed mode read without a model', new Error('x'), false, 'Ahora no'],
  ])('footer: %s', async (_name, mode, installed, button) => {
    const onDone = vi.fn();
    setup(
      {
        'analysis.transcription_mode': () =>
          mode instanceof Error ? err({ code: 'DATABASE', message: 'mal' }) : ok(mode),
        'analysis.models': () => ok(catalogue(installed ? { 'whisper-base': { installed: true } } : {})),
      },
      onDone,
    );
    await within(localBlock()).findByText(installed ? 'Whisper base ya está instalado' : /Modelo recomendado/);
    await waitFor(() => screen.getByRole('button', { name: button }));
    if (button === 'Continuar') expect(screen.getByText('Todo listo para transcribir.')).toBeTruthy();
    else
      expect(
        screen.getByText(
          'Aún no hay ningún modelo instalado, pero puedes grabar y montar a mano; podrás configurarlo luego en Ajustes › Transcripción.',
        ),
      ).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: button }));
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('switches between cloud and local and shows which one is active', async () => {
    const { sent } = setup({
      'analysis.models': () => ok(catalogue({ 'whisper-base': { installed: true } })),
      'analysis.transcription_mode': () => ok(modeInfo('local')),
      'analysis.transcription_mode_set': (a: { mode: string }) => ok(modeInfo(a.mode)),
    });
    await within(localBlock()).findByText('Es la opción activa: el audio se transcribe en este equipo.');
    fireEvent.click(within(cloudBlock()).getByRole('button', { name: 'Usar la transcripción en la nube' }));
    await within(cloudBlock()).findByText('Es la opción activa');
    expect(cloudBlock().textContent).toContain(
      'Lumivale transcribirá en la nube. Si falla por falta de conexión, Lumivale te avisa y no cambia de motor por su cuenta.',
    );
    fireEvent.click(within(localBlock()).getByRole('button', { name: 'Usar la transcripción en este equipo' }));
    await within(cloudBlock()).findByRole('button', { name: 'Usar la transcripción en la nube' });
    expect(sent.filter((s) => s.body.cmd === 'analysis.transcription_mode_set').map((s) => s.body.args)).toEqual([
      { mode: 'cloud' },
      { mode: 'local' },
    ]);
  });

  it.each<[string, Record<string, CommandReply>, string]>([
    ['missing worker', { 'analysis.status': () => ok(status(false)) }, 'Falta el motor de transcripción en esta instalación'],
    ['no transcription rows', { 'analysis.models': () => ok([model('silero-vad-v5')]) }, 'El catálogo no tiene modelos de transcripción'],
    [
      'a failed load',
      { 'analysis.status': () => err({ code: 'DATABASE', message: 'No se ha podido leer.', recovery: 'Reinicia.' }) },
      'No se ha podido leer.',
    ],
  ])('warns about a %s', async (_name, commands, title) => {
    setup(commands);
    await within(localBlock()).findByText(title);
  });
});

describe('LocalTranscribeButton', () => {
  it('is disabled with its reason while no local model is ready', async () => {
    fakeCommands({ 'analysis.transcription_mode': () => ok(modeInfo('cloud', { local_ready: false })) });
    withKit(<LocalTranscribeButton sessionId="s1" />);
    const hint = await screen.findByText('Falta un modelo: instálalo en Ajustes › Transcripción.');
    const button = screen.getByRole('button', { name: 'Transcribir en este equipo' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.getAttribute('aria-describedby')).toBe(hint.id);
  });

  it.each<[string, string | undefined, unknown]>([
    ['with a language', 'en', { session_id: 's1', language: 'en', mode: 'local' }],
    ['without a language', undefined, { session_id: 's1', mode: 'local' }],
  ])('starts a local transcription %s', async (_name, language, args) => {
    const started = job('t1', 'QUEUED', { kind: 'analysis.transcribe' });
    const { sent } = fakeCommands({
      'analysis.transcription_mode': () => ok(modeInfo('cloud', { local_ready: true })),
      'analysis.transcribe_start': () => ok(started),
    });
    const onStarted = vi.fn();
    withKit(<LocalTranscribeButton sessionId="s1" language={language} onStarted={onStarted} />);
    const button = screen.getByRole('button', { name: 'Transcribir en este equipo' }) as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    expect(screen.queryByText(/Falta un modelo/)).toBeNull();
    fireEvent.click(button);
    await waitFor(() => expect(onStarted).toHaveBeenCalledWith(started));
    expect(sent.find((s) => s.body.cmd === 'analysis.transcribe_start')!.body.args).toEqual(args);
    expect(toasts()).toEqual([
      ['ok', 'Transcribiendo sin conexión', 'Se usa el modelo descargado; puede tardar más que en la nube.'],
    ]);
  });

  it('counts a failed mode read as not ready and reports a failed start', async () => {
    let ready = false;
    fakeCommands({
      'analysis.transcription_mode': () => (ready ? ok(modeInfo('local', { local_ready: true })) : err({ code: 'DATABASE', message: 'x' })),
      'analysis.transcribe_start': () => err({ code: 'MODEL_MISSING', message: 'No hay modelo.', recovery: 'Descarga uno.' }),
    });
    withKit(<LocalTranscribeButton sessionId="s1" />);
    await screen.findByText('Falta un modelo: instálalo en Ajustes › Transcripción.');
    ready = true;
    act(() => stream.emit(JSON.stringify({ type: 'ENTITY_CHANGED', payload: { entity: 'model', id: 'whisper-base' } })));
    const button = screen.getByRole('button', { name: 'Transcribir en este equipo' }) as HTMLButtonElement;
    await waitFor(() => expect(button.disabled).toBe(false));
    fireEvent.click(button);
    await waitFor(() => expect(toasts()).toEqual([['warn', 'No hay modelo.', 'Descarga uno.']]));
  });
});

describe('ModelsPanel', () => {
  const panel = (commands: Record<string, CommandReply> = {}) => {
    const fake = fakeCommands({
      'analysis.models': () => ok(catalogue()),
      'analysis.status': () => ok(status()),
      'analysis.transcription_mode': () => ok(modeInfo('local')),
      'analysis.vocabulary': () => ok({ terms: [], replacements: [] }),
      ...commands,
    });
    withKit(<ModelsPanel />);
    return fake;
  };
  const region = (name: string) => screen.getByRole('region', { name });
  const row = (label: string) => screen.getByRole('listitem', { name: label });

  it('lists capabilities, models and their actions', async () => {
    panel({
      'analysis.models': () =>
        ok(
          catalogue({
            'whisper-base': { installed: true, is_default: true },
            'whisper-tiny': { installed: true, read_only: true },
            'silero-vad-v5': { installed: true },
          }),
        ),
      'analysis.status': () => ok(status(false)),
    });
    const caps = region('Qué funciona ahora');
    await within(caps).findByText('Transcripción en la nube');
    expect([...caps.querySelectorAll('[data-capability]')].map((li) => li.getAttribute('data-capability'))).toEqual([
      'asr.cloud',
      'asr.local',
      'prompter.voice',
      'vad',
      'diarization',
    ]);
    expect(within(caps).getByText('Sin validar con el servicio real')).toBeTruthy();
    const whisper = region('Modelos para transcribir en este equipo (Whisper)');
    expect(within(whisper).getByText('Falta el motor de transcripción en esta instalación')).toBeTruthy();
    expect(within(whisper).getAllByRole('listitem')).toHaveLength(6);
    const names = (label: string) => within(row(label)).getAllByRole('button').map((b) => b.textContent);
    expect(names('Whisper base')).toEqual(['Verificar', 'Eliminar']);
    expect(names('Whisper tiny')).toEqual(['Usar por defecto', 'Verificar']);
    expect(names('Silero VAD v5')).toEqual(['Verificar', 'Eliminar']);
    expect(names('Whisper small (q5)')).toEqual(['Descargar…']);
    expect(row('Whisper small (q5)').querySelector('.lv-btn--primary')).not.toBeNull();
    expect(row('Whisper small').querySelector('.lv-btn--primary')).toBeNull();
    expect(within(row('Whisper tiny')).getByText('Carpeta compartida')).toBeTruthy();
    expect(within(row('Whisper base')).getByText('Predeterminado')).toBeTruthy();
    expect(within(region('Detección de voz más fina')).getAllByRole('listitem')).toHaveLength(1);
  });

  it('shows a download in progress on its row with a cancel button', async () => {
    useAppStore.setState({ jobs: { j: job('j', 'RUNNING', { progress: 0.374, subject: 'model:whisper-small' }) } });
    panel();
    await screen.findByText('Descargando… 37 %');
    expect(within(row('Whisper small')).getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancelar descarga']);
  });

  it('asks for a fresh consent at every opening of the download dialog', async () => {
    const { sent } = panel({ 'analysis.model_download': () => ok(job('d1', 'QUEUED', { subject: 'model:whisper-small' })) });
    const open = async (label: string) => {
      fireEvent.click(within(await screen.findByRole('listitem', { name: label })).getByRole('button', { name: 'Descargar…' }));
      return screen.getByRole('dialog', { name: `Descargar ${label}` });
    };
    const box = (d: HTMLElement) =>
      within(d).getByRole('checkbox', {
        name: 'He revisado el origen, el tamaño, la licencia y el hash, y autorizo la descarga.',
      }) as HTMLInputElement;
    let dialog = await open('Whisper tiny');
    expect(dialog.textContent).toContain('https://huggingface.co/x/resolve/abc/whisper-tiny.bin');
    expect(box(dialog).checked).toBe(false);
    const download = () => within(dialog).getByRole('button', { name: 'Descargar' }) as HTMLButtonElement;
    expect(download().disabled).toBe(true);
    fireEvent.click(box(dialog));
    expect(download().disabled).toBe(false);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancelar' }));
    dialog = await open('Whisper tiny');
    expect(box(dialog).checked).toBe(false);
    fireEvent.click(box(dialog));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cerrar' }));
    dialog = await open('Whisper small');
    expect(box(dialog).checked).toBe(false);
    fireEvent.click(box(dialog));
    fireEvent.click(download());
    await screen.findByText('En cola…');
    expect(sent.filter((s) => s.body.cmd === 'analysis.model_download').map((s) => s.body.args)).toEqual([
      { id: 'whisper-small', consent: true },
    ]);
    expect(useAppStore.getState().jobs.d1).toBeTruthy();
  });

  it('verifies, sets the default and deletes after confirmation', async () => {
    let verdict = true;
    const { sent } = panel({
      'analysis.models': () => ok(catalogue({ 'whisper-base': { installed: true, is_default: true }, 'whisper-tiny': { installed: true } })),
      'analysis.model_verify': () => ok(verdict),
      'analysis.model_set_default': () => ok(null),
      'analysis.model_delete': () => ok(true),
    });
    const click = async (label: string, button: string) =>
      fireEvent.click(within(await screen.findByRole('listitem', { name: label })).getByRole('button', { name: button }));
    await click('Whisper base', 'Verificar');
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Whisper base: archivo íntegro', 'El SHA-256 coincide con el del catálogo.']));
    verdict = false;
    await waitFor(() => expect((within(row('Whisper base')).getByRole('button', { name: 'Verificar' }) as HTMLButtonElement).disabled).toBe(false));
    await click('Whisper base', 'Verificar');
    await waitFor(() =>
      expect(toasts()).toContainEqual(['block', 'Whisper base: el archivo no coincide con su hash', 'Elimínalo y vuelve a descargarlo.']),
    );
    await waitFor(() => expect((within(row('Whisper tiny')).getByRole('button', { name: 'Usar por defecto' }) as HTMLButtonElement).disabled).toBe(false));
    await click('Whisper tiny', 'Usar por defecto');
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Whisper tiny es ahora el modelo predeterminado', null]));
    await waitFor(() => expect((within(row('Whisper base')).getByRole('button', { name: 'Eliminar' }) as HTMLButtonElement).disabled).toBe(false));
    await click('Whisper base', 'Eliminar');
    const confirm = screen.getByRole('dialog', { name: 'Eliminar Whisper base' });
    expect(confirm.textContent).toContain(
      'Se borrará el archivo del modelo (190 MB) de este equipo. Tus grabaciones y transcripciones no se tocan. Es el modelo predeterminado: si no queda otro instalado, no podrás transcribir hasta descargar uno.',
    );
    fireEvent.click(within(confirm).getByRole('button', { name: 'Eliminar modelo' }));
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Whisper base eliminado', 'Puedes volver a descargarlo cuando quieras.']));
    expect(sent.filter((s) => s.body.cmd.startsWith('analysis.model_')).map((s) => [s.body.cmd, s.body.args])).toEqual([
      ['analysis.model_verify', { id: 'whisper-base' }],
      ['analysis.model_verify', { id: 'whisper-base' }],
      ['analysis.model_set_default', { id: 'whisper-tiny' }],
      ['analysis.model_delete', { id: 'whisper-base' }],
    ]);
  });

  it('changes the mode only to a different one, with its toast and the cloud destination', async () => {
    const { sent } = panel({
      'analysis.transcription_mode_set': (a: { mode: string }) =>
        ok(modeInfo(a.mode, { cloud: cap('asr.cloud', 'Nube', 'MISSING_REQUIREMENT', 'Activa la conexión.') })),
    });
    const engine = region('Motor de transcripción');
    await within(engine).findByText('Descarga un modelo.');
    expect(within(engine).getByText('Falta un modelo para transcribir en este equipo')).toBeTruthy();
    fireEvent.click(within(engine).getByRole('radio', { name: /En este equipo \(sin conexión\)/ }));
    fireEvent.click(within(engine).getByRole('radio', { name: /Transcripción en la nube \(recomendada\)/ }));
    await within(engine).findByText(/Destino del audio:/);
    expect(engine.textContent).toContain(
      'Destino del audio: asr.lumivale.app. Se sube por tramos cortos (un minuto como máximo).',
    );
    expect(within(engine).getByText('La transcripción en la nube no está disponible ahora')).toBeTruthy();
    expect(engine.textContent).toContain('Si la nube falla por falta de conexión, Lumivale te avisa y no cambia de motor por su cuenta.');
    expect(toasts()).toContainEqual([
      'ok',
      'Transcripción en la nube activada',
      'A partir de ahora el audio se envía al servicio de Lumivale para transcribirlo.',
    ]);
    expect(sent.filter((s) => s.body.cmd === 'analysis.transcription_mode_set').map((s) => s.body.args)).toEqual([{ mode: 'cloud' }]);
  });

  it('edits the vocabulary: trims, drops blank lines and half pairs, warns about several words', async () => {
    const { sent } = panel({
      'analysis.vocabulary': () => ok({ replacements: [{ to: 'FEVI', from: 'fevi' }], terms: ['FEVI'] }),
      'analysis.vocabulary_set': (v: unknown) => ok(v),
    });
    const vocab = region('Vocabulario médico y correcciones');
    const terms = (await within(vocab).findByLabelText('Términos que el reconocimiento debe esperar')) as HTMLTextAreaElement;
    const save = within(vocab).getByRole('button', { name: 'Guardar vocabulario' }) as HTMLButtonElement;
    expect(terms.value).toBe('FEVI');
    expect(save.disabled).toBe(true);
    fireEvent.change(terms, { target: { value: '  FEVI  \n   \n' } });
    expect(save.disabled).toBe(true);
    expect(within(vocab).queryByText('Hay cambios sin guardar.')).toBeNull();
    fireEvent.change(terms, { target: { value: 'FEVI\n apixabán \n\n' } });
    expect(within(vocab).getByText('Hay cambios sin guardar.')).toBeTruthy();
    fireEvent.click(within(vocab).getByRole('button', { name: 'Añadir corrección' }));
    fireEvent.change(within(vocab).getByLabelText('Palabra reconocida 2'), { target: { value: ' a pisaban ' } });
    fireEvent.change(within(vocab).getByLabelText('Corrección 2'), { target: { value: 'apixabán' } });
    fireEvent.click(within(vocab).getByRole('button', { name: 'Añadir corrección' }));
    fireEvent.change(within(vocab).getByLabelText('Palabra reconocida 3'), { target: { value: 'solo' } });
    expect(within(vocab).getByText('Las correcciones de varias palabras no se guardan')).toBeTruthy();
    fireEvent.click(save);
    await waitFor(() => expect(toasts()).toContainEqual(['ok', 'Vocabulario guardado', 'Se aplicará en las próximas transcripciones.']));
    expect(sent.find((s) => s.body.cmd === 'analysis.vocabulary_set')!.body.args).toEqual({
      terms: ['FEVI', 'apixabán'],
      replacements: [
        { from: 'fevi', to: 'FEVI' },
        { from: 'a pisaban', to: 'apixabán' },
      ],
    });
    await waitFor(() => expect(save.disabled).toBe(true));
    expect(within(vocab).queryByLabelText('Palabra reconocida 3')).toBeNull();
  });

  it('replaces the lists by a notice with a retry when they cannot be read', async () => {
    let fail = true;
    panel({ 'analysis.models': () => (fail ? err({ code: 'DATABASE', message: '' }) : ok(catalogue())) });
    const whisper = region('Modelos para transcribir en este equipo (Whisper)');
    await within(whisper).findByText('No se ha podido leer el catálogo de modelos.');
    fail = false;
    fireEvent.click(within(whisper).getByRole('button', { name: 'Reintentar' }));
    await waitFor(() => expect(within(whisper).getAllByRole('listitem')).toHaveLength(6));
  });
});

describe('vocabularyDraft', () => {
  it('keeps trimmed non-empty lines and complete pairs', () => {
    expect(
      vocabularyDraft('a\r\n  \n b \r', [
        { from: ' x ', to: ' y ' },
        { from: 'x', to: '  ' },
        { from: '', to: 'z' },
      ]),
    ).toEqual({ terms: ['a', 'b'], replacements: [{ from: 'x', to: 'y' }] });
  });
});
