// "Copy link" in the real program, read back from the X clipboard: the task row's item writes the
// task's web link with the page's own clipboard and, where the web view refuses that, with the
// shell's clipboard command; the detail pane's button writes through the shell and then reads
// "Link copied" (tooltip "Copied") for a moment.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, useApp } from './lib/harness.mjs';
import { DEV_BACKEND, api, signInPage, useSignedInSession } from './lib/backend.mjs';
import { clickInRow, showRow, taskRow } from './lib/taskList.mjs';
import { ownClipboard, readClipboard } from './lib/x11.mjs';

const app = useApp('copy-link', { ready: (p) => p.switchToLabel('main') });
let session;
useSignedInSession(app, (minted) => (session = minted));

// Signed in, with the user's task list shown: answers the first drawn row's task and its web link.
async function firstTask() {
  const p = await app.launch();
  await signInPage(p, session);
  const mine = await api(session, '/api/tasks/mine?limit=1000');
  const id = await showRow(
    p,
    mine.map((t) => t.id),
    { timeout: 15000, what: 'a row in the task list' },
  );
  const task = mine.find((t) => t.id === id);
  assert.ok(task, `the service lists ${id}`);
  const link = `${DEV_BACKEND}/projects/${task.project.id}?view=tasks&task=${task.id}`;
  return { p, task, link };
}

// Waits until the X clipboard holds `link`.
async function clipboardGets(link) {
  let text;
  await eventually(
    () => {
      text = readClipboard()?.toString('utf8');
      return text === link;
    },
    { what: `${link} on the X clipboard` },
  ).catch((err) => {
    throw new Error(`${err.message}; it held ${JSON.stringify(text)}`);
  });
}

// Something else goes on the clipboard first, so only the copy under test can put the link there.
const somethingElse = () => ownClipboard(Buffer.from(`not the link ${Date.now()}`), 'UTF8_STRING');

const rowCases = [
  { name: "the page's own clipboard", refuse: false },
  { name: "the shell's clipboard where the web view refuses the page's", refuse: true },
];

for (const { name, refuse } of rowCases) {
  test(`the row's "Copy link" puts the task's link on the desktop clipboard through ${name}`, async () => {
    const { p, task, link } = await firstTask();
    // The page's attempts, and a refusal like the web view's own where the case asks for one.
    await p.execute(
      `const refuse = arguments[0];
       const clip = navigator.clipboard;
       window.__pageWrites = [];
       const write = clip.writeText.bind(clip);
       clip.writeText = (text) => {
         window.__pageWrites.push(text);
         return refuse
           ? Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'))
           : write(text);
       };`,
      refuse,
    );
    const other = await somethingElse();
    try {
      await clickInRow(p, task.id, "//button[@aria-label='Task actions']");
      await p.click(
        `${taskRow(task.id)}//button[@role='menuitem'][normalize-space(.)='Copy link']`,
      );
      await clipboardGets(link);
      assert.deepEqual(
        await p.execute('return window.__pageWrites'),
        [link],
        'the page clipboard first',
      );
    } finally {
      await other.stop();
    }
    await p.quit();
  });
}

test('the detail\'s copy button puts the link on the desktop clipboard and reads "Link copied"', async () => {
  const { p, task, link } = await firstTask();
  await clickInRow(p, task.id, `//button[normalize-space(.)=${JSON.stringify(task.title)}]`);
  const button = `//*[@data-view='task-detail']//button[@aria-label='Copy link']`;
  await p.waitFor(
    `return document.evaluate(${JSON.stringify(button)}, document, null,
       XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`,
    { what: 'the copy button of the detail pane' },
  );
  const other = await somethingElse();
  try {
    await p.click(button);
    await clipboardGets(link);
  } finally {
    await other.stop();
  }
  // The success shows on the button, then it offers the copy again.
  const copied = `//*[@data-view='task-detail']//button[@aria-label='Link copied'][@title='Copied']`;
  const shown = (xpath) =>
    `return document.evaluate(${JSON.stringify(xpath)}, document, null,
       XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`;
  await p.waitFor(shown(copied), { what: '"Link copied" on the copy button' });
  await p.waitFor(shown(button), { timeout: 10000, what: 'the copy button back to "Copy link"' });
  await p.quit();
});
