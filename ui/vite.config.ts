import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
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

// The npm packages whose code the bundle holds, with their versions, written beside the build
// folder as `bundled-packages.json` (never served): the package's copyright file names each.
function bundledPackages(): Plugin {
  return {
    name: 'orlix-bundled-packages',
    apply: 'build',
    generateBundle(options, bundle) {
      const found = new Map<string, string>();
      for (const chunk of Object.values(bundle)) {
        if (chunk.type !== 'chunk') continue;
        for (const id of chunk.moduleIds) {
          const m = /\/node_modules\/((?:@[^/]+\/)?[^/]+)\//.exec(id);
          if (!m || found.has(m[1])) continue;
          const root = id.slice(0, m.index + m[0].length);
          found.set(m[1], JSON.parse(readFileSync(path.join(root, 'package.json'), 'utf8')).version);
        }
      }
      const list = [...found].map(([name, version]) => ({ name, version }));
      list.sort((a, b) => a.name.localeCompare(b.name));
      const out = path.join(options.dir ?? 'build', '..', 'bundled-packages.json');
      writeFileSync(out, JSON.stringify(list, null, 2) + '\n');
    },
  };
}

// The unit tests, split by whether a file swaps a module or a global for its own.
const uiDir = path.dirname(fileURLToPath(import.meta.url));
const unitTests = readdirSync(path.join(uiDir, 'src'), { recursive: true, encoding: 'utf8' })
  .filter((file) => file.endsWith('.test.ts'))
  .map((file) => path.join('src', file).split(path.sep).join('/'))
  .sort();
const swapsModules = (file: string) =>
  /\bvi\.(mock|doMock|unmock|doUnmock|hoisted|stubGlobal|stubEnv|resetModules|importActual|importMock)\b/.test(
    readFileSync(path.join(uiDir, file), 'utf8'),
  );
const isolatedTests = unitTests.filter(swapsModules);
const sharedTests = unitTests.filter((file) => !swapsModules(file));

export default defineConfig({
  plugins: [svelte(), buildStamp(), bundledPackages()],
  clearScreen: false,
  server: { port: 1420, strictPort: true, host: '127.0.0.1' },
  build: {
    outDir: 'build',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    // One script is the page's shape: the program serves it from its own memory over loopback,
    // where one file loads sooner than several, so the limit sits above today's 580 kB to catch
    // a bundle that doubles rather than to ask for splitting.
    chunkSizeWarningLimit: 1024,
    // The category pictures stay files of their own (named with their content hash), however small.
    assetsInlineLimit: (file) => (file.includes('/assets/categories/') ? false : undefined),
  },
  // Worker threads, not processes: on two cores the suite takes about 35 s against 47 s.
  // A file that replaces a module or a global (vi.mock and the like) runs in a module graph of
  // its own; the others share one per worker, which spares each file the import of the modules
  // it shares with the rest (on two cores the suite then takes about 13 s against 37 s).
  test: {
    environment: 'node',
    pool: 'threads',
    projects: [
      { extends: true, test: { name: 'shared', include: sharedTests, isolate: false } },
      { extends: true, test: { name: 'isolated', include: isolatedTests, isolate: true } },
    ],
  },
});
