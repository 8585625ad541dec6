import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build stamp: `version.json` holds the build time in milliseconds, as text.
function buildStamp(): Plugin {
  return {
    name: 'orlix-build-stamp',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'version.json',
        source: JSON.stringify({ version: String(Date.now()) }),
      });
    },
  };
}

export default defineConfig({
  plugins: [svelte(), buildStamp()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'build',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    // The category pictures stay files of their own (named with their content hash), however small.
    assetsInlineLimit: (file) => (file.includes('/assets/categories/') ? false : undefined),
  },
  // Worker threads, not processes: on two cores the suite takes about 35 s against 47 s.
  test: { include: ['src/**/*.test.ts'], environment: 'node', pool: 'threads' },
});
