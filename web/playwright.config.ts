import { existsSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { defineConfig } from '@playwright/test';

// End-to-end tests run against the built page (`npm run build` first), served by `vite preview`.
// PLAYWRIGHT_PORT lets two checkouts run their suites side by side.
const PORT = Number(process.env.PLAYWRIGHT_PORT) || 4181;
const DEV_BACKEND = 'http://localhost:3001';

if (!existsSync(new URL('./dist/index.html', import.meta.url))) {
  throw new Error('dist/index.html is missing: run `npm run build` before the end-to-end tests');
}

export default defineConfig({
  testDir: 'e2e',
  outputDir: 'test-results/playwright',
  forbidOnly: !!process.env.CI,
  retries: 0,
  // Half the cores this run may use (Playwright's own default counts every core of the machine,
  // also those a `taskset` leaves out): each worker drives a whole browser, and the page, the
  // back end and the preview server need the rest.
  workers: Math.max(1, Math.floor(availableParallelism() / 2)),
  reporter: [['list'], ['json', { outputFile: 'test-results/playwright.json' }]],
  webServer: [
    {
      command: `npx vite preview --host 127.0.0.1 --port ${PORT} --strictPort`,
      url: `http://127.0.0.1:${PORT}/`,
      reuseExistingServer: false,
      timeout: 60_000,
    },
    {
      // The development back end that the fake shell's HTTP facility and fetch_bytes reach.
      // A copy that already runs (a developer's `npm start`) is used as it is.
      command: 'npm start --silent -- --quiet',
      cwd: '../tools/dev-service',
      url: `${DEV_BACKEND}/__dev/health`,
      reuseExistingServer: true,
      timeout: 120_000,
    },
  ],
  use: {
    baseURL: `http://127.0.0.1:${PORT}/`,
    browserName: 'chromium',
    headless: true,
    // Fixed zone and language; a test that needs another zone says so with test.use().
    timezoneId: 'UTC',
    locale: 'en-US',
    // Debian's Chromium; Playwright never downloads a browser here. Each launch gets a fresh
    // temporary profile directory from Playwright.
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
    trace: 'off',
  },
});
