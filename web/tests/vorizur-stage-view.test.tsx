// The preview stage on screen without proxies: blank layers, but titles, subtitles with their
// emphasis, masks and regions drawn; a blur the page cannot draw becomes an opaque box.
import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';

import type { EdlItemKind } from '../src/edl/records';
import { Stage } from '../src/pages/vorizur/Stage';
import { item, list, media, track } from './vorizur-fixtures';

const S = 1_000_000_000;
const key = (value: number) => [{ at_ns: 0, value, easing: 'LINEAR' as const }];
const mask: EdlItemKind = { type: 'MASK', effect: 'BLUR', x: key(0.1), y: key(0.1), w: key(0.2), h: key(0.2), strength: 1, needs_manual_review: true, privacy_finding_id: 'f' };
const region: EdlItemKind = { type: 'REGION_HIGHLIGHT', x: key(0.5), y: key(0.5), w: key(0.2), h: key(0.2), focus: true, dim_opacity: 0.5, color: null, needs_manual_review: false };

function draw(burn: boolean) {
  const l = {
    ...list(
      [
        track('cam', 'VIDEO', [media('m', 0, 4 * S)]),
        track('t', 'TITLES', [item('ti', 0, 4 * S, { type: 'TITLE', text: 'Tarjeta', subtitle: 'Cuerpo', style: 'CONTEXT_CARD_SIDE' })]),
        track('s', 'SUBTITLES', [item('su', 0, 4 * S, { type: 'SUBTITLE', text: 'El 35% mejora' })]),
        track('e', 'OVERLAYS', [item('em', 0, 4 * S, { type: 'SUBTITLE_EMPHASIS', words: ['35%'] }), item('r', 0, 4 * S, region)]),
        track('mk', 'MASKS', [item('ma', 0, 4 * S, mask)], { hidden: true }),
      ],
      4 * S,
    ),
    burn_subtitles: burn,
  };
  return render(<Stage list={l} palette={null} derivatives={null} cursor={2 * S} playing={false} safeZone />).container;
}

describe('preview stage', () => {
  it('without proxies draws the overlays over blank layers', () => {
    const c = draw(true);
    expect((c.querySelector('.vz-layer') as HTMLElement).style.visibility).toBe('hidden');
    expect(c.querySelector('.vz-card')!.textContent).toContain('Tarjeta');
    const marked = [...c.querySelectorAll('.vz-subtitle span')].filter((s) => (s as HTMLElement).style.fontWeight === '700');
    expect(marked.map((s) => s.textContent!.trim())).toEqual(['35%']);
    expect(c.querySelector('.vz-region')).not.toBeNull();
    expect(c.querySelector('.vz-safe')).not.toBeNull();
    // the mask on its hidden track is drawn, opaque where the page cannot blur
    expect(c.querySelector('.vz-mask')!.className).toContain('vz-mask--fallback');
  });

  it('with burned-in subtitles off, no subtitle is drawn', () => {
    expect(draw(false).querySelector('.vz-subtitle')).toBeNull();
  });
});
