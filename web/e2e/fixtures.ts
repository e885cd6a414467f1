import { randomUUID } from 'node:crypto';
import { test as base, expect, type Page, type TestInfo } from '@playwright/test';
import {
  installFakeShell,
  type FakeAppState,
  type FakeShellCall,
  type FakeShellOptions,
} from '../src/test/fakeShell';

/** The development back end (tools/dev-service), started by the Playwright configuration. */
export const DEV_BACKEND = 'http://localhost:3001';
/** Its seeded organisation and a token that is valid for a year, for tests that start signed in. */
export const DEV_ORG_ID = 'org_veltora_dev';
export const DEV_ACCESS_TOKEN = 'vdt_dev_token_dana';
/** The header that authorises a test's own requests to the back end with that token. */
export const devAuth = { Authorization: `Bearer ${DEV_ACCESS_TOKEN}` };

const testIds = new WeakMap<TestInfo, string>();

/**
 * The running test's id on the shared back end, sent as its `X-Dev-Test` header by the page's
 * fake shell: switches set under it apply to this test's requests only, so tests in other
 * workers neither hit nor use up its rules.
 */
export function devTestHeader(): Record<string, string> {
  const info = base.info();
  let id = testIds.get(info);
  if (id === undefined) {
    id = randomUUID();
    testIds.set(info, id);
  }
  return { 'X-Dev-Test': id };
}

/** Sets (POST), shows (GET) or clears (DELETE) the back end's switches of the running test. */
export async function devSwitches(
  method: 'GET' | 'POST' | 'DELETE',
  path: '/__dev/switches' | '/__dev/switches/errors' | '/__dev/switches/delays',
  body?: unknown,
): Promise<unknown> {
  const res = await fetch(`${DEV_BACKEND}${path}`, {
    method,
    headers: {
      ...devTestHeader(),
      ...(body === undefined ? {} : { 'content-type': 'application/json' }),
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  expect(res.status, `${method} ${path}`).toBe(200);
  return res.json();
}

export interface OpenPageOptions extends FakeShellOptions {
  /** Local-storage entries in place before the page's scripts run (values as stored text). */
  storage?: Record<string, string>;
  /**
   * Installs Playwright's clock at this time before the page loads; move it on with
   * `page.clock.runFor()` or `fastForward()`. The time zone is the configuration's (UTC) unless a
   * test file sets `test.use({ timezoneId })`.
   */
  clockAt?: number | string | Date;
}

export interface ShellPage {
  page: Page;
  /** Errors the page reported: uncaught exceptions, console errors and policy violations. */
  problems: string[];
  /** The fake shell's call log so far. */
  calls(): Promise<FakeShellCall[]>;
  /** The fake shell's application state (sessions, tray, clipboard, opened URLs, …). */
  state(): Promise<FakeAppState>;
  /** Delivers a shell event to the page. */
  emit(event: string, payload?: unknown): Promise<void>;
}

/** Opens the built page in a window of the given kind, with the fake shell injected first. */
export async function openPage(page: Page, options: OpenPageOptions = {}): Promise<ShellPage> {
  const { storage, clockAt, ...shellOptions } = options;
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
  // A signed-in page opens on My tasks: the agent brief (which would switch to Agents when the
  // shared back end's agents finished something lately) counts as just seen, unless a test
  // brings settings of its own.
  const seeded =
    shellOptions.tokens && !(storage && 'veltora.settings' in storage)
      ? { ...storage, 'veltora.settings': JSON.stringify({ lastAgentBriefSeenAt: Date.now() }) }
      : storage;
  if (seeded) {
    await page.addInitScript((entries) => {
      // Only on the first load: a reload keeps what the page stored meanwhile.
      if (sessionStorage.getItem('__veltora_seeded')) return;
      sessionStorage.setItem('__veltora_seeded', '1');
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
    }, seeded);
  }
  if (clockAt !== undefined) await page.clock.install({ time: clockAt });
  await page.addInitScript(installFakeShell, {
    ...shellOptions,
    extraHeaders: { ...devTestHeader(), ...shellOptions.extraHeaders },
  });
  await page.goto('/');
  return {
    page,
    problems,
    calls: () => page.evaluate(() => window.__VELTORA_FAKE_SHELL__?.calls ?? []),
    state: () => page.evaluate(() => window.__VELTORA_FAKE_SHELL__!.state),
    emit: (event, payload) =>
      page.evaluate(([e, p]) => window.__VELTORA_FAKE_SHELL__!.emit(e, p), [
        event,
        payload,
      ] as const),
  };
}

export const test = base;
export { expect };

/** The seeded user's session in the seeded workspace, as the shell's store would hand it over. */
export const devSession = {
  access_token: DEV_ACCESS_TOKEN,
  expires_at: Date.now() + 30 * 86_400_000,
  org_id: DEV_ORG_ID,
  org_name: 'Veltora Dev Workspace',
  user_id: 'usr_dana',
  email: 'dana@veltora.example',
  client_id: 'client-e2e',
};

/**
 * The window's own title bar is what the pointer reaches there, not a layer drawn over the page:
 * each window button at its centre and the drag region at the bar's middle. Minimize then does its
 * work through the shell.
 */
export async function expectTitleBarReachable(shell: ShellPage): Promise<void> {
  const bar = shell.page.locator('header.titlebar');
  const hit = (name: string) =>
    bar.getByRole('button', { name }).evaluate((button) => {
      const r = button.getBoundingClientRect();
      return button.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    });
  for (const name of ['Minimize', 'Maximize', 'Close']) expect(await hit(name), name).toBe(true);
  const barBox = (await bar.boundingBox())!;
  expect(
    await shell.page.evaluate(
      ([x, y]) => document.elementFromPoint(x!, y!)?.hasAttribute('data-veltora-drag-region'),
      [barBox.x + barBox.width / 2, barBox.y + 2],
    ),
  ).toBe(true);
  const minimized = async () =>
    (await shell.calls()).filter((c) => c.cmd === 'window.minimize').length;
  const before = await minimized();
  await bar.getByRole('button', { name: 'Minimize' }).click();
  await expect.poll(minimized).toBe(before + 1);
}
