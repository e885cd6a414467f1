// The page's two date fields driven as a person drives them, with real X keys and clicks in the
// program's own engine, against the development back end: "Pick a date…" in a task row's menu
// and the task detail's "Due date". Whatever is typed, the page stays alive (its web process the
// same, its scripts answering). A date typed with keys is sent once, when the user finishes it
// (Enter, or leaving the field), never each whole date its parts make on the way; a day clicked
// in the engine's calendar is sent at once; Escape while typing puts back the date the service
// holds and sends nothing; a date cleared part by part removes the due date; and a date picked
// while the one before is still out is sent too, so the service ends with the user's last word.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { eventually, sleep, useApp } from './lib/harness.mjs';
import {
  admin,
  api,
  apiSend,
  lastSeq,
  releaseSwitch,
  signInPage,
  useSignedInSession,
} from './lib/backend.mjs';
import { addDays, addMonths, dateKeys, localYmd } from './lib/dates.mjs';
import { running, webProcesses } from './lib/processes.mjs';
import { showRow, taskRow } from './lib/taskList.mjs';
import { clickAt, mainGeometry, screenPixels, screenPoint, xdo } from './lib/x11.mjs';

const app = useApp('date-fields', { ready: (p) => p.switchToLabel('main') });
let session;
// Tasks this file created, deleted when it ends: the back end may be shared.
const created = [];
useSignedInSession(app, (s) => (session = s), {
  cleanUp: async (s) => {
    for (const id of created) await apiSend(s, 'DELETE', `/api/tasks/${id}`).catch(() => {});
  },
});

// The lists poll this often, so a task made for a case shows in the list within seconds.
const settings = { pollSeconds: 2 };

// A task of the user's own due `dueDate`, made for one case.
async function createTask(label, dueDate) {
  const task = await apiSend(session, 'POST', '/api/tasks', {
    projectId: 'prj_website',
    title: `${label} ${Date.now().toString(36)}`,
    assigneeId: session.user_id,
    dueDate,
  });
  created.push(task.id);
  return task;
}

const dueOf = async (id) => (await api(session, `/api/tasks/${id}`)).dueDate?.slice(0, 10) ?? null;

// What the changes (PUTs) of task `id` since `since` carried: the due date each sent (null for a
// cleared one), or the whole body when it sent no due date; oldest first.
async function sentDates(id, since) {
  const { requests } = await admin(
    `/__dev/requests?method=PUT&path=/api/tasks/${id}&since=${since}`,
  );
  return requests.map((r) =>
    r.body && 'dueDate' in r.body ? (r.body.dueDate?.slice(0, 10) ?? null) : r.body,
  );
}

// Lets what the keys started reach the service: the page handles its events within two frames,
// and a request it starts then is logged well within a second on this machine.
async function settle(p) {
  await p.run(
    'await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))',
  );
  await sleep(1000);
}

// --- the page alive -------------------------------------------------------------------------

// Whether the page of `shared` still lives: its web process the one it started with, and a script
// answering. A page that crashed reads as such here rather than as a time-out somewhere later.
async function pageState({ p, web }) {
  const script = await Promise.race([
    p.execute('return document.readyState').then(
      () => 'answers',
      (err) => `fails: ${err.message}`,
    ),
    sleep(5000).then(() => 'no answer in 5 s'),
  ]);
  const now = webProcesses(p.pid);
  const webProcess =
    now.includes(web) && running(web)
      ? 'the same'
      : `${web} ended${now.length ? `, now ${now.join(', ')}` : ''}`;
  return { webProcess, script };
}

async function assertAlive(shared, after) {
  assert.deepEqual(
    await pageState(shared),
    { webProcess: 'the same', script: 'answers' },
    `the page after ${after}`,
  );
}

// Real key presses (xdotool names) into the focused window, then the page checked alive.
async function press(shared, what, ...keys) {
  xdo('key', ...keys);
  await assertAlive(shared, what);
}

// What the changes of task `id` since `since` sent and what the service holds end as `date`, sent
// once: checked once the service holds it, or after a while when it never does.
async function sentOnce(shared, id, since, date) {
  await eventually(async () => (await dueOf(id)) === date, {
    what: `${date} on the service`,
  }).catch(() => {});
  await settle(shared.p);
  assert.deepEqual(
    { sent: await sentDates(id, since), service: await dueOf(id) },
    { sent: [date], service: date },
  );
}

// Nothing sent for task `id` since `since`, and the service still holds `date`.
async function nothingSent(shared, id, since, date, what) {
  await settle(shared.p);
  assert.deepEqual(
    { sent: await sentDates(id, since), service: await dueOf(id) },
    { sent: [], service: date },
    what,
  );
}

// One signed-in program for the cases of test `t`, shown and focused; a case that left its page
// dead (or hung) gets a new one, so each case reports its own result.
function sharedProgram(t) {
  let current = null;
  t.after(() => current && app.quit(current.p));
  return async () => {
    if (current) {
      const state = await pageState(current);
      if (state.webProcess === 'the same' && state.script === 'answers') return current;
      await app.quit(current.p);
    }
    const p = await app.launch({ keep: true });
    await signInPage(p, session, { settings });
    await p.value('show_main_window');
    await eventually(async () => (await p.value('window.is_focused')) === true, {
      what: 'main focused',
    });
    const [web] = webProcesses(p.pid);
    assert.ok(web, `a web process under ${p.pid}`);
    current = { p, web };
    return current;
  };
}

// --- the engine's calendar ------------------------------------------------------------------

// The engine draws its calendar over the window, out of the page's reach: it is found on the
// screen by the day it shows selected, filled with the desktop theme's selection colour.
const SELECTED = [0x35, 0x84, 0xe4];
const isSelected = (rgb, i) => SELECTED.every((c, k) => Math.abs(rgb[i + k] - c) <= 24);

// The box (screen pixels) of what turned the selection colour in main's box `box` since `before`
// (its pixels then), outside the rows `skip` ({top, bottom}) where the field itself shows its
// focused part in that colour; null when nothing did, or more than a day's cell.
function selectedDay(box, before, skip) {
  const now = screenPixels(box);
  let [left, top, right, bottom] = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < box.height; y++) {
    if (box.y + y >= skip.top && box.y + y <= skip.bottom) continue;
    for (let x = 0; x < box.width; x++) {
      const i = (y * box.width + x) * 3;
      if (!isSelected(now.rgb, i) || isSelected(before.rgb, i)) continue;
      [left, top] = [Math.min(left, x), Math.min(top, y)];
      [right, bottom] = [Math.max(right, x), Math.max(bottom, y)];
    }
  }
  const [width, height] = [right - left + 1, bottom - top + 1];
  if (right < 0 || width > 60 || height > 40) return null;
  return { x: box.x + left, y: box.y + top, width, height };
}

// Clicks the date field `field` (a function body answering it) on its month part, as a person
// does, and waits for the engine's calendar, the field's date selected in it; answers the
// calendar's selected day and how to see it closed again.
async function openCalendar(p, field) {
  const g = mainGeometry(p);
  const box = { x: g.x, y: g.y, width: g.width, height: g.height };
  const r = await p.execute(`const r = (() => { ${field} })().getBoundingClientRect();
    return { top: r.top, bottom: r.bottom };`);
  const skip = { top: Math.floor(g.y + r.top) - 2, bottom: Math.ceil(g.y + r.bottom) + 2 };
  const before = screenPixels(box);
  await clickAt(await screenPoint(p, field, { dx: 10 }));
  const day = await eventually(() => selectedDay(box, before, skip), {
    timeout: 5000,
    what: "the engine's calendar open, the field's date selected",
  });
  const closed = () =>
    eventually(() => selectedDay(box, before, skip) === null, {
      timeout: 5000,
      what: "the engine's calendar closed",
    });
  return { day, closed };
}

// Escape on the open calendar: it closes, the focus left in the field.
async function escapeCalendar(calendar) {
  xdo('key', 'Escape');
  await calendar.closed();
}

// --- the row menu's "Pick a date…" ------------------------------------------------------------

const PICK_FIELD = `return document.querySelector('input[aria-label="Pick a date"]')`;

// Opens the row menu of `task` and clicks "Pick a date…": answers the open calendar.
async function openRowCalendar(p, task) {
  await showRow(p, [task.id], { timeout: 20000 });
  await p.click(`${taskRow(task.id)}//button[@aria-label='Task actions']`);
  await p.waitFor(`${PICK_FIELD} !== null`, {
    what: '"Pick a date…" in the menu',
  });
  return openCalendar(p, PICK_FIELD);
}

// The row's hidden field: its value, and whether it has the focus; null once the menu closed.
const pickField = (p) =>
  p.execute(`const field = document.querySelector('input[aria-label="Pick a date"]');
    return field && { value: field.value, focused: document.activeElement === field };`);

test('the row menu\'s "Pick a date…"', async (t) => {
  const program = sharedProgram(t);
  // Typed over the task's date, month first: the month alone already makes a whole date.
  const due = addDays(localYmd(), 10);
  const typed = `${Number(due.slice(0, 4)) + 1}-01-15`;

  // A new task's row menu, "Pick a date…" clicked and its calendar left with Escape.
  async function typingIn(label) {
    const shared = await program();
    const task = await createTask(label, due);
    await escapeCalendar(await openRowCalendar(shared.p, task));
    return { shared, p: shared.p, task, since: await lastSeq() };
  }

  await t.test(
    'Escape on the calendar, then "0": the page lives on; a date typed in full is sent once, on Enter',
    async () => {
      const { shared, p, task, since } = await typingIn('Row typed');
      await press(shared, 'Escape on the calendar, then "0"', '0');
      await press(shared, `the rest of ${typed} typed`, ...dateKeys(typed).slice(1));
      await nothingSent(shared, task.id, since, due, 'nothing sent before Enter');
      assert.deepEqual(await pickField(p), { value: typed, focused: true });
      await press(shared, 'Enter', 'Return');
      await sentOnce(shared, task.id, since, typed);
    },
  );

  await t.test('a date typed in full and left with Tab is sent once', async () => {
    const { shared, task, since } = await typingIn('Row left');
    await press(shared, `${typed} typed`, ...dateKeys(typed));
    await nothingSent(shared, task.id, since, due, 'nothing sent before Tab');
    await press(shared, 'Tab', 'Tab');
    await sentOnce(shared, task.id, since, typed);
  });

  await t.test(
    'every part cleared with BackSpace, then Enter: the task has no due date',
    async () => {
      const { shared, p, task, since } = await typingIn('Row cleared');
      const clearEachPart = ['BackSpace', 'Right', 'BackSpace', 'Right', 'BackSpace'];
      await press(shared, 'the parts cleared', ...clearEachPart);
      await nothingSent(shared, task.id, since, due, 'nothing sent before Enter');
      assert.deepEqual(await pickField(p), { value: '', focused: true });
      await press(shared, 'Enter', 'Return');
      await sentOnce(shared, task.id, since, null);
    },
  );

  await t.test("Escape while typing puts back the task's date and sends nothing", async () => {
    const { shared, p, task, since } = await typingIn('Row escaped');
    await press(shared, 'a date half typed', ...dateKeys(typed).slice(0, 4));
    await press(shared, 'Escape while typing', 'Escape');
    await nothingSent(shared, task.id, since, due);
    // The menu may close with it; a field left open holds the task's date again.
    const field = await pickField(p);
    assert.ok(field === null || field.value === due, `the field: ${JSON.stringify(field)}`);
  });

  await t.test('a day clicked in the calendar is sent at once', async () => {
    const shared = await program();
    const task = await createTask('Row picked', due);
    const { day } = await openRowCalendar(shared.p, task);
    const since = await lastSeq();
    // The day beside the selected one, in the same week: the one before, or after a Sunday.
    const step = new Date(`${due}T00:00:00Z`).getUTCDay() === 0 ? 1 : -1;
    await clickAt({ x: day.x + day.width / 2 + step * day.width, y: day.y + day.height / 2 });
    await assertAlive(shared, 'a day clicked');
    await sentOnce(shared, task.id, since, addDays(due, step));
    assert.equal(await pickField(shared.p), null, 'the menu closed');
  });
});

// --- the detail's "Due date" ------------------------------------------------------------------

const DUE_FIELD = `return document.querySelector('input[aria-label="Due date"]')`;

// Opens the detail of `task` from its row.
async function openDetail(p, task) {
  await showRow(p, [task.id], { timeout: 20000 });
  await p.click(`${taskRow(task.id)}//button[normalize-space(.)=${JSON.stringify(task.title)}]`);
  await p.waitFor(
    `const title = document.querySelector('[data-view=task-detail] textarea[aria-label="Title"]');
     return title?.value === ${JSON.stringify(task.title)} &&
       document.querySelector('[data-view=task-detail] input[aria-label="Due date"]') !== null;`,
    { what: `the detail of "${task.title}"` },
  );
}

// The detail's field: its value and the note beside it.
const dueField = (p) =>
  p.execute(`const field = document.querySelector('input[aria-label="Due date"]');
    return { value: field.value,
      note: field.closest('[data-view=task-detail]').querySelector('[role=alert]')?.textContent ?? null };`);

test('the detail\'s "Due date"', async (t) => {
  const program = sharedProgram(t);
  const due = addDays(localYmd(), 10);
  const typed = `${Number(due.slice(0, 4)) + 1}-01-15`;

  // A new task's detail, its date field clicked and the calendar left with Escape.
  async function typingIn(label) {
    const shared = await program();
    const task = await createTask(label, due);
    await openDetail(shared.p, task);
    await escapeCalendar(await openCalendar(shared.p, DUE_FIELD));
    return { shared, p: shared.p, task, since: await lastSeq() };
  }

  for (const [finish, key] of [
    ['Enter', 'Return'],
    ['leaving the field', 'Tab'],
  ]) {
    await t.test(`a date typed in full is sent once, on ${finish}`, async () => {
      const { shared, p, task, since } = await typingIn(`Detail ${key}`);
      await press(shared, `${typed} typed`, ...dateKeys(typed));
      await nothingSent(shared, task.id, since, due, `nothing sent before ${finish}`);
      await press(shared, finish, key);
      await sentOnce(shared, task.id, since, typed);
      assert.deepEqual(await dueField(p), { value: typed, note: null });
    });
  }

  await t.test(
    'typed slowly, each key over a second after the one before: sent once, as typed',
    async () => {
      const { shared, p, task, since } = await typingIn('Detail slow');
      // After a pause the engine starts a part afresh: "0" then "2" is February, and "1" then
      // "6" the 6th; the year stays the task's. Every key on the way makes a whole date.
      const slow = `${due.slice(0, 4)}-02-06`;
      for (const key of ['0', '2', 'slash', '1', '6']) {
        await press(shared, `"${key}" typed slowly`, key);
        await sleep(1200);
      }
      await nothingSent(shared, task.id, since, due, 'nothing sent before Enter');
      assert.deepEqual(await dueField(p), { value: slow, note: null }, 'the field as typed');
      await press(shared, 'Enter', 'Return');
      await sentOnce(shared, task.id, since, slow);
    },
  );

  await t.test(
    'Escape while typing puts back what the service holds and sends nothing',
    async () => {
      const { shared, p, task, since } = await typingIn('Detail escaped');
      await press(shared, 'a date half typed', ...dateKeys(typed).slice(0, 4));
      await press(shared, 'Escape while typing', 'Escape');
      await nothingSent(shared, task.id, since, due);
      assert.deepEqual(await dueField(p), { value: due, note: null });
    },
  );
});

test('a date picked back while the change before it is held by the service is sent too', async (t) => {
  const HELD = 'date-fields: first change held';
  t.after(() => releaseSwitch(HELD));
  const shared = await sharedProgram(t)();
  const { p } = shared;
  // The 15th: a month on and back lands on the same day.
  const due = `${addMonths(localYmd(), 1).slice(0, 7)}-15`;
  const later = addMonths(due, 1);
  const task = await createTask('Picked back', due);
  await openDetail(p, task);
  await escapeCalendar(await openCalendar(p, DUE_FIELD));
  // The service holds the first change a while before it applies it.
  await admin('/__dev/switches/delays', {
    method: 'PUT',
    path: `/api/tasks/${task.id}`,
    ms: 6000,
    times: 1,
    name: HELD,
  });
  const since = await lastSeq();
  const changes = async () =>
    (await admin(`/__dev/requests?method=PUT&path=/api/tasks/${task.id}&since=${since}`)).requests;

  // A month on, sent and held; then back, while the first is still out.
  await press(shared, 'Up and Enter on the month', 'Up', 'Return');
  await eventually(async () => (await changes()).length > 0, { what: `${later} sent` });
  assert.deepEqual(
    (await changes()).map((r) => [r.body?.dueDate?.slice(0, 10), r.status]),
    [[later, null]],
    'the first sent and held',
  );
  await press(shared, 'Down and Enter on the month', 'Down', 'Return');
  // Both answered, and the service back at the date the user last chose (or a while passed).
  await eventually(
    async () => {
      const all = await changes();
      return (
        all.length >= 2 && all.every((r) => r.status !== null) && (await dueOf(task.id)) === due
      );
    },
    { timeout: 20000, what: `both changes answered and ${due} on the service` },
  ).catch(() => {});
  await press(shared, 'leaving the field', 'Tab');
  await settle(p);
  assert.deepEqual(
    {
      sent: await sentDates(task.id, since),
      service: await dueOf(task.id),
      shown: (await dueField(p)).value,
    },
    { sent: [later, due], service: due, shown: due },
  );
});
