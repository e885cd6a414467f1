// The web process both windows' pages run in is killed while the user is signed in: the main
// window comes back signed in with its list fetched anew within seconds, the tray keeps working
// throughout, and quick add opens ready from it afterwards.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { admin, lastSeq, signInPage, useSignedInSession } from './lib/backend.mjs';
import { eventually, useApp } from './lib/harness.mjs';
import { FakeTray } from './lib/fakes.mjs';

let tray;
const app = useApp('web-process', { ready: (p) => tray.waitForItemOf(p.pid) });
let session;
// The tray host stays up until the session's clean-up, which starts the program once more, is
// done.
useSignedInSession(app, (minted) => (session = minted));
before(async () => {
  tray = await FakeTray.start();
});
after(async () => {
  await tray?.stop();
});

// The program's web processes: its children that WebKit names so (the name is cut to 15
// characters), zombies left out.
function webProcesses(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const [state, ppid] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(ppid) === pid && comm.startsWith('WebKitWebProces') && state !== 'Z')
        out.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const orgShown = (name) =>
  `[...document.querySelectorAll('[data-testid=org-name]')]
     .some((e) => e.textContent === ${JSON.stringify(name)})`;
const rowsShown = `document.querySelectorAll('[data-testid=task-row]').length > 0`;

test('the killed web process leaves main signed in on its list again, and the tray and quick add working', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await signInPage(p, session);
  await p.waitFor(`return ${rowsShown}`, { timeout: 20000, what: 'the task list' });
  const [web, ...more] = webProcesses(p.pid);
  assert.ok(web && more.length === 0, `one web process: ${[web, ...more]}`);

  const since = await lastSeq();
  await p.execute('window.__oldPage = true');
  process.kill(web, 'SIGKILL');

  // The driver ends its session with the page's process; the program's windows stay.
  await eventually(
    async () => {
      await p.reattach();
      await p.switchToLabel('main');
      return true;
    },
    { timeout: 20000, what: "main's page back within reach of a new WebDriver session" },
  );
  await p.waitFor(`return !window.__oldPage && ${orgShown(session.org_name)} && ${rowsShown}`, {
    timeout: 20000,
    what: 'main signed in on its list again',
  });
  const { requests } = await admin(
    `/__dev/requests?method=GET&path=/api/tasks/mine&since=${since}`,
  );
  assert.ok(
    requests.some((r) => r.status === 200),
    `the list fetched anew: ${JSON.stringify(requests)}`,
  );
  assert.match(
    p.log(),
    /\[veltora-tasks\] window "main": the page's web process crashed; loading the page again/,
  );
  assert.equal(webProcesses(p.pid).length, 1, 'both pages share one web process again');

  // The tray hides and shows main as ever.
  await tray.activate();
  await eventually(async () => (await p.value('window.is_visible')) === false, {
    what: 'main hidden from the tray',
  });
  await tray.activate();
  await eventually(async () => (await p.value('window.is_visible')) === true, {
    what: 'main shown from the tray',
  });

  // Quick add, whose page went with the same process, opens signed in and ready.
  await tray.click('Quick add task');
  await p.switchToLabel('quickadd');
  await p.waitFor(
    `const input = document.querySelector('input[placeholder="Add a task, then press Enter"]');
     return document.hasFocus() && input !== null && !input.disabled &&
       document.activeElement === input;`,
    { timeout: 15000, what: 'the focused, signed-in quick add' },
  );
  assert.equal(await p.value('window.is_visible'), true);
  assert.equal(p.program.exitCode, null, 'the program runs on');
  await app.quit(p);
});
