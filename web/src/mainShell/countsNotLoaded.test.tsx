// The shell's headers and badges with the service out of reach: a count claims only what was
// loaded, never a zero it did not see.

import { fireEvent, screen, within } from '@testing-library/react';
import { beforeAll, describe, expect, it } from 'vitest';
import { normalizeCompanionNotificationList } from '../data/inboxModel';
import { normalizeIssue } from '../data/issueModel';
import { delegatedKey, inboxKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { preloadViews } from './tabViews';
import { renderMainShell } from './testSupport';

// The views in their own chunks render at once, as in a running shell after its first moments.
beforeAll(() => preloadViews());

const issuesKey = ['issues', 'org_1', 500] as const;
// Agents and Inbox try twice, a second apart, before they say they failed.
const failure = { timeout: 10_000 };

/** The shell over what the cache holds; every request gets no answer at all. */
function renderOutOfReach(fill: (queryClient: ReturnType<typeof testQueryClient>) => void) {
  installFakeShell();
  fakeShell().answer('http.request', () => Promise.reject('connection refused'));
  const queryClient = testQueryClient();
  fill(queryClient);
  renderMainShell(queryClient);
  const nav = screen.getByRole('navigation', { name: 'Navigation' });
  const goTo = (tab: RegExp) => fireEvent.click(within(nav).getByRole('button', { name: tab }));
  return { nav, goTo };
}

/** The text of the list header titled `title`, title left out. */
const headerOf = (title: string) =>
  screen.getByRole('heading', { name: title }).parentElement!.textContent.slice(title.length);

describe('with the service out of reach', { timeout: 30_000 }, () => {
  it('a list never loaded shows no count in its header or badge', async () => {
    const { nav, goTo } = renderOutOfReach(() => undefined);
    expect(await screen.findByText('Could not load your tasks', {}, failure)).toBeInTheDocument();
    expect(headerOf('My tasks')).toBe('');

    goTo(/^Agents/);
    await screen.findByText(
      'Could not load what your agents are doing. It will retry.',
      {},
      failure,
    );
    expect(headerOf('Agents')).toBe('');

    goTo(/^Issues/);
    await screen.findByText("Couldn't load issues.", {}, failure);
    expect(headerOf('Issues')).toBe('');
    expect(screen.getByTestId('issues-count')).toHaveTextContent(/^$/);

    goTo(/^Inbox/);
    await screen.findByText(
      'Connection error. Please check your network and try again.',
      {},
      failure,
    );
    expect(headerOf('Inbox')).toBe('');
    expect(screen.queryByRole('button', { name: 'Mark all read' })).toBeNull();

    // The sidebar's entries carry their labels alone.
    for (const tab of ['My tasks', 'Agents', 'Issues', 'Inbox', 'Ideas']) {
      expect(within(nav).getByRole('button', { name: tab })).toHaveTextContent(
        new RegExp(`^${tab}$`),
      );
    }
  });

  it('a count loaded before stays what was loaded while its list fails', async () => {
    const { nav, goTo } = renderOutOfReach((queryClient) => {
      queryClient.setQueryData(delegatedKey('org_1'), [
        makeTask({ id: 'b1', status: 'BLOCKED' }),
        makeTask({ id: 'r1', status: 'IN_PROGRESS' }),
        makeTask({ id: 'd1', status: 'DONE' }),
      ]);
      // Loaded a while ago: the list asks again as it shows.
      queryClient.setQueryData(
        issuesKey,
        {
          issues: [normalizeIssue({ id: 'i1', status: 'OPEN', reporter: { id: 'usr_1' } })],
          total: 1,
        },
        { updatedAt: Date.now() - 60_000 },
      );
      queryClient.setQueryData(
        inboxKey('org_1'),
        normalizeCompanionNotificationList({ notifications: [{ id: 'n1', read: false }] }),
      );
    });
    goTo(/^Inbox/);
    await screen.findByText(
      'Connection error. Please check your network and try again.',
      {},
      failure,
    );
    expect(headerOf('Inbox')).toBe('1 unreadMark all read');
    expect(within(nav).getByRole('button', { name: /^Inbox/ })).toHaveTextContent('Inbox1');

    goTo(/^Issues/);
    await screen.findByText("Couldn't load issues.", {}, failure);
    expect(headerOf('Issues')).toBe('1 open');

    goTo(/^Agents/);
    expect(headerOf('Agents')).toBe('1 needs you2 active');
  });
});
