// The session's cut suggestions beside the transcript: their kinds, times and texts, accepting,
// rejecting, moving and adding one through the analysis commands, the accepted ones struck out
// on the transcript, and «Volver a procesar» asking before a corrected transcript is replaced.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';

import type { CutSuggestion } from '../src/analysis';
import { createQueryClient } from '../src/app/queryClient';
import { TooltipProvider } from '../src/events/kit';
import { CutList } from '../src/pages/vorizur/CutList';
import { acceptedIn, cutText, cutTime, markedWords, rangeError, secondsField } from '../src/pages/vorizur/cuts';
import { ReprocessButton, editedSegments, reprocessText } from '../src/pages/vorizur/Reprocess';
import { correctionsLost } from '../src/pages/vorizur/TranscriptView';
import { fakeCommands, ok, type CommandReply } from './helpers';

const S = 1_000_000_000;

const cut = (id: string, reason: string, start: number, end: number, text: string | null, accepted = false): CutSuggestion => ({
  id,
  range: { start_ns: start, end_ns: end },
  reason,
  text,
  detector: reason === 'MANUAL' ? 'manual' : 'rules',
  confidence: 0.9,
  accepted,
});

function mount(node: React.ReactNode, commands: Record<string, CommandReply>) {
  const net = fakeCommands(commands);
  const view = render(
    <QueryClientProvider client={createQueryClient()}>
      <TooltipProvider>{node}</TooltipProvider>
    </QueryClientProvider>,
  );
  const calls = (cmd: string) => net.sent.filter((s) => s.body.cmd === cmd).map((s) => s.body.args as Record<string, unknown>);
  return { view, calls };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('cut texts and ranges', () => {
  it.each<[CutSuggestion, string, string]>([
    [cut('a', 'FILLER', 3.25 * S, 3.6 * S, 'eh,'), '00:03.2 · 0,35 s', 'eh,'],
    [cut('b', 'SILENCE', 61 * S, 62.5 * S, null), '01:01.0 · 1,50 s', 'Pausa de 1,50 s'],
    [cut('c', 'REPETITION', 0, S / 2, '  '), '00:00.0 · 0,50 s', 'Sin texto'],
  ])('%# time and text', (c, time, text) => {
    expect(cutTime(c.range)).toBe(time);
    expect(cutText(c)).toBe(text);
  });

  it.each<[string, string, string | null]>([
    ['1,5', '2', null],
    ['2', '2', 'El fin debe ser posterior al inicio.'],
    ['-1', '2', 'El inicio no puede ser negativo.'],
    ['', '2', 'Escribe el inicio y el fin en segundos.'],
    ['abc', '2', 'Escribe el inicio y el fin en segundos.'],
    ['30', '31', 'El corte empieza después del final de la sesión.'],
  ])('range %s–%s', (a, b, error) => {
    expect(rangeError(secondsField(a), secondsField(b), 24 * S)).toBe(error);
  });

  it('strikes out the words whose middle an accepted cut holds, and only those', () => {
    const seg = {
      start_ns: 0,
      end_ns: 3 * S,
      words: [
        { text: 'Eh,', start_ns: 0, end_ns: 0.4 * S },
        { text: 'la', start_ns: 0.5 * S, end_ns: 0.7 * S },
        { text: 'hipertensión', start_ns: 0.8 * S, end_ns: 1.5 * S },
      ],
    };
    const cuts = [cut('a', 'FILLER', 0, 0.4 * S, 'Eh,', true), cut('b', 'FILLER', 0.8 * S, 1.5 * S, 'hipertensión', false)];
    expect(markedWords(seg, cuts)).toEqual([
      { text: 'Eh,', cut: true },
      { text: 'la', cut: false },
      { text: 'hipertensión', cut: false },
    ]);
    expect(acceptedIn(seg, cuts).map((c) => c.id)).toEqual(['a']);
    expect(acceptedIn({ start_ns: 0.4 * S, end_ns: S }, cuts)).toEqual([]);
  });
});

describe('CutList', () => {
  it('lists the cuts with kind, time and text, and accepts, rejects, moves and adds through the analysis commands', async () => {
    let stored = [cut('f1', 'FILLER', 0.5 * S, 0.8 * S, 'Eh,'), cut('s1', 'SILENCE', 9 * S, 10.2 * S, null, true)];
    const { calls } = mount(<CutList sessionId="ses-1" sessionEnd={24 * S} />, {
      'analysis.cuts': () => ok(stored),
      'analysis.cut_update': (a) => {
        const args = a as { id: string; accepted?: boolean; range?: CutSuggestion['range'] };
        stored = stored.map((c) => (c.id === args.id ? { ...c, ...(args.accepted !== undefined ? { accepted: args.accepted } : {}), ...(args.range ? { range: args.range } : {}) } : c));
        return ok(stored.find((c) => c.id === args.id));
      },
      'analysis.cut_add': (a) => {
        const args = a as { range: CutSuggestion['range']; text: string | null };
        const made = cut('m1', 'MANUAL', args.range.start_ns, args.range.end_ns, args.text, true);
        stored = [...stored, made];
        return ok(made);
      },
    });
    const list = await screen.findByRole('list', { name: 'Cortes propuestos' });
    let rows = within(list).getAllByRole('listitem');
    expect(rows).toHaveLength(2);
    expect(rows[0]!.textContent).toContain('Muletilla');
    expect(rows[0]!.textContent).toContain('00:00.5 · 0,30 s');
    expect(rows[0]!.textContent).toContain('Eh,');
    expect(rows[0]!.textContent).toContain('No se corta');
    expect(rows[1]!.textContent).toContain('Silencio');
    expect(rows[1]!.textContent).toContain('Pausa de 1,20 s');
    expect(rows[1]!.textContent).toContain('Se corta');
    expect(screen.getByText('2 cortes · 1 aceptado')).toBeTruthy();

    // Accept the filler: pressed afterwards.
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Aceptar' }));
    await waitFor(() => expect(within(screen.getByRole('list', { name: 'Cortes propuestos' })).getAllByRole('listitem')[0]!.textContent).toContain('Se corta'));
    expect(calls('analysis.cut_update')[0]).toEqual({ id: 'f1', accepted: true });
    rows = within(screen.getByRole('list', { name: 'Cortes propuestos' })).getAllByRole('listitem');
    expect(within(rows[0]!).getByRole('button', { name: 'Aceptado' }).getAttribute('aria-pressed')).toBe('true');

    // Reject the silence.
    fireEvent.click(within(rows[1]!).getByRole('button', { name: 'Rechazar' }));
    await waitFor(() => expect(calls('analysis.cut_update')).toHaveLength(2));
    expect(calls('analysis.cut_update')[1]).toEqual({ id: 's1', accepted: false });

    // Move the filler: the fields start at its range; an end before the start is refused.
    await waitFor(() => expect((within(rows[0]!).getByRole('button', { name: 'Mover' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Mover' }));
    const start = within(rows[0]!).getByRole('textbox', { name: 'Inicio (s)' }) as HTMLInputElement;
    const end = within(rows[0]!).getByRole('textbox', { name: /^Fin \(s\)/ }) as HTMLInputElement;
    expect([start.value, end.value]).toEqual(['0.50', '0.80']);
    fireEvent.change(end, { target: { value: '0,4' } });
    expect(screen.getByText('El fin debe ser posterior al inicio.')).toBeTruthy();
    expect((within(rows[0]!).getByRole('button', { name: 'Guardar tramo' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(start, { target: { value: '0.45' } });
    fireEvent.change(end, { target: { value: '0.9' } });
    fireEvent.click(within(rows[0]!).getByRole('button', { name: 'Guardar tramo' }));
    await waitFor(() => expect(calls('analysis.cut_update')).toHaveLength(3));
    expect(calls('analysis.cut_update')[2]).toEqual({ id: 'f1', range: { start_ns: 450_000_000, end_ns: 900_000_000 } });

    // Add one by hand, with what is said.
    await waitFor(() => expect((screen.getByRole('button', { name: 'Añadir un corte' }) as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(screen.getByRole('button', { name: 'Añadir un corte' }));
    fireEvent.change(screen.getByRole('textbox', { name: 'Inicio (s)' }), { target: { value: '12' } });
    fireEvent.change(screen.getByRole('textbox', { name: /^Fin \(s\)/ }), { target: { value: '12.75' } });
    fireEvent.change(screen.getByRole('textbox', { name: 'Qué se dice (opcional)' }), { target: { value: ' bueno ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Añadir el corte' }));
    await waitFor(() => expect(calls('analysis.cut_add')).toHaveLength(1));
    expect(calls('analysis.cut_add')[0]).toEqual({ session_id: 'ses-1', range: { start_ns: 12 * S, end_ns: 12.75 * S }, text: 'bueno' });
    await waitFor(() => expect(within(screen.getByRole('list', { name: 'Cortes propuestos' })).getAllByRole('listitem')).toHaveLength(3));
    expect(screen.getByText('Corte a mano')).toBeTruthy();
  });

  it('says so when the analysis area is not there, and when there is no cut', async () => {
    mount(<CutList sessionId="ses-1" sessionEnd={24 * S} />, {
      'analysis.cuts': () => ({ text: JSON.stringify({ ok: false, error: { code: 'NOT_FOUND', message: 'Comando desconocido.', retryable: false } }) }),
    });
    await screen.findByText('Los cortes propuestos los gestiona el análisis local, que no está cargado en esta instalación.');
    vi.unstubAllGlobals();
    mount(<CutList sessionId="ses-2" sessionEnd={24 * S} />, { 'analysis.cuts': () => ok([]) });
    await screen.findByText('Sin cortes propuestos');
  });
});

describe('«Volver a procesar» and a corrected transcript', () => {
  const transcript = (edited: boolean[]) => ({
    id: 't1',
    session_id: 'ses-1',
    segments: edited.map((e, i) => ({ id: `g${i}`, start_ns: i * S, end_ns: (i + 1) * S, text: 'x', words: [], edited: e })),
  });

  it('counts the corrected segments and says what each choice does', () => {
    expect(editedSegments(transcript([false, true, true]))).toBe(2);
    expect(editedSegments(null)).toBe(0);
    expect(reprocessText(1)).toMatch(/^Has corregido a mano 1 tramo de la transcripción\. Puedes conservarla/);
    expect(reprocessText(3)).toContain('la transcripción nueva sustituye a la corregida');
    // The cloud transcription's own hint says it too.
    expect(correctionsLost(0)).toBe('');
    expect(correctionsLost(1)).toBe(' Tu corrección de 1 tramo no pasa a la transcripción nueva.');
    expect(correctionsLost(2)).toBe(' Tus correcciones de 2 tramos no pasan a la transcripción nueva.');
  });

  it('processes at once without corrections, and asks first with them', async () => {
    const { calls, view } = mount(<ReprocessButton sessionId="ses-1" primary={false} label="Volver a procesar" />, {
      'store.transcripts': () => ok([transcript([false, false])]),
      'media.pipeline_start': () => ok({ id: 'j1' }),
    });
    await waitFor(() => expect(calls('store.transcripts')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.click(screen.getByRole('button', { name: 'Volver a procesar' }));
    await waitFor(() => expect(calls('media.pipeline_start')).toEqual([{ session_id: 'ses-1' }]));
    view.unmount();
    vi.unstubAllGlobals();

    const second = mount(<ReprocessButton sessionId="ses-1" primary={false} label="Volver a procesar" />, {
      'store.transcripts': () => ok([transcript([true, false])]),
      'media.pipeline_start': () => ok({ id: 'j2' }),
    });
    await waitFor(() => expect(second.calls('store.transcripts')).toHaveLength(1));
    await new Promise((r) => setTimeout(r, 0));
    fireEvent.click(screen.getByRole('button', { name: 'Volver a procesar' }));
    const dialog = await screen.findByRole('dialog', { name: 'La transcripción tiene correcciones a mano' });
    expect(dialog.textContent).toContain('Has corregido a mano 1 tramo');
    expect(second.calls('media.pipeline_start')).toEqual([]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Conservar la corrección y procesar' }));
    await waitFor(() => expect(second.calls('media.pipeline_start')).toEqual([{ session_id: 'ses-1' }]));
    fireEvent.click(screen.getByRole('button', { name: 'Volver a procesar' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'La transcripción tiene correcciones a mano' })).getByRole('button', { name: 'Transcribir de nuevo' }));
    await waitFor(() => expect(second.calls('media.pipeline_start')[1]).toEqual({ session_id: 'ses-1', replace_transcript: true }));
  });
});
