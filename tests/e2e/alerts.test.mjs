// Desktop alerts of the real program, signed in against the development back end, with a stand-in
// tray host and notification service on the session bus: the notification permission follows the
// service, the tray tooltip follows the service's counts, the daily reminder and a blocked agent's
// alert reach the notification service and a click on the alert opens the task, a deep link from a
// second launch opens its project, and the page sees `visibilitychange` when main hides and shows.
// Every expectation is computed from the back end's answers, and the tasks a test needs are its own.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, useApp } from './lib/harness.mjs';
import { FakeTray, useNotificationService } from './lib/fakes.mjs';
import {
  DEV_BACKEND,
  api,
  forgetSession,
  mintSession,
  signInPage,
  startBackend,
} from './lib/backend.mjs';

let tray;
let backend;
let session;
const created = [];

const app = useApp('alerts', { ready: (p) => tray.waitForItemOf(p.pid) });
const services = useNotificationService(app);

before(async () => {
  tray = await FakeTray.start();
  backend = await startBackend();
  session = await mintSession();
});

afterEach(async () => {
  for (const id of created.splice(0))
    await send('DELETE', `/api/tasks/${id}`).catch(() => undefined);
});

after(async () => {
  try {
    if (session) await forgetSession(app, session);
  } finally {
    // A back end or tray host left running would keep the file from ever ending.
    await backend?.stop();
    await tray?.stop();
  }
});

async function send(method, path, body) {
  const res = await fetch(`${DEV_BACKEND}${path}`, {
    method,
    headers: {
      Authorization: `Bearer ${session.access_token}`,
      'Content-Type': 'application/json',
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${method} ${path} answered ${res.status}: ${await res.text()}`);
  return res.status === 204 ? null : res.json();
}

async function createTask(fields) {
  const task = await send('POST', '/api/tasks', fields);
  created.push(task.id);
  return task;
}

const tag = () => `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
const localYmd = (d = new Date()) =>
  `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const ymdDaysAgo = (n) => localYmd(new Date(Date.now() - n * 86_400_000));

// Settings the page reads at load: quiet hours are switched off so the test does not depend on
// the hour it runs at, and the agent brief was just seen so it does not switch tabs.
async function signedIn(settings = {}) {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.execute(
    `localStorage.setItem('veltora.settings', JSON.stringify(arguments[0]));
     localStorage.removeItem('veltora-tasks:notif-seen-at');`,
    { quietHoursStart: 0, quietHoursEnd: 0, lastAgentBriefSeenAt: Date.now(), ...settings },
  );
  await signInPage(p, session);
  return p;
}

// Hides main from the tray and shows it again once the page has seen itself hidden: shown again
// before that, the page sees no change at all and has no reason to refetch.
async function hideAndShow(p) {
  await tray.activate();
  await eventually(async () => (await p.execute('return document.visibilityState')) === 'hidden', {
    what: 'the page hidden',
  });
  await tray.activate();
}

// The detail pane's text, with the values of its fields (the title is an editable field).
const detailText = (p) =>
  p.execute(`const d = document.querySelector('aside[aria-label="Details"]');
    if (!d) return '';
    return [d.innerText, ...[...d.querySelectorAll('textarea, input')].map((f) => f.value)].join('\\n');`);

test('the notification permission follows whether a notification service is reachable', async () => {
  const without = await app.launch();
  await without.switchToLabel('main');
  assert.equal(await without.execute('return Notification.permission'), 'default');
  const refused = await without.invoke('notification.is_permission_granted');
  assert.match(refused.error ?? '', /notification service/i);
  await app.quit(without);

  await services.start();
  const p = await app.launch();
  await p.switchToLabel('main');
  assert.equal(await p.execute('return Notification.permission'), 'granted');
  assert.deepEqual(await p.invoke('notification.is_permission_granted'), { value: true });
  await app.quit(p);
});

test('without a notification service the Settings screen says so, and a test toast says why', async () => {
  const p = await signedIn();
  await p.execute(
    `[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Settings' || b.getAttribute('aria-label') === 'Settings').click()`,
  );
  await p.waitFor(
    `return document.body.innerText.includes('This build cannot show notifications.')`,
    {
      what: 'the unavailable permission hint',
    },
  );
  await p.execute(
    `[...document.querySelectorAll('button')].find((b) => b.textContent === 'Send a test notification').click()`,
  );
  const text = await p.waitFor(
    `const t = document.body.innerText;
     return t.includes('This build could not show a notification: ') ? t : null;`,
    { what: 'the test result' },
  );
  assert.match(
    text,
    /This build could not show a notification: No notification service is running/,
  );
  await app.quit(p);
});

test('the tray tooltip follows the counts of my tasks and the agents', async () => {
  const p = await signedIn();
  const expected = async () => {
    const today = localYmd();
    const mine = await api(session, `/api/tasks/mine?limit=200&includeDoneSince=${ymdDaysAgo(14)}`);
    const open = mine.filter((t) => t.status !== 'DONE');
    const overdue = open.filter((t) => t.dueDate && t.dueDate.slice(0, 10) < today).length;
    const delegated = await api(
      session,
      `/api/tasks/delegated-to-agents?limit=100&includeDoneSince=${ymdDaysAgo(14)}`,
    );
    let status = 'all caught up';
    if (open.length > 0)
      status = overdue > 0 ? `${open.length} open (${overdue} overdue)` : `${open.length} open`;
    let agents = '';
    if (delegated.some((t) => t.status === 'BLOCKED')) agents = ' · an agent needs you';
    else if (delegated.some((t) => ['TODO', 'IN_PROGRESS', 'REVIEW'].includes(t.status)))
      agents = ' · agents working';
    return `Veltora Tasks · ${status}${agents}`;
  };
  let last;
  await eventually(
    async () => {
      last = { shown: await tray.tooltip(), want: await expected() };
      return last.shown === last.want;
    },
    { timeout: 20000, what: 'the tray tooltip of the current counts' },
  ).catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(last)}`);
  });

  // A new overdue task of mine shows up in the tooltip after the next load.
  const { data: projects } = await api(session, '/api/projects');
  await createTask({
    projectId: projects[0].id,
    title: `Overdue ${tag()}`,
    assigneeId: session.user_id,
    dueDate: ymdDaysAgo(3),
  });
  await hideAndShow(p); // the page refetches what went stale
  await eventually(
    async () => {
      last = { shown: await tray.tooltip(), want: await expected() };
      return last.shown === last.want && /\(\d+ overdue\)/.test(last.shown);
    },
    { timeout: 20000, what: 'the tooltip with the new overdue task' },
  ).catch((err) => {
    throw new Error(`${err.message}: ${JSON.stringify(last)}`);
  });
  await app.quit(p);
});

test('the daily reminder reaches the notification service and its click shows My tasks', async () => {
  const service = await services.start();
  const { data: projects } = await api(session, '/api/projects');
  await createTask({
    projectId: projects[0].id,
    title: `Due today ${tag()}`,
    assigneeId: session.user_id,
    dueDate: localYmd(),
  });
  const p = await signedIn({ remindersEnabled: true, reminderHour: 0, lastRemindedDate: null });
  const reminder = await eventually(
    () => service.received.find((n) => n.summary === 'Veltora Tasks') ?? null,
    { timeout: 20000, what: 'the daily reminder' },
  );
  assert.match(reminder.body, /^(\d+ due today)?( · )?(\d+ overdue)?$/);
  assert.match(reminder.body, /\d+ due today/);
  // The day is stored as reminded.
  const stored = await p.execute(
    `return JSON.parse(localStorage.getItem('veltora.settings')).lastRemindedDate`,
  );
  assert.equal(stored, localYmd());

  await tray.activate(); // hide main: the click brings it back
  await eventually(async () => (await p.value('window.is_visible')) === false, {
    what: 'main hidden',
  });
  await service.click(reminder.id);
  await eventually(async () => (await p.value('window.is_visible')) === true, {
    what: 'main shown by the click',
  });
  await app.quit(p);
});

test('a blocked agent task raises an alert and its click opens the task', async () => {
  const service = await services.start();
  const { agents } = await api(session, '/api/organizations/current/agents').then((a) =>
    Array.isArray(a) ? { agents: a } : a,
  );
  assert.ok(agents.length > 0, 'the workspace has an agent');
  const agent = agents[0];
  const { data: projects } = await api(session, '/api/projects');
  const delegated = await api(session, '/api/tasks/delegated-to-agents?limit=200');
  const blockedAlready = delegated.some((t) => t.status === 'BLOCKED');
  const p = await signedIn();

  // Whatever is blocked already is announced by the first check, in one alert; the new task must
  // come after it, or that alert names them all together instead of the new one by its title.
  await p.waitFor(
    `return [...document.querySelectorAll('button, [role=tab]')].some((b) => /Agents/.test(b.textContent))`,
    { timeout: 20000, what: 'the Agents tab' },
  );
  if (blockedAlready)
    await eventually(
      () => service.received.find((n) => n.summary === 'An agent needs you') ?? null,
      { timeout: 20000, what: 'the alert of the first check' },
    );
  const before = service.received.length;
  const title = `Needs a decision ${tag()}`;
  const task = await createTask({
    projectId: projects[0].id,
    title,
    assigneeId: agent.id,
    status: 'BLOCKED',
  });
  await hideAndShow(p); // the delegated tasks are fetched again and the ticker checks
  const alert = await eventually(
    () =>
      service.received
        .slice(before)
        .find((n) => n.summary === 'An agent needs you' && n.body.includes(`"${title}"`)) ?? null,
    { timeout: 20000, what: 'the blocked-agent alert' },
  );
  assert.equal(alert.body, `${agent.name || 'An agent'} is blocked on "${title}"`);

  await tray.activate(); // hidden again: the click must bring main back
  await service.click(alert.id);
  await eventually(async () => (await p.value('window.is_visible')) === true, {
    what: 'main shown by the click',
  });
  await eventually(async () => (await detailText(p)).includes(title), {
    timeout: 15000,
    what: 'the blocked task in the detail pane',
  });
  // Opened where the Agents tab shows it, not as one of my tasks.
  assert.equal(
    await p.execute(`return document.querySelector('main h1')?.textContent ?? null`),
    'Agents',
  );
  assert.ok(task.id);
  await app.quit(p);
});

test('a project link from a second launch opens that project in the running program', async () => {
  const { data: projects } = await api(session, '/api/projects');
  const project =
    projects.find((pr) => !['COMPLETED', 'CANCELLED'].includes(pr.status)) ?? projects[0];
  const p = await signedIn();
  const heading = () => p.execute(`return document.querySelector('main h1')?.textContent ?? null`);
  let seen;
  await eventually(async () => (seen = await heading()) === 'My tasks', {
    what: 'the unfiltered list',
  }).catch((e) => {
    throw new Error(`${e.message}: ${seen}`);
  });
  const second = await app.runToExit([`veltora-tasks://project/${project.id}`]);
  assert.equal(second.code, 0, second.out);
  await eventually(async () => (await heading()) === project.name, {
    timeout: 15000,
    what: `the list of ${project.name}`,
  });
  assert.equal(
    await p.execute(`return document.querySelector('[role=status]')?.innerText ?? null`),
    null,
  );
  await app.quit(p);
});

test('the page sees visibilitychange when main hides and shows', async () => {
  const p = await app.launch();
  await p.switchToLabel('main');
  await p.execute(`window.__vis = [];
    document.addEventListener('visibilitychange', () => window.__vis.push(document.visibilityState));`);
  await tray.activate();
  await eventually(async () => (await p.value('window.is_visible')) === false, {
    what: 'main hidden',
  });
  await eventually(async () => (await p.execute('return window.__vis')).length >= 1, {
    what: 'a visibility change on hide',
  });
  await tray.activate();
  await eventually(async () => (await p.value('window.is_visible')) === true, {
    what: 'main shown',
  });
  const seen = await eventually(
    async () => {
      const v = await p.execute('return window.__vis');
      return v.length >= 2 ? v : null;
    },
    { what: 'a visibility change on show' },
  );
  assert.deepEqual(seen, ['hidden', 'visible']);
  await app.quit(p);
});
