// The Issues tab of the real program against the development back end: an issue logged with a
// pasted screenshot reaches the service with its file, and after the window reloads it is in
// the list and its detail shows the file.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { useApp } from './lib/harness.mjs';
import { DEV_BACKEND, api, mintSession, signInPage, startBackend } from './lib/backend.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
// A 1x1 PNG.
const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const app = useApp('issues', { ready: (p) => p.switchToLabel('main') });
let backend;
let session;

before(async () => {
  backend = await startBackend();
  session = await mintSession();
});

after(async () => {
  if (!session) return backend?.stop();
  const p = await app.launch();
  try {
    await p.invoke('clear_token', { orgId: session.org_id });
    await p.invoke('clear_active_org');
  } finally {
    await app.quit(p);
    await backend?.stop();
  }
});

const literal = (text) => JSON.stringify(text);

async function element(p, xpath) {
  try {
    const found = await p.cmd('POST', '/element', { using: 'xpath', value: xpath });
    return found[ELEMENT];
  } catch (err) {
    const screen = await p.execute('return document.body.innerText').catch(() => '?');
    throw new Error(`${err.message} (${xpath})\nscreen:\n${screen}`);
  }
}

async function click(p, xpath) {
  await p.cmd('POST', `/element/${await element(p, xpath)}/click`, {});
}

async function type(p, xpath, text) {
  const el = await element(p, xpath);
  await p.cmd('POST', `/element/${el}/click`, {});
  await p.cmd('POST', `/element/${el}/value`, { text });
}

async function openIssuesTab(p) {
  // The sidebar on a wide window, the tab strip on a narrow one.
  await click(
    p,
    `(//nav[@aria-label='Navigation']//button[starts-with(normalize-space(.), 'Issues')]
      | //*[@role='tab'][starts-with(normalize-space(.), 'Issues')])[1]`,
  );
  await p.waitFor(`return document.querySelector('input[aria-label="Search issues"]') !== null`, {
    timeout: 15000,
    what: 'the issue list with its search box',
  });
}

test('an issue logged with a pasted screenshot is in the list after a reload', async () => {
  const p = await app.launch();
  await signInPage(p, session);
  await openIssuesTab(p);

  await click(p, `//button[contains(., 'Log an issue')]`);
  const title = `Desktop paste ${Date.now().toString(36)}`;
  await type(p, `//input[@aria-label='Issue title']`, title);
  const details = `//textarea[contains(@placeholder, 'paste a screenshot')]`;
  await type(p, details, 'Seen on the desktop');
  // The page receives the paste as the web view delivers a clipboard image.
  const pasted = await p.execute(
    `const el = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     const bytes = Uint8Array.from(atob(arguments[1]), (c) => c.charCodeAt(0));
     const data = new DataTransfer();
     data.items.add(new File([bytes], 'desktop-shot.png', { type: 'image/png' }));
     const event = new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true });
     el.dispatchEvent(event);
     return event.defaultPrevented;`,
    details,
    PNG_BASE64,
  );
  assert.equal(pasted, true, 'the form took the pasted image');
  await p.waitFor(`return document.body.innerText.includes('Pasted, will attach on save (1)')`, {
    what: 'the pending image',
  });
  await click(p, `//button[normalize-space(.)='Log issue']`);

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
    files.map((f) => f.fileName),
    ['desktop-shot.png'],
  );
  const stored = await fetch(
    `${DEV_BACKEND}/api/issues/${created.id}/attachments/${files[0].id}/download`,
    { headers: { Authorization: `Bearer ${session.access_token}` } },
  );
  assert.ok(Buffer.from(await stored.arrayBuffer()).equals(Buffer.from(PNG_BASE64, 'base64')));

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
  await click(p, `//*[@data-view='issues']//li//button[contains(., ${literal(title)})]`);
  await p.waitFor(
    `return [...document.querySelectorAll('[data-testid=attachments] li')]
       .some((li) => li.textContent.includes('desktop-shot.png'))`,
    { timeout: 15000, what: 'the screenshot in the detail' },
  );
  await p.quit();
});
