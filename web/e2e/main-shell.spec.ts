// The signed-in main window against the development back end: which layout each window width
// gets, the detail pane as an overlay or a column, the sidebar's resize handle and the feedback
// form's request.

import type { Page } from '@playwright/test';
import {
  DEV_BACKEND,
  DEV_ORG_ID,
  devSession,
  devSwitches,
  expect,
  openPage,
  test,
  type OpenPageOptions,
} from './fixtures';

const session = devSession;

async function signedIn(page: Page, width: number, options: OpenPageOptions = {}) {
  await page.setViewportSize({ width, height: 760 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: session },
    ...options,
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  return shell;
}

async function openTaskFromPalette(page: Page, title: string) {
  await page.keyboard.press('Control+k');
  const search = page.getByRole('combobox', { name: 'Command palette search' });
  await expect(search).toBeFocused();
  await search.fill(title);
  await expect(page.getByRole('option').first()).toContainText(title);
  await search.press('Enter');
  await expect(page.getByRole('dialog', { name: 'Command palette' })).toHaveCount(0);
}

for (const width of [767, 768, 1023, 1024]) {
  test(`layout at ${width} px`, async ({ page }) => {
    const shell = await signedIn(page, width);
    const wide = width >= 768;
    const sidebar = page.getByRole('navigation', { name: 'Navigation' });
    const views = page.getByRole('tablist', { name: 'Views' });
    await expect(sidebar).toHaveCount(wide ? 1 : 0);
    await expect(page.getByRole('separator', { name: 'Resize sidebar' })).toHaveCount(wide ? 1 : 0);
    await expect(views).toHaveCount(wide ? 0 : 1);
    if (wide) {
      await sidebar.getByRole('button', { name: /^Issues/ }).click();
      await expect(page.getByRole('heading', { name: 'Issues', level: 1 })).toBeVisible();
      await sidebar.getByRole('button', { name: /^My tasks/ }).click();
    } else {
      await expect(views.getByRole('tab')).toHaveText([
        /^My tasks/,
        /^Agents/,
        /^Issues/,
        /^Inbox/,
        /^Ideas/,
      ]);
      await expect(views.getByRole('tab', { name: /^My tasks/ })).toHaveAttribute(
        'aria-selected',
        'true',
      );
      await views.getByRole('tab', { name: /^Issues/ }).click();
      await expect(views.getByRole('tab', { name: /^Issues/ })).toHaveAttribute(
        'aria-selected',
        'true',
      );
      // The list headers belong to the wide layout.
      await expect(page.getByRole('heading', { name: 'Issues', level: 1 })).toBeHidden();
      await views.getByRole('tab', { name: /^My tasks/ }).click();
    }

    await openTaskFromPalette(page, 'Call the venue about the offsite');
    const details = page.getByRole('complementary', { name: 'Details' });
    await expect(details).toBeVisible();
    const box = (await details.boundingBox())!;
    const closeButton = page.getByRole('button', { name: 'Close' });
    const titleBar = (await closeButton.boundingBox())!;
    // Below the title bar either way, so the window buttons stay reachable.
    expect(box.y).toBeGreaterThanOrEqual(titleBar.y + titleBar.height - 1);
    await expect(closeButton).toBeVisible();
    if (width >= 1024) {
      await expect(page.getByRole('separator', { name: 'Resize details pane' })).toBeVisible();
      // 432 px by default, never so wide that the list gets under 373 px beside the sidebar.
      const cap = width - Math.min(240, 0.31 * width) - 373;
      expect(Math.round(box.width)).toBe(Math.round(Math.min(432, cap)));
      expect(Math.round(box.x + box.width)).toBe(width);
    } else {
      await expect(page.getByRole('separator', { name: 'Resize details pane' })).toHaveCount(0);
      expect(box.x).toBe(0);
      expect(Math.round(box.width)).toBe(width);
    }
    // Ctrl+K does nothing while a task is open.
    await page.keyboard.press('Control+k');
    await expect(page.getByRole('dialog', { name: 'Command palette' })).toHaveCount(0);
    await details.getByRole('button', { name: 'Back', exact: true }).click();
    await expect(details).toHaveCount(0);
    expect(shell.problems).toEqual([]);
  });
}

test('the sidebar shows the seeded organisation and its active projects', async ({ page }) => {
  const shell = await signedIn(page, 1280);
  const sidebar = page.getByRole('navigation', { name: 'Navigation' });
  await expect(sidebar.getByText('dana@veltora.example')).toBeVisible();
  const projects = sidebar.getByRole('button', {
    name: /^(Website refresh|Mobile app|Operations|Support backlog|Partner portal|Legacy migration)/,
  });
  // Completed projects are not listed by default; the others by open tasks, most first.
  await expect(projects).toHaveCount(5);
  await expect(sidebar.getByRole('button', { name: /^Legacy migration/ })).toHaveCount(0);
  await sidebar.getByRole('button', { name: /^Operations/ }).click();
  await expect(sidebar.getByRole('button', { name: /^Operations/ })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  await expect(sidebar.getByRole('button', { name: /^My tasks/ })).toHaveAttribute(
    'aria-pressed',
    'false',
  );
  // A second click clears the filter and My tasks is current again.
  await sidebar.getByRole('button', { name: /^Operations/ }).click();
  await expect(sidebar.getByRole('button', { name: /^My tasks/ })).toHaveAttribute(
    'aria-pressed',
    'true',
  );
  expect(shell.problems).toEqual([]);
});

test('dragging the sidebar past 460 px stops there and the width survives a reload', async ({
  page,
}) => {
  // Wide enough that the 31vw cap does not hide the 460 px limit.
  await signedIn(page, 1600);
  const sidebar = page.getByRole('navigation', { name: 'Navigation' });
  const handle = page.getByRole('separator', { name: 'Resize sidebar' });
  expect(Math.round((await sidebar.boundingBox())!.width)).toBe(240);
  const grip = (await handle.boundingBox())!;
  await page.mouse.move(grip.x + grip.width / 2, grip.y + 200);
  await page.mouse.down();
  await page.mouse.move(grip.x + 400, grip.y + 200, { steps: 8 });
  expect(Math.round((await sidebar.boundingBox())!.width)).toBe(460);
  await page.mouse.up();
  const stored = await page.evaluate(
    () => JSON.parse(localStorage.getItem('veltora.settings') ?? '{}') as { sidebarWidth?: number },
  );
  expect(stored.sidebarWidth).toBe(460);

  await page.reload();
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  expect(Math.round((await sidebar.boundingBox())!.width)).toBe(460);
});

test('feedback from Settings reaches the back end with its context and returns to Settings', async ({
  page,
}) => {
  const shell = await signedIn(page, 1280, { version: '0.3.31' });
  const before = (await (await fetch(`${DEV_BACKEND}/__dev/feedback`)).json()) as {
    feedback: unknown[];
  };
  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button', { name: 'Settings' })
    .click();
  await page.getByRole('button', { name: 'Send feedback' }).click();
  const title = page.getByRole('textbox', { name: 'Feedback title' });
  await expect(title).toBeFocused();
  await page.getByRole('button', { name: 'Send feedback' }).click();
  await expect(page.getByText('Give it a short title.')).toBeVisible();
  await expect(page.getByText('Add a little detail so we can act on it.')).toBeVisible();

  await page.getByRole('combobox', { name: 'Feedback type' }).selectOption('IMPROVEMENT');
  await title.fill('  Sidebar width  ');
  await page.getByRole('textbox', { name: 'Feedback details' }).fill('Remember it per monitor.');
  await page.getByRole('button', { name: 'Send feedback' }).dblclick();
  await expect(page.getByText('Thanks, that reached us.')).toBeVisible();

  const after = (await (await fetch(`${DEV_BACKEND}/__dev/feedback`)).json()) as {
    feedback: Record<string, unknown>[];
  };
  // Tests in other workers send feedback too: this test's is the one with its title.
  const added = after.feedback
    .slice(before.feedback.length)
    .filter((f) => f.title === 'Sidebar width');
  expect(added).toHaveLength(1);
  const userAgent = await page.evaluate(() => navigator.userAgent);
  expect(added[0]).toMatchObject({
    type: 'IMPROVEMENT',
    title: 'Sidebar width',
    description: 'Remember it per monitor.',
    page: 'desktop:settings',
    app: 'desktop',
    appVersion: '0.3.31',
    platform: userAgent.slice(0, 120),
    client: 'desktop',
  });

  await page.getByRole('button', { name: 'Done' }).click();
  await expect(page.locator('[data-view="settings"]')).toBeVisible();
  await page.getByRole('button', { name: 'Back', exact: true }).click();
  await expect(page.getByRole('navigation', { name: 'Navigation' })).toBeVisible();
  expect(shell.problems).toEqual([]);
});

test('a failed feedback request keeps the draft and can be sent again', async ({ page }) => {
  const shell = await signedIn(page, 1280);
  // The rule is this test's own: feedback that other tests send meanwhile neither meets nor
  // uses it up.
  await devSwitches('POST', '/__dev/switches/errors', {
    method: 'POST',
    path: '/api/feedback/companion',
    status: 503,
    error: 'Feedback is resting.',
    times: 1,
  });
  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button', { name: 'Settings' })
    .click();
  await page.getByRole('button', { name: 'Send feedback' }).click();
  await page.getByRole('textbox', { name: 'Feedback title' }).fill('Kept title');
  await page.getByRole('textbox', { name: 'Feedback details' }).fill('Kept details');
  await page.getByRole('button', { name: 'Send feedback' }).click();
  await expect(page.getByRole('alert')).toBeVisible();
  await expect(page.getByRole('textbox', { name: 'Feedback title' })).toHaveValue('Kept title');
  await expect(page.getByRole('button', { name: 'Send feedback' })).toBeEnabled();
  await page.getByRole('button', { name: 'Send feedback' }).click();
  await expect(page.getByText('Thanks, that reached us.')).toBeVisible();
  // The refused request is the only thing the page reported.
  expect(shell.problems.filter((p) => !p.includes('/feedback/companion'))).toEqual([]);
});
