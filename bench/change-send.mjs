// A change's time from the user's click to its request leaving the page, in the real program
// against the development back end: a task's priority chosen in its row's "Task actions" menu,
// alternately "Critical" and "Low", one change at a time. The page's own clock: from the click
// event's timestamp to the moment the page hands the `http.request` command of the change's PUT
// to the shell. That moment is caught where the command's arguments become JSON text, the last
// page code that runs before the message goes (a `toJSON` this script lays on Object.prototype;
// the shell's IPC global itself is frozen). Storing the change first (local storage and the
// shell's copy on disk) happens in between, so this is what it costs the user. Beside it, the
// click to the request's arrival at the back end (its log's timestamp), for scale. Run through
// bench/run (it provides the virtual display, the session bus and the keyring); port 3001 must be
// free (the back end is started here).
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchProgram } from '../tests/e2e/lib/webdriver.mjs';
import { DEV_BACKEND, mintSession, signInPage, startBackend } from '../tests/e2e/lib/backend.mjs';
import { showRow } from '../tests/e2e/lib/taskList.mjs';
import { median, percentile, portTaken, programFolders } from './floor.mjs';

const build = process.argv[2];
const runs = Number(process.env.BENCH_CHANGE_RUNS ?? 30);
const NAME = "a change's click to its request leaving the page";

const ms = (v) => `${v.toFixed(1)} ms`;
function notMeasured(reason) {
  console.log(`${NAME}: NOT MEASURED (${reason})`);
  process.exitCode = 3;
}

async function rest(session, method, path, body) {
  const res = await fetch(`${DEV_BACKEND}${path}`, {
    method,
    headers: {
      Authorization: `Bearer ${session.access_token}`,
      'Content-Type': 'application/json',
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path} answered ${res.status}`);
  return res.status === 204 ? null : res.json();
}

async function changesOf(id) {
  const res = await fetch(`${DEV_BACKEND}/__dev/requests?method=PUT&path=/api/tasks/${id}`);
  return (await res.json()).requests;
}

// In the page: the click on a priority of a row menu, and the moment the PUT of a task leaves.
const pageHelpers = `
  const bench = (window.__bench = { click: null, samples: [], clickEpochs: [] });
  const labels = ['Critical', 'High', 'Medium', 'Low'];
  addEventListener('click', (e) => {
    const item = e.target.closest && e.target.closest('[role=menu] [role=menuitem]');
    if (!item || !labels.includes(item.textContent.trim())) return;
    bench.click = e.timeStamp;
    bench.clickEpochs.push(performance.timeOrigin + e.timeStamp);
  }, true);
  Object.defineProperty(Object.prototype, 'toJSON', {
    configurable: true,
    writable: true,
    enumerable: false,
    value: function (key) {
      if (key === '' && bench.click !== null && this.method === 'PUT' &&
          typeof this.handle === 'string' && typeof this.url === 'string' &&
          this.url.includes('/api/tasks/')) {
        bench.samples.push(performance.now() - bench.click);
        bench.click = null;
      }
      return this;
    },
  });
`;

const row = (id) => `//*[@data-testid='task-row'][@data-task-id='${id}']`;

async function measure(p, task) {
  await p.execute(pageHelpers);
  // One change before the timed ones: the first of a page loads what it needs on the way.
  for (let i = 0; i <= runs; i++) {
    const label = i % 2 ? 'Low' : 'Critical';
    const answered = (await changesOf(task.id)).filter((r) => r.status === 200).length;
    // The list may move the row as its priority changes: it is brought into view first.
    await showRow(p, [task.id]);
    await p.click(`${row(task.id)}//button[@aria-label='Task actions']`);
    await p.click(
      `${row(task.id)}//*[@role='menu']//*[@role='menuitem'][normalize-space(.)='${label}']`,
    );
    // Answered, and the row drawn with it, before the next click.
    const end = Date.now() + 15_000;
    for (;;) {
      const done = (await changesOf(task.id)).filter((r) => r.status === 200).length > answered;
      const shown = await p.execute(
        `const r = document.querySelector('[data-testid=task-row][data-task-id="${task.id}"]');
         return !!r && [...r.querySelectorAll('span.rounded-full')].some((s) => s.textContent === '${label}')
           && getComputedStyle(r).opacity === '1';`,
      );
      if (done && shown) break;
      if (Date.now() > end) throw new Error(`change ${i} to ${label} not answered and shown`);
      await sleep(50);
    }
    await sleep(200);
    if (i === 0) await p.execute('window.__bench.samples = []; window.__bench.clickEpochs = []');
  }
  const { samples, clickEpochs } = await p.execute(
    'return { samples: window.__bench.samples, clickEpochs: window.__bench.clickEpochs }',
  );
  if (samples.length !== runs) {
    notMeasured(`the page timed ${samples.length} of ${runs} changes`);
    return;
  }
  const puts = (await changesOf(task.id)).slice(-runs);
  const arrivals = puts.map((r, i) => Date.parse(r.at) - clickEpochs[i]);
  console.log(
    `${NAME}, median / 95th percentile (${runs} changes of a row's priority): ` +
      `${ms(median(samples))} / ${ms(percentile(samples, 95))} (goal: a few ms; the page's clock counts whole ms)`,
  );
  console.log(
    `  (for scale: the click to the request's arrival at the back end: ` +
      `${ms(median(arrivals))} / ${ms(percentile(arrivals, 95))})`,
  );
}

if (await portTaken(3001)) {
  notMeasured('something already listens on port 3001; run bench/run in a network namespace');
} else {
  const { root: data, env } = programFolders('veltora-bench-change');
  let backend;
  let p;
  let session;
  let task;
  try {
    backend = await startBackend();
    session = await mintSession({ clientId: 'bench-client' });
    // A task of the user's own, in the list from the first fetch on.
    task = await rest(session, 'POST', '/api/tasks', {
      projectId: 'prj_website',
      title: `Bench change ${Date.now().toString(36)}`,
      assigneeId: session.user_id,
      priority: 'MEDIUM',
    });
    p = await launchProgram({ binary: join(build, 'veltora-tasks'), env });
    await p.switchToLabel('main');
    await signInPage(p, session);
    await measure(p, task);
    await p.invoke('clear_token', { orgId: session.org_id }).catch(() => {});
  } catch (err) {
    notMeasured(String(err?.message ?? err).split('\n')[0]);
  } finally {
    if (task) await rest(session, 'DELETE', `/api/tasks/${task.id}`).catch(() => {});
    await p?.quit().catch(() => {});
    await backend?.stop();
    rmSync(data, { recursive: true, force: true });
  }
}
