// Started while the service cannot be reached (a tray program starts at login, often before the
// network is up), the main window is ready to add a task within seconds of the service answering
// again: everything that failed to load at start fetches again as soon as the service answers.
import assert from "node:assert/strict";
import { it } from "node:test";
import {
  DEV_BACKEND,
  admin,
  api,
  lastSeq,
  signInPage,
  useSignedInSession,
} from "./lib/backend.mjs";
import { eventually, useApp } from "./lib/harness.mjs";
import { ELEMENT } from "./lib/webdriver.mjs";

const app = useApp("service-back", { ready: (p) => p.switchToLabel("main") });
let session;
// Tasks this file added, removed again at the end: the back end may be shared.
const added = [];
useSignedInSession(app, (s) => (session = s), {
  cleanUp: async (s) => {
    for (const id of added) {
      await fetch(`${DEV_BACKEND}/api/tasks/${id}`, {
        method: "DELETE",
        headers: { Authorization: `Bearer ${s.access_token}` },
      });
    }
  },
});

// Every request to the service is cut off without an answer, as when the network is down.
function serviceUnreachable() {
  return admin("/__dev/switches/errors", { path: "*", drop: true });
}

async function serviceBack() {
  const res = await fetch(`${DEV_BACKEND}/__dev/switches`, {
    method: "DELETE",
  });
  assert.equal(res.status, 200);
}

const addBox = `document.querySelector('input[placeholder="Add a task, then press Enter"]')`;
const projectButton = `document.querySelector('[data-testid=add-task-box] button[aria-label=Project]')`;
// The sidebar's heading of the projects, shown once the organisation's projects are known.
const sidebarProjects = `[...document.querySelectorAll('nav span')]
  .some((e) => e.textContent.trim() === 'Projects')`;
const offlineBanner = `document.body.innerText.includes('Offline. Showing tasks from')`;

// Waits until the program has asked for the projects at least twice since `since` and then asks
// no more: the first try and its retry are spent, and the list has failed for good.
async function projectsGivenUp(since) {
  let seen = -1;
  await eventually(
    async () => {
      const { requests } = await admin(
        `/__dev/requests?method=GET&path=/api/projects&since=${since}`,
      );
      const settled = requests.length >= 2 && requests.length === seen;
      seen = requests.length;
      return settled;
    },
    { timeout: 20000, interval: 1500, what: "the projects asked for and given up" },
  );
}

// What the window shows of the things the add box needs, for a failure's message.
function addBoxState(p) {
  return p
    .execute(
      `const b = ${projectButton};
       return JSON.stringify({ sidebarProjects: ${sidebarProjects},
         projectButton: b && { text: b.textContent, disabled: b.disabled },
         addBoxVisible: ${addBox}?.checkVisibility() ?? null });`,
    )
    .catch((err) => `? (${err.message})`);
}

it("started offline, the main window adds a task within seconds of the service answering again", async () => {
  let p = await app.launch();
  await signInPage(p, session);
  await p.waitFor(`const b = ${projectButton}; return ${sidebarProjects} && b && !b.disabled`, {
    timeout: 20000,
    what: "the projects in the sidebar and the add box",
  });

  // The service goes away; the program notices and is quit while it cannot reach it.
  await serviceUnreachable();
  try {
    await p.execute(
      `document.dispatchEvent(new Event('visibilitychange', { bubbles: true }))`,
    );
    await p.waitFor(`return ${offlineBanner}`, {
      timeout: 20000,
      what: "the list offline",
    });
    await app.quit(p);

    // Started again with the service still out of reach: the cached list, nothing else.
    const since = await lastSeq();
    p = await app.launch();
    await p.waitFor(`return ${offlineBanner} && document.visibilityState === 'visible'`, {
      timeout: 20000,
      what: "the list offline after the start",
    });
    await projectsGivenUp(since);
    assert.equal(await p.execute(`return ${sidebarProjects}`), false);
  } finally {
    await serviceBack();
  }

  // The service answers again; the user presses "Retry" and adds a task at once.
  await p.click(`//button[normalize-space(.)='Retry']`);
  await p
    .waitFor(
      `const b = ${projectButton};
       return ${sidebarProjects} && ${addBox}.checkVisibility() && b && !b.disabled &&
         b.textContent !== 'Select a project'`,
      { timeout: 8000, what: "the projects back in the sidebar and the add box" },
    )
    .catch(async (err) => {
      throw new Error(`${err.message}\nshown: ${await addBoxState(p)}`);
    });
  const title = `Back online ${Date.now()}`;
  const box = await p.cmd("POST", "/element", {
    using: "css selector",
    value: 'input[placeholder="Add a task, then press Enter"]',
  });
  await p.cmd("POST", `/element/${box[ELEMENT]}/value`, { text: title });
  await p.cmd("POST", `/element/${box[ELEMENT]}/value`, { text: "\uE007" }); // Enter
  await p.waitFor(
    `return document.body.innerText.includes(${JSON.stringify(`Added “${title}”`)})`,
    { timeout: 8000, what: "the task added" },
  );
  const mine = await api(session, "/api/tasks/mine?limit=200");
  const task = mine.find((t) => t.title === title);
  assert.ok(task, "the service holds the new task");
  added.push(task.id);
});
