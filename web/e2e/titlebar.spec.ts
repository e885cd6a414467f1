import type { APIRequestContext, Locator, Page } from '@playwright/test';
import {
  DEV_BACKEND,
  DEV_ORG_ID,
  devAuth,
  devSession,
  expect,
  expectTitleBarReachable,
  openPage,
  test,
} from './fixtures';

test.describe('title bar', () => {
  test('pressing on the bar or the product name moves the window; buttons do not', async ({
    page,
  }) => {
    const shell = await openPage(page);
    const name = page.locator('header.titlebar').getByText('Veltora Tasks');
    await expect(name).toBeVisible();
    const drags = async () =>
      (await shell.calls()).filter((c) => c.cmd === 'window.start_dragging').length;

    const box = (await name.boundingBox())!;
    await page.mouse.move(box.x + 5, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await expect.poll(drags).toBe(1);

    await page.getByRole('button', { name: 'Minimize' }).click();
    await expect
      .poll(async () => (await shell.calls()).some((c) => c.cmd === 'window.minimize'))
      .toBe(true);
    expect(await drags()).toBe(1);
  });

  test('the middle button follows the maximized state', async ({ page }) => {
    await openPage(page);
    await page.getByRole('button', { name: 'Maximize' }).click();
    await expect(page.getByRole('button', { name: 'Restore' })).toBeVisible();
    await page.getByRole('button', { name: 'Restore' }).click();
    await expect(page.getByRole('button', { name: 'Maximize' })).toBeVisible();
    // A double click on the bar maximizes too, and the label follows the resize.
    await page.locator('header.titlebar').dblclick({ position: { x: 200, y: 10 } });
    await expect(page.getByRole('button', { name: 'Restore' })).toBeVisible();
  });

  test('Close asks the shell to close (hide) the window', async ({ page }) => {
    const shell = await openPage(page);
    await page.getByRole('button', { name: 'Close' }).click();
    await expect
      .poll(async () => (await shell.calls()).filter((c) => c.cmd === 'window.close').length)
      .toBe(1);
    expect(shell.problems).toEqual([]);
  });
});

// The layers over the page that leave the title bar to the window: while one is open the window can
// still be moved, minimized and closed, and a press on the layer's backdrop still closes it.
const overlays: {
  name: string;
  /** Stores what the overlay needs before the page loads (the list reads the tasks once). */
  seed?: (request: APIRequestContext) => Promise<string>;
  open: (page: Page, seeded: string) => Promise<Locator>;
}[] = [
  {
    name: 'the keyboard shortcut list',
    open: async (page) => {
      await page.locator('body').press('?');
      return page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    },
  },
  {
    name: 'the project dialog',
    seed: async (request) => {
      const title = `Title bar ${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;
      const res = await request.post(`${DEV_BACKEND}/api/tasks`, {
        headers: devAuth,
        data: { projectId: 'prj_website', title, assigneeId: 'usr_dana' },
      });
      expect(res.status()).toBe(201);
      return title;
    },
    open: async (page, title) => {
      await page.getByRole('searchbox', { name: 'Search tasks' }).fill(title);
      await page
        .getByTestId('task-row')
        .filter({ hasText: title })
        .getByRole('button', { name: 'Website refresh' })
        .click();
      return page.getByRole('dialog', { name: 'Project Website refresh' });
    },
  },
];

for (const overlay of overlays) {
  test(`the title bar stays usable while ${overlay.name} is open`, async ({ page, request }) => {
    const seeded = (await overlay.seed?.(request)) ?? '';
    await page.setViewportSize({ width: 1280, height: 800 });
    const shell = await openPage(page, {
      activeOrg: DEV_ORG_ID,
      tokens: { [DEV_ORG_ID]: devSession },
    });
    await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
    const dialog = await overlay.open(page, seeded);
    await expect(dialog).toBeVisible();

    await expectTitleBarReachable(shell);
    const bar = page.locator('header.titlebar');
    await bar.getByRole('button', { name: 'Close' }).click();
    await expect
      .poll(async () => (await shell.calls()).filter((c) => c.cmd === 'window.close').length)
      .toBe(1);
    await expect(dialog).toBeVisible();

    // The backdrop starts where the bar ends, with the panel centred across it.
    const barBox = (await bar.boundingBox())!;
    const backdropBox = (await dialog.locator('..').boundingBox())!;
    const dialogBox = (await dialog.boundingBox())!;
    expect(backdropBox.y).toBeCloseTo(barBox.y + barBox.height, 0);
    expect(dialogBox.y).toBeGreaterThan(backdropBox.y);
    expect(dialogBox.x + dialogBox.width / 2).toBeCloseTo(backdropBox.x + backdropBox.width / 2, 0);

    await page.mouse.click(5, backdropBox.y + 5);
    await expect(dialog).toHaveCount(0);
    expect(shell.problems).toEqual([]);
  });
}
