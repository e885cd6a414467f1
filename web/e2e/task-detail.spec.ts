// The task detail against the development back end: editing, an undated task's empty date field,
// subtasks, delegating with the confirmation, a comment with a mention, and a file uploaded as
// multipart, previewed through the shell's byte download and removed. Each test works on a task of
// its own, so runs of other suites against the same back end are not disturbed.

import type { APIRequestContext, Page } from '@playwright/test';
import {
  DEV_BACKEND,
  DEV_ORG_ID,
  devAuth,
  devSession,
  expect,
  expectTitleBarReachable,
  openPage,
  test,
  type ShellPage,
} from './fixtures';

const session = devSession;

interface ApiTask {
  id: string;
  title: string;
  description: string | null;
  dueDate?: string | null;
  assigneeId?: string | null;
  assignee?: { id: string } | null;
}

async function api<T>(request: APIRequestContext, path: string): Promise<T> {
  const res = await request.get(`${DEV_BACKEND}/api${path}`, { headers: devAuth });
  expect(res.ok()).toBe(true);
  return (await res.json()) as T;
}

/** A fresh task of Dana's in the website project, with a title no other test uses. */
async function freshTask(request: APIRequestContext, label: string): Promise<ApiTask> {
  const title = `${label} ${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
  const res = await request.post(`${DEV_BACKEND}/api/tasks`, {
    headers: devAuth,
    data: { projectId: 'prj_website', title, assigneeId: 'usr_dana' },
  });
  expect(res.status()).toBe(201);
  return (await res.json()) as ApiTask;
}

async function openTask(page: Page, title: string): Promise<ShellPage> {
  await page.setViewportSize({ width: 1280, height: 900 });
  const shell = await openPage(page, { activeOrg: DEV_ORG_ID, tokens: { [DEV_ORG_ID]: session } });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await page.keyboard.press('Control+k');
  const search = page.getByRole('combobox', { name: 'Command palette search' });
  await search.fill(title);
  await expect(page.getByRole('option').first()).toContainText(title);
  await search.press('Enter');
  await expect(page.getByRole('textbox', { name: 'Title' })).toHaveValue(title);
  return shell;
}

test('edit the title and description, add a subtask', async ({ page, request }) => {
  const task = await freshTask(request, 'Detail edit');
  const shell = await openTask(page, task.title);
  const details = page.getByRole('complementary', { name: 'Details' });

  // The fields' labels share one column of 80 px.
  for (const label of ['Due date', 'Assignee']) {
    expect((await details.getByText(label, { exact: true }).boundingBox())?.width).toBe(80);
  }

  const title = details.getByRole('textbox', { name: 'Title' });
  await title.fill(`${task.title} (renamed)`);
  await title.press('Enter');
  await expect(title).not.toBeFocused();
  const description = details.getByRole('textbox', { name: 'Description' });
  await description.fill('Agenda and slides');
  await description.blur();
  await expect
    .poll(async () => {
      const t = await api<ApiTask>(request, `/tasks/${task.id}`);
      return [t.title, t.description];
    })
    .toEqual([`${task.title} (renamed)`, 'Agenda and slides']);

  // Entering and leaving the title sends nothing more.
  const before = (await shell.calls()).length;
  await title.focus();
  await title.blur();
  await description.focus();
  await description.blur();
  await page.waitForTimeout(300);
  const puts = (await shell.calls())
    .slice(before)
    .filter((c) => c.cmd === 'http.request' && JSON.stringify(c.args).includes('"PUT"'));
  expect(puts).toEqual([]);

  const add = details.getByRole('textbox', { name: 'Add a subtask' });
  await add.fill('Book the room');
  await add.press('Enter');
  await expect(add).toHaveValue('');
  await expect(details.getByRole('heading', { name: 'Subtasks (0/1)' })).toBeVisible();
  await expect(details.getByText('Book the room')).toBeVisible();
  const subtasks = await api<{ data: unknown[] } | ApiTask[]>(
    request,
    `/tasks?projectId=prj_website&parentId=${task.id}`,
  );
  expect(JSON.stringify(subtasks)).toContain('Book the room');
  expect(shell.problems).toEqual([]);
});

test('an undated task shows no date in its field; a date set and cleared reaches the service', async ({
  page,
  request,
}) => {
  const task = await freshTask(request, 'Detail date');
  const shell = await openTask(page, task.title);
  const details = page.getByRole('complementary', { name: 'Details' });
  const date = details.getByLabel('Due date');
  const noDate = details.getByText('No date', { exact: true });
  await expect(date).toHaveValue('');
  await expect(date).toHaveAttribute('data-empty', '');
  await expect(noDate).toBeVisible();

  // The engine draws nothing of its own in the empty field: with our mark out of the way, the
  // room of its date parts looks the same as with the parts taken out by force. The picker
  // button, drawn in both and not what is checked, is hidden: in some runs the engine paints its
  // icon's edge a shade differently from one paint to the next, and each shot repaints the field.
  // Four pixels inside the border likewise: the antialiased rounded edge of a field whose
  // background is not opaque is repainted by a pixel when its content layer changes, and three
  // pixels in it still tints the clip's corners. Taken once the pane's sections have come (they
  // can move the field); each shot measures the field again.
  await expect(details.getByText('No comments yet.')).toBeVisible();
  const field = (pseudo: string, rule: string) =>
    page.addStyleTag({ content: `input[type='date']::-webkit-${pseudo} { ${rule} !important; }` });
  const picker = await field('calendar-picker-indicator', 'visibility: hidden');
  await noDate.evaluate((mark) => ((mark as HTMLElement).style.visibility = 'hidden'));
  const shot = async () => {
    const box = (await date.boundingBox())!;
    return page.screenshot({
      clip: { x: box.x + 4, y: box.y + 4, width: box.width - 8, height: box.height - 8 },
    });
  };
  const empty = await shot();
  // The shot sees the parts where they would be drawn.
  const drawn = await field('datetime-edit', '-webkit-text-fill-color: black');
  expect((await shot()).equals(empty)).toBe(false);
  await drawn.evaluate((tag) => (tag as HTMLStyleElement).remove());
  const none = await field('datetime-edit', 'visibility: hidden');
  expect((await shot()).equals(empty)).toBe(true);
  for (const tag of [none, picker]) await tag.evaluate((t) => (t as HTMLStyleElement).remove());
  await noDate.evaluate((mark) => ((mark as HTMLElement).style.visibility = ''));

  await date.fill('2026-12-24');
  await expect(date).not.toHaveAttribute('data-empty');
  await expect(noDate).toHaveCount(0);
  await expect
    .poll(async () => (await api<ApiTask>(request, `/tasks/${task.id}`)).dueDate?.slice(0, 10))
    .toBe('2026-12-24');

  await date.fill('');
  await expect(date).toHaveAttribute('data-empty', '');
  // The date parts stay shown while the field has the focus, for typing one in.
  await expect(noDate).toBeHidden();
  await date.blur();
  await expect(noDate).toBeVisible();
  await expect
    .poll(async () => (await api<ApiTask>(request, `/tasks/${task.id}`)).dueDate)
    .toBe(null);
  expect(shell.problems).toEqual([]);
});

test('delegate to an agent after the confirmation', async ({ page, request }) => {
  const task = await freshTask(request, 'Detail delegate');
  const shell = await openTask(page, task.title);
  const details = page.getByRole('complementary', { name: 'Details' });
  await details.getByRole('button', { name: 'You' }).click();
  const menu = page.getByRole('menu', { name: 'Assign to' });
  await menu.getByRole('menuitem', { name: /^Scout/ }).click();
  await expect(
    menu.getByText('Delegate to Scout? This is an agent. It will start working on the task.'),
  ).toBeVisible();
  await menu.getByRole('button', { name: 'Cancel' }).click();
  await expect(menu.getByRole('menuitem', { name: /^Scout/ })).toBeVisible();
  await menu.getByRole('menuitem', { name: /^Scout/ }).click();
  await menu.getByRole('button', { name: 'Delegate' }).click();
  await expect
    .poll(async () => {
      const t = await api<ApiTask>(request, `/tasks/${task.id}`);
      return t.assignee?.id ?? t.assigneeId;
    })
    .toBe('usr_agent_scout');
  expect(shell.problems).toEqual([]);
});

test('post a comment with a mention', async ({ page, request }) => {
  const task = await freshTask(request, 'Detail comment');
  const shell = await openTask(page, task.title);
  const details = page.getByRole('complementary', { name: 'Details' });
  await expect(details.getByText('No comments yet.')).toBeVisible();
  const composer = details.getByLabel('Add a comment', { exact: true });
  await composer.click();
  await composer.pressSequentially('Can you check this @mil');
  const list = page.getByRole('listbox', { name: 'Mention someone' });
  await expect(list.getByRole('option', { name: 'Milo Brandt' })).toBeVisible();
  await composer.press('Enter');
  await expect(composer).toHaveValue('Can you check this @Milo Brandt ');
  await composer.pressSequentially('please');
  await composer.press('Control+Enter');
  await expect(composer).toHaveValue('');
  await expect(details.getByText('Can you check this @Milo Brandt please')).toBeVisible();
  const comments = await api<{ content: string }[]>(request, `/comments?taskId=${task.id}`);
  expect(comments.map((c) => c.content).join('\n')).toContain('@Milo Brandt please');
  expect(shell.problems).toEqual([]);
});

/** A 2×2 PNG, enough for the browser to decode and draw. */
const png = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==',
  'base64',
);

test('upload a file as multipart, preview it through the byte download, remove it', async ({
  page,
  request,
}) => {
  const task = await freshTask(request, 'Detail attach');
  const shell = await openTask(page, task.title);
  const details = page.getByRole('complementary', { name: 'Details' });
  const since = (
    (await (await request.get(`${DEV_BACKEND}/__dev/requests`)).json()) as {
      requests: { seq: number }[];
    }
  ).requests.at(-1)?.seq;

  await details
    .getByLabel('Attach a file to this issue')
    .setInputFiles({ name: 'pixel.png', mimeType: 'image/png', buffer: png });
  await expect(details.getByText('pixel.png')).toBeVisible();

  const log = (await (
    await request.get(
      `${DEV_BACKEND}/__dev/requests?method=POST&path=/api/tasks/${task.id}/attachments${
        since === undefined ? '' : `&since=${since}`
      }`,
    )
  ).json()) as { requests: { status: number; headers: Record<string, string> }[] };
  expect(log.requests).toHaveLength(1);
  expect(log.requests[0]!.status).toBe(201);
  expect(log.requests[0]!.headers['content-type']).toMatch(
    /^multipart\/form-data; boundary=----veltora/,
  );
  const [attachment] = await api<{ id: string; fileName: string; size: number }[]>(
    request,
    `/tasks/${task.id}/attachments`,
  );
  expect(attachment).toMatchObject({ fileName: 'pixel.png', size: png.length });
  const stored = await request.get(
    `${DEV_BACKEND}/api/tasks/${task.id}/attachments/${attachment!.id}/download`,
    { headers: devAuth },
  );
  expect(Buffer.from(await stored.body()).equals(png)).toBe(true);

  // The thumbnail's bytes came through the shell's byte download.
  const zoom = details.getByRole('button', { name: 'View pixel.png full size' });
  await expect(zoom).toBeVisible();
  const downloads = (await shell.calls()).filter((c) => c.cmd === 'fetch_bytes');
  expect(downloads.map((c) => c.args.url)).toContain(
    `${DEV_BACKEND}/api/tasks/${task.id}/attachments/${attachment!.id}/download`,
  );
  await zoom.click();
  const viewer = page.getByRole('dialog', { name: 'pixel.png' });
  await expect(viewer.getByRole('img', { name: 'pixel.png' })).toBeVisible();

  // The window's own title bar stays above the viewer: its buttons and its drag region are what
  // the pointer reaches there, not the viewer's backdrop.
  await expectTitleBarReachable(shell);
  await expect(viewer).toBeVisible();

  // Escape closes only the viewer and hands the focus back to the thumbnail.
  await page.keyboard.press('Escape');
  await expect(viewer).toHaveCount(0);
  await expect(zoom).toBeFocused();
  await expect(details).toBeVisible();

  await details.getByRole('button', { name: 'Remove pixel.png' }).click();
  await expect(details.getByText('pixel.png')).toHaveCount(0);
  expect(await api<unknown[]>(request, `/tasks/${task.id}/attachments`)).toEqual([]);
  expect(shell.problems).toEqual([]);
});

test('the assignee menus open inside a short window and close with Escape', async ({ page }) => {
  const shell = await openTask(page, 'Prepare the sprint demo');
  await page.setViewportSize({ width: 1280, height: 540 });
  const details = page.getByRole('complementary', { name: 'Details' });
  const menu = page.getByRole('menu', { name: 'Assign to' });
  const expectInWindow = async () => {
    const box = (await menu.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.y).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(1280);
    expect(box.y + box.height).toBeLessThanOrEqual(540);
    return box;
  };

  // The done subtask's compact button sits less than the flip height above the window's bottom.
  const subtask = details
    .getByRole('listitem')
    .filter({ hasText: 'Collect the usage metrics' })
    .getByRole('button', { name: 'Milo Brandt' });
  const button = (await subtask.boundingBox())!;
  expect(540 - (button.y + button.height)).toBeLessThan(260);
  await subtask.click();
  await expect(menu.getByRole('menuitem', { name: 'Milo Brandt' })).toBeVisible();
  const box = await expectInWindow();
  expect(box.y + box.height).toBeLessThanOrEqual(button.y);
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(subtask).toBeFocused();
  await expect(details).toBeVisible();

  // The task's own field, higher up, opens downwards and also stays inside.
  const own = details.getByRole('button', { name: 'You' });
  await own.click();
  await expect(menu.getByRole('menuitem', { name: 'Milo Brandt' })).toBeVisible();
  expect((await expectInWindow()).y).toBeGreaterThan((await own.boundingBox())!.y);
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(own).toBeFocused();
  expect(shell.problems).toEqual([]);
});
