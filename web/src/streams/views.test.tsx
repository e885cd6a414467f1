import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { normalizeCompanionNotification } from '../data/inboxModel';
import type { Task } from '../data/taskModel';
import { makeTask } from '../data/testSupport';
import { fixClock } from '../test/clock';
import { recordingHost, renderInWindow } from '../test/render';
import { AgentBriefCard } from './AgentBriefCard';
import { agentBrief, type AgentFilter } from './agents';
import { AgentsView, agentsFailedText } from './AgentsView';
import { InboxList } from './InboxList';

const HOUR = 3_600_000;

function setClipboard(writeText: ((text: string) => Promise<void>) | undefined) {
  Object.defineProperty(navigator, 'clipboard', {
    value: writeText ? { writeText } : undefined,
    configurable: true,
  });
}
afterEach(() => setClipboard(undefined));

describe('InboxList', () => {
  const item = (fields: Record<string, unknown>) =>
    normalizeCompanionNotification({ read: false, ...fields });

  const listed = [item({ id: 'n1', title: 'Hidden while not listing' })];
  it.each([
    ['loading', { loading: true, error: 'ignored', notifications: listed }, 'Loading…'],
    [
      'an error',
      {
        error: 'Connection error. Please check your network and try again.',
        notifications: listed,
      },
      'Connection error. Please check your network and try again.',
    ],
    ['no items', {}, 'No mentions, comments or assignments yet.'],
    ['no items with its own label', { emptyLabel: 'Quiet here.' }, 'Quiet here.'],
  ])('shows %s', (_name, props, text) => {
    renderInWindow(
      <InboxList notifications={[]} loading={false} error={null} onRead={vi.fn()} {...props} />,
    );
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByText('Hidden while not listing')).not.toBeInTheDocument();
  });

  it('lists items in order with their chip, unread mark and meta line, and opens one after marking it', () => {
    fixClock('2026-03-10T12:00:00Z');
    const onRead = vi.fn();
    const onOpen = vi.fn();
    const items = [
      item({
        id: 'a',
        kind: 'mention',
        type: 'TASK_OVERDUE',
        title: 'Ada mentioned you',
        body: 'Can you look?',
        projectName: 'Launch',
        createdAt: '2026-03-10T11:00:00Z',
      }),
      item({
        id: 'b',
        type: 'TASK_ASSIGNED',
        title: 'New task',
        read: true,
        createdAt: '2026-03-10T11:59:50Z',
      }),
      item({ id: 'c', type: 'ODD' }),
    ];
    renderInWindow(
      <InboxList
        notifications={items}
        loading={false}
        error={null}
        onRead={onRead}
        onOpen={onOpen}
      />,
    );
    const rows = screen.getAllByRole('button');
    expect(rows).toHaveLength(3);
    expect(rows[0]).toHaveTextContent('UnreadMentionAda mentioned youCan you look?Launch·1h ago');
    expect(within(rows[0]!).getByTitle('Launch')).toBeInTheDocument();
    expect(rows[1]).toHaveTextContent(/^AssignedNew taskjust now$/);
    // Missing fields show as empty texts, without a project.
    expect(rows[2]).toHaveTextContent(/^UnreadUpdate$/);

    fireEvent.click(rows[0]!);
    expect(onRead).toHaveBeenCalledWith(items[0]);
    expect(onOpen).toHaveBeenCalledWith(items[0]);
    expect(onRead.mock.invocationCallOrder[0]).toBeLessThan(onOpen.mock.invocationCallOrder[0]!);
  });
});

// The fixture's today is 2026-03-10 (UTC, as the tests run).
const tasks = (): Task[] => [
  makeTask({
    id: 'r1',
    title: 'Write release notes',
    status: 'IN_PROGRESS',
    dueDate: '2026-03-10',
    assignee: { id: 'a1', name: 'Ada' },
  }),
  makeTask({
    id: 'b1',
    title: 'Migrate billing',
    status: 'BLOCKED',
    dueDate: '2026-03-08',
    parentId: 'p',
    parentTitle: 'Billing revamp',
    projectName: 'Payments',
  }),
  makeTask({
    id: 'd1',
    title: 'Archive logs',
    status: 'DONE',
    dueDate: '2026-03-01',
    completedAt: '2026-03-09T10:00:00Z',
  }),
  makeTask({ id: 'r2', title: 'Review copy', status: 'REVIEW', projectId: '', projectName: '' }),
];

function renderAgents(props: Partial<Parameters<typeof AgentsView>[0]> = {}) {
  const onFilterChange = vi.fn();
  const onOpenDetail = vi.fn();
  const host = recordingHost();
  let filter: AgentFilter = props.filter ?? 'active';
  const ui = (f: AgentFilter) => (
    <AgentsView
      tasks={tasks()}
      loading={false}
      failed={false}
      filter={f}
      onFilterChange={onFilterChange}
      onOpenDetail={onOpenDetail}
      {...props}
    />
  );
  const view = renderInWindow(ui(filter), { host });
  onFilterChange.mockImplementation((next: AgentFilter) => {
    filter = next;
    view.rerender(ui(filter));
  });
  return { ...view, onFilterChange, onOpenDetail, host };
}

const rowTitles = () =>
  screen.queryAllByTestId('agent-row').map((row) => row.getAttribute('data-task-id'));

describe('AgentsView', () => {
  it.each([
    ['loading', { loading: true, failed: true }, null],
    ['a first load that failed', { failed: true, tasks: [] }, agentsFailedText],
    ['nothing delegated', { tasks: [] }, 'Nothing delegated yet'],
  ])('shows %s', (_name, props, text) => {
    renderAgents(props);
    if (text) expect(screen.getByText(text)).toBeInTheDocument();
    else expect(screen.getByTestId('agents-loading')).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: 'Filter agent work' })).not.toBeInTheDocument();
  });

  it('keeps showing the list when a later refetch failed', () => {
    renderAgents({ failed: true });
    expect(screen.queryByText(agentsFailedText)).not.toBeInTheDocument();
    expect(rowTitles()).toHaveLength(3);
  });

  it('puts blocked work first, counts the filters and follows the search', () => {
    const { onFilterChange } = renderAgents();
    expect(screen.getByText('Needs you · 1')).toBeInTheDocument();
    expect(screen.getByText('Delegated to agents · 2')).toBeInTheDocument();
    expect(rowTitles()).toEqual(['b1', 'r1', 'r2']);

    const group = screen.getByRole('group', { name: 'Filter agent work' });
    const labels = () =>
      within(group)
        .getAllByRole('button')
        .map((b) => b.textContent);
    expect(labels()).toEqual(['Active3', 'Needs you1', 'Running2', 'Done1', 'All4']);
    expect(within(group).getByRole('button', { name: /^Active/ })).toHaveAttribute(
      'aria-pressed',
      'true',
    );

    fireEvent.click(within(group).getByRole('button', { name: /^Done/ }));
    expect(onFilterChange).toHaveBeenCalledWith('done');
    expect(rowTitles()).toEqual(['d1']);
    expect(within(group).getByRole('button', { name: /^Done/ })).toHaveAttribute(
      'aria-pressed',
      'true',
    );

    // The search looks at the assignee too, and the counts follow it.
    const search = screen.getByRole('searchbox', { name: 'Search agent work' });
    expect(search).toHaveAttribute('placeholder', 'Search agent work…');
    fireEvent.change(search, { target: { value: 'ada' } });
    expect(labels()).toEqual(['Active1', 'Needs you', 'Running1', 'Done', 'All1']);
    expect(screen.getByText('Nothing matches that.')).toBeInTheDocument();

    fireEvent.click(within(group).getByRole('button', { name: /^All/ }));
    expect(rowTitles()).toEqual(['r1']);
    fireEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(search).toHaveValue('');
    fireEvent.change(search, { target: { value: 'billing revamp' } });
    expect(rowTitles()).toEqual(['b1']);
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(search).toHaveValue('');
    expect(screen.queryByRole('button', { name: 'Clear search' })).not.toBeInTheDocument();
    expect(rowTitles()).toHaveLength(4);
  });

  it('shows an unknown stored filter as Active', () => {
    renderAgents({ filter: 'blocked' as AgentFilter });
    expect(
      within(screen.getByRole('group', { name: 'Filter agent work' })).getByRole('button', {
        name: /^Active/,
      }),
    ).toHaveAttribute('aria-pressed', 'true');
  });

  it('shows parent, assignee, status and due texts on the rows', () => {
    fixClock('2026-03-10T12:00:00Z');
    renderAgents({ filter: 'all' });
    const row = (id: string) =>
      screen.getAllByTestId('agent-row').find((r) => r.dataset.taskId === id)!;
    expect(row('r1')).toHaveTextContent('Write release notesAdaProjectIn progressToday');
    expect(row('b1')).toHaveTextContent('Billing revampMigrate billingPaymentsBlockedMar 8');
    expect(within(row('b1')).getByText('Mar 8')).toHaveAttribute('data-overdue', 'true');
    expect(within(row('r1')).getByText('Today')).not.toHaveAttribute('data-overdue');
    // A done task shows no due date and its title struck through.
    expect(row('d1')).not.toHaveTextContent('Mar 1');
    expect(within(row('d1')).getByText('Archive logs')).toHaveClass('line-through');
  });

  it('opens a row by click, Enter or Space, but not from its own buttons', () => {
    const { onOpenDetail, host } = renderAgents();
    const [blocked, running] = screen.getAllByTestId('agent-row');
    fireEvent.click(within(blocked!).getByText('Migrate billing'));
    const enter = !fireEvent.keyDown(running!, { key: 'Enter' });
    const space = !fireEvent.keyDown(running!, { key: ' ' });
    expect(enter && space).toBe(true);
    expect(onOpenDetail.mock.calls.map(([t]) => (t as Task).id)).toEqual(['b1', 'r1', 'r1']);

    const open = within(running!).getByRole('button', { name: 'Open in Veltora' });
    fireEvent.click(open);
    fireEvent.keyDown(open, { key: 'Enter' });
    expect(onOpenDetail).toHaveBeenCalledTimes(3);
    expect(host.opened).toEqual(['https://app.example.test/projects/p1?view=tasks&task=r1']);
  });

  it('copies the link with the page clipboard and shows the outcome for a while', async () => {
    vi.useFakeTimers();
    const written: string[] = [];
    setClipboard((text) => {
      written.push(text);
      return Promise.resolve();
    });
    renderAgents({ filter: 'all' });
    const row = screen.getAllByTestId('agent-row').find((r) => r.dataset.taskId === 'r2')!;
    await act(async () => {
      fireEvent.click(within(row).getByRole('button', { name: 'Copy link' }));
      await Promise.resolve();
    });
    // A task without a project still has a link.
    expect(written).toEqual(['https://app.example.test/projects/?view=tasks&task=r2']);
    const copied = within(row).getByRole('button', { name: 'Link copied' });
    expect(copied).toHaveAttribute('title', 'Copied');
    await act(() => vi.advanceTimersByTimeAsync(1_599));
    expect(within(row).getByRole('button', { name: 'Link copied' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(within(row).getByRole('button', { name: 'Copy link' })).toHaveAttribute(
      'title',
      'Copy link',
    );
  });

  it.each([
    ['a refused write', () => Promise.reject(new Error('denied'))],
    ['no clipboard', undefined],
  ])('shows the failure after %s', async (_name, writeText) => {
    vi.useFakeTimers();
    setClipboard(writeText);
    const { onOpenDetail } = renderAgents();
    const row = screen.getAllByTestId('agent-row')[0]!;
    await act(async () => {
      fireEvent.click(within(row).getByRole('button', { name: 'Copy link' }));
      await Promise.resolve();
    });
    expect(within(row).getByRole('button', { name: 'Could not copy link' })).toHaveAttribute(
      'title',
      'Could not copy',
    );
    await act(() => vi.advanceTimersByTimeAsync(2_599));
    expect(within(row).getByRole('button', { name: 'Could not copy link' })).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(within(row).getByRole('button', { name: 'Copy link' })).toBeInTheDocument();
    expect(onOpenDetail).not.toHaveBeenCalled();
  });
});

describe('AgentBriefCard', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const brief = (extra: Task[] = []) =>
    agentBrief(
      [
        makeTask({
          id: 'f1',
          title: 'Archive logs',
          status: 'DONE',
          completedAt: new Date(now - 2 * HOUR).toISOString(),
          assignee: { id: 'a', name: 'Ada' },
        }),
        makeTask({ id: 'b', title: 'Blocked work', status: 'BLOCKED' }),
        makeTask({ title: 'One', status: 'TODO' }),
        makeTask({ title: 'Two', status: 'REVIEW' }),
        ...extra,
      ],
      { sinceMs: now - 24 * HOUR },
    );

  it('tells what finished and what still runs, and opens a finished task', () => {
    const onOpenTask = vi.fn();
    const onDismiss = vi.fn();
    renderInWindow(
      <AgentBriefCard brief={brief()} onDismiss={onDismiss} onOpenTask={onOpenTask} />,
    );
    expect(
      screen.getByText('While you were away, your agents finished 1 task.'),
    ).toBeInTheDocument();
    expect(screen.getByText('Finished')).toBeInTheDocument();
    expect(screen.getByText('2 still running · One, Two')).toBeInTheDocument();
    expect(screen.queryByText('Blocked work')).not.toBeInTheDocument();

    const finished = screen.getByRole('button', { name: /Archive logs/ });
    expect(finished).toHaveTextContent('✓Archive logsAda');
    fireEvent.click(finished);
    fireEvent.keyDown(finished, { key: 'Enter' });
    fireEvent.keyDown(finished, { key: ' ' });
    expect(onOpenTask).toHaveBeenCalledTimes(3);
    expect((onOpenTask.mock.calls[0]![0] as Task).id).toBe('f1');

    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
  });

  it('ends the running line with an ellipsis past two', () => {
    renderInWindow(
      <AgentBriefCard
        brief={brief([makeTask({ title: 'Three', status: 'IN_PROGRESS' })])}
        onDismiss={vi.fn()}
        onOpenTask={vi.fn()}
      />,
    );
    expect(screen.getByText('3 still running · One, Two…')).toBeInTheDocument();
  });
});
