// The task list of the main window as the end-to-end tests drive and read it: a task's row, its
// "Task actions" menu, the priority the row shows over time, and the changes of a task as the back
// end logged them.
import { admin, putTask } from './backend.mjs';

// The XPath of the row of task `id`.
export const taskRow = (id) => `//*[@data-testid='task-row'][@data-task-id='${id}']`;

export const buttonXPath = (text) => `//button[normalize-space(.)='${text}']`;

// Picks a priority ("Critical", "High", "Medium" or "Low") from the task's "Task actions" menu.
export async function choosePriority(p, id, label) {
  await p.click(`${taskRow(id)}//button[@aria-label='Task actions']`);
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
