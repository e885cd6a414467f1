import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, expect, it } from 'vitest';
import { writeTaskCache } from '../data/offline';
import { myTasksKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { preloadViews } from './tabViews';
import { renderMainShell } from './testSupport';

beforeAll(() => preloadViews());

it('a change the service cannot be reached for turns the list offline and shows as made', async () => {
  const tasks = [makeTask({ id: 'tv', title: 'Venue' }), makeTask({ id: 'tc', title: 'Catering' })];
  installFakeShell();
  // Reads stay unanswered; a change cannot reach the service.
  fakeShell().answer('http.request', (args) =>
    args.method === 'GET' ? new Promise(() => undefined) : Promise.reject('error sending request'),
  );
  const queryClient = testQueryClient();
  // The list as the last successful fetch left it, in memory and in the cache.
  queryClient.setQueryData(myTasksKey('org_1', 200), tasks);
  writeTaskCache('org_1', tasks);
  renderMainShell(queryClient);
  expect(screen.getByText('2 open')).toBeInTheDocument();
  expect(screen.queryByText(/^Offline\./)).not.toBeInTheDocument();

  const row = () => screen.getByText('Venue').closest<HTMLElement>('[data-testid="task-row"]')!;
  await userEvent.click(within(row()).getByRole('button', { name: 'Mark done' }));

  expect(
    await screen.findByText('1 change saved offline · will sync when you reconnect'),
  ).toBeInTheDocument();
  expect(screen.getByText(/^Offline\. Showing tasks from \d\d:\d\d\.$/)).toBeInTheDocument();
  // Out of the open list and into Completed.
  expect(screen.getByText('1 open')).toBeInTheDocument();
  expect(screen.queryByText('Venue')).not.toBeInTheDocument();
  await userEvent.click(screen.getByRole('button', { name: /Completed · 1/ }));
  expect(within(row()).getByRole('button', { name: 'Mark not done' })).toBeInTheDocument();
});

it('a change the service answers with an error shows as made on a list that stays online', async () => {
  const tasks = [makeTask({ id: 'tv', title: 'Venue', priority: 'HIGH' })];
  installFakeShell();
  fakeShell().answer('http.request', (args) =>
    args.method === 'GET'
      ? new Promise(() => undefined)
      : Promise.resolve({
          status: 500,
          statusText: 'Internal Server Error',
          url: String(args.url),
          headers: [['content-type', 'application/json']],
          bodyText: '{"error":"Internal error"}',
        }),
  );
  const queryClient = testQueryClient();
  queryClient.setQueryData(myTasksKey('org_1', 200), tasks);
  writeTaskCache('org_1', tasks);
  renderMainShell(queryClient);

  const row = () => screen.getByText('Venue').closest<HTMLElement>('[data-testid="task-row"]')!;
  await userEvent.click(within(row()).getByRole('button', { name: 'Task actions' }));
  await userEvent.click(within(row()).getByRole('menuitem', { name: 'Low' }));

  expect(
    await screen.findByText('1 change not saved yet · will retry automatically'),
  ).toBeInTheDocument();
  expect(screen.queryByText(/^Offline\./)).not.toBeInTheDocument();
  expect(within(row()).getByText('Low')).toBeInTheDocument();
});
