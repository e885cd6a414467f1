// The Issues tab against the development back end: logging an issue with a pasted screenshot,
// resolving one with a note, filing one into a project, and a change that meets someone else's
// newer revision. Each test makes its own issue, so other suites on the same back end are not
// disturbed.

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

interface ApiIssue {
  id: string;
  title: string;
  description: string | null;
  status: string;
  resolution: string | null;
  projectId: string | null;
  updateRevision: number;
}

const unique = (label: string) =>
  `${label} ${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`;

async function apiIssue(request: APIRequestContext, id: string): Promise<ApiIssue> {
  const res = await request.get(`${DEV_BACKEND}/api/issues/${id}`, { headers: devAuth });
  expect(res.ok()).toBe(true);
  return (await res.json()) as ApiIssue;
}

/** A fresh issue reported by the signed-in user, so the "Mine" scope shows it too. */
async function freshIssue(
  request: APIRequestContext,
  label: string,
  fields: Record<string, unknown> = {},
): Promise<ApiIssue> {
  const res = await request.post(`${DEV_BACKEND}/api/issues`, {
    headers: devAuth,
    data: { title: unique(label), severity: 'HIGH', type: 'TECHNICAL', ...fields },
  });
  expect(res.status()).toBe(201);
  return (await res.json()) as ApiIssue;
}

async function openIssuesTab(page: Page): Promise<ShellPage> {
  await page.setViewportSize({ width: 1280, height: 900 });
  const shell = await openPage(page, {
    activeOrg: DEV_ORG_ID,
    tokens: { [DEV_ORG_ID]: devSession },
  });
  await expect(page.getByTestId('org-name')).toHaveText('Veltora Dev Workspace');
  await page
    .getByRole('button', { name: /^Issues/ })
    .first()
    .click();
  await expect(page.getByRole('heading', { name: 'Issues', level: 1 })).toBeVisible();
  return shell;
}

async function openIssue(page: Page, title: string) {
  const search = page.getByRole('searchbox', { name: 'Search issues' });
  await search.fill(title);
  await page.getByRole('button', { name: new RegExp(title) }).click();
  const details = page.getByRole('complementary', { name: 'Details' });
  await expect(details.getByRole('textbox', { name: 'Issue title' })).toHaveValue(title);
  return details;
}

/** A 2×2 PNG. */
const pngBase64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP4z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==';

test('log an issue with a pasted screenshot', async ({ page, request }) => {
  const shell = await openIssuesTab(page);
  await page.getByRole('button', { name: 'Log an issue' }).click();
  const details = page.getByRole('complementary', { name: 'Details' });
  const title = unique('Pasted screenshot');
  await details.getByRole('textbox', { name: 'Issue title' }).fill(title);
  await details.getByRole('combobox', { name: 'Severity' }).selectOption('HIGH');
  const notes = details.getByRole('textbox', { name: 'Details (optional)' });
  await notes.fill('The chart is blank');
  await notes.evaluate((el, base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const data = new DataTransfer();
    data.items.add(new File([bytes], 'blank-chart.png', { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  }, pngBase64);
  await expect(details.getByText('Pasted, will attach on save (1)')).toBeVisible();
  await expect(details.getByText('blank-chart.png')).toBeVisible();
  await expect(details.getByText('1 KB')).toBeVisible();
  await expect(notes).toHaveValue('The chart is blank');

  await details.getByRole('button', { name: 'Log issue' }).click();
  // The new issue's detail opens, with its screenshot attached.
  await expect(details.getByRole('textbox', { name: 'Issue title' })).toHaveValue(title);
  await expect(details.getByRole('textbox', { name: 'Issue description' })).toHaveValue(
    'The chart is blank',
  );
  await expect(details.getByText('blank-chart.png')).toBeVisible();

  const list = (await (
    await request.get(`${DEV_BACKEND}/api/issues?limit=50`, { headers: devAuth })
  ).json()) as { issues: (ApiIssue & { severity: string; type: string })[] };
  const created = list.issues.find((i) => i.title === title);
  expect(created).toMatchObject({ severity: 'HIGH', type: 'TECHNICAL', status: 'OPEN' });
  const files = (await (
    await request.get(`${DEV_BACKEND}/api/issues/${created!.id}/attachments`, { headers: devAuth })
  ).json()) as { fileName: string }[];
  expect(files.map((f) => f.fileName)).toEqual(['blank-chart.png']);
  // The list shows it too.
  await details.getByTestId('issue-detail-back').click();
  await page.getByRole('searchbox', { name: 'Search issues' }).fill(title);
  await expect(page.getByRole('button', { name: new RegExp(title) })).toBeVisible();
  expect(shell.problems).toEqual([]);
});

test('resolve an issue with a note', async ({ page, request }) => {
  const issue = await freshIssue(request, 'Resolve me');
  const shell = await openIssuesTab(page);
  const details = await openIssue(page, issue.title);
  await details.getByRole('button', { name: 'Resolved' }).click();
  const note = details.getByRole('textbox', { name: 'How was this resolved?' });
  await expect(note).toBeFocused();
  await note.fill('   ');
  await expect(details.getByRole('button', { name: 'Resolve', exact: true })).toBeDisabled();
  await note.fill('Restarted the worker');
  await details.getByRole('button', { name: 'Resolve', exact: true }).click();
  // The refreshed issue may show its resolution a moment before the note form closes: wait for
  // the form to go, so the text is looked for only in the resolution.
  await expect(details.getByTestId('issue-status')).toHaveText('Resolved');
  await expect(note).toBeHidden();
  await expect(details.getByText('Restarted the worker')).toBeVisible();
  await expect(details.getByRole('button', { name: 'Closed' })).toBeVisible();
  expect(await apiIssue(request, issue.id)).toMatchObject({
    status: 'RESOLVED',
    resolution: 'Restarted the worker',
  });
  expect(shell.problems).toEqual([]);
});

test('the severity and type menus are rounded chips, without the square field of the engine', async ({
  page,
  request,
}) => {
  const issue = await freshIssue(request, 'Chip menus');
  const shell = await openIssuesTab(page);
  const details = await openIssue(page, issue.title);
  for (const name of ['Severity', 'Issue type']) {
    const menu = details.getByRole('combobox', { name });
    // The engine's own menu button draws a square field under the rounded border.
    await expect(menu).toHaveCSS('appearance', 'none');
    await expect(menu).toHaveCSS('border-top-left-radius', '9999px');
    // Its own chevron stands in for the engine's.
    await expect(menu).toHaveCSS('background-image', /^url\("data:image\/svg\+xml/);
  }
  await details.getByRole('combobox', { name: 'Severity' }).selectOption('LOW');
  await expect
    .poll(
      async () => ((await apiIssue(request, issue.id)) as ApiIssue & { severity: string }).severity,
    )
    .toBe('LOW');
  expect(shell.problems).toEqual([]);
});

test('file a General issue into a project', async ({ page, request }) => {
  const issue = await freshIssue(request, 'Move me');
  const shell = await openIssuesTab(page);
  const details = await openIssue(page, issue.title);
  await details.getByRole('button', { name: 'File this issue into a project' }).click();
  await page.getByRole('option', { name: /Website refresh/ }).click();
  await expect(details.getByTestId('issue-project')).toHaveText('Website refresh');
  expect((await apiIssue(request, issue.id)).projectId).toBe('prj_website');
  expect(shell.problems).toEqual([]);
});

test('a change over a newer revision shows the conflict and keeps the typed text', async ({
  page,
  request,
}) => {
  const issue = await freshIssue(request, 'Conflict');
  const shell = await openIssuesTab(page);
  const details = await openIssue(page, issue.title);

  // Someone else renames the issue meanwhile.
  const renamed = `${issue.title} (renamed elsewhere)`;
  const put = await request.put(`${DEV_BACKEND}/api/issues/${issue.id}`, {
    headers: devAuth,
    data: { title: renamed, expectedUpdateRevision: issue.updateRevision },
  });
  expect(put.ok()).toBe(true);

  const description = details.getByRole('textbox', { name: 'Issue description' });
  await description.fill('Only on Mondays');
  await description.blur();
  await expect(
    details.getByText('Someone else changed this issue in the meantime. Reload it and try again.'),
  ).toBeVisible();
  // The issue was reloaded: the other change shows, and the typed text is still there.
  await expect(details.getByRole('textbox', { name: 'Issue title' })).toHaveValue(renamed);
  await expect(description).toHaveValue('Only on Mondays');
  expect((await apiIssue(request, issue.id)).description).toBeNull();

  // Leaving the field again saves it over the reloaded revision.
  await description.focus();
  await description.blur();
  await expect
    .poll(async () => (await apiIssue(request, issue.id)).description)
    .toBe('Only on Mondays');
  await expect(
    details.getByText('Someone else changed this issue in the meantime. Reload it and try again.'),
  ).toBeHidden();
  // The failed request is logged by the browser as a console error; nothing else may be.
  expect(shell.problems.filter((p) => !p.includes('409'))).toEqual([]);
});
