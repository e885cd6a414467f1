// The Settings screen and the shortcut list in the signed-in main window, with the fake shell and
// the development back end.

import type { Page } from '@playwright/test';
import { DEV_ORG_ID, devSession, expect, openPage, test, type OpenPageOptions } from './fixtures';

const session = devSession;

async function signedIn(page: Page, options: OpenPageOptions = {}) {
  await page.setViewportSize({ width: 1280, height: 800 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: session },
    ...options,
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  return shell;
}

async function openSettings(page: Page) {
  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button', { name: 'Settings' })
    .click();
  await expect(page.getByRole('heading', { name: 'Settings' })).toBeVisible();
}

test('settings persist across a reload', async ({ page }) => {
  const shell = await signedIn(page, { version: '0.3.31' });
  await openSettings(page);
  await expect(page.getByText('Version 0.3.31')).toBeVisible();

  await page.getByRole('switch', { name: 'Daily reminder' }).click();
  await page.getByRole('combobox', { name: 'Remind at' }).selectOption({ label: '7:00 AM' });
  await page
    .getByRole('combobox', { name: 'Quiet hours start' })
    .selectOption({ label: '9:00 PM' });
  await page.getByRole('combobox', { name: 'Refresh every' }).selectOption({ label: '5 minutes' });
  await page.getByRole('switch', { name: 'Tell me when an agent is blocked' }).click();
  await page.getByRole('button', { name: 'Dark' }).click();
  await page.getByRole('switch', { name: 'Launch at startup' }).click();
  await expect(page.getByRole('switch', { name: 'Launch at startup' })).toHaveAttribute(
    'aria-checked',
    'true',
  );
  expect((await shell.state()).startup.enabled).toBe(true);
  const storedCopy = () =>
    page.evaluate(
      () => JSON.parse(localStorage.getItem('veltora.settings') ?? '{}') as Record<string, unknown>,
    );
  expect(await storedCopy()).toMatchObject({ launchAtStartup: true });

  await page.reload();
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await openSettings(page);
  await expect(page.getByRole('switch', { name: 'Daily reminder' })).toHaveAttribute(
    'aria-checked',
    'true',
  );
  await expect(page.getByRole('combobox', { name: 'Remind at' })).toHaveValue('7');
  await expect(page.getByRole('combobox', { name: 'Quiet hours start' })).toHaveValue('21');
  await expect(
    page.getByText('Notifications are suppressed between 9:00 PM and 8:00 AM.'),
  ).toBeVisible();
  await expect(page.getByRole('combobox', { name: 'Refresh every' })).toHaveValue('300');
  await expect(
    page.getByRole('switch', { name: 'Tell me when an agent is blocked' }),
  ).toHaveAttribute('aria-checked', 'false');
  await expect(page.getByRole('button', { name: 'Dark' })).toHaveAttribute('aria-pressed', 'true');
  // The reloaded page gets a fresh shell whose login item is off: the switch and the stored copy
  // follow the shell, not the page's memory.
  await expect(page.getByRole('switch', { name: 'Launch at startup' })).toHaveAttribute(
    'aria-checked',
    'false',
  );
  expect(await storedCopy()).toMatchObject({
    remindersEnabled: true,
    reminderHour: 7,
    quietHoursStart: 21,
    pollSeconds: 300,
    agentAlertsEnabled: false,
    theme: 'dark',
    launchAtStartup: false,
  });
  expect(shell.problems).toEqual([]);
});

test('the default project is chosen in the project picker and kept across a reload', async ({
  page,
}) => {
  const shell = await signedIn(page);
  await openSettings(page);
  const trigger = page.getByRole('button', { name: 'Default project' });
  await expect(trigger).toHaveText('First project');
  await trigger.click();
  const list = page.getByRole('listbox', { name: 'Default project' });
  const second = list.getByRole('option').nth(1);
  const name = (await second.textContent()) ?? '';
  expect(name).not.toBe('');
  // The search narrows the list; Enter picks the highlighted project.
  await page.getByPlaceholder('Search projects…').fill(name);
  await expect(list.getByRole('option').first()).toHaveText(name);
  await page.keyboard.press('Enter');
  await expect(list).toBeHidden();
  await expect(trigger).toHaveText(name);

  await page.reload();
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await openSettings(page);
  await expect(page.getByRole('button', { name: 'Default project' })).toHaveText(name);
  expect(shell.problems).toEqual([]);
});

test('the update row checks and installs, and restarts the program', async ({ page }) => {
  const shell = await signedIn(page, {
    update: { version: '9.9.0', chunks: [400, 600] },
  });
  await openSettings(page);
  await page.getByRole('button', { name: 'Check for updates' }).click();
  await expect(page.getByText('Version 9.9.0 is available.')).toBeVisible();
  await page.getByRole('button', { name: 'Install and restart' }).click();
  await expect(page.getByText('Downloading version 9.9.0, 100%')).toBeVisible();
  await expect.poll(async () => (await shell.state()).restarts).toBe(1);
  expect((await shell.state()).installed).toEqual(['9.9.0']);
  expect(shell.problems).toEqual([]);
});

test('the shortcut list opens with "?" and closes with Escape', async ({ page }) => {
  const shell = await signedIn(page);
  await page.locator('body').press('?');
  const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByText('Command palette: jump to a task, project or view')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();

  // The backdrop closes it too; a click in the panel does not.
  await page.locator('body').press('?');
  await dialog.getByRole('heading', { name: 'Keyboard shortcuts' }).click();
  await expect(dialog).toBeVisible();
  const backdrop = (await page.getByTestId('shortcuts-backdrop').boundingBox())!;
  await page.mouse.click(backdrop.x + 5, backdrop.y + 5);
  await expect(dialog).toBeHidden();
  expect(shell.problems).toEqual([]);
});

test('at 700 px the shortcut list scrolls under its title and Close, which stay put', async ({
  page,
}) => {
  const shell = await signedIn(page);
  await page.setViewportSize({ width: 700, height: 800 });
  await page.locator('body').press('?');
  const dialog = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
  const title = dialog.getByRole('heading', { name: 'Keyboard shortcuts' });
  const close = dialog.getByRole('button', { name: 'Close' });
  const list = page.getByTestId('shortcuts-list');
  await expect(list).toBeFocused();
  // The list is longer than the panel lets it be.
  expect(await list.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
  const before = [(await title.boundingBox())!, (await close.boundingBox())!];
  await page.keyboard.press('End');
  await expect.poll(() => list.evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  await expect(list.locator('li').last()).toBeInViewport({ ratio: 1 });
  expect([(await title.boundingBox())!, (await close.boundingBox())!]).toEqual(before);
  await expect(title).toBeInViewport({ ratio: 1 });
  await close.click();
  await expect(dialog).toBeHidden();
  expect(shell.problems).toEqual([]);
});

test('the sticky header hides what scrolls under it, with or without a blur behind it', async ({
  page,
}) => {
  const shell = await signedIn(page);
  await openSettings(page);
  const header = page.getByRole('heading', { name: 'Settings' }).locator('xpath=ancestor::header');
  await page.locator('[data-view=settings]').evaluate((el) => el.scrollTo(0, 300));
  for (const dark of [false, true]) {
    await page.evaluate((on) => document.documentElement.classList.toggle('dark', on), dark);
    // A colour without an alpha part is fully opaque.
    await expect(header).toHaveCSS('background-color', /^rgb\(/);
  }
  expect(shell.problems).toEqual([]);
});
