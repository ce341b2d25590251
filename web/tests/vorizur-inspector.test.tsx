// The inspector on screen: fields commit when left, with the step labels, and never commit what
// the list's validator would refuse.
import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';

import type { EditDecisionList, EdlItemKind } from '../src/edl/records';
import { Inspector } from '../src/pages/vorizur/Inspector';
import { findItem } from '../src/pages/vorizur/ops';
import { item, list, track } from './vorizur-fixtures';

const S = 1_000_000_000;

function setup(kind: EdlItemKind, trackKind: 'TITLES' | 'MASKS' = 'TITLES') {
  const l = list([track('t', trackKind, [item('i', 0, 4 * S, kind)])], 4 * S);
  const steps: Array<{ list: EditDecisionList; label: string }> = [];
  render(<Inspector list={l} selected="i" cursor={S} apply={(next, label) => steps.push({ list: next, label })} />);
  const kindOf = (n: number) => findItem(steps[n]!.list, 'i')!.item.kind;
  return { steps, kindOf };
}

const leave = (label: string, value: string) => {
  const field = screen.getByLabelText(label);
  fireEvent.change(field, { target: { value } });
  fireEvent.blur(field);
};

describe('inspector', () => {
  it('an emptied chapter title keeps the previous one; a long one shows the validator message', () => {
    const { steps, kindOf } = setup({ type: 'TITLE', text: 'Dosis', subtitle: null, style: 'CHAPTER' });
    leave('Título del capítulo', '   ');
    expect(steps).toHaveLength(0);
    leave('Título del capítulo', 'x'.repeat(81));
    expect(steps).toHaveLength(0);
    expect(screen.getByRole('alert').textContent).toContain('el título admite 80 caracteres');
    leave('Título del capítulo', 'Pautas');
    expect(steps.map((s) => s.label)).toEqual(['Título de capítulo']);
    expect(kindOf(0)).toMatchObject({ text: 'Pautas' });
  });

  it('an emptied card body removes the second line', () => {
    const { steps, kindOf } = setup({ type: 'TITLE', text: 'Dato', subtitle: 'Cuerpo', style: 'CONTEXT_CARD_SIDE' });
    leave('Cuerpo', '');
    expect(steps.map((s) => s.label)).toEqual(['Cuerpo de tarjeta']);
    expect(kindOf(0)).toMatchObject({ subtitle: null });
  });

  it('"Estilo" does not turn a long title into a chapter', () => {
    const { steps } = setup({ type: 'TITLE', text: 'y'.repeat(90), subtitle: null, style: 'TITLE' });
    fireEvent.change(screen.getByLabelText('Estilo'), { target: { value: 'CHAPTER' } });
    expect(steps).toHaveLength(0);
    expect(screen.getByRole('alert').textContent).toContain('80 caracteres');
  });

  it('a mask position typed at the cursor is normalised and marks the mask for review', () => {
    const { steps, kindOf } = setup(
      { type: 'MASK', effect: 'BLUR', x: [], y: [], w: [{ at_ns: 0, value: 0.3, easing: 'LINEAR' }], h: [], strength: 1, needs_manual_review: false, privacy_finding_id: null },
      'MASKS',
    );
    leave('Posición en 00:01.0: Izquierda', '0.9');
    expect(steps.map((s) => s.label)).toEqual(['Posición de máscara']);
    const k = kindOf(0) as Extract<EdlItemKind, { type: 'MASK' }>;
    expect(k.x).toEqual([{ at_ns: S, value: 0.7, easing: 'LINEAR' }]);
    expect(k.needs_manual_review).toBe(true);
  });
});
