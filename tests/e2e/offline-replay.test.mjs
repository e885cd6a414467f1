// Changes saved offline reach the service exactly once, even when the whole program is killed in
// the middle of sending them: the stored queue keeps only what the service has not answered yet.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { it } from "node:test";
import {
  admin,
  api,
  lastSeq,
  putTask,
  signInPage,
  useSignedInSession,
} from "./lib/backend.mjs";
import { eventually, useApp } from "./lib/harness.mjs";
import { buttonXPath, showRow } from "./lib/taskList.mjs";

const app = useApp("offline-replay");
let session;
let changed = [];
let completed = [];
let discarded = [];
useSignedInSession(app, (s) => (session = s), {
  // The shared back end gets the tasks' old priorities and states back; a task two tests changed
  // ends with its state from before the first.
  cleanUp: async (s) => {
    for (const t of discarded) await putTask(s, t.id, { priority: t.priority });
    for (const t of changed) await putTask(s, t.id, { priority: t.priority });
    for (const t of completed)
      await putTask(s, t.id, { status: t.status, progress: t.progress });
  },
});

const SEND_MS = 1500;
// Long enough for two clicks while a send is on its way.
const SLOW_SEND_MS = 5000;

const MARK_DONE = 'button[aria-label="Mark done"]';

// An open task of the list that no earlier test used (not in `used`), without open subtasks
// (completing one of those asks first).
async function openTaskNotIn(p, used) {
  const mine = await api(session, "/api/tasks/mine?limit=200");
  const skip = [
    ...used.map((t) => t.id),
    ...mine.filter((t) => t.hasSubtasks || t.openSubtaskCount).map((t) => t.id),
  ];
  const id = await showRow(
    p,
    mine.map((t) => t.id).filter((id) => !skip.includes(id)),
    { has: MARK_DONE, what: "an open task in the list" },
  );
  const task = mine.find((t) => t.id === id);
  assert.ok(task, id);
  return task;
}

// The changes of our tasks the service logged since `since`, per task id.
async function changesSince(since, ids) {
  const { requests } = await admin(`/__dev/requests?method=PUT&since=${since}`);
  const out = Object.fromEntries(ids.map((id) => [id, []]));
  for (const r of requests) {
    const id = r.path.slice("/api/tasks/".length);
    if (id in out) out[id].push(r.status);
  }
  return out;
}

// The offline queue as the web view's local storage holds it on disk (committed data only).
function storedQueueOnDisk(orgId) {
  const files = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(join(dir, e.name));
      else if (e.name === "localstorage.sqlite3") files.push(join(dir, e.name));
    }
  };
  walk(app.env.XDG_DATA_HOME);
  for (const file of files) {
    try {
      const hex = execFileSync(
        "sqlite3",
        [
          "-readonly",
          file,
          `SELECT hex(value) FROM ItemTable WHERE key = 'veltora.offlineQueue.${orgId}'`,
        ],
        { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
      ).trim();
      if (hex) return JSON.parse(Buffer.from(hex, "hex").toString("utf16le"));
    } catch {
      // Busy while the web view commits: asked again.
    }
  }
  return null;
}

// The offline queue's copy that the shell writes to disk: the operations of the one record under
// the data folder, or null when there is none (or it holds none).
function durableQueue() {
  const folders = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      if (!e.isDirectory()) continue;
      if (e.name === "offline-queue") folders.push(join(dir, e.name));
      else walk(join(dir, e.name));
    }
  };
  walk(app.env.XDG_DATA_HOME);
  const records = folders.flatMap((dir) =>
    readdirSync(dir)
      .filter((name) => name.endsWith(".json"))
      .map((name) => JSON.parse(readFileSync(join(dir, name), "utf8"))),
  );
  assert.ok(
    records.length <= 1,
    `one user's record at most, found ${records.length}`,
  );
  const queue = records[0]?.record?.queue;
  return queue?.length ? queue : null;
}

// Every process of the program at once, as a crash or a power cut would end them.
function killProgramTree(rootPid) {
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid="], {
    encoding: "utf8",
  })
    .trim()
    .split("\n")
    .map((line) => line.trim().split(/\s+/).map(Number));
  const tree = [rootPid];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of table) if (ppid === tree[i]) tree.push(pid);
  }
  for (const pid of tree) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
}

it("a replay killed halfway resumes after the last answered change and sends each change once", async () => {
  const orgId = session.org_id;
  const mine = await api(session, "/api/tasks/mine?limit=200");
  changed = mine.filter((t) => t.status !== "DONE").slice(0, 5);
  assert.equal(changed.length, 5);
  const ids = changed.map((t) => t.id);
  const queue = changed.map((t, i) => ({
    taskId: t.id,
    kind: "priority",
    value: t.priority === "LOW" ? "HIGH" : "LOW",
    at: Date.now() - 60_000 + i,
  }));

  const since = await lastSeq();
  // Each of our sends is slowed once; one cut off by the kill is lost on the way, not applied.
  for (const id of ids) {
    await admin("/__dev/switches/delays", {
      method: "PUT",
      path: `/api/tasks/${id}`,
      ms: SEND_MS,
      times: 1,
      lostIfClientGone: true,
    });
  }

  let p = await app.launch();
  await signInPage(p, session);
  // The changes as the program keeps them after an offline spell; the reload sends them.
  await p.execute(
    `localStorage.setItem(arguments[0], arguments[1]);
     localStorage.setItem(arguments[2], arguments[3]);
     location.reload();`,
    `veltora.offlineQueue.${orgId}`,
    JSON.stringify(queue),
    `veltora.offlineQueueOwner.${orgId}`,
    session.user_id,
  );

  // Two changes answered and stored as sent on disk, the third on its way: the program dies.
  await eventually(
    async () => {
      const log = await changesSince(since, ids);
      const answered = ids.filter((id) => log[id].includes(200)).length;
      return (
        answered === 2 &&
        log[ids[2]].length === 1 &&
        durableQueue()?.length === 3
      );
    },
    {
      timeout: 30000,
      interval: 50,
      what: "two changes sent and the third on its way",
    },
  );
  killProgramTree(p.pid);
  await p.exited;
  await app.quit(p);

  p = await app.launch();
  await eventually(
    async () => {
      const log = await changesSince(since, ids);
      return (
        ids.every((id) => log[id].includes(200)) &&
        storedQueueOnDisk(orgId) === null &&
        durableQueue() === null
      );
    },
    { timeout: 30000, what: "the remaining changes sent after the restart" },
  );

  const log = await changesSince(since, ids);
  assert.deepEqual(log, {
    [ids[0]]: [200],
    [ids[1]]: [200],
    // Cut off by the kill before the service handled it, then sent again.
    [ids[2]]: [null, 200],
    [ids[3]]: [200],
    [ids[4]]: [200],
  });
  const after = await api(session, "/api/tasks/mine?limit=200");
  for (const op of queue) {
    assert.equal(
      after.find((t) => t.id === op.taskId)?.priority,
      op.value,
      op.taskId,
    );
  }
});

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

it("a change counted as queued survives a kill of every process right after, and is sent once", async () => {
  let p = await app.launch();
  await signInPage(p, session);
  // An open task of the list that the first test left alone.
  const task = await openTaskNotIn(p, changed);
  const { id } = task;
  completed = [task];

  const since = await lastSeq();
  // The change cannot be sent now: it waits in the queue.
  await admin("/__dev/switches/errors", {
    method: "PUT",
    path: `/api/tasks/${id}`,
    status: 503,
    times: 1,
  });
  await showRow(p, [id], { has: MARK_DONE });
  const button = await p.cmd("POST", "/element", {
    using: "css selector",
    value: `[data-task-id="${id}"] button[aria-label="Mark done"]`,
  });
  await p.cmd("POST", `/element/${button[ELEMENT]}/click`, {});
  // Killed as soon as the page says the change is saved: local storage has not committed it yet.
  await p
    .waitFor(
      `return document.body.innerText.includes('1 change not saved yet')`,
      {
        timeout: 20000,
        interval: 20,
        what: "the change counted as queued",
      },
    )
    .catch(async (err) => {
      const log = await changesSince(since, [id]);
      const screen = await p
        .execute("return document.body.innerText")
        .catch(() => "?");
      throw new Error(
        `${err.message}\nsends: ${JSON.stringify(log)}\nscreen:\n${screen}`,
      );
    });
  killProgramTree(p.pid);
  await p.exited;
  await app.quit(p);
  assert.deepEqual(
    durableQueue()?.map((op) => [op.taskId, op.kind, op.value]),
    [[id, "status", "DONE"]],
  );

  p = await app.launch();
  await eventually(
    async () => {
      const log = await changesSince(since, [id]);
      return log[id].includes(200) && durableQueue() === null;
    },
    { timeout: 30000, what: "the queued change sent after the restart" },
  );
  assert.deepEqual(await changesSince(since, [id]), { [id]: [503, 200] });
  assert.equal((await api(session, `/api/tasks/${id}`)).status, "DONE");
});

// The list fetches again when the window shows (as it does when the user comes back to it).
function refetchList(p) {
  return p.execute(
    `document.dispatchEvent(new Event('visibilitychange', { bubbles: true }))`,
  );
}

it("signing out during a slow replay sends nothing more, stores nothing, and leaves nothing to send", async () => {
  const orgId = session.org_id;
  const mine = await api(session, "/api/tasks/mine?limit=200");
  const open = mine.filter(
    (t) => t.status !== "DONE" && !t.hasSubtasks && !t.openSubtaskCount,
  );
  assert.ok(open.length >= 6, `six open tasks, found ${open.length}`);
  discarded = open.slice(0, 5);
  // Changed through the list after signing in again, to show what the new session sends.
  const later = open[5];
  completed.push(later);
  const ids = discarded.map((t) => t.id);
  const queue = discarded.map((t, i) => ({
    taskId: t.id,
    kind: "priority",
    value: t.priority === "LOW" ? "HIGH" : "LOW",
    at: Date.now() - 60_000 + i,
  }));
  const since = await lastSeq();
  // Every send is slow. Those never sent keep their delay until the clean-up's requests use it.
  for (const id of ids) {
    await admin("/__dev/switches/delays", {
      method: "PUT",
      path: `/api/tasks/${id}`,
      ms: SLOW_SEND_MS,
      times: 1,
    });
  }

  const p = await app.launch();
  await signInPage(p, session);
  // Stamped newer than the (empty) copy on disk the earlier tests left, as the program stamps it.
  await p.execute(
    `localStorage.setItem(arguments[0], arguments[1]);
     localStorage.setItem(arguments[2], arguments[3]);
     localStorage.setItem(arguments[4], String(Date.now()));
     location.reload();`,
    `veltora.offlineQueue.${orgId}`,
    JSON.stringify(queue),
    `veltora.offlineQueueOwner.${orgId}`,
    session.user_id,
    `veltora.offlineQueueSavedAt.${orgId}`,
  );
  await eventually(
    async () => {
      const log = await changesSince(since, ids);
      return log[ids[0]].includes(200) && log[ids[1]].length === 1;
    },
    {
      timeout: 30000,
      interval: 50,
      what: "the first change sent and the second on its way",
    },
  );

  await p.click(buttonXPath("Sign out"));
  assert.equal(
    await p.execute(
      `return document.getElementById('confirm-message')?.textContent ?? null`,
    ),
    "3 changes have not been saved yet and will be discarded; 1 more is still on its way to the service and may or may not be saved. Sign out anyway?",
  );
  await p.click(`//*[@role='dialog']${buttonXPath("Sign out")}`);
  // Confirmed while the second change was still on its way (the service has not answered it).
  assert.deepEqual(await changesSince(since, ids), {
    [ids[0]]: [200],
    [ids[1]]: [null],
    [ids[2]]: [],
    [ids[3]]: [],
    [ids[4]]: [],
  });
  await p.waitFor(
    `return document.evaluate(${JSON.stringify(buttonXPath("Sign in"))}, document, null,
       XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`,
    { timeout: 15000, what: "the sign-in screen" },
  );
  // The change in flight lands; its answer must not bring the discarded queue back.
  await eventually(
    async () => (await changesSince(since, [ids[1]]))[ids[1]].includes(200),
    {
      timeout: 30000,
      what: "the change in flight answered",
    },
  );

  // The same user signs in again and changes a task while the service refuses it: that change
  // queues behind anything still stored, so once it is sent, anything left would have gone first.
  await signInPage(p, session);
  await admin("/__dev/switches/errors", {
    method: "PUT",
    path: `/api/tasks/${later.id}`,
    status: 503,
    times: 1,
  });
  await showRow(p, [later.id], {
    has: MARK_DONE,
    what: "the task in the list",
  });
  await p.click(
    `[data-task-id="${later.id}"] button[aria-label="Mark done"]`,
    "css selector",
  );
  await p.waitFor(
    `return document.body.innerText.includes('1 change not saved yet')`,
    {
      timeout: 20000,
      what: "the change queued",
    },
  );
  // The service answered (with an error), so the list stays live; its next fetch sends the queue.
  assert.equal(
    await p.execute(`return document.body.innerText.includes('Offline.')`),
    false,
  );
  await refetchList(p);
  await eventually(
    async () =>
      (await changesSince(since, [later.id]))[later.id].includes(200) &&
      durableQueue() === null &&
      storedQueueOnDisk(orgId) === null,
    { timeout: 30000, what: "the new change sent and nothing left queued" },
  );
  assert.deepEqual(await changesSince(since, [...ids, later.id]), {
    [ids[0]]: [200],
    [ids[1]]: [200],
    [ids[2]]: [],
    [ids[3]]: [],
    [ids[4]]: [],
    [later.id]: [503, 200],
  });
});

it("a change still on its way at sign-out is asked about, and once it fails it waits to be sent", async () => {
  const p = await app.launch();
  await signInPage(p, session);
  const task = await openTaskNotIn(p, [...changed, ...discarded, ...completed]);
  const { id } = task;
  completed.push(task);
  const since = await lastSeq();
  // The service holds the change for 9 s, then drops the connection without an answer.
  await admin("/__dev/switches/delays", {
    method: "PUT",
    path: `/api/tasks/${id}`,
    ms: 9000,
    times: 1,
  });
  await admin("/__dev/switches/errors", {
    method: "PUT",
    path: `/api/tasks/${id}`,
    drop: true,
    times: 2,
  });

  // Something typed in the add box, not added yet.
  const box = await p.cmd("POST", "/element", {
    using: "css selector",
    value: 'input[placeholder="Add a task, then press Enter"]',
  });
  await p.cmd("POST", `/element/${box[ELEMENT]}/value`, {
    text: "Call the caterer",
  });
  await showRow(p, [id], { has: MARK_DONE });
  await p.click(
    `[data-task-id="${id}"] button[aria-label="Mark done"]`,
    "css selector",
  );
  await eventually(
    async () => (await changesSince(since, [id]))[id].length === 1,
    {
      timeout: 5000,
      interval: 20,
      what: "the change on its way",
    },
  );
  await p.click(buttonXPath("Sign out"));
  assert.equal(
    await p.execute(
      `return document.getElementById('confirm-message')?.textContent ?? null`,
    ),
    "1 change is still on its way to the service and may or may not be saved. Sign out anyway?",
  );
  await p.click(`//*[@role='dialog']${buttonXPath("Cancel")}`);

  // No answer came: the change waits in the queue, on disk too, and the list is offline.
  await p
    .waitFor(
      `return document.body.innerText.includes('1 change saved offline')`,
      {
        timeout: 20000,
        what: "the change queued once its request failed",
      },
    )
    .catch(async (err) => {
      const { requests } = await admin(`/__dev/requests?since=${since}`);
      const screen = await p
        .execute("return document.body.innerText")
        .catch(() => "?");
      throw new Error(
        `${err.message}\nrequests: ${JSON.stringify(requests)}\nscreen:\n${screen}`,
      );
    });
  assert.deepEqual(
    durableQueue()?.map((op) => [op.taskId, op.kind, op.value]),
    [[id, "status", "DONE"]],
  );
  await p.click(buttonXPath("Sign out"));
  assert.equal(
    await p.execute(
      `return document.getElementById('confirm-message')?.textContent ?? null`,
    ),
    "1 change has not been saved yet. Sign out and discard it?",
  );
  await p.click(`//*[@role='dialog']${buttonXPath("Cancel")}`);

  const addBox = `document.querySelector('input[placeholder="Add a task, then press Enter"]')`;
  assert.equal(await p.execute(`return ${addBox}.checkVisibility()`), false);

  // The service is back: the change is sent, the add box returns with what was typed, and
  // signing out then asks nothing.
  // The banner scrolls with the list, which showed the task's row: brought back into view as the
  // user would scroll to it, since the driver's own scrolling leaves it under the sticky header.
  await p.execute(
    `document.evaluate(${JSON.stringify(buttonXPath("Retry"))}, document, null,
       XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.scrollIntoView({ block: 'center' })`,
  );
  await p.click(buttonXPath("Retry"));
  await p.waitFor(`return ${addBox}.checkVisibility()`, {
    timeout: 15000,
    what: "the add box back",
  });
  assert.equal(await p.execute(`return ${addBox}.value`), "Call the caterer");
  await eventually(
    async () =>
      (await changesSince(since, [id]))[id].includes(200) &&
      durableQueue() === null,
    { timeout: 30000, what: "the queued change sent" },
  );
  assert.deepEqual(await changesSince(since, [id]), {
    [id]: [null, null, 200],
  });
  assert.equal((await api(session, `/api/tasks/${id}`)).status, "DONE");
  await p.waitFor(`return !document.body.innerText.includes('saved offline')`, {
    timeout: 10000,
    what: "nothing left queued",
  });
  await p.click(buttonXPath("Sign out"));
  await p.waitFor(
    `return document.evaluate(${JSON.stringify(buttonXPath("Sign in"))}, document, null,
       XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null`,
    { timeout: 15000, what: "the sign-in screen without a question" },
  );
});
