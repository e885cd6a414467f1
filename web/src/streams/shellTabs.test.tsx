// The Agents and Inbox tabs as the main window shows them, with the data already in its cache and
// the service never answering, so only what the page does on its own is visible.

import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { normalizeCompanionNotificationList } from '../data/inboxModel';
import { loadSettings, saveSettings } from '../data/local/settings';
import { delegatedKey, inboxKey, myTasksKey } from '../data/queryKeys';
import type { Task } from '../data/taskModel';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { preloadViews } from '../mainShell/tabViews';
import { renderMainShell } from '../mainShell/testSupport';

// The views in their own chunks render at once, as in a running shell after its first moments.
beforeAll(() => preloadViews());

let events: TrackDetail[] = [];
const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail);
beforeEach(() => {
  events = [];
  window.addEventListener(TRACK_EVENT, listener);
});
afterEach(() => window.removeEventListener(TRACK_EVENT, listener));

const HOUR = 3_600_000;

function renderShell({
  delegated = [],
  inbox = { notifications: [] },
}: {
  delegated?: Task[];
  inbox?: unknown;
}) {
  installFakeShell();
  fakeShell().answer('http.request', () => new Promise(() => undefined));
  const queryClient = testQueryClient();
  queryClient.setQueryData(myTasksKey('org_1', 200), []);
  queryClient.setQueryData(delegatedKey('org_1'), delegated);
  queryClient.setQueryData(inboxKey('org_1'), normalizeCompanionNotificationList(inbox));
  const view = renderMainShell(queryClient);
  const nav = screen.getByRole('navigation', { name: 'Navigation' });
  const goTo = (tab: RegExp) => fireEvent.click(within(nav).getByRole('button', { name: tab }));
  return { ...view, goTo };
}

const details = () => screen.queryByRole('complementary', { name: 'Details' });

describe('Agents tab', () => {
  const delegated = () => [
    makeTask({ id: 'b1', title: 'Migrate billing', status: 'BLOCKED' }),
    makeTask({ id: 'r1', title: 'Write release notes', status: 'IN_PROGRESS' }),
    makeTask({
      id: 'd1',
      title: 'Archive logs',
      status: 'DONE',
      completedAt: new Date(Date.now() - 2 * HOUR).toISOString(),
    }),
  ];

  it('heads the list with the counts and opens a row as an agent task', () => {
    saveSettings({ lastAgentBriefSeenAt: Date.now() });
    const { goTo } = renderShell({ delegated: delegated() });
    goTo(/^Agents/);
    expect(screen.getByRole('heading', { name: 'Agents' })).toBeInTheDocument();
    expect(screen.getByText('2 active')).toBeInTheDocument();
    expect(screen.getByText('1 needs you')).toBeInTheDocument();
    // Seen a moment ago: no brief.
    expect(screen.queryByTestId('agent-brief')).not.toBeInTheDocument();

    fireEvent.keyDown(screen.getByText('Write release notes').closest('[role="button"]')!, {
      key: 'Enter',
    });
    expect(within(details()!).getByDisplayValue('Write release notes')).toBeInTheDocument();
    expect(events.map((e) => e.event)).toContain('agent_detail_opened');

    // The chosen filter is kept in the settings.
    fireEvent.click(screen.getByRole('button', { name: /^Done/ }));
    expect(loadSettings().agentFilter).toBe('done');
  });

  it('shows the brief of a first sign-in until it is dismissed, and opens its tasks', () => {
    const { goTo } = renderShell({ delegated: delegated() });
    goTo(/^Agents/);
    const card = screen.getByTestId('agent-brief');
    expect(
      within(card).getByText('While you were away, your agents finished 1 task.'),
    ).toBeInTheDocument();
    fireEvent.click(within(card).getByRole('button', { name: /Archive logs/ }));
    expect(within(details()!).getByDisplayValue('Archive logs')).toBeInTheDocument();

    const before = Date.now();
    fireEvent.click(within(card).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('agent-brief')).not.toBeInTheDocument();
    expect(loadSettings().lastAgentBriefSeenAt).toBeGreaterThanOrEqual(before);
  });
});

describe('Inbox tab', () => {
  /** The bodies of the read marks sent to the service. */
  const readMarks = () =>
    fakeShell()
      .callsOf('http.request')
      .filter((c) => String(c.args.url).endsWith('/notifications/companion/read'))
      .map((c) => JSON.parse(atob(String(c.args.bodyBase64))) as unknown);

  it('lists the items and marks them read, one and then all', async () => {
    const { goTo } = renderShell({
      inbox: {
        notifications: [
          { id: 'n1', title: 'Ada mentioned you', kind: 'mention', read: false },
          { id: 'n2', title: 'Task assigned', type: 'TASK_ASSIGNED', read: false },
          { id: 'n3', title: 'Old news', read: true },
        ],
        unread: 2,
      },
    });
    goTo(/^Inbox/);
    expect(screen.getByText('2 unread')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Ada mentioned you/ }));
    expect(await screen.findByText('1 unread')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Mark all read' }));
    expect(await screen.findByText('All read')).toBeInTheDocument();
    expect(readMarks()).toEqual([{ ids: ['n1'] }, { all: true }]);
    expect(screen.queryByRole('button', { name: 'Mark all read' })).not.toBeInTheDocument();
    expect(screen.queryByText('Unread')).not.toBeInTheDocument();
    expect(events.find((e) => e.event === 'inbox_marked_read')?.props).toEqual({ count: 1 });
  });

  it('counts a capped unread number with a plus', () => {
    const { goTo } = renderShell({
      inbox: { notifications: [{ id: 'n1', title: 'x' }], unread: 57, unreadCapped: true },
    });
    goTo(/^Inbox/);
    expect(screen.getByText('57+ unread')).toBeInTheDocument();
  });
});
