// A task list at its largest, 1,000 tasks: the page's answer of the user's tasks is the back
// end's own list followed by overdue tasks made here (so no other suite sees them), due one per
// day from long ago, so they lead the list in this order.

import type { Page } from '@playwright/test';
import { DEV_BACKEND, DEV_ORG_ID, devSession, expect, openPage } from './fixtures';

export const listSize = 1_000;

interface ApiTask {
  id: string;
  title: string;
  status: string;
  dueDate: string | null;
}

// Dates as the page sees them: the configuration runs the browser in UTC.
const todayUtc = () => new Date().toISOString().slice(0, 10);
const daysAgo = (n: number) => new Date(Date.now() - n * 86_400_000).toISOString().slice(0, 10);
export const farTitle = (i: number) => `Far task ${String(i).padStart(4, '0')}`;

export interface LongListOptions {
  width?: number;
  height?: number;
  /** Passed on to `openPage`: the page's clock starts there. */
  clockAt?: Date;
  /**
   * Holds the weekly recap's own request for the user's tasks (the one for up to 500) until
   * this resolves; the recap then counts one task closed at `closedAt`.
   */
  recap?: { release: Promise<void>; closedAt: Date };
}

/** Opens the signed-in page with the long list; resolves once its first far task is drawn. */
export async function openLongList(
  page: Page,
  { width = 1280, height = 900, clockAt, recap }: LongListOptions = {},
): Promise<{ overdue: number; open: number }> {
  const counts = { overdue: 0, open: 0 };
  await page.route(`${DEV_BACKEND}/api/tasks/mine**`, async (route) => {
    const isRecap = new URL(route.request().url()).searchParams.get('limit') === '500';
    if (isRecap && recap) await recap.release;
    const response = await route.fetch();
    const real = (await response.json()) as ApiTask[];
    const template = real[0]!;
    if (isRecap) {
      const closed = { ...template, id: 'tsk_far_closed', status: 'DONE' };
      const completedAt = (recap?.closedAt ?? new Date()).toISOString();
      await route.fulfill({ response, json: [...real, { ...closed, completedAt }] });
      return;
    }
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
  await page.setViewportSize({ width, height });
  await openPage(page, { activeOrg: DEV_ORG_ID, tokens: { [DEV_ORG_ID]: devSession }, clockAt });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await expect(page.getByText(farTitle(0))).toBeVisible();
  return counts;
}

/** Opens the detail of far task `i` by a click on its title; resolves once the detail shows. */
export async function openFarDetail(page: Page, i: number) {
  const details = page.getByRole('complementary', { name: 'Details' });
  await page
    .getByTestId('task-row')
    .filter({ hasText: farTitle(i) })
    .getByText(farTitle(i))
    .click();
  await expect(details).toBeVisible();
  return details;
}
