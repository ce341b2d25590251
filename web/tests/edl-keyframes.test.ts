// The page's keyframe value function against the table the back end's tests read too.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

import { describe, expect, it } from 'vitest';

import { keyframeValue, type Keyframe } from '../src/edl/records';

interface Case {
  name: string;
  keyframes: Keyframe[];
  at_ns: number;
  value: number;
}

const table = JSON.parse(
  // Tests run from the web folder.
  readFileSync(resolve(process.cwd(), '../contracts/tests/fixtures/edl/keyframe_values.json'), 'utf8'),
) as Case[];

describe('keyframeValue', () => {
  it('reads the shared table', () => {
    expect(table.length).toBeGreaterThanOrEqual(10);
  });

  it.each(table.map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const before = JSON.stringify(c.keyframes);
    expect(keyframeValue(c.keyframes, c.at_ns)).toBeCloseTo(c.value, 12);
    expect(JSON.stringify(c.keyframes)).toBe(before);
  });
});
