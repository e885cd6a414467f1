// A row whose change is still out is drawn faded. The menu opened from its "Task actions" still
// lies over the rows below it: each item is what the pointer reaches at its centre, and a click
// on one does its work. The change is held by this page's own route, so other suites using the
// same back end are not disturbed.

import type { APIRequestContext } from '@playwright/test';
import { DEV_BACKEND, DEV_ORG_ID, devAuth, devSession, expect, openPage, test } from './fixtures';

// Enough rows below the first one to reach past the bottom of its open menu.
const rowCount = 16;

async function createTask(request: APIRequestContext, title: string): Promise<string> {
  const res = await request.post(`${DEV_BACKEND}/api/tasks`, {
    headers: devAuth,
    data: { projectId: 'prj_website', title, assigneeId: 'usr_dana' },
  });
  expect(res.status()).toBe(201);
  return ((await res.json()) as { id: string }).id;
}

test("a busy row's menu lies over the rows below it and takes clicks", async ({
  page,
  request,
}) => {
  const tag = `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
  const ids: string[] = [];
  for (let i = 0; i < rowCount; i++) {
    ids.push(await createTask(request, `Busy menu ${tag} ${String(i).padStart(2, '0')}`));
  }
  let release = () => {};
  const released = new Promise<void>((resolve) => (release = resolve));
  try {
    await page.setViewportSize({ width: 1280, height: 900 });
    const shell = await openPage(page, {
      activeOrg: DEV_ORG_ID,
      tokens: { [DEV_ORG_ID]: devSession },
    });
    await page.getByRole('searchbox', { name: 'Search tasks' }).fill(tag);
    // The search found them all. The list draws only the rows in and near the view, so how many
    // of them are drawn depends on what stands above it (a weekly recap card from Friday on).
    await expect(
      page.getByRole('heading', { name: `No date · ${rowCount}`, exact: true }),
    ).toBeVisible();
    const rows = page.getByTestId('task-row');
    const row = rows.first();
    const id = (await row.getAttribute('data-task-id'))!;

    // The row's change is out until the test lets it go.
    await page.route(`${DEV_BACKEND}/api/tasks/${id}`, async (route) => {
      if (route.request().method() === 'PUT') await released;
      await route.fallback();
    });
    const actions = row.getByRole('button', { name: 'Task actions' });
    await actions.click();
    await row.getByRole('menuitem', { name: 'High' }).click();
    await expect(row.getByRole('button', { name: 'Mark done' })).toBeDisabled();

    await actions.click();
    const menu = row.getByRole('menu');
    await expect(menu).toBeVisible();
    // The menu lies wholly over the rows below its own.
    const menuBox = (await menu.boundingBox())!;
    const lastBox = (await rows.last().boundingBox())!;
    expect(lastBox.y + lastBox.height).toBeGreaterThan(menuBox.y + menuBox.height);

    const items = menu.getByRole('menuitem');
    await expect(items).not.toHaveCount(0);
    const covered = await items.evaluateAll((elements) =>
      elements
        .filter((item) => {
          const r = item.getBoundingClientRect();
          return !item.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
        })
        .map((item) => item.textContent?.trim()),
    );
    expect(covered, 'menu items covered at their centre').toEqual([]);

    await menu.getByRole('menuitem', { name: 'Open in Veltora' }).click();
    await expect
      .poll(async () => (await shell.state()).openedUrls)
      .toContainEqual(expect.stringContaining(id));
    await expect(menu).toHaveCount(0);

    release();
    await expect(row.getByRole('button', { name: 'Mark done' })).toBeEnabled();
    expect(shell.problems).toEqual([]);
  } finally {
    release();
    for (const id of ids) {
      await request.delete(`${DEV_BACKEND}/api/tasks/${id}`, { headers: devAuth });
    }
  }
});
