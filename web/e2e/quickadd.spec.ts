// The quick-add window's page in the browser, with the fake shell and the development back end.

import { DEV_ACCESS_TOKEN, DEV_BACKEND, DEV_ORG_ID, expect, openPage, test } from './fixtures';

const session = {
  access_token: DEV_ACCESS_TOKEN,
  expires_at: Date.now() + 3_600_000,
  org_id: DEV_ORG_ID,
  org_name: 'Veltora Dev Workspace',
  user_id: 'usr_dana',
  email: 'dana@veltora.example',
  client_id: 'test-client',
};
const signedIn = {
  label: 'quickadd',
  activeOrg: DEV_ORG_ID,
  tokens: { [DEV_ORG_ID]: session },
  innerSize: { width: 520, height: 150 },
};
const FOCUS = 'veltora://window-focus';

test.describe('quick add', () => {
  test('signed out it says so', async ({ page }) => {
    const shell = await openPage(page, { label: 'quickadd', activeOrg: null });
    await expect(
      page.getByText('Sign in to Veltora Tasks first, then this quick-add works.'),
    ).toBeVisible();
    // The window is transparent around its rounded panel.
    await expect(page.locator('body')).toHaveCSS('background-color', 'rgba(0, 0, 0, 0)');
    expect(shell.problems).toEqual([]);
  });

  test('the panel and its preview are opaque, with or without a blur behind them', async ({
    page,
  }) => {
    const shell = await openPage(page, signedIn);
    const input = page.getByPlaceholder('Add a task, then press Enter');
    await expect(input).toBeFocused();
    await input.fill('Water the plants tomorrow');
    await input.press('Tab');
    await expect(page.getByTestId('add-preview')).toBeVisible();
    for (const dark of [false, true]) {
      await page.evaluate((on) => document.documentElement.classList.toggle('dark', on), dark);
      // A colour without an alpha part is fully opaque.
      await expect(page.getByTestId('quickadd')).toHaveCSS('background-color', /^rgb\(/);
    }
    expect(shell.problems).toEqual([]);
  });

  test('adds a parsed task on the back end and hides', async ({ page, request }) => {
    const shell = await openPage(page, signedIn);
    const title = `Call Anna ${Date.now()}`;
    const input = page.getByPlaceholder('Add a task, then press Enter');
    await expect(page.getByRole('button', { name: 'Project' })).toBeEnabled();
    await expect(input).toBeFocused();
    await input.fill(`${title} tomorrow !!`);
    await input.press('Tab');
    await expect(page.getByText('Will add:')).toBeVisible();
    await input.press('Enter');
    await expect.poll(async () => (await shell.state()).quickAddHidden).toBe(1);
    const answer = await request.get(
      `${DEV_BACKEND}/api/tasks/mine?limit=1000&search=${encodeURIComponent(title)}`,
      {
        headers: { authorization: `Bearer ${DEV_ACCESS_TOKEN}` },
      },
    );
    const tasks = (await answer.json()) as { title: string; priority: string; dueDate: string }[];
    const made = tasks.find((t) => t.title === title);
    expect(made?.priority).toBe('HIGH');
    const tomorrow = new Date(Date.now() + 86_400_000).toISOString().slice(0, 10);
    expect(made?.dueDate.slice(0, 10)).toBe(tomorrow);
    expect(shell.problems).toEqual([]);
  });

  test('focus reloads the projects; blur and Escape hide after shrinking back', async ({
    page,
  }) => {
    const shell = await openPage(page, signedIn);
    await expect(page.getByRole('button', { name: 'Project' })).toBeEnabled();
    const loads = async () => (await shell.calls()).filter((c) => c.cmd === 'load_token').length;
    expect(await loads()).toBe(1);
    await shell.emit(FOCUS, true);
    await expect.poll(loads).toBe(2);

    await page.getByRole('button', { name: 'Project' }).click();
    await expect(page.getByPlaceholder('Search projects…')).toBeFocused();
    await expect
      .poll(
        async () =>
          (await page.evaluate(() => window.__VELTORA_FAKE_SHELL__!.window.innerSize)).height,
      )
      .toBeGreaterThan(150);
    await page.keyboard.press('Escape');
    await expect.poll(async () => (await shell.state()).quickAddHidden).toBe(1);
    expect(await page.evaluate(() => window.__VELTORA_FAKE_SHELL__!.window.innerSize)).toEqual({
      width: 520,
      height: 150,
    });
    await shell.emit(FOCUS, false);
    await expect.poll(async () => (await shell.state()).quickAddHidden).toBe(2);
    expect(shell.problems).toEqual([]);
  });
});
