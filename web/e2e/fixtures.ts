import { test as base, expect, type Page } from '@playwright/test';
import { installFakeShell, type FakeShellCall, type FakeShellOptions } from '../src/test/fakeShell';

export interface ShellPage {
  page: Page;
  /** Errors the page reported: uncaught exceptions, console errors and policy violations. */
  problems: string[];
  /** The fake shell's call log so far. */
  calls(): Promise<FakeShellCall[]>;
}

/** Opens the built page in a window of the given kind, with the fake shell injected first. */
export async function openPage(page: Page, options: FakeShellOptions = {}): Promise<ShellPage> {
  const problems: string[] = [];
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    // The browser's own favicon request has no file behind it (the shell never makes one).
    if (msg.type() === 'error' && !msg.location().url.endsWith('/favicon.ico')) {
      problems.push(`console: ${msg.text()} (${msg.location().url})`);
    }
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  await page.addInitScript(installFakeShell, options);
  await page.goto('/');
  return {
    page,
    problems,
    calls: () => page.evaluate(() => window.__VELTORA_FAKE_SHELL__?.calls ?? []),
  };
}

export const test = base;
export { expect };
