// The front end's benchmarks: plain Vitest files that print the verdict lines scripts/bench reads.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 300000,
  },
});
