// The task list at its largest, 1,000 tasks: the page's answer of the user's tasks is the back
// end's own list followed by overdue tasks made here (so no other suite sees them), due one per
// day from long ago, so they lead the list in this order. Only a screenful of rows is drawn, the
// headings count every task, j walks to a far row and brings it into view, and that row's menu
// opens at the row.

import type { Page } from '@playwright/test';
import { DEV_BACKEND, DEV_ORG_ID, devSession, expect, openPage, test } from './fixtures';

const listSize = 1_000;

interface ApiTask {
  id: string;
  title: string;
  status: string;
  dueDate: string | null;
}

// Dates as the page sees them: the configuration runs the browser in UTC.
const todayUtc = () => new Date().toISOString().slice(0, 10);
const daysAgo = (n: number) => new Date(Date.now() - n * 86_400_000).toISOString().slice(0, 10);
const farTitle = (i: number) => `Far task ${String(i).padStart(4, '0')}`;

async function withLongList(page: Page): Promise<{ overdue: number; open: number }> {
  const counts = { overdue: 0, open: 0 };
  await page.route(`${DEV_BACKEND}/api/tasks/mine**`, async (route) => {
    const response = await route.fetch();
    const real = (await response.json()) as ApiTask[];
    const template = real[0]!;
    const made = Array.from({ length: listSize - real.length }, (_, i) => ({
      ...template,
      id: `tsk_far_${i}`,
      title: farTitle(i),
      status: 'TODO',
      completedAt: null,
      parentId: null,
      parent: null,
      hasSubtasks: false,
      openSubtaskCount: 0,
      recurringRule: null,
      dueDate: `${daysAgo(2000 - i)}T00:00:00.000Z`,
    }));
    const today = todayUtc();
    const open = real.filter((t) => t.status !== 'DONE');
    counts.open = open.length + made.length;
    counts.overdue =
      made.length + open.filter((t) => t.dueDate && t.dueDate.slice(0, 10) < today).length;
    await route.fulfill({ response, json: [...real, ...made] });
  });
  await page.setViewportSize({ width: 1280, height: 900 });
  await openPage(page, { activeOrg: DEV_ORG_ID, tokens: { [DEV_ORG_ID]: devSession } });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await expect(page.getByText(farTitle(0))).toBeVisible();
  return counts;
}

test('1,000 tasks: a screenful drawn, full counts, j to a far row, its menu at the row', async ({
  page,
}) => {
  const counts = await withLongList(page);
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
  // Right-aligned under its button.
  expect(Math.abs(box.x + box.width - (at.x + at.width))).toBeLessThan(2);
  expect(box.y).toBeGreaterThanOrEqual(at.y + at.height - 1);
  expect(box.y - (at.y + at.height)).toBeLessThan(12);
  // Nothing of a later row paints over the menu.
  const middle = await page.evaluate(
    ([x, y]) => document.elementFromPoint(x!, y!)?.closest('[role="menu"]') !== null,
    [box.x + box.width / 2, box.y + Math.min(box.height / 2, 60)],
  );
  expect(middle).toBe(true);
});
