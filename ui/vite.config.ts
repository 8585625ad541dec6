import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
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
  test: { include: ['src/**/*.test.ts'], environment: 'node', pool: 'threads' },
});
