// The deck editor's state: undo steps, revisions across undo, the save queue and autosave, and
// the frame arithmetic of the canvas.
import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { editorReducer, initialEditorState, useDeckEditor, type EditorState } from '../src/pages/laminas/editorState';
import { moveFrame, nudgeFrame, resizeFrame, frameFromPercent } from '../src/pages/laminas/geometry';
import { addTableColumn, addTableRow, choosePresetTheme, parseChartValue } from '../src/pages/laminas/ops';
import { createArgs, customFormat } from '../src/pages/laminas/DeckList';
import { RpcError } from '../src/events/rpc';
import type { Deck, SaveOptions } from '../src/slides/types';
import { deckWith, THEME } from './slides-fixtures';

const base = deckWith([[]]);
const retitle = (title: string) => (d: Deck) => ({ ...d, title });

function run(actions: Array<[string, number, string | null]>, start: EditorState = initialEditorState(base)) {
  return actions.reduce((s, [title, at, key]) => editorReducer(s, { type: 'apply', change: retitle(title), key, at }), start);
}

describe('editor reducer', () => {
  it('merges a typing burst with pauses under 900 ms into one undo step', () => {
    const s = run(Array.from({ length: 10 }, (_, i) => ['Mazo' + 'x'.repeat(i + 1), i * 800, 'deck-title'] as [string, number, string]));
    expect(s.past).toHaveLength(1);
    expect(editorReducer(s, { type: 'undo' }).deck.title).toBe('Mazo');
  });

  it.each([
    ['same key 1 s apart', [['a', 0, 'k'], ['b', 1000, 'k']], 2],
    ['different keys', [['a', 0, 'k'], ['b', 10, 'j']], 2],
    ['no key', [['a', 0, null], ['b', 10, null]], 2],
  ] as const)('%s are separate steps', (_, actions, steps) => {
    expect(run(actions as never).past).toHaveLength(steps);
  });

  it('keeps only the last 100 states', () => {
    const s = run(Array.from({ length: 105 }, (_, i) => [`t${i}`, i * 1000, null] as [string, number, null]));
    expect(s.past).toHaveLength(100);
    expect(s.past[0]!.title).toBe('t4');
  });

  it('keeps the current revision on undo and redo, and saved touches only revision and date', () => {
    let s = run([['a', 0, null]]);
    s = editorReducer(s, { type: 'saved', revision: 7, updated_at: 'T7' });
    expect(s.deck.title).toBe('a');
    s = editorReducer(s, { type: 'undo' });
    expect([s.deck.title, s.deck.revision, s.deck.updated_at]).toEqual(['Mazo', 7, 'T7']);
    s = editorReducer(s, { type: 'redo' });
    expect([s.deck.title, s.deck.revision]).toEqual(['a', 7]);
  });

  it('ignores a change that returns the same deck', () => {
    const s = initialEditorState(base);
    expect(editorReducer(s, { type: 'apply', change: (d) => d, at: 0 })).toBe(s);
  });
});

describe('save queue and autosave', () => {
  afterEach(() => vi.useRealTimers());

  function harness(save: (deck: Deck, o: SaveOptions) => Promise<Deck>) {
    let now = 0;
    const hook = renderHook(() => useDeckEditor(base, save, () => now));
    return { hook, tick: (ms: number) => (now += ms) };
  }

  it('saves 700 ms after the last change, and again after a change made during the save', async () => {
    vi.useFakeTimers();
    let revision = 1;
    const pending: Array<() => void> = [];
    const save = vi.fn((deck: Deck) => new Promise<Deck>((resolve) => pending.push(() => resolve({ ...deck, revision: ++revision, updated_at: `T${revision}` }))));
    const { hook } = harness(save);
    act(() => hook.result.current.apply(retitle('uno'), 'deck-title'));
    expect(hook.result.current.status).toBe('dirty');
    await act(async () => void vi.advanceTimersByTime(699));
    expect(save).not.toHaveBeenCalled();
    await act(async () => void vi.advanceTimersByTime(1));
    expect(save).toHaveBeenCalledTimes(1);
    expect(hook.result.current.status).toBe('saving');
    act(() => hook.result.current.apply(retitle('dos'), 'deck-title'));
    await act(async () => pending.shift()!());
    expect(hook.result.current.status).toBe('dirty');
    expect(hook.result.current.deck.revision).toBe(2);
    await act(async () => void vi.advanceTimersByTime(700));
    expect(save).toHaveBeenCalledTimes(2);
    expect(save.mock.calls[1]![0].revision).toBe(2);
    await act(async () => pending.shift()!());
    expect(hook.result.current.status).toBe('saved');
  });

  it('stops autosaving after a conflict until a restore replaces the deck', async () => {
    vi.useFakeTimers();
    const save = vi.fn(async () => {
      throw new RpcError({ code: 'CONFLICT', message: 'El mazo ha cambiado desde que lo abriste; no se ha sobrescrito.' });
    });
    const { hook } = harness(save);
    act(() => hook.result.current.apply(retitle('uno')));
    await act(async () => void vi.advanceTimersByTime(700));
    expect(hook.result.current.status).toBe('conflict');
    expect(hook.result.current.error).toBe('El mazo ha cambiado desde que lo abriste; no se ha sobrescrito.');
    act(() => hook.result.current.apply(retitle('dos')));
    await act(async () => void vi.advanceTimersByTime(5000));
    expect(save).toHaveBeenCalledTimes(1);
    expect(hook.result.current.status).toBe('conflict');
    act(() => hook.result.current.replace({ ...base, revision: 9 }));
    expect(hook.result.current.status).toBe('saved');
  });

  it('reports other failures with their recovery and retries on the next change', async () => {
    vi.useFakeTimers();
    const save = vi
      .fn<(d: Deck, o: SaveOptions) => Promise<Deck>>()
      .mockRejectedValueOnce(new RpcError({ code: 'INVALID_INPUT', message: 'El mazo no es válido.', recovery: 'Revisa el texto.' }))
      .mockImplementation(async (d) => ({ ...d, revision: 2 }));
    const { hook } = harness(save);
    act(() => hook.result.current.apply(retitle('uno')));
    await act(async () => void vi.advanceTimersByTime(700));
    expect([hook.result.current.status, hook.result.current.error]).toEqual(['error', 'El mazo no es válido. Revisa el texto.']);
    act(() => hook.result.current.apply(retitle('dos')));
    await act(async () => void vi.advanceTimersByTime(700));
    expect(hook.result.current.status).toBe('saved');
  });

  it('sends a named version even without unsaved changes, and skips a plain flush', async () => {
    const save = vi.fn(async (d: Deck) => ({ ...d, revision: d.revision + 1 }));
    const { hook } = harness(save);
    await act(async () => void (await hook.result.current.flush()));
    expect(save).not.toHaveBeenCalled();
    await act(async () => void (await hook.result.current.flush({ snapshot: true, summary: 'Versión guardada a mano' })));
    expect(save).toHaveBeenCalledWith(base, { snapshot: true, summary: 'Versión guardada a mano' });
  });
});

describe('canvas geometry', () => {
  const safe = { top: 0.05, right: 0.05, bottom: 0.05, left: 0.05 };
  const f = { x: 0.3, y: 0.3, w: 0.2, h: 0.1 };
  it.each([
    [0.056 - 0.3, 0.05],
    [0.057 - 0.3, 0.057],
    [5, 1.4],
    [-5, -0.5],
  ])('moving by dx %s puts x at %s', (dx, x) => {
    expect(moveFrame(f, dx, 0, safe).x).toBeCloseTo(x, 9);
  });

  it('stops a north-west resize past the opposite corner at 2 %, that corner fixed', () => {
    expect(resizeFrame(f, 'nw', 1, 1)).toEqual({ x: 0.48, y: 0.38, w: 0.02, h: 0.02 });
  });

  it.each([
    ['ArrowRight', true, false, { ...f, x: 0.325 }],
    ['ArrowDown', false, true, { ...f, h: 0.105 }],
    ['ArrowLeft', false, false, { ...f, x: 0.295 }],
  ] as const)('%s (shift %s, alt %s)', (key, shift, alt, out) => {
    expect(nudgeFrame(f, key, shift, alt)).toEqual(out);
  });

  it('keeps arrow moves and typed positions where a deck accepts them', () => {
    expect(nudgeFrame({ ...f, x: 1.999 }, 'ArrowRight', true, false)!.x).toBe(2);
    expect(frameFromPercent(f, 'x', 500)!.x).toBe(2);
    expect(frameFromPercent(f, 'w', 1)!.w).toBe(0.02);
  });
});

describe('deck limits and creation', () => {
  it('caps tables at 8 columns and 400 cells', () => {
    const eight = [Array.from({ length: 8 }, () => '')];
    expect(addTableColumn(eight)).toBe(eight);
    const full = Array.from({ length: 50 }, () => Array.from({ length: 8 }, () => ''));
    expect(addTableRow(full)).toBe(full);
  });

  it.each([
    ['3,5', 3.5],
    ['abc', null],
    ['  ', null],
    ['-2', -2],
  ])('a chart value typed as %j is %s', (text, value) => {
    expect(parseChartValue(text)).toBe(value);
  });

  it('keeps footer, logo and numbering when choosing a preset theme', () => {
    const deck = deckWith([[]], { theme: { ...THEME, footer_text: 'pie', logo_path: 'l.png', show_logo: true, show_page_number: false } });
    const t = choosePresetTheme(deck, { ...THEME, id: 'papel', name: 'Papel', background: '#FFFFFF' }).theme;
    expect([t.id, t.background, t.footer_text, t.logo_path, t.show_logo, t.show_page_number]).toEqual(['papel', '#FFFFFF', 'pie', 'l.png', true, false]);
  });

  it.each([
    [1080, 1920, 'CAROUSEL'],
    [1600, 1200, 'SLIDES'],
    [1000, 1000, 'SLIDES'],
  ])('a custom %s × %s format is %s', (w, h, kind) => {
    expect(customFormat(w, h)?.kind).toBe(kind);
  });

  it('sends nothing for a blank title or a side out of range, and no theme from a template', () => {
    const presets = { formats: [], themes: [{ ...THEME }], max_slides: 200, max_elements_per_slide: 60, max_chunk_bytes: 1048576 };
    const choice = { title: 'T', formatId: 'CUSTOM', width: 1600, height: 1200, start: '', themeId: 'marca', projectId: '' };
    expect(createArgs({ ...choice, title: '  ' }, presets)).toBeNull();
    expect(createArgs({ ...choice, width: 63 }, presets)).toBeNull();
    expect(createArgs(choice, presets)?.theme_id).toBe('estudio');
    const fromTemplate = createArgs({ ...choice, start: 'tpl1' }, presets)!;
    expect(fromTemplate.template_id).toBe('tpl1');
    expect('theme_id' in fromTemplate).toBe(false);
    expect('project_id' in fromTemplate).toBe(false);
  });

  it('leaves the format to a template and files the deck in the chosen project', () => {
    const presets = { formats: [], themes: [{ ...THEME }], max_slides: 200, max_elements_per_slide: 60, max_chunk_bytes: 1048576 };
    const choice = { title: 'T', formatId: 'CUSTOM', width: 10, height: 10, start: 'tpl1', themeId: 'marca', projectId: 'p1' };
    const args = createArgs(choice, presets)!;
    expect(args).not.toBeNull();
    expect(args.template_id).toBe('tpl1');
    expect(args.custom_format).toBeUndefined();
    expect(args.project_id).toBe('p1');
  });
});
