// Headers a new user met broken: the Inbox's "Mark all read" in a 700 px window (where the list
// header is not shown), the list of a completed project (its name, not "My tasks"), and the list
// header beside an open detail at 1280 px (labels on one line, the name not cut early), and the
// add box's hint line in a window narrower than 640 px.

import type { Page } from '@playwright/test';
import { DEV_ORG_ID, devSession, expect, openPage, test } from './fixtures';

async function signedIn(page: Page, width: number) {
  await page.setViewportSize({ width, height: 800 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
    // The brief was seen a moment ago, so no tab switches on its own.
    storage: { 'veltora.settings': JSON.stringify({ lastAgentBriefSeenAt: Date.now() }) },
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  return shell;
}

const deepLink = (page: Page, url: string) =>
  page.evaluate((u) => window.__VELTORA_FAKE_SHELL__!.deepLink(u), url);

test('at 700 px the Inbox offers "Mark all read" with its unread count', async ({ page }) => {
  const shell = await signedIn(page, 700);
  await page
    .getByRole('tablist', { name: 'Views' })
    .getByRole('tab', { name: /^Inbox/ })
    .click();
  const button = page.getByRole('button', { name: 'Mark all read' });
  await expect(button).toBeVisible();
  const box = await button.boundingBox();
  expect(box!.width).toBeGreaterThan(40);
  expect(box!.height).toBeGreaterThan(10);
  await expect(page.getByText(/^\d+\+? unread$/).filter({ visible: true })).toHaveCount(1);
  expect(shell.problems).toEqual([]);
});

test("a completed project's list keeps its name", async ({ page }) => {
  const shell = await signedIn(page, 1280);
  await deepLink(page, 'veltora-tasks://project/prj_legacy');
  const header = page.locator('main h1').first();
  await expect(header).toHaveText('Legacy migration');
  await expect(page.getByText('No open tasks in Legacy migration.')).toBeVisible();
  await expect(page.getByText('No open tasks in .')).toHaveCount(0);
  expect(shell.problems).toEqual([]);
});

test('with the detail open at 1280 px the list header keeps its labels on one line', async ({
  page,
}) => {
  const shell = await signedIn(page, 1280);
  await deepLink(page, 'veltora-tasks://project/prj_website');
  const title = page.locator('main h1').first();
  await expect(title).toHaveText('Website refresh');
  await page.getByTestId('task-row').first().click();
  await expect(page.getByRole('complementary', { name: 'Details' })).toBeVisible();

  // The name is whole, and every label after it is one line high.
  expect(await title.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
  const header = title.locator('..');
  const labels = header.locator('span, button').filter({ visible: true });
  expect(await labels.count()).toBeGreaterThan(1);
  const lines = await labels.evaluateAll((els) =>
    els
      .filter((el) => (el.textContent ?? '').trim() !== '')
      .map((el) => {
        const style = getComputedStyle(el);
        const inner =
          el.getBoundingClientRect().height -
          parseFloat(style.paddingTop) -
          parseFloat(style.paddingBottom) -
          parseFloat(style.borderTopWidth) -
          parseFloat(style.borderBottomWidth);
        return {
          text: el.textContent.trim(),
          lines: Math.round(inner / parseFloat(style.lineHeight)),
        };
      }),
  );
  for (const { text, lines: count } of lines) expect(count, text).toBeLessThanOrEqual(1);
  expect(lines.map(({ text }) => text)).toContain('Log an issue');
  expect(shell.problems).toEqual([]);
});

test('at 600 px the add box still shows its hint beside the project', async ({ page }) => {
  const shell = await signedIn(page, 600);
  const project = page.getByRole('button', { name: 'Project' }).first();
  await expect(project).toBeVisible();
  const hint = page.getByText(/^Tab: quick · ✨: AI/);
  await expect(hint).toBeVisible();
  // Inside the window, not pushed past its edge.
  const box = (await hint.boundingBox())!;
  expect(box.x + box.width).toBeLessThanOrEqual(600);
  expect(shell.problems).toEqual([]);
});
