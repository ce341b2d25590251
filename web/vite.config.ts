/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// In development the page talks to the loopback server through page-relative paths
// ("/rpc/{token}", "/events/{token}", "/media/...", "/preview/..."). When the back end is started
// with a fixed port (LUMIVALE_DEV_PORT) the development server forwards those paths to it, and the
// fixed token (LUMIVALE_DEV_TOKEN) becomes the page's development token.
const devPort = process.env.LUMIVALE_DEV_PORT;
const backend = devPort ? `http://127.0.0.1:${devPort}` : undefined;
const proxy = backend
  ? Object.fromEntries(['/rpc', '/events', '/media', '/preview'].map((p) => [p, { target: backend }]))
  : undefined;

export default defineConfig(({ command }) => ({
  base: '/',
  plugins: [react()],
  define: {
    // Only the development server gets the fixed token; a build never carries one.
    'import.meta.env.VITE_LUMIVALE_DEV_TOKEN': JSON.stringify(
      command === 'serve' ? (process.env.LUMIVALE_DEV_TOKEN ?? '') : '',
    ),
  },
  // The slide faces are read from the fonts the set-up installs beside the front end.
  server: { host: '127.0.0.1', port: 5173, strictPort: true, proxy, fs: { allow: ['.', '../fonts/node_modules/@expo-google-fonts'] } },
  preview: { host: '127.0.0.1', port: 4173, strictPort: true, proxy },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    sourcemap: false,
    rolldownOptions: {
      output: {
        // The frame that every page uses is one module of its own; the vocabulary another.
        codeSplitting: {
          groups: [
            { name: 'events', test: /[\\/]src[\\/](events|api)[\\/]/ },
            { name: 'labels', test: /[\\/]src[\\/]labels[\\/]/ },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    env: { TZ: 'Europe/Madrid' },
    // Component tests render whole pages in jsdom; on a busy machine one can pass 5 s.
    testTimeout: 20000,
  },
}));
