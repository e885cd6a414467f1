// A change whose request is still out when its page ends (the shared web process killed, or the
// whole program) is not lost: the page that starts next finds it unanswered and settles it by
// what the service holds now. Still the value from before the change: the change is sent again,
// once. Changed meanwhile by someone else: that change stands and nothing is sent. The service
// holds each change here on purpose and drops it unhandled once its client is gone, as a request
// cut off on the way would be.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import {
  admin,
  api,
  apiSend,
  lastSeq,
  putTask,
  releaseSwitch,
  signInPage,
  useSignedInSession,
} from './lib/backend.mjs';
import { addMonths, localYmd } from './lib/dates.mjs';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import { descendants, webProcesses } from './lib/processes.mjs';
import { choosePriority, showRow, taskRow } from './lib/taskList.mjs';
import { xdo } from './lib/x11.mjs';

const app = useApp('unsettled-changes', {
  ready: (p) => p.switchToLabel('main'),
});
let session;
// Tasks this file created, deleted when it ends: the back end may be shared.
const created = [];
useSignedInSession(app, (s) => (session = s), {
  cleanUp: async (s) => {
    for (const id of created) await apiSend(s, 'DELETE', `/api/tasks/${id}`).catch(() => {});
  },
});

// The name of the rule that holds a change at the service; released when a test ends.
const HELD = 'unsettled-changes: change held';
// Long enough that nothing in a test waits for it to run out: the held change ends with its
// page, or when the test releases it.
const HOLD_MS = 20000;
// How long after the click the page ends: its change is stored and its request out by then.
const END_AFTER_MS = 1500;

// The 15th of next month: a month on from it is a date every month has.
const DUE = `${addMonths(localYmd(), 1).slice(0, 7)}-15`;

// A task of the user's own, of medium priority and due `DUE`, made for one test.
async function createTask(label) {
  const task = await apiSend(session, 'POST', '/api/tasks', {
    projectId: 'prj_website',
    title: `${label} ${Date.now().toString(36)}`,
    assigneeId: session.user_id,
    priority: 'MEDIUM',
    dueDate: DUE,
  });
  created.push(task.id);
  return task;
}

// --- the fields a test changes ----------------------------------------------------------------

// The due date as the row shows it (month and day, the year left out for a date this close).
const dueLabel = (ymd) =>
  new Intl.DateTimeFormat('en-US', {
    month: 'short',
    day: 'numeric',
    timeZone: 'UTC',
  }).format(new Date(`${ymd}T00:00:00Z`));

const PRIORITY_LABELS = {
  LOW: 'Low',
  MEDIUM: 'Medium',
  HIGH: 'High',
  CRITICAL: 'Critical',
};

const priority = {
  name: 'priority',
  // The service's value from a task or a change's body; undefined when the body has none.
  of: (body) => body?.priority,
  // The row's priority pill.
  shown: `const pill = [...row.querySelectorAll('span.rounded-full')]
      .find((s) => ['Critical', 'High', 'Medium', 'Low'].includes(s.textContent));
    return pill ? pill.textContent : null;`,
  label: (value) => PRIORITY_LABELS[value],
  // The user's value, chosen in the row's "Task actions" menu.
  value: 'CRITICAL',
  change: (p, task) => choosePriority(p, task.id, 'Critical'),
};

const dueDate = {
  name: 'due date',
  of: (body) => (body && 'dueDate' in body ? (body.dueDate?.slice(0, 10) ?? null) : undefined),
  shown: `return row.querySelector('[data-testid=due-label]')?.textContent ?? null;`,
  label: dueLabel,
  // A month on, with the Up key on the month of the detail's "Due date" and Enter.
  value: addMonths(DUE, 1),
  change: async (p, task) => {
    await p.value('show_main_window');
    await eventually(async () => (await p.value('window.is_focused')) === true, {
      what: 'main focused',
    });
    await showRow(p, [task.id]);
    await p.click(`${taskRow(task.id)}//button[normalize-space(.)=${JSON.stringify(task.title)}]`);
    const field = `document.querySelector('[data-view=task-detail] input[aria-label="Due date"]')`;
    await p.waitFor(`return ${field}?.value === ${JSON.stringify(DUE)}`, {
      what: `the detail of "${task.title}" with its due date`,
    });
    // The field's first part (the month) takes the focus, as a click on it would give it.
    await p.execute(`${field}.focus()`);
    xdo('key', 'Up', 'Return');
  },
};

// --- the service's side -----------------------------------------------------------------------

// The changes (PUTs) of task `id` the service logged since `since`, oldest first: the value each
// carried for `field` and its answer (null: never handled).
async function changesOf(field, id, since) {
  const { requests } = await admin(
    `/__dev/requests?method=PUT&path=/api/tasks/${id}&since=${since}`,
  );
  return requests.map((r) => [field.of(r.body) ?? r.body, r.status]);
}

const serviceValue = async (field, id) => field.of(await api(session, `/api/tasks/${id}`));

// --- the page and the program -----------------------------------------------------------------

// The page back, signed in on its list.
async function backSignedIn(p) {
  await p.waitFor(
    `return !window.__oldPage && document.querySelectorAll('[data-testid=task-row]').length > 0 &&
       [...document.querySelectorAll('[data-testid=org-name]')]
         .some((e) => e.textContent === ${JSON.stringify(session.org_name)})`,
    { timeout: 30000, what: 'main signed in on its list again' },
  );
}

// What the row of task `id` shows for `field` (null while no row of it is drawn).
const shownValue = (p, field, id) =>
  p.execute(
    `const row = document.querySelector('[data-testid=task-row][data-task-id="' + arguments[0] + '"]');
     if (!row) return null;
     ${field.shown}`,
    id,
  );

// The shared web process of both pages killed; answers the program once main's new page is
// within reach.
async function killWebProcess(p) {
  const [web, ...more] = webProcesses(p.pid);
  assert.ok(web && more.length === 0, `one web process: ${[web, ...more]}`);
  await p.execute('window.__oldPage = true');
  process.kill(web, 'SIGKILL');
  // The driver ends its session with the page's process; the program's windows stay.
  await eventually(
    async () => {
      await p.reattach();
      await p.switchToLabel('main');
      return true;
    },
    {
      timeout: 20000,
      what: "main's page back within reach of a new WebDriver session",
    },
  );
  return p;
}

// Every process of the program killed at once, as a crash or a power cut ends them, and the
// program started again on the same data folders; answers the new one.
async function killProgram(p) {
  const tree = [p.pid, ...descendants(p.pid).map((x) => x.pid)];
  for (const pid of tree) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
  await p.exited;
  await app.quit(p);
  return app.launch();
}

const ends = {
  'the web process': killWebProcess,
  'the whole program': killProgram,
};

// A signed-in program showing the row of `task`.
async function programWith(task) {
  const p = await app.launch();
  await signInPage(p, session);
  await showRow(p, [task.id]);
  return p;
}

// The user changes `field` of `task` while the service holds the request; once it is held, and
// `END_AFTER_MS` later, the page ends by `end`. Answers the page back signed in, and `since`.
async function changeAndEnd(task, field, end) {
  let p = await programWith(task);
  await admin('/__dev/switches/delays', {
    method: 'PUT',
    path: `/api/tasks/${task.id}`,
    ms: HOLD_MS,
    times: 1,
    lostIfClientGone: true,
    name: HELD,
  });
  const since = await lastSeq();
  await field.change(p, task);
  await eventually(async () => (await changesOf(field, task.id, since)).length > 0, {
    what: `the change of the ${field.name} at the service`,
  });
  assert.deepEqual(
    await changesOf(field, task.id, since),
    [[field.value, null]],
    'the change sent, and held',
  );
  await sleep(END_AFTER_MS);
  p = await ends[end](p);
  return { p, since };
}

// Waits until `state()` equals `expected`, then checks it: on a time-out the check shows the
// state as it ended, which tells what went wrong better than the wait would.
async function settlesAt(state, expected, { timeout = 30000, what }) {
  let last;
  await eventually(
    async () => {
      last = await state();
      return isDeepStrictEqual(last, expected);
    },
    { timeout, interval: 250, what },
  ).catch(() => undefined);
  assert.deepEqual(last, expected);
}

// Lets anything the page would still send reach the service: a change it starts once its list is
// back is logged well within this on this machine.
const QUIET_MS = 3000;

// The held request let go (if its hold has not run out: its client is gone, so it is dropped
// unhandled) and the page given time to send what it would: then the changes of `field` sent since
// `since`, the service's value and the row's, checked against `expected`.
async function endsAt(p, field, task, since, expected, what) {
  await releaseSwitch(HELD);
  await sleep(QUIET_MS);
  await showRow(p, [task.id]).catch(() => {});
  await settlesAt(
    async () => ({
      sent: await changesOf(field, task.id, since),
      service: await serviceValue(field, task.id),
      shown: await shownValue(p, field, task.id),
    }),
    expected,
    { what },
  );
}

// --- the cases --------------------------------------------------------------------------------

const cases = [
  { field: priority, end: 'the web process', how: 'in the row menu' },
  { field: priority, end: 'the whole program', how: 'in the row menu' },
  { field: dueDate, end: 'the web process', how: 'in the task detail' },
];

for (const { field, end, how } of cases) {
  test(`a ${field.name} changed ${how} and still out when ${end} is killed is sent again, once`, async (t) => {
    t.after(() => releaseSwitch(HELD));
    const task = await createTask(`Unsettled ${field.name}`);
    const before = field.of(task);
    assert.notEqual(before, field.value);
    const { p, since } = await changeAndEnd(task, field, end);
    await backSignedIn(p);

    // The service ends with the user's value, sent once more after the restart.
    await eventually(async () => (await serviceValue(field, task.id)) === field.value, {
      timeout: 30000,
      what: `the ${field.name} the user chose at the service`,
    }).catch(() => {});
    await endsAt(
      p,
      field,
      task,
      since,
      {
        sent: [
          [field.value, null],
          [field.value, 200],
        ],
        service: field.value,
        shown: field.label(field.value),
      },
      `the ${field.name} sent once more, at the service and on the row`,
    );
  });
}

test('a priority changed elsewhere while the page is down stands, and the change from before is not sent', async (t) => {
  t.after(() => releaseSwitch(HELD));
  const field = priority;
  const task = await createTask('Unsettled elsewhere');
  const { p, since } = await changeAndEnd(task, field, 'the web process');
  // Another device sets its own priority before the page is back.
  const killed = await lastSeq();
  const res = await putTask(session, task.id, { priority: 'HIGH' });
  assert.equal(res.status, 200);
  const { requests } = await admin(`/__dev/requests?since=${killed}`);
  assert.deepEqual(
    requests.map((r) => [r.method, r.path]),
    [['PUT', `/api/tasks/${task.id}`]],
    "the other device's change the first request after the kill",
  );
  await backSignedIn(p);

  // The page's list fetched after the other device's change: it has seen it.
  await eventually(
    async () => {
      const { requests: lists } = await admin(
        `/__dev/requests?method=GET&path=/api/tasks/mine&since=${killed}`,
      );
      return lists.some((r) => r.status === 200);
    },
    { timeout: 20000, what: 'the list fetched after the restart' },
  );
  await endsAt(
    p,
    field,
    task,
    since,
    {
      sent: [
        ['CRITICAL', null],
        ['HIGH', 200],
      ],
      service: 'HIGH',
      shown: 'High',
    },
    "the other device's priority at the service and on the row, nothing sent",
  );
});
