// Signing in with the real program: the user presses "Sign in", the program opens the desktop's
// browser (a stand-in registered as the http/https handler in this test's own XDG folders), the
// browser comes back to the program's loopback listener, and the session lands in the Secret
// Service. It is restored after a restart and removed again by signing out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { useApp } from './lib/harness.mjs';
import { DEV_BACKEND, startBackend } from './lib/backend.mjs';
import { installStandInBrowser, standInBrowserSteps } from './lib/standInBrowser.mjs';

const ORG_ID = 'org_veltora_dev';

// This file's own desktop: data (the web view's storage), configuration (the default browser)
// and cache. The secure store is the session's keyring, shared with the other test files, so
// whatever this file signs in it also signs out again.
const app = useApp('signin', { ready: (p) => p.switchToLabel('main') });
const { env } = app;
const browserLog = join(app.folders.root, 'stand-in-browser.log');

let service = null;
let sessionMayBeStored = false;

async function clearSession(p) {
  assert.deepEqual(await p.invoke('clear_token', { orgId: ORG_ID }), { value: null });
  assert.deepEqual(await p.invoke('clear_active_org'), { value: null });
}

const buttonXPath = (text) => `//button[normalize-space(.)='${text}']`;

async function waitForButton(p, text, timeout = 15000) {
  await p.waitFor(
    `return document.evaluate(${JSON.stringify(buttonXPath(text))}, document, null,
      XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`,
    { timeout },
  );
}

async function orgNameShown(p, timeout) {
  try {
    await p.waitFor(
      "return document.querySelector('[data-testid=org-name]')?.textContent === 'Veltora Dev Workspace'",
      { timeout },
    );
  } catch (err) {
    const screen = await p.execute('return document.body.innerText').catch(() => '?');
    const steps = existsSync(browserLog) ? readFileSync(browserLog, 'utf8') : '(no browser log)';
    throw new Error(`${err.message}\nscreen:\n${screen}\nbrowser:\n${steps}\nprogram:\n${p.log()}`);
  }
}

const browserSteps = () => standInBrowserSteps(browserLog);

before(async () => {
  installStandInBrowser(env, browserLog);
  service = await startBackend();
});

after(async () => {
  try {
    await app.quitAll();
    if (sessionMayBeStored) {
      // A failure half-way must not leave a signed-in keyring to the test files after this one.
      const p = await app.launch();
      try {
        await clearSession(p);
      } finally {
        await app.quit(p);
      }
    }
  } finally {
    // A back end left running would keep the file from ever ending.
    if (service) await service.stop();
  }
});

test('the user signs in through the browser and the session is stored', async () => {
  const p = await app.launch();
  // Start from a keyring without this organisation's session.
  await clearSession(p);
  await p.execute('location.reload()');
  await waitForButton(p, 'Sign in');
  await p.waitFor(
    `return !document.evaluate(${JSON.stringify(buttonXPath('Sign in'))}, document, null,
      XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.disabled`,
  );

  sessionMayBeStored = true;
  const started = Date.now();
  await p.click(buttonXPath('Sign in'));
  await orgNameShown(p, 30000);

  // The browser was sent to the service's authorize page and came back to the listener, which
  // answered with its page.
  const steps = browserSteps();
  const opened = steps.find((s) => s.event === 'open');
  assert.ok(opened, JSON.stringify(steps));
  const authorize = new URL(opened.url);
  assert.equal(authorize.origin + authorize.pathname, `${DEV_BACKEND}/oauth/authorize`);
  assert.match(
    authorize.searchParams.get('redirect_uri'),
    /^http:\/\/127\.0\.0\.1:\d+\/oauth\/callback$/,
  );
  assert.equal(authorize.searchParams.get('resource'), `${DEV_BACKEND}/mcp`);
  const loaded = steps.find((s) => s.event === 'loaded');
  assert.deepEqual(
    { status: loaded.status, title: loaded.title, loopback: loaded.loopback },
    { status: 200, title: 'Signed in to Veltora', loopback: true },
  );
  for (const step of steps) {
    for (const url of [step.url, step.to, step.from].filter(Boolean)) {
      const code = new URL(url).searchParams.get('code');
      assert.ok(code === null || code === '[redacted]', 'the browser log holds no code');
    }
  }

  // Both entries are in the secure store.
  assert.deepEqual(await p.invoke('get_active_org'), { value: ORG_ID });
  const { value: token } = await p.invoke('load_token', { orgId: ORG_ID });
  assert.equal(token.org_id, ORG_ID);
  assert.equal(token.org_name, 'Veltora Dev Workspace');
  assert.equal(token.user_id, 'usr_dana');
  assert.equal(token.email, 'dana@veltora.example');
  assert.match(token.client_id, /^vdc_/);
  assert.ok(token.access_token.length > 20);
  assert.ok(
    token.expires_at > started + 6.9 * 86_400_000 &&
      token.expires_at <= Date.now() + 7 * 86_400_000,
  );
  // The token works, and nothing the program wrote out carries it.
  const check = await fetch(`${DEV_BACKEND}/api/organizations/current`, {
    headers: { Authorization: `Bearer ${token.access_token}` },
  });
  assert.equal(check.status, 200);
  assert.ok(!p.log().includes(token.access_token), 'the program log holds no token');
  assert.ok(!readFileSync(browserLog, 'utf8').includes(token.access_token));
  await p.quit();
});

test('after a restart the session is restored from the secure store', async () => {
  const p = await app.launch();
  await orgNameShown(p, 15000);
  await waitForButton(p, 'Sign out');
  const opened = browserSteps().filter((s) => s.event === 'open');
  assert.equal(opened.length, 1, 'no second trip to the browser');
  await p.quit();
});

test('signing out removes the session and the selected organisation', async () => {
  const p = await app.launch();
  await orgNameShown(p, 15000);
  await p.click(buttonXPath('Sign out'));
  await waitForButton(p, 'Sign in');
  assert.deepEqual(await p.invoke('get_active_org'), { value: null });
  assert.deepEqual(await p.invoke('load_token', { orgId: ORG_ID }), { value: null });
  await p.quit();

  // Still gone after a restart.
  const again = await app.launch();
  await waitForButton(again, 'Sign in');
  assert.deepEqual(await again.invoke('get_active_org'), { value: null });
  assert.deepEqual(await again.invoke('load_token', { orgId: ORG_ID }), { value: null });
  sessionMayBeStored = false;
  await again.quit();
});
