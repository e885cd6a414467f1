// The Agents and Inbox tabs against the development back end. The agents test delegates a task of
// its own and computes every count from the service's answer, so it holds for any state of the
// shared back end. The inbox test reads the back end's real inbox but keeps its read marks to this
// page (its own routes answer them), so other suites' unread items stay unread.

import type { APIRequestContext, Page, Route } from '@playwright/test';
import { DEV_BACKEND, DEV_ORG_ID, devAuth, devSession, expect, openPage, test } from './fixtures';

interface ApiTask {
  id: string;
  title: string;
  status: string;
  completedAt: string | null;
}

const uniqueTag = () => `${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

function ymdDaysAgo(days: number): string {
  const d = new Date(Date.now() - days * 86_400_000);
  return d.toISOString().slice(0, 10);
}

async function delegatedTasks(request: APIRequestContext): Promise<ApiTask[]> {
  const res = await request.get(
    `${DEV_BACKEND}/api/tasks/delegated-to-agents?limit=100&includeDoneSince=${ymdDaysAgo(14)}`,
    { headers: devAuth },
  );
  expect(res.ok()).toBe(true);
  return (await res.json()) as ApiTask[];
}

async function signedIn(page: Page, storage: Record<string, string> = {}) {
  await page.setViewportSize({ width: 1280, height: 900 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
    storage,
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  return shell;
}

const sidebar = (page: Page) => page.getByRole('navigation', { name: 'Navigation' });

test('the Agents tab lists the delegated tasks with their filters and counts', async ({
  page,
  request,
}) => {
  const tag = uniqueTag();
  const agents = (await (
    await request.get(`${DEV_BACKEND}/api/organizations/current/agents`, { headers: devAuth })
  ).json()) as { agents: { id: string; name: string }[] };
  const agent = agents.agents[0]!;
  const created = await request.post(`${DEV_BACKEND}/api/tasks`, {
    headers: devAuth,
    data: {
      projectId: 'prj_website',
      title: `Agent work ${tag}`,
      status: 'IN_PROGRESS',
      assigneeId: agent.id,
    },
  });
  expect(created.status()).toBe(201);
  const mine = (await created.json()) as ApiTask;

  try {
    // The brief was seen a moment ago, so the list stands alone under the header.
    const shell = await signedIn(page, {
      'veltora.settings': JSON.stringify({ lastAgentBriefSeenAt: Date.now() }),
    });
    await sidebar(page)
      .getByRole('button', { name: /^Agents/ })
      .click();
    await expect(page.getByRole('heading', { name: 'Agents', exact: true })).toBeVisible();
    const filters = page.getByRole('group', { name: 'Filter agent work' });

    // Expectations come from the service's answer, asked again should another suite change the
    // delegated work while the page loads.
    await expect(async () => {
      const tasks = await delegatedTasks(request);
      expect(tasks.map((t) => t.id)).toContain(mine.id);
      const count = (keep: (t: ApiTask) => boolean) => tasks.filter(keep).length;
      const blocked = count((t) => t.status === 'BLOCKED');
      const done = count((t) => t.status === 'DONE');
      const running = count((t) => ['TODO', 'IN_PROGRESS', 'REVIEW'].includes(t.status));
      const active = tasks.length - done;
      const quick = { timeout: 1_000 };

      await expect(page.getByText(`${active} active`, { exact: true })).toBeVisible(quick);
      const needs = page.getByText(/^\d+ needs? you$/);
      if (blocked > 0) {
        await expect(needs).toHaveText(`${blocked} need${blocked === 1 ? 's' : ''} you`, quick);
        await expect(page.getByText(`Needs you · ${blocked}`)).toBeVisible(quick);
      } else {
        await expect(needs).toHaveCount(0, quick);
      }
      const label = (name: string, n: number) => (n > 0 ? `${name}${n}` : name);
      await expect(filters.getByRole('button')).toHaveText(
        [
          label('Active', active),
          label('Needs you', blocked),
          label('Running', running),
          label('Done', done),
          label('All', tasks.length),
        ],
        quick,
      );
      await expect(page.getByTestId('agent-row')).toHaveCount(active, quick);
    }).toPass({ timeout: 20_000 });
    await expect(filters.getByRole('button', { name: /^Active/ })).toHaveAttribute(
      'aria-pressed',
      'true',
    );

    // The search narrows the list and the counts to the task of this test.
    const search = page.getByRole('searchbox', { name: 'Search agent work' });
    await search.fill(tag);
    await expect(page.getByTestId('agent-row')).toHaveCount(1);
    await expect(filters.getByRole('button')).toHaveText([
      'Active1',
      'Needs you',
      'Running1',
      'Done',
      'All1',
    ]);
    await filters.getByRole('button', { name: /^Done/ }).click();
    await expect(page.getByText('Nothing matches that.')).toBeVisible();
    await filters.getByRole('button', { name: /^Running/ }).click();
    const row = page.getByTestId('agent-row');
    await expect(row).toContainText(`Agent work ${tag}`);
    await expect(row).toContainText(agent.name);

    // The keyboard opens it as an agent task in the detail pane.
    await row.focus();
    await page.keyboard.press('Enter');
    const details = page.getByRole('complementary', { name: 'Details' });
    await expect(details.getByRole('textbox').first()).toHaveValue(`Agent work ${tag}`);

    // Escape in the search box empties it; the chosen filter survives a reload.
    await search.press('Escape');
    await expect(search).toHaveValue('');
    await page.reload();
    await sidebar(page)
      .getByRole('button', { name: /^Agents/ })
      .click();
    await expect(
      page
        .getByRole('group', { name: 'Filter agent work' })
        .getByRole('button', { name: /^Running/ }),
    ).toHaveAttribute('aria-pressed', 'true');
    expect(shell.problems).toEqual([]);
  } finally {
    await request.delete(`${DEV_BACKEND}/api/tasks/${mine.id}`, { headers: devAuth });
  }
});

interface InboxAnswer {
  notifications: { id: string; title: string; read: boolean; createdAt: string }[];
  unread: number;
  unreadCapped: boolean;
}

test('the Inbox lists the items and marking them read updates the badges', async ({
  page,
  request,
}) => {
  const tag = uniqueTag();
  const real = (await (
    await request.get(`${DEV_BACKEND}/api/notifications/companion`, { headers: devAuth })
  ).json()) as InboxAnswer;

  // Two unread items of this test's own on top of the real inbox, so the count is known whatever
  // others did; read marks stay in this page.
  const ours = [
    { id: `ntf_${tag}_1`, type: 'COMMENT_MENTION', kind: 'mention', title: `Mentioned ${tag}` },
    { id: `ntf_${tag}_2`, type: 'TASK_ASSIGNED', title: `Assigned ${tag}`, body: 'Please look' },
  ].map((n) => ({ ...n, read: false, createdAt: new Date().toISOString() }));
  const readIds = new Set<string>();
  let allRead = false;
  const marks: unknown[] = [];
  await page.route(`${DEV_BACKEND}/api/notifications/companion`, async (route: Route) => {
    const answer = (await (await route.fetch()).json()) as InboxAnswer;
    const notifications = [...ours, ...answer.notifications].map((n) => ({
      ...n,
      read: allRead || n.read || readIds.has(n.id),
    }));
    const ourUnread = ours.filter((n) => !allRead && !readIds.has(n.id)).length;
    await route.fulfill({
      json: {
        notifications,
        unread: allRead ? 0 : answer.unread + ourUnread,
        unreadCapped: allRead ? false : answer.unreadCapped,
      },
    });
  });
  await page.route(`${DEV_BACKEND}/api/notifications/companion/read`, async (route: Route) => {
    const body = route.request().postDataJSON() as { all?: boolean; ids?: string[] };
    marks.push(body);
    if (body.all) allRead = true;
    for (const id of body.ids ?? []) readIds.add(id);
    await route.fulfill({ json: { updated: body.all ? 1 : (body.ids ?? []).length } });
  });

  const shell = await signedIn(page);
  const unread = real.unread + 2;
  const badge = (n: number) => `${n}${real.unreadCapped ? '+' : ''}`;
  const inboxButton = sidebar(page).getByRole('button', { name: /^Inbox/ });
  await expect(inboxButton).toContainText(String(unread));
  await inboxButton.click();

  await expect(page.getByRole('heading', { name: 'Inbox', exact: true })).toBeVisible();
  await expect(page.getByText(`${badge(unread)} unread`, { exact: true })).toBeVisible();
  const list = page.getByTestId('inbox-list');
  await expect(list.getByRole('button')).toHaveCount(2 + real.notifications.length);
  for (const n of real.notifications.slice(0, 3)) {
    await expect(list.getByRole('button', { name: n.title })).toBeVisible();
  }
  const mention = list.getByRole('button', { name: new RegExp(`Mentioned ${tag}`) });
  await expect(mention).toContainText('Mention');
  await expect(mention).toContainText('Unread');
  await expect(list.getByRole('button', { name: new RegExp(`Assigned ${tag}`) })).toContainText(
    'Please look',
  );

  await mention.click();
  await expect(page.getByText(`${badge(unread - 1)} unread`, { exact: true })).toBeVisible();
  await expect(inboxButton).toContainText(String(unread - 1));
  await expect(mention).not.toContainText('Unread');
  expect(marks).toEqual([{ ids: [ours[0]!.id] }]);

  await page.getByRole('button', { name: 'Mark all read' }).click();
  await expect(page.getByText('All read', { exact: true })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Mark all read' })).toHaveCount(0);
  await expect(list.getByText('Unread')).toHaveCount(0);
  expect(marks).toEqual([{ ids: [ours[0]!.id] }, { all: true }]);
  expect(shell.problems).toEqual([]);
});
