// Clicks on desktop toasts and deep links reaching the signed-in main window through the fake
// shell, against the development back end. The tasks a test opens are its own, created for it and
// deleted afterwards, so the shared back end's other data does not matter.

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

const ACTIVATED = 'veltora://toast-activated';

interface ApiTask {
  id: string;
  title: string;
  projectId: string;
}
interface ApiProject {
  id: string;
  name: string;
  status: string;
}

const uniqueTag = () => `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

async function createTask(request: APIRequestContext, data: Record<string, unknown>) {
  const res = await request.post(`${DEV_BACKEND}/api/tasks`, { headers: devAuth, data });
  expect(res.status()).toBe(201);
  return (await res.json()) as ApiTask;
}

async function pickableProjects(request: APIRequestContext): Promise<ApiProject[]> {
  const res = await request.get(`${DEV_BACKEND}/api/projects`, { headers: devAuth });
  const body = (await res.json()) as { data: ApiProject[] };
  return body.data.filter((p) => !['COMPLETED', 'CANCELLED'].includes(p.status));
}

/** An issue of the workspace to open; one is logged only when the workspace has none. */
async function someIssue(request: APIRequestContext): Promise<{ id: string; title: string }> {
  const res = await request.get(`${DEV_BACKEND}/api/issues?limit=1`, { headers: devAuth });
  const [issue] = ((await res.json()) as { issues: { id: string; title: string }[] }).issues;
  if (issue) return issue;
  const created = await request.post(`${DEV_BACKEND}/api/issues`, {
    headers: devAuth,
    data: { title: `Opened from a toast ${uniqueTag()}` },
  });
  return (await created.json()) as { id: string; title: string };
}

async function signedIn(page: Page): Promise<ShellPage> {
  await page.setViewportSize({ width: 1280, height: 900 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
    // The brief was seen a moment ago and nothing is quiet, so no tab switches on its own.
    storage: {
      'veltora.settings': JSON.stringify({
        lastAgentBriefSeenAt: Date.now(),
        quietHoursStart: 0,
        quietHoursEnd: 0,
      }),
    },
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  return shell;
}

const heading = (page: Page) => page.locator('main h1').first();
const details = (page: Page) => page.getByRole('complementary', { name: 'Details' });
const shown = async (shell: ShellPage) =>
  (await shell.calls()).filter((c) => c.cmd === 'show_main_window').length;

test('a toast click shows the main window and opens the tab or item its extra names', async ({
  page,
  request,
}) => {
  const tag = uniqueTag();
  const [project] = await pickableProjects(request);
  const issue = await someIssue(request);
  const agentsAnswer = await request.get(`${DEV_BACKEND}/api/organizations/current/agents`, {
    headers: devAuth,
  });
  const agent = ((await agentsAnswer.json()) as { agents: { id: string }[] }).agents[0]!;
  const mine = await createTask(request, {
    projectId: project!.id,
    title: `Mine ${tag}`,
    assigneeId: devSession.user_id,
  });
  const delegated = await createTask(request, {
    projectId: project!.id,
    title: `Delegated ${tag}`,
    assigneeId: agent.id,
    status: 'IN_PROGRESS',
  });
  try {
    const shell = await signedIn(page);
    // My tasks have loaded once the new task is listed. It sorts last (undated and newest), and
    // the list draws only the rows near the view, so it is found by a search, as a user would.
    const search = page.getByRole('searchbox', { name: 'Search tasks' });
    await search.fill(tag);
    await expect(page.getByText(`Mine ${tag}`)).toBeVisible();
    await search.clear();

    const cases: [unknown, (page: Page) => Promise<void>][] = [
      [{ to: 'agents' }, (p) => expect(heading(p)).toHaveText('Agents')],
      [{ to: 'inbox' }, (p) => expect(heading(p)).toHaveText('Inbox')],
      [{ to: 'tasks' }, (p) => expect(heading(p)).toHaveText('My tasks')],
      [{ inbox: true }, (p) => expect(heading(p)).toHaveText('Inbox')],
      // A task of mine opens in My tasks.
      [
        { taskId: mine.id, projectId: mine.projectId },
        async (p) => {
          await expect(details(p).getByRole('textbox').first()).toHaveValue(`Mine ${tag}`);
          await expect(heading(p)).toHaveText(project!.name);
        },
      ],
      // A delegated task (the blocked-agent alert's form) opens where the Agents tab shows it.
      [
        { taskId: delegated.id, projectId: delegated.projectId },
        async (p) => {
          await expect(heading(p)).toHaveText('Agents');
          await expect(details(p).getByRole('textbox').first()).toHaveValue(`Delegated ${tag}`);
        },
      ],
      [
        { issueId: issue.id },
        async (p) => {
          await expect(heading(p)).toHaveText('Issues');
          await expect(details(p)).toBeVisible();
        },
      ],
      [{ projectId: project!.id }, (p) => expect(heading(p)).toHaveText(project!.name)],
    ];
    for (const [extra, check] of cases) {
      const before = await shown(shell);
      await shell.emit(ACTIVATED, { extra });
      await check(page);
      expect(await shown(shell), JSON.stringify(extra)).toBe(before + 1);
    }

    // A project that is not in the list opens in the browser; unknown shapes only show the window.
    await shell.emit(ACTIVATED, { extra: { projectId: 'prj_not_here' } });
    await expect
      .poll(async () => (await shell.state()).openedUrls)
      .toContain(`${DEV_BACKEND}/projects/prj_not_here`);
    const before = await shown(shell);
    await shell.emit(ACTIVATED, { extra: { to: 'issues' } });
    await shell.emit(ACTIVATED, { extra: 'inbox' });
    await shell.emit(ACTIVATED, {});
    await expect.poll(() => shown(shell)).toBe(before + 3);
    await expect(heading(page)).toHaveText(project!.name);
    expect(shell.problems).toEqual([]);
  } finally {
    await request.delete(`${DEV_BACKEND}/api/tasks/${mine.id}`, { headers: devAuth });
    await request.delete(`${DEV_BACKEND}/api/tasks/${delegated.id}`, { headers: devAuth });
  }
});

test('a "tasks-link" opens its project, or says why it cannot', async ({ page, request }) => {
  const [project] = await pickableProjects(request);
  const shell = await signedIn(page);
  const deepLink = (url: string) =>
    page.evaluate((u) => window.__VELTORA_FAKE_SHELL__!.deepLink(u), url);
  const notice = page.getByRole('status').filter({ hasText: 'That project' });

  await deepLink(`veltora-tasks://project/${project!.id}`);
  await expect(heading(page)).toHaveText(project!.name);
  await expect(notice).toHaveCount(0);

  await page
    .getByRole('navigation', { name: 'Navigation' })
    .getByRole('button', { name: /^Agents/ })
    .click();
  await expect(heading(page)).toHaveText('Agents');
  await deepLink(`veltora-tasks://project/${project!.id}?org=org_someone_else`);
  await expect(notice).toHaveText(
    /That project is in a different organization from the one signed in here\. Sign out and sign in to that organization to open it\./,
  );
  await expect(heading(page)).toHaveText('Agents');

  await deepLink('veltora-tasks://project/prj_nowhere_to_be_found');
  await expect(notice).toHaveText(
    /That project is not in your list here\. It may have been deleted, or you may not be on its team\./,
  );
  await expect(heading(page)).toHaveText('Agents');

  // The notice gives way to the next link that opens.
  await deepLink(`veltora-tasks://project/${project!.id}`);
  await expect(heading(page)).toHaveText(project!.name);
  await expect(notice).toHaveCount(0);
  expect(shell.problems).toEqual([]);
});
