import { searchForWorkspaceRoot } from 'vite';
import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('.', import.meta.url));
const repoRoot = fileURLToPath(new URL('..', import.meta.url));

// The page is built into the repository's dist/, which the desktop build embeds.
export default defineConfig(({ mode }) => ({
  root,
  base: '/',
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    outDir: fileURLToPath(new URL('../dist', import.meta.url)),
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: {
    port: 5173,
    strictPort: true,
    // The version test reads the project's version from the top-level CMakeLists.txt; the development server
    // serves the page's folder only.
    fs: { allow: [mode === 'test' ? repoRoot : searchForWorkspaceRoot(root)] },
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
}));
