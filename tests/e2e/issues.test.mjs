// The Issues tab of the real program against the development back end: an image on the
// desktop's clipboard pasted with Ctrl+V into the log form's details reaches the service with the
// new issue byte for byte, and after the window reloads the issue is in the list and its detail
// shows the file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { useApp } from './lib/harness.mjs';
import { DEV_BACKEND, api, signInPage, useSignedInSession } from './lib/backend.mjs';
import { encodePng } from './lib/png.mjs';
import { ownClipboard } from './lib/x11.mjs';

const app = useApp('issues', { ready: (p) => p.switchToLabel('main') });
let session;
useSignedInSession(app, (minted) => (session = minted));

const literal = (text) => JSON.stringify(text);

async function type(p, xpath, text) {
  const el = await p.element(xpath);
  await p.cmd('POST', `/element/${el}/click`, {});
  await p.cmd('POST', `/element/${el}/value`, { text });
}

async function openIssuesTab(p) {
  // The sidebar on a wide window, the tab strip on a narrow one.
  await p.click(`(//nav[@aria-label='Navigation']//button[starts-with(normalize-space(.), 'Issues')]
      | //*[@role='tab'][starts-with(normalize-space(.), 'Issues')])[1]`);
  await p.waitFor(`return document.querySelector('input[aria-label="Search issues"]') !== null`, {
    timeout: 15000,
    what: 'the issue list with its search box',
  });
}

test('an issue logged with a screenshot pasted by Ctrl+V holds its bytes and is listed after a reload', async () => {
  const p = await app.launch();
  await signInPage(p, session);
  await openIssuesTab(p);

  await p.click(`//button[contains(., 'Log an issue')]`);
  const title = `Desktop paste ${Date.now().toString(36)}`;
  await type(p, `//input[@aria-label='Issue title']`, title);
  const details = `//textarea[contains(@placeholder, 'paste a screenshot')]`;
  await type(p, details, 'Seen on the desktop');
  // Noise, so that any re-encoding on the way would show in the bytes.
  const [width, height] = [40, 24];
  const pixels = Uint8Array.from(randomBytes(width * height * 4));
  for (let i = 3; i < pixels.length; i += 4) pixels[i] = 255;
  const png = encodePng(width, height, pixels);

  // The user copies a screenshot, clicks into the details and presses Ctrl+V on the keyboard:
  // key presses of the X server, which reach the window as a user's do.
  const clipboard = await ownClipboard(png, 'image/png');
  try {
    await p.click(details);
    await p.waitFor(
      `return document.activeElement?.getAttribute('placeholder')?.includes('paste a screenshot')`,
      { what: 'the details box focused' },
    );
    execFileSync('xdotool', ['key', 'ctrl+v']);
    await p.waitFor(`return document.body.innerText.includes('Pasted, will attach on save (1)')`, {
      timeout: 15000,
      what: 'the pasted image waiting in the form',
    });
  } finally {
    await clipboard.stop();
  }
  const pending = await p.execute(
    `return document.body.innerText.match(/screenshot-\\d{4}-\\d{2}-\\d{2}-\\d{6}\\.png/)?.[0] ?? null`,
  );
  assert.ok(pending, 'the pasted image is listed under a screenshot name');
  assert.equal(
    await p.execute(
      `return document.querySelector('textarea[placeholder*="paste a screenshot"]').value`,
    ),
    'Seen on the desktop',
    'the paste put nothing into the text',
  );
  await p.click(`//button[normalize-space(.)='Log issue']`);

  // The new issue's detail opens once its file is attached.
  await p.waitFor(
    `const t = document.querySelector('textarea[aria-label="Issue title"]');
     return t !== null && t.value === ${literal(title)}`,
    { timeout: 20000, what: 'the detail of the new issue' },
  );
  const listed = await api(session, '/api/issues?limit=50');
  const created = listed.issues.find((i) => i.title === title);
  assert.ok(created, `the service has ${title}`);
  assert.equal(created.description, 'Seen on the desktop');
  const files = await api(session, `/api/issues/${created.id}/attachments`);
  assert.deepEqual(
    files.map((f) => [f.fileName, f.mimeType]),
    [[pending, 'image/png']],
  );
  const stored = await fetch(
    `${DEV_BACKEND}/api/issues/${created.id}/attachments/${files[0].id}/download`,
    { headers: { Authorization: `Bearer ${session.access_token}` } },
  );
  assert.ok(
    Buffer.from(await stored.arrayBuffer()).equals(png),
    'the service holds the pasted bytes',
  );

  // A reload starts the page afresh: the list comes from the service again.
  await p.execute('window.__beforeReload = true; location.reload()');
  await p.waitFor(
    `return !window.__beforeReload && document.querySelector('[data-testid=org-name]') !== null`,
    { timeout: 20000, what: 'the reloaded main window' },
  );
  await openIssuesTab(p);
  await type(p, `//input[@aria-label='Search issues']`, title);
  await p.waitFor(
    `return [...document.querySelectorAll('[data-view=issues] li button')]
       .some((b) => b.textContent.includes(${literal(title)}))`,
    { timeout: 15000, what: `${title} in the issue list` },
  );
  await p.click(`//*[@data-view='issues']//li//button[contains(., ${literal(title)})]`);
  await p.waitFor(
    `return [...document.querySelectorAll('[data-testid=attachments] li')]
       .some((li) => li.textContent.includes(${literal(pending)}))`,
    { timeout: 15000, what: 'the screenshot in the detail' },
  );
  await p.quit();
});
