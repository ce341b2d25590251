import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  addAfter,
  addPreheader,
  addSubject,
  canRemove,
  draftOf,
  fingerprint,
  mergeWithPrevious,
  moveUnit,
  saveArgs,
  splitUnit,
  unitLabels,
  type Draft,
  type Publication,
  type Unit,
} from '../src/pages/publicaciones/editor/draft';
import { PublicationSaver, type SaveState } from '../src/pages/publicaciones/editor/autosave';
import { RpcError } from '../src/events/rpc';

afterEach(() => {
  vi.useRealTimers();
});

const u = (id: string, role: string, text = '', extra: Partial<Unit> = {}): Unit => ({ id, role, text, source_ids: [], ...extra });

const publication = (units: Unit[]): Publication => ({
  piece: { id: 'p1', title: 'Título', kind: 'THREAD', status: 'SCRIPT', scheduled_for: null },
  script_id: 's1',
  line_id: null,
  audience: 'GENERAL_PUBLIC',
  length_goal: 'LONG',
  brief: '',
  include_references: true,
  include_coi: true,
  number_units: true,
  rules: { kind: 'THREAD', platform: 'x_thread' },
  units,
});

describe('draft and fingerprint', () => {
  it('treats a draft changed and changed back as equal, and a unit edit as a change', () => {
    const p = publication([u('a', 'ITEM', 'Hola', { source_ids: ['f1'] })]);
    const d = draftOf(p);
    const saved = fingerprint(d);
    d.units[0]!.text = 'Hola!';
    expect(fingerprint(d)).not.toBe(saved);
    d.units[0]!.text = 'Hola';
    expect(fingerprint(d)).toBe(saved);
    d.units[0]!.source_ids.push('f2');
    expect(fingerprint(d)).not.toBe(saved);
    expect(p.units[0]!.source_ids).toEqual(['f1']);
  });

  it('counts an absent heading and an empty one alike only through the null of the fingerprint', () => {
    const a = draftOf(publication([u('a', 'ITEM', 'x')]));
    const b = draftOf(publication([u('a', 'ITEM', 'x', { heading: null })]));
    expect(fingerprint(a)).toBe(fingerprint(b));
    const c = draftOf(publication([u('a', 'ITEM', 'x', { heading: '' })]));
    expect(fingerprint(a)).not.toBe(fingerprint(c));
  });

  it('leaves an empty line and date out of the save arguments', () => {
    const d = draftOf(publication([u('a', 'ITEM', 'x')]));
    const json = JSON.parse(JSON.stringify(saveArgs('p1', d)));
    expect(json).not.toHaveProperty('line_id');
    expect(json).not.toHaveProperty('scheduled_for');
    expect(json).toMatchObject({ piece_id: 'p1', title: 'Título', platform: 'x_thread', units: [{ id: 'a' }] });
    d.line_id = 'l1';
    d.scheduled_for = '2026-03-01';
    expect(saveArgs('p1', d)).toMatchObject({ line_id: 'l1', scheduled_for: '2026-03-01' });
  });
});

describe('unit operations', () => {
  const newsletter = [u('s', 'SUBJECT', 'Asunto'), u('h', 'PREHEADER', 'Pre'), u('a', 'SECTION', 'Uno', { heading: '' }), u('b', 'SECTION', 'Dos', { heading: 'B' })];

  it.each([
    ['a section moves down', 2, 1, ['s', 'h', 'b', 'a']],
    ['a section does not move above the preheader', 2, -1, null],
    ['the subject does not move', 0, 1, null],
    ['the last unit does not move down', 3, 1, null],
  ] as const)('%s', (_n, index, delta, ids) => {
    const r = moveUnit(newsletter, index, delta);
    expect(r ? r.map((x) => x.id) : null).toEqual(ids);
  });

  it('splits at the cursor with trimmed parts and copied sources, never into an empty part', () => {
    const units = [u('a', 'ITEM', 'Primera frase.  Segunda frase.', { source_ids: ['f1'] })];
    const r = splitUnit(units, 0, 15)!;
    expect(r.map((x) => [x.role, x.text, x.source_ids])).toEqual([
      ['ITEM', 'Primera frase.', ['f1']],
      ['ITEM', 'Segunda frase.', ['f1']],
    ]);
    expect(r[1]!.id).not.toBe('a');
    expect(splitUnit(units, 0, 0)).toBeNull();
    expect(splitUnit(units, 0, units[0]!.text.length)).toBeNull();
    expect(splitUnit([u('x', 'ITEM', 'abc  ')], 0, 3)).toBeNull();
    expect(splitUnit(newsletter, 0, 2)).toBeNull();
  });

  it('merges with the previous unit of the same role only', () => {
    const r = mergeWithPrevious(
      [u('a', 'SECTION', 'Uno  ', { heading: '', source_ids: ['f1'] }), u('b', 'SECTION', '  dos', { heading: 'B', source_ids: ['f2', 'f1'] })],
      1,
    )!;
    expect(r).toEqual([{ id: 'a', role: 'SECTION', text: 'Uno dos', heading: 'B', source_ids: ['f1', 'f2'] }]);
    expect(mergeWithPrevious([u('a', 'ITEM', ''), u('b', 'ITEM', 'x')], 1)![0]!.text).toBe('x');
    expect(mergeWithPrevious([u('a', 'ITEM', 'a'), u('b', 'ITEM', 'b', { heading: 'H' })], 1)![0]).not.toHaveProperty('heading');
    expect(mergeWithPrevious(newsletter, 2)).toBeNull();
    expect(mergeWithPrevious(newsletter, 1)).toBeNull();
  });

  it('adds units after a unit, a subject first and a preheader after the subject', () => {
    const after = addAfter(newsletter, 0, 'NEWSLETTER');
    expect(after.units.map((x) => x.role)).toEqual(['SUBJECT', 'SECTION', 'PREHEADER', 'SECTION', 'SECTION']);
    expect(after.added.heading).toBe('');
    const plain = [u('a', 'SECTION', 'x', { heading: '' })];
    expect(addSubject(plain, 'NEWSLETTER').units.map((x) => x.role)).toEqual(['SUBJECT', 'SECTION']);
    const withSubject = [u('s', 'SUBJECT'), u('a', 'SECTION')];
    expect(addPreheader(withSubject, 'NEWSLETTER').units.map((x) => x.role)).toEqual(['SUBJECT', 'PREHEADER', 'SECTION']);
    expect(addAfter([u('a', 'ITEM', 'x')], 0, 'THREAD').added).not.toHaveProperty('heading');
  });

  it('removes a fixed unit always and the last non-fixed unit never', () => {
    expect(canRemove(newsletter, 0)).toBe(true);
    expect(canRemove(newsletter, 2)).toBe(true);
    const last = [u('s', 'SUBJECT'), u('a', 'SECTION')];
    expect(canRemove(last, 1)).toBe(false);
    expect(canRemove(last, 0)).toBe(true);
  });

  it('labels units per role', () => {
    expect(unitLabels(newsletter, 'NEWSLETTER')).toEqual(['Asunto', 'Preencabezado', 'Sección 1', 'Sección 2']);
    expect(unitLabels([u('a', 'SECTION'), u('b', 'SECTION')], 'RESEARCH_SUMMARY')).toEqual(['Apartado 1', 'Apartado 2']);
    expect(unitLabels([u('a', 'SLIDE'), u('b', 'SLIDE')], 'CAROUSEL')).toEqual(['Lámina 1 · Portada', 'Lámina 2']);
    expect(unitLabels([u('a', 'ITEM'), u('b', 'ITEM')], 'THREAD')).toEqual(['Elemento 1', 'Elemento 2']);
    expect(unitLabels([u('a', 'BODY')], 'POST_X')).toEqual(['Texto']);
  });
});

describe('autosave', () => {
  function setup(send: (d: Draft) => Promise<Publication>) {
    const p = publication([u('a', 'ITEM', '')]);
    let draft = draftOf(p);
    const states: SaveState[] = [];
    const sent: string[] = [];
    const saver = new PublicationSaver(draft, {
      draft: () => draft,
      send: (d) => {
        sent.push(d.units[0]!.text);
        return send(d);
      },
      saved: () => undefined,
      state: (s) => states.push(s),
    });
    const type = (text: string) => {
      draft = { ...draft, units: [{ ...draft.units[0]!, text }] };
      saver.changed();
    };
    return { saver, states, sent, type, p };
  }

  it('sends nothing while typing, one save 700 ms after the last keystroke', async () => {
    vi.useFakeTimers();
    const { states, sent, type, p } = setup(async () => p);
    for (let i = 1; i <= 20; i++) {
      type('x'.repeat(i));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(599);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(['x'.repeat(20)]);
    expect(states.at(-1)).toBe('saved');
  });

  it('ends typing during a save in a second save, the state dirty in between', async () => {
    vi.useFakeTimers();
    let finish: (() => void) | null = null;
    const { saver, states, sent, type, p } = setup(
      () =>
        new Promise<Publication>((resolve) => {
          finish = () => resolve(p);
        }),
    );
    type('uno');
    await vi.advanceTimersByTimeAsync(700);
    expect(sent).toEqual(['uno']);
    expect(states.at(-1)).toBe('saving');
    type('uno dos');
    finish!();
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe('dirty');
    expect(saver.isSaved()).toBe(false);
    await vi.advanceTimersByTimeAsync(700);
    expect(sent).toEqual(['uno', 'uno dos']);
    finish!();
    await vi.advanceTimersByTimeAsync(0);
    expect(states.at(-1)).toBe('saved');
  });

  it('needs no save for a draft changed back; a queued save sends the draft as it is when its turn comes', async () => {
    vi.useFakeTimers();
    const { saver, states, sent, type, p } = setup(async () => p);
    type('a');
    type('');
    expect(states.at(-1)).toBe('saved');
    await vi.advanceTimersByTimeAsync(2000);
    expect(sent).toEqual([]);
    type('b');
    const first = saver.save();
    type('bc');
    const second = saver.save();
    await Promise.all([first, second]);
    expect(sent).toEqual(['bc']);
    expect(saver.isSaved()).toBe(true);
  });

  it('reports a failed save with its recovery and keeps the draft unsaved', async () => {
    const { saver, states, type } = setup(async () => {
      throw new RpcError({ code: 'IO', message: 'Disco lleno.', recovery: 'Libera espacio.' });
    });
    const errors: Array<string | null> = [];
    (saver as unknown as { hooks: { state: (s: SaveState, e: string | null) => void } }).hooks.state = (s, e) => {
      states.push(s);
      errors.push(e);
    };
    type('x');
    await saver.save();
    expect(states.at(-1)).toBe('error');
    expect(errors.at(-1)).toBe('Disco lleno. Libera espacio.');
    expect(saver.isSaved()).toBe(false);
  });
});
