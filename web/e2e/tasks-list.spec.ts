// The task list in the Tasks tab against the development back end: search, the j/k/x keys,
// completing a task that still has open subtasks, deleting, and the offline banner with a change
// queued while the service is down and sent once it answers again. Each test works on tasks of its
// own, so other suites using the same back end are not disturbed; the outage is played by this
// page's own routes, never by the back end's switches, for the same reason.

import type { APIRequestContext, Page } from '@playwright/test';
import { DEV_BACKEND, DEV_ORG_ID, devAuth, devSession, expect, openPage, test } from './fixtures';

const session = devSession;

interface ApiTask {
  id: string;
  title: string;
  status: string;
}

function uniqueTag(): string {
  return `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
}

async function createTask(
  request: APIRequestContext,
  title: string,
  extra: Record<string, unknown> = {},
): Promise<ApiTask> {
  const res = await request.post(`${DEV_BACKEND}/api/tasks`, {
    headers: devAuth,
    data: { projectId: 'prj_website', title, assigneeId: 'usr_dana', ...extra },
  });
  expect(res.status()).toBe(201);
  return (await res.json()) as ApiTask;
}

async function taskStatus(request: APIRequestContext, id: string): Promise<number | string> {
  const res = await request.get(`${DEV_BACKEND}/api/tasks/${id}`, { headers: devAuth });
  if (!res.ok()) return res.status();
  return ((await res.json()) as ApiTask).status;
}

async function signedIn(page: Page) {
  await page.setViewportSize({ width: 1280, height: 900 });
  const shell = await openPage(page, { activeOrg: DEV_ORG_ID, tokens: { [DEV_ORG_ID]: session } });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await expect(page.getByRole('searchbox', { name: 'Search tasks' })).toBeVisible();
  return shell;
}

const rowOf = (page: Page, title: string) =>
  page.getByTestId('task-row').filter({ hasText: title });

// The list draws only the rows in view, and the shared back end holds many tasks by now: a test
// finds its own task as a user would, by searching for it.
async function findTask(page: Page, text: string) {
  await page.getByRole('searchbox', { name: 'Search tasks' }).fill(text);
}

test('search narrows the list; j/k move the selection and x completes', async ({
  page,
  request,
}) => {
  const tag = uniqueTag();
  const first = await createTask(request, `Keys alpha ${tag}`);
  const second = await createTask(request, `Keys beta ${tag}`);
  const shell = await signedIn(page);
  const search = page.getByRole('searchbox', { name: 'Search tasks' });
  await search.fill(tag);
  await expect(rowOf(page, first.title)).toBeVisible();
  await expect(page.getByTestId('task-row')).toHaveCount(2);
  await search.fill(`beta ${tag}`);
  await expect(page.getByTestId('task-row')).toHaveCount(1);
  await expect(rowOf(page, second.title)).toBeVisible();
  await search.press('Escape');
  await expect(search).toHaveValue('');
  await search.fill(tag);
  await expect(page.getByTestId('task-row')).toHaveCount(2);

  // The keys belong to the list, not to a text field.
  await search.blur();
  const rows = page.getByTestId('task-row');
  await page.keyboard.press('j');
  await expect(rows.nth(0)).toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('j');
  await expect(rows.nth(1)).toHaveAttribute('aria-selected', 'true');
  await expect(rows.nth(0)).not.toHaveAttribute('aria-selected', 'true');
  await page.keyboard.press('k');
  await expect(rows.nth(0)).toHaveAttribute('aria-selected', 'true');
  const selectedId = await rows.nth(0).getAttribute('data-task-id');
  const other = selectedId === first.id ? second : first;

  await page.keyboard.press('x');
  await expect.poll(() => taskStatus(request, selectedId!)).toBe('DONE');
  expect(await taskStatus(request, other.id)).not.toBe('DONE');
  expect(shell.problems).toEqual([]);
});

test('completing a task with open subtasks asks first', async ({ page, request }) => {
  const tag = uniqueTag();
  const parent = await createTask(request, `Parent ${tag}`);
  await createTask(request, `Child ${tag}`, { parentId: parent.id });
  const shell = await signedIn(page);
  await findTask(page, `Parent ${tag}`);
  const parentRow = page.locator(`[data-testid="task-row"][data-task-id="${parent.id}"]`);
  await expect(parentRow).toBeVisible();

  await parentRow.getByRole('button', { name: 'Mark done' }).click();
  const dialog = page.getByRole('dialog', {
    name: `"${parent.title}" still has 1 open subtask. Complete it anyway?`,
  });
  await expect(dialog).toBeVisible();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog).toHaveCount(0);
  await page.waitForTimeout(300);
  expect(await taskStatus(request, parent.id)).not.toBe('DONE');

  await parentRow.getByRole('button', { name: 'Mark done' }).click();
  await dialog.getByRole('button', { name: 'Complete anyway' }).click();
  await expect.poll(() => taskStatus(request, parent.id)).toBe('DONE');
  expect(shell.problems).toEqual([]);
});

test('delete asks and removes the task', async ({ page, request }) => {
  const task = await createTask(request, `Delete me ${uniqueTag()}`);
  const shell = await signedIn(page);
  await findTask(page, task.title);
  const row = page.locator(`[data-testid="task-row"][data-task-id="${task.id}"]`);
  await expect(row).toBeVisible();

  await row.getByRole('button', { name: 'Task actions' }).click();
  await row.getByRole('menuitem', { name: 'Delete task' }).click();
  const dialog = page.getByRole('dialog', {
    name: `Delete "${task.title}"? You can restore it from the recycle bin in the web app.`,
  });
  await expect(dialog).toBeVisible();
  await dialog.getByRole('button', { name: 'Delete' }).click();
  await expect(dialog).toHaveCount(0);
  await expect(row).toHaveCount(0);
  await expect.poll(() => taskStatus(request, task.id)).toBe(404);
  expect(shell.problems).toEqual([]);
});

test('offline banner, a change queued while offline and sent after the return', async ({
  page,
  request,
}) => {
  const task = await createTask(request, `Offline ${uniqueTag()}`);
  const shell = await signedIn(page);
  await findTask(page, task.title);
  const row = page.locator(`[data-testid="task-row"][data-task-id="${task.id}"]`);
  await expect(row).toBeVisible();

  // The service goes down for this page: every API call answers 503. A reload shows the list kept
  // from the last successful fetch.
  await page.route(`${DEV_BACKEND}/api/**`, (route) =>
    route.fulfill({
      status: 503,
      contentType: 'application/json',
      body: JSON.stringify({ error: { code: 'unavailable', message: 'Service unavailable' } }),
    }),
  );
  await page.reload();
  await expect(page.getByText(/^Offline\. Showing tasks from \d\d:\d\d\.$/)).toBeVisible({
    timeout: 15_000,
  });
  await findTask(page, task.title);
  await expect(row).toBeVisible();

  await row.getByRole('button', { name: 'Mark done' }).click();
  await expect(
    page.getByRole('status').filter({
      hasText: '1 change saved offline · will sync when you reconnect',
    }),
  ).toBeVisible();
  // Shown as done at once (it leaves the open list), though nothing reached the service yet.
  await expect(row.getByRole('button', { name: 'Mark done' })).toHaveCount(0);
  expect(await taskStatus(request, task.id)).not.toBe('DONE');

  // Back: the next fetch succeeds and the queue is sent.
  await page.unroute(`${DEV_BACKEND}/api/**`);
  await page.getByRole('button', { name: 'Retry' }).click();
  await expect.poll(() => taskStatus(request, task.id)).toBe('DONE');
  await expect(page.getByText(/^Offline\./)).toHaveCount(0);
  await expect(page.getByText(/change saved offline/)).toHaveCount(0);
  // The failed requests of the outage are the only console errors the page may have reported.
  expect(shell.problems.filter((p) => !p.includes('503'))).toEqual([]);
});
