// A change the service applies later than the program expects never undoes the user's last word:
// a change whose request timed out and then landed after a later choice of the user, and a queued
// change the replay applied while the project's own list was still being fetched. The rows show
// the last choice throughout, and the service ends holding it.
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { it } from 'node:test';
import {
  admin,
  api,
  lastSeq,
  releaseSwitch,
  signInPage,
  useSignedInSession,
} from './lib/backend.mjs';
import { eventually, useApp } from './lib/harness.mjs';
import {
  buttonXPath,
  changesOf,
  choosePriority,
  restoreTask,
  showRow,
  shownPriorities,
  shownSince,
  watchShownPriority,
} from './lib/taskList.mjs';

const app = useApp('late-changes');
let session;
// The tasks the tests change, as they were before.
const touched = [];
useSignedInSession(app, (s) => (session = s), {
  cleanUp: async (s) => {
    for (const t of touched) await restoreTask(s, t.id, { priority: t.priority });
  },
});

// The lists poll this often, so a test sees the program react within seconds.
const POLL_SECONDS = 2;
const settings = { pollSeconds: POLL_SECONDS };

// The names of the back end's rules these tests set, released when a test ends whatever happened.
const HELD_CHANGE = 'late-changes: held change';
const LIST_OUT = 'late-changes: list out of reach';
const PROJECT_HELD = 'late-changes: project list held';

async function releaseAll() {
  for (const name of [HELD_CHANGE, LIST_OUT, PROJECT_HELD]) await releaseSwitch(name);
}

// An open task drawn in the list that no earlier test changed, without subtasks, of medium or
// high priority (so a change to "Low" and one to "Critical" are both changes), and fitting `fit`.
async function openTask(p, fit = () => true) {
  const mine = await api(session, '/api/tasks/mine?limit=200');
  const used = new Set(touched.map((t) => t.id));
  const candidates = mine.filter(
    (t) =>
      t.status !== 'DONE' &&
      (t.priority === 'MEDIUM' || t.priority === 'HIGH') &&
      !t.hasSubtasks &&
      !t.openSubtaskCount &&
      !used.has(t.id) &&
      fit(t),
  );
  const id = await showRow(
    p,
    candidates.map((t) => t.id),
    { what: 'an open task of medium or high priority in the list' },
  );
  const task = candidates.find((t) => t.id === id);
  touched.push(task);
  return task;
}

// When the back end finished answering a logged request (its arrival plus its duration).
const answeredAt = (r) => Date.parse(r.at) + (r.durationMs ?? 0);

// Whether the list of my tasks has been fetched, and answered, since the service last changed task
// `id`: its last answered change since `since`, or `notBefore` (epoch ms) when that is later. The
// program has then seen the service's state after it.
async function listFetchedAfterChangesOf(id, since, notBefore = 0) {
  const { requests: changes } = await admin(
    `/__dev/requests?method=PUT&path=/api/tasks/${id}&since=${since}`,
  );
  const answered = changes.filter((r) => r.status !== null).map(answeredAt);
  if (answered.length === 0 && notBefore === 0) return false;
  const last = Math.max(notBefore, ...answered);
  const { requests } = await admin(
    `/__dev/requests?method=GET&path=/api/tasks/mine&since=${since}`,
  );
  return requests.some((r) => r.status === 200 && Date.parse(r.at) > last);
}

// Waits until `state()` equals `expected`, then checks it: on a timeout the check shows the state
// as it ended, which tells what went wrong better than the wait would.
async function settlesAt(state, expected, { timeout, what }) {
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

it('a change whose request timed out and then landed after a later choice does not undo that choice', async (t) => {
  t.after(releaseAll);
  const p = await app.launch();
  await signInPage(p, session, { settings });
  const task = await openTask(p);
  const { id } = task;
  await watchShownPriority(p, id);
  const since = await lastSeq();
  // The service takes the first change and applies it only when the test lets it: after the
  // client has given up on it and the user's later choice was applied.
  await admin('/__dev/switches/delays', {
    method: 'PUT',
    path: `/api/tasks/${id}`,
    ms: 120000,
    times: 1,
    name: HELD_CHANGE,
  });

  await choosePriority(p, id, 'Critical');
  await eventually(async () => (await changesOf(id, since)).length === 1, {
    timeout: 10000,
    interval: 20,
    what: 'the change to Critical at the service',
  });
  // The service is out of reach for the list's fetches too, so nothing is sent again until the
  // user has chosen once more.
  await admin('/__dev/switches/errors', {
    method: 'GET',
    path: '/api/tasks/mine',
    drop: true,
    name: LIST_OUT,
  });
  // The client gives up on the request: the change waits in the queue, and the list is offline.
  await p.waitFor(
    `const text = document.body.innerText;
     return text.includes('Offline. Showing tasks from') && text.includes('1 change saved offline')`,
    { timeout: 20000, what: 'the change to Critical queued and the list offline' },
  );

  await choosePriority(p, id, 'Low');
  await p.waitFor(`return window.__shownPriority[window.__shownPriority.length - 1] === 'Low'`, {
    timeout: 10000,
    what: 'the row showing Low',
  });
  // The service is back: the user retries, and the queued "Low" is sent and answered.
  await releaseSwitch(LIST_OUT);
  await p.click(buttonXPath('Retry'));
  await eventually(
    async () =>
      (await changesOf(id, since)).includes(200) &&
      (await api(session, `/api/tasks/${id}`)).priority === 'LOW' &&
      (await listFetchedAfterChangesOf(id, since)),
    { timeout: 20000, what: 'Low sent, answered and fetched again' },
  );
  await p.waitFor(`return !document.body.innerText.includes('saved offline')`, {
    timeout: 10000,
    what: 'nothing left queued',
  });

  // The first request lands now: after its client gave up, and after Low was applied and fetched.
  assert.equal(await releaseSwitch(HELD_CHANGE), 1);
  const landedAt = Date.now();
  const landed = await lastSeq();
  assert.deepEqual(
    (await changesOf(id, since)).slice(0, 2),
    [null, 200],
    'Critical unanswered, then Low',
  );

  // Once the program sees Critical at the service it sends Low again; the row shows Low from the
  // user's choice on, never Critical again.
  await settlesAt(
    async () => ({
      service: (await api(session, `/api/tasks/${id}`)).priority,
      fetchedAfterLastChange: await listFetchedAfterChangesOf(id, landed, landedAt),
      shownSinceLow: shownSince(await shownPriorities(p), 'Low'),
    }),
    { service: 'LOW', fetchedAfterLastChange: true, shownSinceLow: ['Low'] },
    { timeout: 5 * POLL_SECONDS * 1000, what: 'Low at the service and on the row' },
  );
});

it("the project's rows keep showing a replayed change while their own fetch is held", async (t) => {
  t.after(releaseAll);
  const p = await app.launch();
  await signInPage(p, session, { settings });
  const { data: projects } = await api(session, '/api/projects');
  const shownProjects = projects.filter((pr) =>
    ['PLANNING', 'ACTIVE', 'ON_HOLD'].includes(pr.status),
  );
  // A project whose list holds open tasks of others: their rows tell the project's own list from
  // my tasks narrowed to the project.
  const othersIn = async (projectId) => {
    const { data } = await api(session, `/api/tasks?projectId=${projectId}&limit=200`);
    return data.filter(
      (t) => t.assigneeId !== session.user_id && t.status !== 'DONE' && !t.parentId,
    );
  };
  const withOthers = [];
  for (const pr of shownProjects) if ((await othersIn(pr.id)).length > 0) withOthers.push(pr);
  const task = await openTask(p, (t) => withOthers.some((pr) => pr.id === t.project?.id));
  const { id } = task;
  const project = withOthers.find((pr) => pr.id === task.project.id);
  const notMine = (await othersIn(project.id))[0];
  await watchShownPriority(p, id);
  const since = await lastSeq();

  // The service is out of reach: the list goes offline, and the change waits in the queue.
  await admin('/__dev/switches/errors', {
    method: 'GET',
    path: '/api/tasks/mine',
    drop: true,
    name: LIST_OUT,
  });
  await p.waitFor(`return document.body.innerText.includes('Offline. Showing tasks from')`, {
    timeout: 15000,
    what: 'the list offline',
  });
  await choosePriority(p, id, 'Low');
  await p.waitFor(`return document.body.innerText.includes('1 change saved offline')`, {
    timeout: 10000,
    what: 'the change queued',
  });

  // The list filtered to the task's project: its rows come from the project's own list.
  await p.click(`//nav//button[@aria-pressed][@title='${project.name}']`);
  const projectRows = { timeout: 15000, what: `the rows of ${project.name}` };
  await showRow(p, [notMine.id], projectRows)
    .then(() => showRow(p, [id], projectRows))
    .catch(async (err) => {
      const screen = await p.execute('return document.body.innerText').catch(() => '?');
      throw new Error(`${err.message}\nscreen:\n${screen}`);
    });

  // The project's list is held from now on; the service comes back, and the next poll of my tasks
  // sends the queued change and fetches my tasks again.
  await admin('/__dev/switches/delays', {
    method: 'GET',
    path: '/api/tasks',
    ms: 120000,
    name: PROJECT_HELD,
  });
  const held = await lastSeq();
  await releaseSwitch(LIST_OUT);
  // My tasks fetched twice after the change was applied: the program has taken in the first.
  await eventually(
    async () => {
      const changes = await changesOf(id, since);
      if (!changes.includes(200)) return false;
      const { requests } = await admin(
        `/__dev/requests?method=GET&path=/api/tasks/mine&since=${since}`,
      );
      const { requests: sent } = await admin(
        `/__dev/requests?method=PUT&path=/api/tasks/${id}&since=${since}`,
      );
      const applied = Math.max(...sent.filter((r) => r.status === 200).map(answeredAt));
      return requests.filter((r) => r.status === 200 && Date.parse(r.at) > applied).length >= 2;
    },
    { timeout: 20000, what: 'the change applied and my tasks fetched twice after it' },
  );
  const { requests: projectFetches } = await admin(
    `/__dev/requests?method=GET&path=/api/tasks&since=${held}`,
  );
  assert.ok(projectFetches.length > 0, "the project's list fetched while held");
  assert.deepEqual(
    projectFetches.map((r) => r.status),
    projectFetches.map(() => null),
    "the project's list not answered while held",
  );

  // The project's list answers again, with the change.
  const released = await lastSeq();
  assert.ok((await releaseSwitch(PROJECT_HELD)) > 0);
  await settlesAt(
    async () => {
      const { requests } = await admin(
        `/__dev/requests?method=GET&path=/api/tasks&since=${released}`,
      );
      return {
        service: (await api(session, `/api/tasks/${id}`)).priority,
        projectFetchedAfter: requests.some((r) => r.status === 200),
        shownSinceLow: shownSince(await shownPriorities(p), 'Low'),
      };
    },
    { service: 'LOW', projectFetchedAfter: true, shownSinceLow: ['Low'] },
    { timeout: 5 * POLL_SECONDS * 1000, what: "Low on the project's rows after their fetch" },
  );
});
