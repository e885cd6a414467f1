// The search boxes of the main window each show one clear button, the page's own: the engine's
// cancel mark is not drawn beside it.

import type { Locator, Page } from '@playwright/test';
import { DEV_ORG_ID, devSession, expect, openPage, test } from './fixtures';

/**
 * The pixels of the box's right half (inside its border) that differ from its background, with
 * text in it and the page's own clear button hidden: the engine's cancel mark is all that could
 * be drawn there.
 */
async function inkRightOfText(page: Page, box: Locator): Promise<number> {
  await box.fill('a');
  await box.evaluate((input) => {
    (input as HTMLElement).style.caretColor = 'transparent';
    input.parentElement!.querySelectorAll('button').forEach((button) => {
      button.style.visibility = 'hidden';
    });
  });
  const shot = (await box.screenshot()).toString('base64');
  return page.evaluate(async (base64) => {
    const image = new Image();
    image.src = `data:image/png;base64,${base64}`;
    await image.decode();
    const canvas = document.createElement('canvas');
    canvas.width = image.width;
    canvas.height = image.height;
    const context = canvas.getContext('2d')!;
    context.drawImage(image, 0, 0);
    const inset = 4;
    const { data } = context.getImageData(0, 0, image.width, image.height);
    const at = (x: number, y: number) => (y * image.width + x) * 4;
    const ground = at(inset, inset);
    let ink = 0;
    for (let y = inset; y < image.height - inset; y++) {
      for (let x = Math.floor(image.width / 2); x < image.width - inset; x++) {
        const p = at(x, y);
        const diff = [0, 1, 2].some((c) => Math.abs(data[p + c]! - data[ground + c]!) > 40);
        if (diff) ink++;
      }
    }
    return ink;
  }, shot);
}

test('the task, issue and agent searches draw no second clear mark', async ({ page }) => {
  await page.setViewportSize({ width: 1280, height: 800 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  const nav = page.getByRole('navigation', { name: 'Navigation' });

  const tasks = page.getByRole('searchbox', { name: 'Search tasks' });
  await tasks.fill('x');
  // The page's own clear button is there while the box holds text.
  await expect(page.getByRole('button', { name: 'Clear search' })).toBeVisible();
  expect(await inkRightOfText(page, tasks)).toBe(0);

  await nav.getByRole('button', { name: /^Issues/ }).click();
  const issues = page.getByRole('searchbox', { name: 'Search issues' });
  await expect(issues).toBeVisible({ timeout: 15_000 });
  expect(await inkRightOfText(page, issues)).toBe(0);

  await nav.getByRole('button', { name: /^Agents/ }).click();
  const agents = page.getByRole('searchbox', { name: 'Search agent work' });
  await expect(agents).toBeVisible({ timeout: 15_000 });
  expect(await inkRightOfText(page, agents)).toBe(0);
  expect(shell.problems).toEqual([]);
});
