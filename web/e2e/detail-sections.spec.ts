// The task detail's comments, files and people that failed to load while the back end answered
// with errors: each says so with a Retry, and all come back once the list's next poll is answered.

import {
  DEV_BACKEND,
  DEV_ORG_ID,
  devAuth,
  devSession,
  devSwitches,
  expect,
  openPage,
  test,
} from './fixtures';

test("sections that failed to load come back with the list's next answered poll", async ({
  page,
  request,
}) => {
  const title = `Sections back ${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
  const created = await request.post(`${DEV_BACKEND}/api/tasks`, {
    headers: devAuth,
    data: { projectId: 'prj_website', title, assigneeId: 'usr_dana' },
  });
  expect(created.status()).toBe(201);
  const { id } = (await created.json()) as { id: string };

  await page.setViewportSize({ width: 1280, height: 900 });
  // The page's own clock, so the list's minute between polls passes at once.
  await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
    clockAt: Date.now(),
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');

  // The list is loaded; the detail's reads fail as it opens.
  for (const path of [
    '/api/comments',
    `/api/tasks/${id}/attachments`,
    '/api/projects/prj_website',
  ]) {
    await devSwitches('POST', '/__dev/switches/errors', {
      method: 'GET',
      path,
      status: 500,
      error: 'Busy.',
    });
  }
  await page.keyboard.press('Control+k');
  const search = page.getByRole('combobox', { name: 'Command palette search' });
  await search.fill(title);
  await expect(page.getByRole('option').first()).toContainText(title);
  await search.press('Enter');
  const details = page.getByRole('complementary', { name: 'Details' });
  await expect(details.getByRole('textbox', { name: 'Title' })).toHaveValue(title);

  const commentsLine = details.getByText("Couldn't load comments.");
  const filesLine = details.getByText("Couldn't load attachments.");
  await expect(commentsLine).toBeVisible();
  await expect(filesLine).toBeVisible();
  await expect(commentsLine.locator('..').getByRole('button', { name: 'Retry' })).toBeVisible();
  await expect(filesLine.locator('..').getByRole('button', { name: 'Retry' })).toBeVisible();
  await details.getByRole('button', { name: 'You' }).click();
  const people = page.getByRole('menu', { name: 'Assign to' });
  await expect(people.getByText("Couldn't load people.")).toBeVisible();
  await page.keyboard.press('Escape');

  // The back end is well again; the list's next poll brings every section back.
  await devSwitches('DELETE', '/__dev/switches');
  await page.clock.runFor(61_000);
  await expect(details.getByText('No comments yet.')).toBeVisible();
  await expect(commentsLine).toBeHidden();
  await expect(filesLine).toBeHidden();
  await details.getByRole('button', { name: 'You' }).click();
  await expect(people.getByRole('menuitem').first()).toBeVisible();
  await expect(people.getByText("Couldn't load people.")).toBeHidden();
});
