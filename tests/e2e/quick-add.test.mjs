// Quick add in the real program against the development back end: the hotkey brings the window
// up, the typed text is parsed into a preview on Tab, Enter creates the task with the parsed due
// date and priority, the window hides, and the main window's list shows the new task.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { eventually, useApp } from './lib/harness.mjs';
import { api, signInPage, useSignedInSession } from './lib/backend.mjs';
import { showRow } from './lib/taskList.mjs';

const app = useApp('quick-add', { ready: (p) => p.switchToLabel('main') });
let session;
useSignedInSession(app, (minted) => (session = minted));

async function mine() {
  return api(session, '/api/tasks/mine?limit=1000&search=call%20anna');
}

function field(p) {
  return p.element('input[placeholder="Add a task, then press Enter"]', 'css selector');
}

test('the hotkey, a parsed preview on Tab, Enter creates the task and the main list shows it', async () => {
  const p = await app.launch();
  await signInPage(p, session);
  // Main goes to the tray, so bringing it back later is what makes it look again.
  await p.invoke('window.hide');
  const known = new Set((await mine()).map((t) => t.id));

  await p.switchToLabel('quickadd');
  assert.deepEqual(await p.invoke('window.is_visible'), { value: false });
  execFileSync('xdotool', ['key', 'ctrl+shift+space']);
  await p.waitFor("return document.visibilityState === 'visible' && document.hasFocus()", {
    what: 'the quick-add window shown and focused',
  });
  // Shown, it reads the session afresh and offers the workspace's projects.
  await p.waitFor(
    `const input = document.querySelector('input[placeholder="Add a task, then press Enter"]');
     return input !== null && !input.disabled && document.activeElement === input;`,
    { timeout: 15000, what: 'the focused add field of the signed-in quick add' },
  );
  const tomorrow = await p.execute(
    `const d = new Date(); d.setDate(d.getDate() + 1);
     return d.getFullYear() + '-' + String(d.getMonth() + 1).padStart(2, '0') + '-' +
       String(d.getDate()).padStart(2, '0');`,
  );

  const input = await field(p);
  await p.cmd('POST', `/element/${input}/value`, { text: 'Call Anna tomorrow !!' });
  await p.cmd('POST', `/element/${input}/value`, { text: '\uE004' }); // Tab
  const preview = await p.waitFor(
    `const box = document.querySelector('[data-testid=add-preview]');
     return box ? box.innerText : null;`,
    { what: 'the parsed preview' },
  );
  assert.match(preview, /Call Anna/);
  assert.doesNotMatch(preview, /tomorrow|!!/);
  assert.match(preview, /High/i);
  // The preview leaves the text where it was, ready for Enter.
  assert.equal(
    await p.execute('return document.activeElement && document.activeElement.value'),
    'Call Anna tomorrow !!',
  );

  await p.cmd('POST', `/element/${await field(p)}/value`, { text: '\uE007' }); // Enter
  await eventually(async () => (await p.invoke('window.is_visible')).value === false, {
    what: 'the quick-add window hidden',
  });

  const created = (await mine()).filter((t) => !known.has(t.id));
  assert.equal(created.length, 1, JSON.stringify(created));
  const [task] = created;
  assert.equal(task.title, 'Call Anna');
  assert.equal(String(task.dueDate).slice(0, 10), tomorrow);
  assert.equal(task.priority, 'HIGH');

  // Back from the tray, the main window's list has it.
  await p.switchToLabel('main');
  await p.invoke('window.show');
  await showRow(p, [task.id], { timeout: 75000, what: 'the new task in the main window list' });
  await p.quit();
});
