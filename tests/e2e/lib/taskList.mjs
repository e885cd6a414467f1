// The task list of the main window as the end-to-end tests drive and read it: a task's row, found
// and brought into view once the list has settled, its "Task actions" menu, the priority the row
// shows over time, and the changes of a task as the back end logged them.
import assert from 'node:assert/strict';
import { admin, api, putTask } from './backend.mjs';
import { eventually } from './harness.mjs';

// The XPath of the row of task `id`.
export const taskRow = (id) => `//*[@data-testid='task-row'][@data-task-id='${id}']`;

export const buttonXPath = (text) => `//button[normalize-space(.)='${text}']`;

// One poll of `showRow`, in the page. The list draws only the rows in and just below its view,
// and its first render draws rows down to the window's height before it has measured where it
// starts; what stands above it (the weekly recap card, say) may push it down after it appeared.
// So a row counts only once the list has settled (the same rows drawn, at the same place, on two
// polls in a row), and it is brought to the middle of the view, where a later push down still
// leaves it drawn and seen. While none of the rows is drawn, the view is scrolled on by half its
// height (from the end back to the top), as a user looking for it would.
const SHOW_ROW = `const [ids, has] = arguments;
  const state = (window.__showRow ??= { seen: null, centred: null });
  const list = document.querySelector('[data-testid=task-list]');
  if (!list || list.querySelector('[data-testid=row-placeholders]')) {
    state.seen = null;
    return null;
  }
  let view = list.parentElement;
  while (view && !/auto|scroll/.test(getComputedStyle(view).overflowY)) view = view.parentElement;
  view ??= document.scrollingElement;
  const box = view.getBoundingClientRect();
  const top = box.top + view.clientTop;
  const rows = [...list.querySelectorAll('[data-testid=task-row]')];
  const seen = JSON.stringify([
    view.scrollTop,
    Math.round(list.getBoundingClientRect().top - top),
    rows.map((r) => r.dataset.taskId),
  ]);
  const settled = seen === state.seen;
  state.seen = seen;
  if (!settled) return null;
  const row = rows.find((r) => ids.includes(r.dataset.taskId) && (!has || r.querySelector(has)));
  if (!row) {
    state.centred = null;
    const atEnd = view.scrollTop + view.clientHeight >= view.scrollHeight - 1;
    view.scrollTop = atEnd ? 0 : view.scrollTop + view.clientHeight / 2;
    return null;
  }
  const r = row.getBoundingClientRect();
  const inView = r.top >= top && r.bottom <= top + view.clientHeight;
  if (state.centred !== row.dataset.taskId || !inView) {
    // As far as the list's ends allow; a scroll that moves nothing keeps the list settled.
    row.scrollIntoView({ block: 'center' });
    state.centred = row.dataset.taskId;
    return null;
  }
  return row.dataset.taskId;`;

// Waits until the list has settled with a row of one of the tasks `ids` drawn (one holding an
// element `has` matches, a CSS selector, when given), scrolls it to the middle of the view, and
// answers its task's id: the first such row from the top of the list.
export async function showRow(p, ids, { has = null, timeout = 20000, what } = {}) {
  await p.execute('window.__showRow = null');
  return eventually(() => p.execute(SHOW_ROW, ids, has), {
    timeout,
    what: what ?? `a row of one of ${ids.length} tasks in the list (${ids.slice(0, 5)})`,
  });
}

// Clicks what `inner` (an XPath from the row, e.g. "//button[@aria-label='Mark done']") finds in
// the row of task `id`, once `showRow` has brought that row to the middle of the view.
export async function clickInRow(p, id, inner) {
  await showRow(p, [id]);
  await p.click(`${taskRow(id)}${inner}`);
}

// Opens in the detail pane a task of the user's list (one `which` accepts) that the list draws;
// answers the task.
export async function openListedTask(p, session, which = () => true) {
  const mine = await api(session, '/api/tasks/mine');
  const ids = mine.filter(which).map((t) => t.id);
  assert.ok(ids.length > 0, 'a seeded task to open');
  const id = await showRow(p, ids, { what: 'a seeded task in the list' });
  const task = mine.find((t) => t.id === id);
  await p.click(`${taskRow(id)}//button[normalize-space(.)=${JSON.stringify(task.title)}]`);
  await p.waitFor(`return document.querySelector('[data-testid=attachments]') !== null`, {
    timeout: 10000,
    what: `the detail pane of "${task.title}"`,
  });
  return task;
}

// Picks a priority ("Critical", "High", "Medium" or "Low") from the task's "Task actions" menu.
export async function choosePriority(p, id, label) {
  await clickInRow(p, id, "//button[@aria-label='Task actions']");
  await p.click(
    `${taskRow(id)}//*[@role='menu']//*[@role='menuitem'][normalize-space(.)='${label}']`,
  );
}

// The answers to the changes (PUTs) of task `id` the back end logged since `since`, oldest first
// (null while one is still out, or when its client was gone before the answer).
export async function changesOf(id, since) {
  const { requests } = await admin(
    `/__dev/requests?method=PUT&path=/api/tasks/${id}&since=${since}`,
  );
  return requests.map((r) => r.status);
}

// Puts a task back as it was. A hold a failed test left unused takes the first request to its
// task (and may fail it): the change is then sent again.
export async function restoreTask(session, id, body) {
  for (let attempt = 0; attempt < 3; attempt++) {
    if ((await putTask(session, id, body)).ok) return;
  }
  throw new Error(`restoring ${id} failed`);
}

// From now on the page notes every priority the row of task `id` shows ("Critical", "High",
// "Medium", "Low", or null while no row of it is drawn), at every change of the page: a value
// shown for a moment between two polls is caught as well as one that stays.
export function watchShownPriority(p, id) {
  return p.execute(
    `const id = arguments[0];
     const labels = ['Critical', 'High', 'Medium', 'Low'];
     const shown = () => {
       const row = document.querySelector('[data-testid="task-row"][data-task-id="' + id + '"]');
       if (!row) return null;
       const pill = [...row.querySelectorAll('span.rounded-full')]
         .find((s) => labels.includes(s.textContent));
       return pill ? pill.textContent : null;
     };
     const seen = [shown()];
     window.__shownPriority = seen;
     new MutationObserver(() => {
       const now = shown();
       if (now !== seen[seen.length - 1]) seen.push(now);
     }).observe(document.documentElement, { subtree: true, childList: true, characterData: true });`,
    id,
  );
}

// The priorities the watched row showed, in order, each change once (the moments without a row
// left out).
export async function shownPriorities(p) {
  const seen = await p.execute('return window.__shownPriority ?? []');
  return seen.filter((v) => v !== null).filter((v, i, all) => i === 0 || v !== all[i - 1]);
}

// The shown priorities from the first time the row showed `value` on; empty when it never did.
export function shownSince(seen, value) {
  const at = seen.indexOf(value);
  return at < 0 ? [] : seen.slice(at);
}
