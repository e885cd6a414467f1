import { expect, openPage, test } from './fixtures';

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
