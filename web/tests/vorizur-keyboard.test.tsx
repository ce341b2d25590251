// The timeline's keyboard: Enter and Space select a focused block and never start playback, the
// editor holds the focus when it opens so that its shortcuts work at once, the track flags are
// labelled toggles, and every item at the cursor can be reached when items overlap on a row.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';

import type { EditDecisionList, EdlItemKind } from '../src/edl/records';
import { createQueryClient } from '../src/app/queryClient';
import { TooltipProvider } from '../src/events/kit';
import { keyAction } from '../src/pages/vorizur/model';
import { Timeline, type TimelineProps } from '../src/pages/vorizur/Timeline';
import { ItemsAtCursor, itemsAt, stackedRows } from '../src/pages/vorizur/ItemsAtCursor';
import { EditorView } from '../src/pages/vorizur/EditorView';
import type { SessionOverview } from '../src/pages/vorizur/api';
import { fakeCommands, ok } from './helpers';
import { item, list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;

const mask = (): EdlItemKind => ({
  type: 'MASK',
  effect: 'BLUR',
  x: [{ at_ns: 0, value: 0.4, easing: 'LINEAR' }],
  y: [{ at_ns: 0, value: 0.4, easing: 'LINEAR' }],
  w: [{ at_ns: 0, value: 0.2, easing: 'LINEAR' }],
  h: [{ at_ns: 0, value: 0.2, easing: 'LINEAR' }],
  strength: 0.8,
  needs_manual_review: true,
  privacy_finding_id: null,
});

function sample(): EditDecisionList {
  return list([
    track('v', 'VIDEO', [media('v1', 0, 6 * S)]),
    track('a', 'AUDIO', [media('a1', 0, 6 * S)]),
    track('m', 'MASKS', [item('m1', S, 5 * S, mask()), item('m2', 2 * S, 4 * S, mask())]),
  ]);
}

function timeline(over: Partial<TimelineProps> = {}) {
  const l = sample();
  const props: TimelineProps = {
    shown: l,
    present: l,
    selected: null,
    cursor: 0,
    scale: 40,
    sessionEnd: 6 * S,
    waves: null,
    disabled: false,
    apply: vi.fn(),
    setDraft: vi.fn(),
    select: vi.fn(),
    seek: vi.fn(),
    setScale: vi.fn(),
    ...over,
  };
  return props;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('keys on the timeline', () => {
  const key = (k: string, target: EventTarget | null) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, target });
  it.each<[string, EventTarget | null, string | null]>([
    ['Space on a plain part of the editor plays', { tagName: 'DIV', getAttribute: () => null } as unknown as EventTarget, 'play'],
    ['Space on a button presses it', { tagName: 'BUTTON', getAttribute: () => null } as unknown as EventTarget, null],
    ['Space on a block presses it', { tagName: 'DIV', getAttribute: (n: string) => (n === 'role' ? 'button' : null) } as unknown as EventTarget, null],
    ['K on a block still plays', null, 'play'],
  ])('%s', (_, target, want) => {
    expect(keyAction(key(_.startsWith('K') ? 'k' : ' ', target))).toBe(want);
  });

  it('Enter and Space select the focused block; neither reaches the editor, so Space does not play', () => {
    const p = timeline();
    const editorKeys = vi.fn();
    render(
      <div onKeyDown={editorKeys}>
        <Timeline {...p} />
      </div>,
    );
    const masks = within(screen.getByRole('group', { name: 'Pista m' })).getAllByRole('button');
    expect(masks).toHaveLength(2);
    masks[1]!.focus();
    fireEvent.keyDown(masks[1]!, { key: 'Enter' });
    expect(p.select).toHaveBeenLastCalledWith('m2');
    fireEvent.keyDown(masks[0]!, { key: ' ' });
    expect(p.select).toHaveBeenLastCalledWith('m1');
    expect(editorKeys).not.toHaveBeenCalled();
    // Other keys go on to the editor's shortcuts.
    fireEvent.keyDown(masks[0]!, { key: 'Delete' });
    expect(editorKeys).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(masks[0]!, { key: 'Enter', altKey: true });
    expect(p.select).toHaveBeenCalledTimes(2);
  });

  it('the track flags are toggles with their names, icons, short labels and pressed state', () => {
    const l = list([track('v', 'VIDEO', [media('v1', 0, 6 * S)], { name: 'Cámara', hidden: true }), track('a', 'AUDIO', [media('a1', 0, 6 * S)], { name: 'Voz', locked: true })]);
    const p = timeline({ shown: l, present: l });
    render(<Timeline {...p} />);
    const show = screen.getByRole('button', { name: 'Mostrar Cámara' });
    expect(show.getAttribute('aria-pressed')).toBe('true');
    expect(show.textContent).toBe('Mostrar');
    expect(show.querySelector('svg')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Bloquear Cámara' }).getAttribute('aria-pressed')).toBe('false');
    expect(screen.getByRole('button', { name: 'Silenciar Voz' }).getAttribute('aria-pressed')).toBe('false');
    const unlock = screen.getByRole('button', { name: 'Desbloquear Voz' });
    expect(unlock.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(unlock);
    const [next, label] = (p.apply as ReturnType<typeof vi.fn>).mock.calls[0]!;
    expect(label).toBe('Pista desbloqueada');
    expect((next as EditDecisionList).tracks[1]!.locked).toBe(false);
  });
});

describe('items at the cursor', () => {
  it.each<[number, string[]]>([
    [0, ['v1', 'a1']],
    [S, ['v1', 'a1', 'm1']],
    [3 * S, ['v1', 'a1', 'm1', 'm2']],
    [4 * S, ['v1', 'a1', 'm1']],
    [6 * S, []],
  ])('at %d ns', (t, ids) => {
    expect(itemsAt(sample(), t).map((f) => f.item.id)).toEqual(ids);
  });

  it('lists both masks of one row, marks them stacked, and selects the covered one without touching the other', () => {
    const l = sample();
    expect([...stackedRows(itemsAt(l, 3 * S))]).toEqual(['m']);
    const select = vi.fn();
    render(<ItemsAtCursor list={l} cursor={3 * S} selected="m1" select={select} />);
    const region = screen.getByRole('region', { name: 'Elementos en el cursor (00:03.0)' });
    const buttons = within(region).getAllByRole('button', { name: /^Máscara «Desenfoque»/ });
    expect(buttons).toHaveLength(2);
    expect(buttons[0]!.getAttribute('aria-pressed')).toBe('true');
    expect(within(region).getByRole('note').textContent).toContain('sin mover ni recortar el de encima');
    fireEvent.click(buttons[1]!);
    expect(select).toHaveBeenCalledWith('m2');
  });
});

describe('the editor and the focus', () => {
  it('takes the focus when it opens, so that a shortcut works at once', async () => {
    const l = sample();
    const overview: SessionOverview = {
      session: { id: 'ses-1', title: 'Sesión', state: 'READY_TO_EDIT', started_at: '2026-01-01T00:00:00Z', tracks: [] },
      end_ns: 6 * S,
      pieces: [{ id: 'p-1', title: 'Pieza', status: 'DRAFT', created_at: '2026-01-01T00:00:00Z', session_id: 'ses-1' }],
      pipeline: { running: false, steps: [] },
    };
    fakeCommands({
      'media.edl_for_piece': () => ok(l),
      'media.preview_palette': () => ok(null),
      'media.edl_save': (a) => ok((a as { edl: EditDecisionList }).edl),
    });
    render(
      <QueryClientProvider client={createQueryClient()}>
        <TooltipProvider>
          <EditorView overview={overview} pieceId="p-1" choosePiece={() => undefined} toExport={() => undefined} />
        </TooltipProvider>
      </QueryClientProvider>,
    );
    await screen.findByRole('toolbar', { name: 'Herramientas de edición' });
    const editor = document.querySelector('.vz-editor') as HTMLElement;
    await waitFor(() => expect(document.activeElement).toBe(editor));
    // Shift+→ moves the cursor one second; S splits the sound there.
    fireEvent.keyDown(editor, { key: 'ArrowRight', shiftKey: true });
    await screen.findByText('00:01.0 / 00:06.0');
    fireEvent.keyDown(editor, { key: 's' });
    await waitFor(() => expect(within(screen.getByRole('group', { name: 'Pista a' })).getAllByRole('button')).toHaveLength(2));
  });
});
