import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import {
  DEFAULT_PROFILE,
  buildTargetFromEnv,
  contentSecurityPolicy,
  injectPolicy,
  pageConstantsModule,
  resolvePageConstants,
  type PageConstants,
  type VeltoraConfig,
} from './src/config/buildConfig.ts';

// The one configuration shared with the native build.
const configPath = fileURLToPath(new URL('../config/veltora.json', import.meta.url));
const config = JSON.parse(readFileSync(configPath, 'utf8')) as VeltoraConfig;
const profile = process.env.VELTORA_PROFILE || DEFAULT_PROFILE;
const constants = resolvePageConstants(config, profile, buildTargetFromEnv(process.env));

const VIRTUAL_ID = 'virtual:veltora-config';
const RESOLVED_VIRTUAL_ID = '\0' + VIRTUAL_ID;

function veltoraPage(c: PageConstants): Plugin {
  let serving = false;
  return {
    name: 'veltora-page',
    configResolved(resolved) {
      serving = resolved.command === 'serve';
    },
    resolveId(id) {
      return id === VIRTUAL_ID ? RESOLVED_VIRTUAL_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_VIRTUAL_ID) return undefined;
      this.addWatchFile(configPath);
      return pageConstantsModule(c);
    },
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        if (serving) {
          // The dev server injects an inline refresh preamble and talks to its own socket, which
          // the page's policy forbids; the policy belongs to built pages only.
          return html.replace(/[ \t]*<meta http-equiv="Content-Security-Policy"[^>]*>\r?\n?/, '');
        }
        return injectPolicy(html, contentSecurityPolicy(c));
      },
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [react(), veltoraPage(constants)],
  build: {
    target: 'safari16.4',
    assetsInlineLimit: 0,
  },
  server: {
    port: config.devServerPort,
    strictPort: true,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    globalSetup: ['vitest.globalSetup.ts'],
    env: { TZ: 'UTC' },
    restoreMocks: true,
    // A small or busy machine (two cores in CI) spends seconds on the first render of a file;
    // the default 5 s limit then fails tests that are only slow to start.
    testTimeout: 20_000,
    hookTimeout: 20_000,
    reporters: ['default', ['json', { outputFile: 'test-results/vitest.json' }]],
  },
});
