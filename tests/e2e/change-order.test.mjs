// Two priority changes of one task made one after the other while the first is still out: the
// second is the user's last word, so the service holds it once both are answered, also when the
// service answers the second first, and when the first then fails.
import assert from "node:assert/strict";
import { it } from "node:test";
import {
  admin,
  api,
  lastSeq,
  signInPage,
  useSignedInSession,
} from "./lib/backend.mjs";
import { eventually, useApp } from "./lib/harness.mjs";
import {
  buttonXPath,
  changesOf,
  choosePriority,
  clickInRow,
  restoreTask,
  showRow,
} from "./lib/taskList.mjs";

const app = useApp("change-order");
let session;
// The tasks the tests change, as they were before.
const prioritised = [];
const completed = [];
useSignedInSession(app, (s) => (session = s), {
  cleanUp: async (s) => {
    for (const t of prioritised) await restoreTask(s, t.id, { priority: t.priority });
    for (const t of completed)
      await restoreTask(s, t.id, { status: t.status, progress: t.progress });
  },
});

// The service holds the first change this long: long enough for the second to be made, sent and
// answered meanwhile.
const HOLD_MS = 7000;

// Two open tasks drawn in the list that no earlier test used, without open subtasks (completing
// one of those asks first): `first` with a priority that is neither "Critical" nor "Low", so the
// end state tells which change the service kept, and `other`.
async function twoTasks(p) {
  const mine = await api(session, "/api/tasks/mine?limit=200");
  const used = new Set([...prioritised, ...completed].map((t) => t.id));
  const fit = mine.filter((t) => !used.has(t.id) && !t.openSubtaskCount);
  const open = { has: 'button[aria-label="Mark done"]' };
  const firstIds = fit
    .filter((t) => t.priority === "MEDIUM" || t.priority === "HIGH")
    .map((t) => t.id);
  assert.ok(
    firstIds.length > 0,
    "an open task of medium or high priority in the list",
  );
  const firstId = await showRow(p, firstIds, {
    ...open,
    what: "an open task of medium or high priority in the list",
  });
  const otherId = await showRow(
    p,
    fit.map((t) => t.id).filter((id) => id !== firstId),
    { ...open, what: "a second open task in the list" },
  );
  const first = fit.find((t) => t.id === firstId);
  const other = fit.find((t) => t.id === otherId);
  prioritised.push(first);
  completed.push(other);
  return { first, other };
}

// "Critical" for the first task, held by the service; "Mark done" on another task; then "Low" for
// the first task, answered at once. Resolves once every change of the first task is answered and
// its row is idle again.
async function criticalThenLow(p, { heldThenFailed }) {
  await signInPage(p, session);
  const { first, other } = await twoTasks(p);
  const since = await lastSeq();
  await admin("/__dev/switches/delays", {
    method: "PUT",
    path: `/api/tasks/${first.id}`,
    ms: HOLD_MS,
    times: 1,
    ...(heldThenFailed ? { status: 503 } : {}),
  });

  await choosePriority(p, first.id, "Critical");
  // The held change reaches the service before anything else of this task.
  await eventually(
    async () => (await changesOf(first.id, since)).length === 1,
    {
      timeout: 10000,
      interval: 20,
      what: "the first change at the service",
    },
  );
  await clickInRow(p, other.id, "//button[@aria-label='Mark done']");
  await choosePriority(p, first.id, "Low");
  const [held] = await changesOf(first.id, since);
  assert.equal(held, null, "the second change made while the first is held");

  await eventually(
    async () => {
      const log = await changesOf(first.id, since);
      return (
        log.length >= 2 &&
        log.every((status) => status !== null) &&
        (await p.execute(
          `return document.querySelector(arguments[0])?.disabled === false`,
          `[data-task-id="${first.id}"] button[aria-label="Mark done"]`,
        ))
      );
    },
    { timeout: 30000, what: "both changes answered and the row idle" },
  );
  return { first, since };
}

it("a second change answered before the first is the one the service keeps", async () => {
  const p = await app.launch();
  const { first, since } = await criticalThenLow(p, { heldThenFailed: false });

  const { priority } = await api(session, `/api/tasks/${first.id}`);
  assert.equal(
    priority,
    "LOW",
    `the service's answers, in the order the changes arrived: ${await changesOf(first.id, since)}`,
  );
});

it("a first change that fails after the second was answered is dropped, not sent again", async () => {
  const p = await app.launch();
  const { first, since } = await criticalThenLow(p, { heldThenFailed: true });
  assert.equal((await changesOf(first.id, since))[0], 503);

  // A poll of the list: anything queued would be sent after it.
  const beforePoll = await lastSeq();
  await p.execute(
    `document.dispatchEvent(new Event('visibilitychange', { bubbles: true }))`,
  );
  await eventually(
    async () => {
      const { requests } = await admin(
        `/__dev/requests?method=GET&path=/api/tasks/mine&since=${beforePoll}`,
      );
      return requests.some((r) => r.status === 200);
    },
    { timeout: 15000, what: "the list fetched again" },
  );
  const screen = await p.execute("return document.body.innerText");
  // Queued changes show a line, offline or not.
  const pending = screen
    .split("\n")
    .find(
      (line) =>
        line.includes("saved offline") || line.includes("not saved yet"),
    );
  assert.equal(pending, undefined, "nothing left queued");

  // Signing out asks first while anything is left to send.
  await p.click(buttonXPath("Sign out"));
  const asked = await p.waitFor(
    `const question = document.getElementById('confirm-message');
     if (question) return question.textContent;
     return document.evaluate(${JSON.stringify(buttonXPath("Sign in"))}, document, null,
       XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`,
    { timeout: 15000, what: "a question or the sign-in screen" },
  );
  assert.equal(
    asked,
    true,
    `nothing left to send at sign-out, yet it asked: ${asked}`,
  );

  const { priority } = await api(session, `/api/tasks/${first.id}`);
  assert.equal(
    priority,
    "LOW",
    `the service's answers, in the order the changes arrived: ${await changesOf(first.id, since)}`,
  );
});
