// The browser sign-in in the built page against the development back end: the fake shell stands
// in for the native side (its loopback listener is told where the browser came back), and this
// test plays the browser, following the authorize redirects the way a user's browser would.

import type { Page } from '@playwright/test';
import {
  DEV_BACKEND,
  DEV_ORG_ID,
  devSwitches,
  devTestHeader,
  expect,
  openPage,
  test,
  type ShellPage,
} from './fixtures';

const SERVER_UPDATE =
  'The Tasks companion needs a server update on this workspace before it can connect. If it was just updated, sign in again.';

// The switches set here are this test's own (its X-Dev-Test header): other tests' sign-ins
// neither meet nor use them up.
test.afterEach(async () => {
  await devSwitches('DELETE', '/__dev/switches');
});

/** The URL the page sent the browser to, once its listener waits. */
async function browserOpened(page: Page): Promise<string> {
  await expect
    .poll(() => page.evaluate(() => window.__VELTORA_FAKE_SHELL__!.waitingSignIns().length))
    .toBe(1);
  const opened = await page.evaluate(() => window.__VELTORA_FAKE_SHELL__!.state.openedUrls);
  return opened.at(-1)!;
}

/** Follows the redirects from the opened page (approving at once) to the loopback listener. */
async function followToListener(url: string): Promise<string> {
  let next = new URL(url);
  next.searchParams.set('auto', '1');
  for (let hop = 0; hop < 5; hop++) {
    // The user's browser, on this test's behalf: the test's authorize switches apply to it.
    const res = await fetch(next, { redirect: 'manual', headers: devTestHeader() });
    const location = res.headers.get('location');
    if (res.status < 300 || res.status > 399 || !location) {
      throw new Error(`${next.pathname} answered ${res.status}: ${await res.text()}`);
    }
    const target = new URL(location, next);
    if (target.hostname === '127.0.0.1' && target.pathname === '/oauth/callback') {
      return target.href;
    }
    next = target;
  }
  throw new Error('too many redirects');
}

/** Plays the user's browser for the sign-in that just opened it. */
async function browserSignsIn(page: Page): Promise<string> {
  const redirect = await followToListener(await browserOpened(page));
  await page.evaluate((url) => window.__VELTORA_FAKE_SHELL__!.completeSignIn(url), redirect);
  return redirect;
}

async function signedOutPage(page: Page): Promise<ShellPage> {
  const shell = await openPage(page);
  await expect(page.getByRole('button', { name: 'Sign in' })).toBeEnabled();
  return shell;
}

interface StoredSession {
  access_token: string;
  expires_at: number;
  org_id: string;
  org_name: string;
  user_id: string;
  email: string;
  client_id: string;
}

test.describe('signing in through the browser', () => {
  test('signs in, stores the session and signs out again', async ({ page }) => {
    const shell = await signedOutPage(page);
    const started = Date.now();
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page.getByRole('button', { name: 'Waiting for your browser…' })).toBeDisabled();
    await expect(page.getByRole('button', { name: 'Create an account' })).toHaveCount(0);

    const redirect = await browserSignsIn(page);
    expect(new URL(redirect).origin).toBe('http://127.0.0.1:50100');
    await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
    await expect(page.getByText('dana@veltora.example')).toBeVisible();
    await expect(page.getByRole('button', { name: 'Close' })).toBeVisible();

    const state = await shell.state();
    expect(state.activeOrg).toBe(DEV_ORG_ID);
    const session = state.tokens[DEV_ORG_ID] as StoredSession;
    expect(Object.keys(session)).toEqual([
      'access_token',
      'expires_at',
      'org_id',
      'org_name',
      'user_id',
      'email',
      'client_id',
    ]);
    expect(session).toMatchObject({
      org_id: DEV_ORG_ID,
      org_name: 'Veltora Dev Workspace',
      user_id: 'usr_dana',
      email: 'dana@veltora.example',
    });
    // The back end's tokens live seven days.
    expect(session.expires_at - started).toBeGreaterThan(6.9 * 86_400_000);
    expect(session.expires_at - Date.now()).toBeLessThanOrEqual(7 * 86_400_000);
    const clientId = await page.evaluate(() => localStorage.getItem('veltora.clientId.tasks'));
    expect(session.client_id).toBe(clientId);
    expect(
      await page.evaluate(() => localStorage.getItem('veltora.clientId.tasks.redirectKind')),
    ).toBe('loopback');

    // The token is one the service accepts.
    const check = await fetch(`${DEV_BACKEND}/api/organizations/current`, {
      headers: { Authorization: `Bearer ${session.access_token}` },
    });
    expect(check.status).toBe(200);

    // The sign-in went through the shell's HTTP facility only; the main window's own requests
    // follow once it shows.
    const paths = await page.evaluate(() =>
      window.__VELTORA_FAKE_SHELL__!.httpRequests.map(
        (r) => `${r.method} ${new URL(r.url).pathname}`,
      ),
    );
    expect(paths.slice(0, 5)).toEqual([
      'GET /.well-known/oauth-protected-resource',
      'GET /.well-known/oauth-authorization-server',
      'POST /oauth/register',
      'POST /oauth/token',
      'GET /api/organizations/current',
    ]);

    await page.getByRole('button', { name: 'Sign out' }).click();
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    const after = await shell.state();
    expect(after.tokens).toEqual({});
    expect(after.activeOrg).toBeNull();
    expect(shell.problems).toEqual([]);
  });

  test('a second sign-in reuses the registered client on a new port', async ({ page }) => {
    const shell = await signedOutPage(page);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await browserSignsIn(page);
    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByRole('button', { name: 'Sign in' }).click();
    const redirect = await browserSignsIn(page);
    expect(new URL(redirect).port).toBe('50101');
    await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
    const registrations = await page.evaluate(
      () =>
        window.__VELTORA_FAKE_SHELL__!.httpRequests.filter((r) => r.url.endsWith('/oauth/register'))
          .length,
    );
    expect(registrations).toBe(1);
    expect(shell.problems).toEqual([]);
  });

  test('creating an account goes through the web app’s register page', async ({ page }) => {
    await signedOutPage(page);
    await page.getByRole('button', { name: 'Create an account' }).click();
    const opened = new URL(await browserOpened(page));
    expect(opened.pathname).toBe('/register');
    expect(opened.searchParams.get('redirect')).toMatch(/^\/oauth\/authorize\?response_type=code&/);
    await page.evaluate(
      (url) => window.__VELTORA_FAKE_SHELL__!.completeSignIn(url),
      await followToListener(opened.href),
    );
    await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  });

  test('cancel returns to the sign-in screen without an error', async ({ page }) => {
    const shell = await signedOutPage(page);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await browserOpened(page);
    await page.getByRole('button', { name: 'Cancel' }).click();
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    await expect(page.getByRole('alert')).toHaveCount(0);
    await expect(page.getByText('Free plan available, no credit card needed.')).toBeVisible();
    expect(await page.evaluate(() => window.__VELTORA_FAKE_SHELL__!.waitingSignIns())).toEqual([]);
    expect((await shell.calls()).filter((c) => c.cmd === 'cancel_oauth_listener')).toHaveLength(1);
    expect((await shell.state()).tokens).toEqual({});
  });
});

test.describe('sign-in failures', () => {
  test('a redirect with another state fails the security check', async ({ page }) => {
    await devSwitches('POST', '/__dev/switches', { authorize: { state: 'forged-state' } });
    const shell = await signedOutPage(page);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await browserSignsIn(page);
    await expect(page.getByRole('alert')).toHaveText(
      'Sign-in failed a security check (state mismatch).',
    );
    await expect(page.getByRole('button', { name: 'Sign in' })).toBeEnabled();
    const state = await shell.state();
    expect(state.tokens).toEqual({});
    expect(state.signIn.cancels).toBe(1);
    // No code was traded for a token.
    const paths = await page.evaluate(() =>
      window.__VELTORA_FAKE_SHELL__!.httpRequests.map((r) => new URL(r.url).pathname),
    );
    expect(paths).not.toContain('/oauth/token');
  });

  test('a refused registration is shown and opens no browser', async ({ page }) => {
    await devSwitches('POST', '/__dev/switches/errors', {
      method: 'POST',
      path: '/oauth/register',
      status: 400,
      code: 'invalid_client_metadata',
      error: 'Registration is closed on this server.',
      times: 1,
    });
    const shell = await signedOutPage(page);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await expect(page.getByRole('alert')).toHaveText('Registration is closed on this server.');
    const state = await shell.state();
    expect(state.openedUrls).toEqual([]);
    expect(state.signIn.parked).toBeNull();
    expect(await page.evaluate(() => localStorage.getItem('veltora.clientId.tasks'))).toBeNull();
  });

  test('a workspace answer of 403 asks for a server update', async ({ page }) => {
    // Other suites ask for the workspace too, so the refusal is this page's own route rather
    // than a back-end switch that any of them could use up.
    await page.route(
      `${DEV_BACKEND}/api/organizations/current`,
      (route) =>
        route.fulfill({
          status: 403,
          contentType: 'application/json',
          body: JSON.stringify({ error: 'Not for this app.', code: 'SCOPE_DENIED' }),
        }),
      { times: 1 },
    );
    const shell = await signedOutPage(page);
    await page.getByRole('button', { name: 'Sign in' }).click();
    await browserSignsIn(page);
    await expect(page.getByRole('alert')).toHaveText(SERVER_UPDATE);
    const state = await shell.state();
    expect(state.tokens).toEqual({});
    expect(state.activeOrg).toBeNull();
  });
});
