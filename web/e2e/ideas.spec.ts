// The Ideas tab against the development back end: capture under a narrow status filter, AI
// feedback, promotion into a task, and an edit that meets a newer version of the idea. Every test
// works on ideas of its own, so other suites on the same back end are not disturbed.

import type { APIRequestContext, Page } from '@playwright/test';
import {
  DEV_BACKEND,
  DEV_ORG_ID,
  devAuth,
  devSession,
  expect,
  openPage,
  test,
  type ShellPage,
} from './fixtures';

interface ApiIdea {
  id: string;
  title: string;
  description: string | null;
  status: string;
  projectId: string | null;
  updateRevision: number;
}

const unique = (label: string) =>
  `${label} ${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

async function getIdea(request: APIRequestContext, id: string): Promise<ApiIdea> {
  const res = await request.get(`${DEV_BACKEND}/api/ideas/${id}`, { headers: devAuth });
  expect(res.ok()).toBe(true);
  return (await res.json()) as ApiIdea;
}

async function myIdeas(request: APIRequestContext): Promise<ApiIdea[]> {
  const res = await request.get(`${DEV_BACKEND}/api/ideas?scope=mine`, { headers: devAuth });
  expect(res.ok()).toBe(true);
  return (await res.json()) as ApiIdea[];
}

async function openIdeasTab(page: Page, settings: object = {}): Promise<ShellPage> {
  await page.setViewportSize({ width: 1280, height: 900 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
    storage: { 'veltora.settings': JSON.stringify(settings) },
  });
  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button', { name: /^Ideas/ })
    .click();
  await expect(page.getByRole('textbox', { name: 'Capture an idea' })).toBeVisible();
  return shell;
}

const details = (page: Page) => page.getByRole('complementary', { name: 'Details' });

test('capture under a narrow filter, get feedback, promote and see the detail close', async ({
  page,
  request,
}) => {
  const shell = await openIdeasTab(page, { ideaStatusFilter: ['PARKED'] });
  const filter = page.getByRole('button', { name: 'Filter ideas by status' });
  await expect(filter).toHaveText('Parked');

  const title = unique('Offer a dark theme');
  await page.getByRole('textbox', { name: 'Capture an idea' }).fill(title);
  await page.keyboard.press('Enter');
  await expect(page.getByRole('textbox', { name: 'Capture an idea' })).toHaveValue('');

  // The new idea is NEW, so the filter widens to show it, and the setting keeps that.
  await expect(filter).toHaveText('2 statuses');
  const stored = await page.evaluate(() => localStorage.getItem('veltora.settings'));
  expect((JSON.parse(stored ?? '{}') as { ideaStatusFilter?: string[] }).ideaStatusFilter).toEqual([
    'NEW',
    'PARKED',
  ]);
  const row = page.getByRole('button', { name: new RegExp(title) });
  await expect(row).toContainText('New');
  await expect(row).toContainText('🔒 Private to you');
  const created = (await myIdeas(request)).find((i) => i.title === title);
  expect(created?.status).toBe('NEW');

  await row.click();
  const sheet = details(page);
  await expect(sheet.getByRole('textbox', { name: 'Idea title' })).toHaveValue(title);
  await sheet.getByRole('button', { name: 'Get AI feedback' }).click();
  await expect(sheet.getByText(`"${title}" is promising but thin`, { exact: false })).toBeVisible();
  await expect(sheet.getByRole('listitem')).toHaveText([
    'Who asked for this?',
    'What happens if we never do it?',
  ]);
  await expect(sheet.getByText('Park it for now')).toBeVisible();
  await expect(sheet.getByRole('button', { name: 'Re-run' })).toBeEnabled();
  // The list learns the suggested route too.
  await expect(row).toContainText('✨ Park it for now');

  const promote = sheet.getByRole('button', { name: 'Promote to task' });
  await expect(promote).toBeDisabled();
  await sheet.getByRole('button', { name: 'Project' }).click();
  await page.getByRole('option', { name: /Website refresh/ }).click();
  await promote.click();

  await expect(sheet).toBeHidden();
  const notice = page.getByRole('status').filter({ hasText: 'is now a task' });
  await expect(notice).toHaveText(`"${title}" is now a task. It has left your ideas.OK`);
  // Promoted ideas are outside the filter: the row is gone.
  await expect(row).toBeHidden();
  await notice.getByRole('button', { name: 'Dismiss' }).click();
  await expect(notice).toBeHidden();

  const promoted = await getIdea(request, created!.id);
  expect([promoted.status, promoted.projectId]).toEqual(['PROMOTED', 'prj_website']);

  expect(shell.problems).toEqual([]);
});

test('an edit against an older version says so, reloads, and keeps the typed text', async ({
  page,
  request,
}) => {
  const title = unique('Weekly digest');
  const res = await request.post(`${DEV_BACKEND}/api/ideas`, { headers: devAuth, data: { title } });
  expect(res.status()).toBe(201);
  const idea = (await res.json()) as ApiIdea;

  const shell = await openIdeasTab(page);
  await page.getByRole('button', { name: new RegExp(title) }).click();
  const sheet = details(page);
  const titleBox = sheet.getByRole('textbox', { name: 'Idea title' });
  await expect(titleBox).toHaveValue(title);

  // Someone renames the idea while it is open here.
  const renamed = `${title} (renamed)`;
  const put = await request.put(`${DEV_BACKEND}/api/ideas/${idea.id}`, {
    headers: devAuth,
    data: { title: renamed, expectedUpdateRevision: idea.updateRevision },
  });
  expect(put.ok()).toBe(true);

  const description = sheet.getByRole('textbox', { name: 'Idea description' });
  await description.fill('Every Monday, in the tray');
  await description.blur();
  await expect(sheet.getByRole('alert')).toHaveText(
    'Someone else changed this idea in the meantime. Reload it and try again.',
  );
  // The reload brings the other change into the untouched title; the typed text stays.
  await expect(titleBox).toHaveValue(renamed);
  await expect(description).toHaveValue('Every Monday, in the tray');

  await description.focus();
  await description.blur();
  await expect(sheet.getByRole('alert')).toBeHidden();
  await expect
    .poll(async () => {
      const now = await getIdea(request, idea.id);
      return [now.title, now.description];
    })
    .toEqual([renamed, 'Every Monday, in the tray']);
  // The refused request is logged as a failure; nothing else went wrong.
  expect(shell.problems.filter((p) => !p.includes('409'))).toEqual([]);
});
