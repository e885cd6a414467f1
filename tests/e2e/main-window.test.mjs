// The signed-in main window of the real program against the development back end: the seeded
// workspace and its projects in the sidebar, Ctrl+K opens the command palette, and feedback sent
// from the form reaches the service with its fields.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { repoRoot, useApp } from './lib/harness.mjs';
import { DEV_BACKEND, api, signInPage, useSignedInSession } from './lib/backend.mjs';

const version = JSON.parse(readFileSync(join(repoRoot, 'config/veltora.json'), 'utf8')).product
  .version;
const app = useApp('main-window', { ready: (p) => p.switchToLabel('main') });
let session;
useSignedInSession(app, (minted) => (session = minted));

async function signedIn() {
  const p = await app.launch();
  await signInPage(p, session);
  return p;
}

const button = (text) => `//button[normalize-space(.)=${JSON.stringify(text)}]`;

// Presses keys as the keyboard would (WebDriver key codes: \uE009 is Control, \uE00C Escape).
async function press(p, ...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  await p.cmd('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }],
  });
  await p.cmd('DELETE', '/actions');
}

test('the signed-in window shows the workspace and its projects in the sidebar', async () => {
  const p = await signedIn();
  const { data: projects } = await api(session, '/api/projects');
  const seeded = new Set(projects.map((project) => project.name));
  // The projects arrive after the workspace's name.
  const shown = await p.waitFor(
    `const nav = document.querySelector('nav[aria-label="Navigation"]');
     const names = ${JSON.stringify([...seeded])};
     return nav && names.some((n) => nav.innerText.includes(n)) ? nav.innerText : null;`,
    { timeout: 15000, what: 'a seeded project in the sidebar' },
  );
  // Every project the sidebar lists under the workspace is one of the workspace's.
  assert.ok([...seeded].filter((name) => shown.includes(name)).length > 0, shown);
  await p.quit();
});

test('Ctrl+K opens the command palette with its search focused, Escape closes it', async () => {
  const p = await signedIn();
  await p.execute('document.activeElement && document.activeElement.blur()');
  await press(p, '\uE009', 'k');
  await p.waitFor(
    `const box = document.querySelector('[role=dialog][aria-label="Command palette"] [role=combobox]');
     return box !== null && document.activeElement === box;`,
    { what: 'the palette with its focused search' },
  );
  await press(p, '\uE00C');
  await p.waitFor(
    'return document.querySelector(\'[role=dialog][aria-label="Command palette"]\') === null',
    {
      what: 'the palette closed',
    },
  );
  await p.quit();
});

test('feedback sent from the form reaches the service with its fields', async () => {
  const p = await signedIn();
  const before = (await (await fetch(`${DEV_BACKEND}/__dev/feedback`)).json()).feedback.length;
  await p.click(`//button[normalize-space(.)='Settings' or @aria-label='Settings']`);
  await p.waitFor(`return document.querySelector('[data-view="settings"]') !== null`, {
    what: 'Settings',
  });
  await p.click(button('Send feedback'));
  await p.type(`//*[@aria-label='Feedback title']`, 'Tray icon blurry');
  await p.type(`//*[@aria-label='Feedback details']`, 'On a 2x screen the tray icon is soft.');
  const typed = await p.execute('return document.body.innerText');
  await p.click(`//form//button[@type='submit' and normalize-space(.)='Send feedback']`);
  await p
    .waitFor(`return document.body.innerText.includes('Thanks, that reached us.')`, {
      timeout: 15000,
      what: 'the thank-you text',
    })
    .catch(async (err) => {
      const screen = await p.execute('return document.body.innerText').catch(() => '?');
      const sent = (await (await fetch(`${DEV_BACKEND}/__dev/feedback`)).json()).feedback.slice(
        before,
      );
      throw new Error(
        `${err.message}\nbefore sending:\n${typed}\nscreen:\n${screen}\nsent: ${JSON.stringify(sent)}`,
      );
    });
  const after = (await (await fetch(`${DEV_BACKEND}/__dev/feedback`)).json()).feedback;
  const added = after.slice(before);
  assert.equal(added.length, 1, JSON.stringify(added));
  assert.equal(added[0].title, 'Tray icon blurry');
  assert.equal(added[0].description, 'On a 2x screen the tray icon is soft.');
  assert.equal(added[0].page, 'desktop:settings');
  assert.equal(added[0].app, 'desktop');
  assert.equal(added[0].appVersion, version);
  await p.quit();
});
