// The editor's undo history and automatic saving, with fake timers and a fake command client.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { EditDecisionList } from '../src/edl/records';
import { EdlSaver, historyStep, openHistory, type EdlHistory, type HistoryStep, type SaveState } from '../src/pages/vorizur/history';
import { list } from './vorizur-fixtures';

const v = (title: string): EditDecisionList => ({ ...list([]), title });

function harness(fail: (n: number) => boolean = () => false) {
  let h: EdlHistory = openHistory(v('v0'));
  const sent: Array<{ title: string; summary: string }> = [];
  const states: SaveState[] = [];
  let release: (() => void) | null = null;
  let hold = false;
  const saver = new EdlSaver({
    current: () => h,
    send: (l, summary) => {
      sent.push({ title: l.title, summary });
      const n = sent.length;
      return new Promise((resolve, reject) => {
        const end = () => (fail(n) ? reject(new Error('sin conexión')) : resolve(null));
        if (hold) release = end;
        else end();
      });
    },
    state: (s) => states.push(s),
  });
  const step = (s: HistoryStep) => {
    h = historyStep(h, s);
    saver.changed();
  };
  return {
    saver,
    sent,
    states,
    step,
    get h() {
      return h;
    },
    holdNext: () => {
      hold = true;
    },
    release: () => {
      hold = false;
      release?.();
    },
  };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('history', () => {
  it('skips a step whose list is the present one, and keeps at most 100 lists', () => {
    let h = openHistory(v('a'));
    const same = historyStep(h, { type: 'apply', list: h.present, label: 'x' });
    expect(same).toBe(h);
    for (let i = 0; i < 120; i++) h = historyStep(h, { type: 'apply', list: v(`s${i}`), label: 'x' });
    expect(h.past).toHaveLength(100);
    expect(h.dirty).toBe(120);
  });

  it('a saved step keeps dirty; undo and redo add to it', () => {
    let h = openHistory(v('a'));
    h = historyStep(h, { type: 'saved', list: v('b'), label: 'Subtítulos' });
    expect(h.dirty).toBe(0);
    h = historyStep(h, { type: 'undo' });
    expect([h.present.title, h.label, h.dirty]).toEqual(['a', 'Deshacer', 1]);
    h = historyStep(h, { type: 'redo' });
    expect([h.present.title, h.label, h.dirty]).toEqual(['b', 'Rehacer', 2]);
  });
});

describe('automatic saving', () => {
  it('three edits within 700 ms make one save labelled with the third', async () => {
    const t = harness();
    t.step({ type: 'apply', list: v('1'), label: 'Primera' });
    await vi.advanceTimersByTimeAsync(300);
    t.step({ type: 'apply', list: v('2'), label: 'Segunda' });
    await vi.advanceTimersByTimeAsync(300);
    t.step({ type: 'apply', list: v('3'), label: 'Tercera' });
    await vi.advanceTimersByTimeAsync(699);
    expect(t.sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(t.sent).toEqual([{ title: '3', summary: 'Tercera' }]);
    expect(t.states.at(-1)).toBe('saved');
  });

  it('a failed save shows the error and is resent with the next step', async () => {
    const t = harness((n) => n === 1);
    t.step({ type: 'apply', list: v('1'), label: 'Una' });
    await vi.advanceTimersByTimeAsync(700);
    expect(t.states.at(-1)).toBe('error');
    t.step({ type: 'apply', list: v('2'), label: 'Otra' });
    expect(t.states.at(-1)).toBe('error');
    await vi.advanceTimersByTimeAsync(700);
    expect(t.sent.map((s) => s.title)).toEqual(['1', '2']);
    expect(t.states.at(-1)).toBe('saved');
  });

  it('a save asked for during another waits for it and sends the present list', async () => {
    const t = harness();
    t.step({ type: 'apply', list: v('1'), label: 'Una' });
    t.holdNext();
    const first = t.saver.saveNow();
    await flush();
    t.step({ type: 'apply', list: v('2'), label: 'Dos' });
    const second = t.saver.saveNow();
    await flush();
    expect(t.sent.map((s) => s.title)).toEqual(['1']);
    t.release();
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(t.sent.map((s) => s.title)).toEqual(['1', '2']);
  });

  it('undo after a back-end edit saves the earlier list back', async () => {
    const t = harness();
    t.step({ type: 'saved', list: v('subs'), label: 'Subtítulos generados desde la transcripción' });
    await vi.advanceTimersByTimeAsync(1000);
    expect(t.sent).toEqual([]);
    t.step({ type: 'undo' });
    await vi.advanceTimersByTimeAsync(700);
    expect(t.sent).toEqual([{ title: 'v0', summary: 'Deshacer' }]);
  });

  it('a forced save that fails reports false, so the caller sends no command', async () => {
    const t = harness(() => true);
    t.step({ type: 'apply', list: v('1'), label: '' });
    const command = vi.fn();
    if (await t.saver.saveNow()) command();
    expect(command).not.toHaveBeenCalled();
    expect(t.sent).toEqual([{ title: '1', summary: 'Edición' }]);
    // Nothing to send is a success.
    const clean = harness();
    expect(await clean.saver.saveNow()).toBe(true);
    expect(clean.sent).toEqual([]);
  });
});
