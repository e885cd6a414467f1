// The task list at its largest, 1,000 tasks (longList.ts): only a screenful of rows is drawn, the
// headings count every task, j walks to a far row and brings it into view, and that row's menu
// opens at the row.

import { expect, test } from './fixtures';
import { farTitle, openLongList } from './longList';

test('1,000 tasks: a screenful drawn, full counts, j to a far row, its menu at the row', async ({
  page,
}) => {
  const counts = await openLongList(page);
  const rows = page.getByTestId('task-row');
  expect(await rows.count()).toBeLessThan(100);
  await expect(page.getByText(`${counts.open} open`)).toBeVisible();
  await expect(page.getByRole('heading', { name: `Overdue · ${counts.overdue}` })).toBeVisible();
  await expect(page.getByText(farTitle(300))).toHaveCount(0);

  await page.getByRole('heading', { name: /^Overdue/ }).click();
  for (let i = 0; i <= 300; i++) await page.keyboard.press('j');
  const selected = page.locator('[data-testid="task-row"][aria-selected="true"]');
  await expect(selected).toContainText(farTitle(300));
  await expect(selected).toBeInViewport();
  expect(await rows.count()).toBeLessThan(100);
  // The heading of a section scrolled far away is still there with its count.
  await expect(page.getByRole('heading', { name: `Overdue · ${counts.overdue}` })).toHaveCount(1);

  await page.keyboard.press('k');
  await expect(selected).toContainText(farTitle(299));
  await expect(selected).toBeInViewport();

  const button = selected.getByRole('button', { name: 'Task actions' });
  await button.click();
  const menu = selected.getByRole('menu');
  await expect(menu).toBeVisible();
  const at = (await button.boundingBox())!;
  const box = (await menu.boundingBox())!;
  // Right-aligned at its button, just under it or (this low in the window) just over it.
  expect(Math.abs(box.x + box.width - (at.x + at.width))).toBeLessThan(2);
  const gap = box.y >= at.y ? box.y - (at.y + at.height) : at.y - (box.y + box.height);
  expect(gap).toBeGreaterThanOrEqual(-1);
  expect(gap).toBeLessThan(12);
  // Nothing of a later row paints over the menu.
  const middle = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x!, y!)?.closest('[role="menu"]') !== null,
    [box.x + box.width / 2, box.y + Math.min(box.height / 2, 60)],
  );
  expect(middle).toBe(true);
});
