// The editing assistant: groups, where proposals sit, runs where only the latest may change the
// panel and no prepared AI request is left behind, accepting through the back end, and the
// acceptance stack with its undo. The back end is a fake client; the panel on screen talks to a
// fake command table.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';

import type { EditDecisionList } from '../src/edl/records';
import type { PendingAiRequest } from '../src/ai/records';
import { TooltipProvider } from '../src/events/kit';
import { useToastStore } from '../src/events/toast';
import {
  AssistantController,
  acceptanceLabel,
  groupProposals,
  previewRange,
  proposalPlace,
  type AssistantClient,
  type AssistantHost,
  type AssistantKind,
  type AssistantProposal,
} from '../src/pages/vorizur/assistant';
import { AssistantPanel, type AssistantEditor } from '../src/pages/vorizur/AssistantPanel';
import { deferred, fakeCommands, ok } from './helpers';
import { list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;

function proposal(id: string, kind: AssistantKind, start = 0, end = 2 * S, over: Partial<AssistantProposal> = {}): AssistantProposal {
  return {
    id,
    kind,
    range: { start_ns: start, end_ns: end },
    session_range: { start_ns: start, end_ns: end },
    summary: `Propuesta ${id}`,
    rationale: null,
    params: { type: kind },
    needs_manual_review: false,
    ...over,
  };
}

const result = (proposals: AssistantProposal[], over: Record<string, unknown> = {}) => ({
  mode: 'OFFLINE',
  model: null,
  edl_id: 'edl-1',
  edl_revision: 1,
  proposals,
  rejected: [],
  notes: [],
  ...over,
});

const pending = (token: string): PendingAiRequest => ({ token, preview: { sendable: true } as PendingAiRequest['preview'] });

const flush = () => new Promise((r) => setTimeout(r, 0));

/** A fake back end and editor: every call is logged as "command token-or-id". */
interface FakeEditor {
  present: EditDecisionList;
  undos: number;
  applied: string[];
}

function harness(over: Partial<AssistantClient> | ((editor: FakeEditor) => Partial<AssistantClient>) = {}, hostOver: Partial<AssistantHost> = {}) {
  const calls: string[] = [];
  const warnings: string[] = [];
  const errors: unknown[] = [];
  const editor: FakeEditor = { present: list([track('cam', 'VIDEO', [media('m', 0, 10 * S)])], 10 * S), undos: 0, applied: [] };
  const client: AssistantClient = {
    offline: async (id) => (calls.push(`offline ${id}`), result([])),
    prepare: async (id) => (calls.push(`prepare ${id}`), { available: true, pending: pending('tk') }),
    run: async (t) => (calls.push(`run ${t}`), result([], { mode: 'AI', model: 'm1' })),
    cancel: async (t) => void calls.push(`cancel ${t}`),
    pendingCancel: async (t) => void calls.push(`pending_cancel ${t}`),
    apply: async () => ({ edl: { ...editor.present }, applied: [], skipped: [] }),
    ...(typeof over === 'function' ? over(editor) : over),
  };
  const host: AssistantHost = {
    present: () => editor.present,
    saveNow: async () => true,
    hold: () => true,
    release: () => undefined,
    apply: (l, label) => {
      editor.present = l;
      editor.applied.push(label);
    },
    undo: () => {
      editor.undos++;
    },
    confirm: async () => true,
    error: (e) => void errors.push(e),
    warn: (title, body) => void warnings.push(`${title} | ${body}`),
    ...hostOver,
  };
  return { ctl: new AssistantController(client, host), calls, warnings, errors, editor };
}

/** An apply answer that applies the listed ids of the sent proposals and skips the rest. */
const applying =
  (ids: string[] | null, editor: FakeEditor) =>
  async (_edl: EditDecisionList, sent: AssistantProposal[]) => ({
    edl: { ...editor.present, revision: editor.present.revision + 1 },
    applied: sent.filter((p) => !ids || ids.includes(p.id)).map((p) => p.id),
    skipped: sent.filter((p) => ids && !ids.includes(p.id)).map((p) => ({ summary: p.summary, reason: 'se solapa con otro elemento' })),
  });

describe('assistant groups and places', () => {
  it('groups by kind in display order and leaves out empty groups', () => {
    const ps = [
      proposal('a', 'CUT'),
      proposal('b', 'LOWER_THIRD'),
      proposal('c', 'CHAPTER'),
      proposal('d', 'CITATION_LABEL'),
      proposal('e', 'SECTION_FRAME'),
      proposal('f', 'CHAPTER'),
    ];
    expect(groupProposals(ps).map((g) => [g.group.title, g.proposals.map((p) => p.id).join('')])).toEqual([
      ['Capítulos', 'cf'],
      ['Rótulos', 'bd'],
      ['Cortes', 'a'],
      ['Pantalla', 'e'],
    ]);
    expect(groupProposals([])).toEqual([]);
  });

  // The list plays recording 20..30 s at timeline 0..10 s, then recording 40..45 s at 10..15 s.
  const l = list(
    [
      track('cam', 'VIDEO', [
        { ...media('m1', 0, 10 * S, 20 * S) },
        { ...media('m2', 10 * S, 15 * S, 40 * S) },
      ]),
    ],
    15 * S,
  );
  it.each([
    ['mapped, as long as its timeline range', 25, 26, 0, 3, [5, 8]],
    ['mapped, at least 1.5 s', 22, 22.5, 0, 0.5, [2, 3.5]],
    ['mapped into the second segment, cut at the end', 44, 47, 0, 3, [14, 15]],
    ['not in the list: its own timeline range', 35, 36, 3, 4, [3, 4]],
  ])('%s', (_name, s0, s1, t0, t1, want) => {
    const p = proposal('p', 'CUT', t0 * S, t1 * S, { session_range: { start_ns: s0 * S, end_ns: s1 * S } });
    const place = proposalPlace(l, p);
    expect([place.start_ns / S, place.end_ns / S]).toEqual(want);
  });

  it('plays from half a second before, never before 0', () => {
    expect(previewRange({ start_ns: 2 * S, end_ns: 3 * S })).toEqual({ start_ns: 1.5 * S, end_ns: 3 * S });
    expect(previewRange({ start_ns: 0.2 * S, end_ns: S })).toEqual({ start_ns: 0, end_ns: S });
  });

  it.each([
    [['a'], 'Asistente: Propuesta a'],
    [['x'], 'Asistente: propuesta aceptada'],
    [['a', 'b'], 'Asistente: 2 propuestas aceptadas'],
  ])('labels an acceptance of %j', (ids, label) => {
    expect(acceptanceLabel(ids, [proposal('a', 'CUT'), proposal('b', 'CUT')])).toBe(label);
  });
});

describe('assistant runs', () => {
  it('a cancel while the AI answer travels stops and drops the request, and the answer changes nothing', async () => {
    const answer = deferred<unknown>();
    const h = harness({
      run: (t) => {
        h.calls.push(`run ${t}`);
        return answer.promise;
      },
    });
    const done = h.ctl.proposeWithAi();
    await flush();
    expect(h.ctl.state.busy).toBe('ia');
    h.ctl.cancel();
    expect(h.ctl.state.busy).toBe('none');
    answer.resolve(result([proposal('a', 'CUT')], { mode: 'AI' }));
    await done;
    await flush();
    expect(h.calls).toEqual(['prepare edl-1', 'run tk', 'cancel tk', 'pending_cancel tk']);
    expect(h.ctl.state.result).toBeNull();
    expect(h.ctl.state.busy).toBe('none');
  });

  it('a cancel while the request is prepared drops it when it comes, once', async () => {
    const prep = deferred<unknown>();
    const h = harness({
      prepare: () => {
        h.calls.push('prepare');
        return prep.promise;
      },
    });
    const done = h.ctl.proposeWithAi();
    await flush();
    h.ctl.cancel();
    prep.resolve({ available: true, pending: pending('tk') });
    await done;
    await flush();
    expect(h.calls).toEqual(['prepare', 'pending_cancel tk']);
  });

  it('a refused send drops the request and shows nothing', async () => {
    const h = harness({}, { confirm: async () => false });
    await h.ctl.proposeWithAi();
    await flush();
    expect(h.calls).toEqual(['prepare edl-1', 'pending_cancel tk']);
    expect(h.ctl.state).toMatchObject({ busy: 'none', result: null });
  });

  it('a cancel while the send dialog is open drops the request once, and a late yes runs nothing', async () => {
    const answer = deferred<boolean>();
    const h = harness({}, { confirm: () => answer.promise });
    const done = h.ctl.proposeWithAi();
    await flush();
    h.ctl.cancel();
    answer.resolve(true);
    await done;
    await flush();
    expect(h.calls).toEqual(['prepare edl-1', 'cancel tk', 'pending_cancel tk']);
  });

  it.each([
    ['with its reason', { available: false, reason: 'No hay proveedor configurado.' }, 'No hay proveedor configurado.'],
    ['without a reason', { available: false, reason: null }, 'El asistente con IA no está disponible.'],
    ['available but nothing prepared', { available: true, pending: null }, 'El asistente con IA no está disponible.'],
  ])('an unavailable assistant shows %s', async (_name, answer, reason) => {
    const h = harness({ prepare: async () => answer });
    await h.ctl.proposeWithAi();
    expect(h.ctl.state).toMatchObject({ busy: 'none', unavailable: reason, result: null });
    await h.ctl.proposeOffline();
    expect(h.ctl.state.unavailable).toBeNull();
  });

  it.each([
    ['offline', (c: AssistantController) => c.proposeOffline()],
    ['with AI', (c: AssistantController) => c.proposeWithAi()],
    ['an acceptance', (c: AssistantController) => c.accept([proposal('a', 'CUT')])],
  ])('nothing is sent %s after a failed save', async (_name, go) => {
    const h = harness({ apply: async () => (h.calls.push('apply'), {}) }, { saveNow: async () => false });
    await go(h.ctl);
    expect(h.calls).toEqual([]);
    expect(h.ctl.state.busy).toBe('none');
  });

  it('a failed run is reported and a new result resets decisions and stack', async () => {
    const failure = new Error('caído');
    let fail = false;
    const h = harness({
      offline: async () => {
        if (fail) throw failure;
        return result([proposal('a', 'CUT'), proposal('b', 'CUT')]);
      },
    });
    h.editor.present = list([track('cam', 'VIDEO', [media('m', 0, 10 * S)])], 10 * S);
    await h.ctl.proposeOffline();
    h.ctl.reject('b');
    expect(h.ctl.state.decisions).toEqual({ b: 'rejected' });
    fail = true;
    await h.ctl.proposeOffline();
    expect(h.errors).toEqual([failure]);
    expect(h.ctl.state.decisions).toEqual({ b: 'rejected' });
    fail = false;
    await h.ctl.proposeOffline();
    expect(h.ctl.state.decisions).toEqual({});
  });
});

describe('assistant acceptance', () => {
  const three = [proposal('a', 'CHAPTER'), proposal('b', 'CHAPTER'), proposal('c', 'CHAPTER')];

  it('a group of three of which two apply: two accepted, one warning, the third stays pending', async () => {
    const h = harness((ed) => ({ offline: async () => result(three), apply: applying(['a', 'c'], ed) }));
    await h.ctl.proposeOffline();
    await h.ctl.acceptGroup(groupProposals(three)[0]!.group);
    expect(h.ctl.state.decisions).toEqual({ a: 'accepted', c: 'accepted' });
    expect(h.warnings).toEqual(['No se ha podido aplicar | Propuesta b: se solapa con otro elemento']);
    expect(h.editor.applied).toEqual(['Asistente: 2 propuestas aceptadas']);
    expect(h.ctl.state.stack.map((e) => e.ids)).toEqual([['a', 'c']]);
  });

  it('accepting sends the present list and the chosen records, and the group sends only pending ones', async () => {
    const sent: Array<{ edl: EditDecisionList; ids: string[] }> = [];
    const h = harness((ed) => ({
      offline: async () => result(three),
      apply: (edl, ps) => {
        sent.push({ edl, ids: ps.map((p) => p.id) });
        return applying(null, ed)(edl, ps);
      },
    }));
    await h.ctl.proposeOffline();
    const before = h.editor.present;
    await h.ctl.accept([three[0]!]);
    h.ctl.reject('b');
    await h.ctl.acceptGroup(groupProposals(three)[0]!.group);
    expect(sent.map((s) => s.ids)).toEqual([['a'], ['c']]);
    expect(sent[0]!.edl).toBe(before);
    expect(h.editor.applied).toEqual(['Asistente: Propuesta a', 'Asistente: Propuesta c']);
    // Nothing pending is left: the group sends nothing.
    await h.ctl.acceptGroup(groupProposals(three)[0]!.group);
    expect(sent).toHaveLength(2);
  });

  it('undoing the last acceptance runs the editor undo only while nothing was edited after it', async () => {
    const h = harness((ed) => ({ offline: async () => result(three), apply: applying(null, ed) }));
    await h.ctl.proposeOffline();
    await h.ctl.accept([three[0]!]);
    await h.ctl.accept([three[1]!]);
    // An edit after the second acceptance: the warning, nothing changes.
    const accepted = h.editor.present;
    h.editor.present = { ...accepted, title: 'Editada' };
    h.ctl.undoLast();
    expect(h.warnings).toEqual(['Has editado después de aceptar | Usa Deshacer del editor (Ctrl+Z) para volver atrás paso a paso.']);
    expect(h.editor.undos).toBe(0);
    expect(h.ctl.state.stack).toHaveLength(2);
    // Back on the accepted list: the undo runs and the proposal is pending again.
    h.editor.present = accepted;
    h.ctl.undoLast();
    expect(h.editor.undos).toBe(1);
    expect(h.ctl.state.decisions).toEqual({ a: 'accepted', b: 'pending' });
    expect(h.ctl.state.stack.map((e) => e.ids)).toEqual([['a']]);
  });

  it('holds page edits while applying and lets them go after a failure', async () => {
    const holds: string[] = [];
    const answer = deferred<unknown>();
    const h = harness({ apply: () => answer.promise }, { hold: () => (holds.push('hold'), true), release: () => void holds.push('release') });
    const done = h.ctl.accept([proposal('a', 'CUT')]);
    await flush();
    expect(h.ctl.state.busy).toBe('aplicar');
    expect(holds).toEqual(['hold']);
    answer.reject(new Error('no'));
    await done;
    expect(holds).toEqual(['hold', 'release']);
    expect(h.errors).toHaveLength(1);
    expect(h.ctl.state).toMatchObject({ busy: 'none', stack: [] });
  });

  it('does not start while another back-end edit holds the page', async () => {
    const h = harness({ apply: async () => (h.calls.push('apply'), {}) }, { hold: () => false });
    await h.ctl.accept([proposal('a', 'CUT')]);
    expect(h.calls).toEqual([]);
    expect(h.ctl.state.busy).toBe('none');
  });
});

describe('assistant panel', () => {
  beforeEach(() => useToastStore.setState({ toasts: [] }));
  afterEach(() => vi.unstubAllGlobals());

  function mount(over: Partial<AssistantEditor> = {}) {
    const l = list([track('cam', 'VIDEO', [media('m', 0, 10 * S)])], 10 * S);
    const editor: AssistantEditor = {
      present: () => l,
      saveNow: async () => true,
      hold: () => true,
      release: () => undefined,
      apply: vi.fn(),
      undo: vi.fn(),
      preview: vi.fn(),
      close: vi.fn(),
      ...over,
    };
    render(
      <TooltipProvider>
        <AssistantPanel list={l} editor={editor} />
      </TooltipProvider>,
    );
    return editor;
  }

  it('a result without proposals shows its two notes and the empty message', async () => {
    fakeCommands({ 'media.assistant_offline': () => ok(result([], { notes: ['Sin transcripción.', 'Sin fuentes vinculadas.'] })) });
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Proponer sin conexión' }));
    await screen.findByText('No hay nada que proponer para esta pieza con lo que el asistente conoce de ella.');
    expect(screen.getByText('Sin transcripción.')).toBeTruthy();
    expect(screen.getByText('Sin fuentes vinculadas.')).toBeTruthy();
    expect(screen.getByText('Modo sin conexión · reglas')).toBeTruthy();
    expect(screen.getByText('0 propuestas')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Deshacer la última aceptación' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows groups, a card line, the review line, rejects and recovers, and plays a proposal’s place', async () => {
    const card = proposal('k', 'CONTEXT_CARD', 2 * S, 4 * S, {
      params: { type: 'CONTEXT_CARD', title: 'Dosis', body: '', origin: 'transcripción', grounded_in: 'la dosis es de 5 mg' },
      needs_manual_review: true,
    });
    fakeCommands({
      'media.assistant_offline': () => ok(result([card, proposal('z', 'ZOOM_EMPHASIS', 6 * S, 7 * S)], { rejected: [{ kind: 'CUT', rule: 'R4', summary: 'Corte', reason: 'corta una cifra', range: null }] })),
    });
    const editor = mount();
    fireEvent.click(screen.getByRole('button', { name: 'Proponer sin conexión' }));
    const group = within(await screen.findByRole('region', { name: 'Tarjetas de contexto' }));
    expect(group.getByText('Tarjetas de contexto (1)')).toBeTruthy();
    expect(group.getByText('«Dosis» · procede de transcripción: «la dosis es de 5 mg»')).toBeTruthy();
    const review = 'Propuesto sin ver la imagen: míralo en el tramo antes de darlo por bueno.';
    expect(group.getByText(review)).toBeTruthy();
    fireEvent.click(group.getByRole('button', { name: 'Rechazar' }));
    expect(group.getByText('Rechazada')).toBeTruthy();
    expect(group.queryByText(review)).toBeNull();
    expect((group.getByRole('button', { name: 'Aceptar todas las de este tipo' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(group.getByRole('button', { name: 'Recuperar' }));
    expect(group.getByRole('button', { name: 'Aceptar' })).toBeTruthy();
    fireEvent.click(group.getByRole('button', { name: 'Ver el tramo' }));
    expect(editor.preview).toHaveBeenCalledWith({ start_ns: 1.5 * S, end_ns: 4 * S });
    fireEvent.click(screen.getByRole('button', { name: '1 propuesta descartada por la validación' }));
    expect(screen.getByText('R4 · Corte: corta una cifra')).toBeTruthy();
  });

  it('accepting on screen applies the returned list with its label and offers the undo', async () => {
    const z = proposal('z', 'ZOOM_EMPHASIS', 6 * S, 7 * S, { summary: 'Zoom en «cinco»' });
    const { sent } = fakeCommands({
      'media.assistant_offline': () => ok(result([z])),
      'media.assistant_apply': (args: { edl: EditDecisionList }) => ok({ edl: { ...args.edl, revision: 2 }, applied: ['z'], skipped: [] }),
    });
    const editor = mount();
    fireEvent.click(screen.getByRole('button', { name: 'Proponer sin conexión' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Aceptar' }));
    await screen.findByText('Aceptada');
    expect(sent.map((s) => s.body.cmd)).toEqual(['media.assistant_offline', 'media.assistant_apply']);
    expect((sent[1]!.body.args as { proposals: AssistantProposal[] }).proposals).toEqual([z]);
    expect(editor.apply).toHaveBeenCalledWith(expect.objectContaining({ revision: 2 }), 'Asistente: Zoom en «cinco»');
    expect((screen.getByRole('button', { name: 'Deshacer la última aceptación' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
