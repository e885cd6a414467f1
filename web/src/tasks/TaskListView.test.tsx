import { act, fireEvent, screen, within } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { groupTasks, type TaskGroups } from '../data/grouping';
import type { RestClient } from '../data/rest/client';
import { makeTask, settledMyTasks } from '../data/testSupport';
import type { Project, Task } from '../data/taskModel';
import type { MyTasksState } from '../data/useMyTasks';
import { defaultSettings, type Settings } from '../data/local/settings';
import { fixClock } from '../test/clock';
import { withListSizes } from '../test/listSizes';
import { recordingHost, renderInWindow } from '../test/render';
import type { TaskListViewProps } from './taskListProps';
import { TaskListView } from './TaskListView';

const TODAY = '2026-12-14';
const tasksOf = (): Task[] => [
  makeTask({
    id: 'a',
    title: 'Alpha overdue',
    dueDate: '2026-12-10',
    projectId: 'p1',
    projectName: 'Home',
  }),
  makeTask({
    id: 'b',
    title: 'Bravo today',
    dueDate: TODAY,
    hasSubtasks: true,
    openSubtaskCount: 2,
    projectId: 'p2',
    projectName: 'Work',
  }),
  makeTask({
    id: 'c',
    title: 'Charlie later',
    dueDate: '2027-02-01',
    projectId: 'p1',
    projectName: 'Home',
  }),
  makeTask({ id: 'd', title: 'Delta done', status: 'DONE', projectId: 'p1', projectName: 'Home' }),
];

function state(over: Partial<MyTasksState> = {}): MyTasksState {
  const grouped: TaskGroups = groupTasks(tasksOf(), TODAY);
  return { ...settledMyTasks(grouped, 3), ...over };
}

/** Every prop but the list's data, the projects and the add box's field: fresh callbacks. */
function fixedProps() {
  return {
    settings: structuredClone(defaultSettings),
    onSettingsChange: vi.fn(),
    onDefaultProjectChange: vi.fn(),
    onSendFeedback: vi.fn(),
    onReportAiBrief: vi.fn(),
    onOpenDetail: vi.fn(),
    myDayOn: false,
    onMyDayChange: vi.fn(),
    myDayPins: [],
    onTogglePin: vi.fn(),
    filterProjectId: null,
    onFilterProjectChange: vi.fn(),
    onLogIssueForProject: vi.fn(),
  };
}

function view(over: Partial<TaskListViewProps> = {}, tasks = state(), host = recordingHost()) {
  const settings: Settings = { ...structuredClone(defaultSettings), ...(over.settings ?? {}) };
  const props: TaskListViewProps = {
    ...fixedProps(),
    tasks,
    projects: [],
    settings,
    defaultProjectId: null,
    quickAddRef: createRef<HTMLInputElement>(),
    ...over,
  };
  renderInWindow(<TaskListView {...props} />, { queryClient: null, host });
  return { props, tasks };
}

/** The view with everything but the given props made once, so that a rerender changes only those. */
const harnessProps = fixedProps();
function Harness(
  props: Pick<TaskListViewProps, 'tasks' | 'projects' | 'defaultProjectId' | 'quickAddRef'>,
) {
  return <TaskListView {...harnessProps} {...props} />;
}

const press = (key: string, init: KeyboardEventInit = {}) =>
  fireEvent.keyDown(document.body, { key, ...init });
const selectedTitle = () => {
  const row = document.querySelector('[data-testid="task-row"][aria-selected="true"]');
  return row ? (within(row as HTMLElement).getAllByRole('button')[1]?.textContent ?? null) : null;
};

beforeEach(() => fixClock(`${TODAY}T10:00:00Z`));
afterEach(() => vi.useRealTimers());

describe('TaskListView', () => {
  it('shows the sections with counts, the header and a closed Completed section', () => {
    view();
    expect(screen.getByText('My tasks')).toBeInTheDocument();
    expect(screen.getByText('3 open')).toBeInTheDocument();
    expect(screen.getByText('Overdue · 1')).toBeInTheDocument();
    expect(screen.getByText('Today · 1')).toBeInTheDocument();
    expect(screen.getByText('Later · 1')).toBeInTheDocument();
    expect(screen.queryByText('Delta done')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /Completed · 1/ }));
    expect(screen.getByText('Delta done')).toBeInTheDocument();
  });

  it('j/k walk the open tasks from the first; keys in a text field are ignored', () => {
    view();
    press('k');
    expect(selectedTitle()).toBe('Alpha overdue');
    press('j');
    press('j');
    press('j');
    expect(selectedTitle()).toBe('Charlie later');
    press('J', { shiftKey: true });
    expect(selectedTitle()).toBe('Charlie later');
    fireEvent.keyDown(screen.getByPlaceholderText('Search tasks…'), { key: 'k' });
    expect(selectedTitle()).toBe('Charlie later');
  });

  it('"/" focuses the add box', () => {
    const { props } = view();
    press('/');
    expect(props.quickAddRef.current).toHaveFocus();
  });

  it('"x" on a task with open subtasks asks first; Cancel changes nothing, OK completes once', () => {
    const { tasks, props } = view();
    press('j');
    press('j');
    press('x');
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveTextContent(
      '"Bravo today" still has 2 open subtasks. Complete it anyway?',
    );
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(tasks.setDone).not.toHaveBeenCalled();
    press('x');
    press('x', { repeat: true });
    fireEvent.click(screen.getByRole('button', { name: 'Complete anyway' }));
    expect(tasks.setDone).toHaveBeenCalledTimes(1);
    expect(tasks.setDone).toHaveBeenCalledWith(expect.objectContaining({ id: 'b' }), true);
    expect(props.onSettingsChange).toHaveBeenCalledWith({ ratingCompletedCount: 1 });
  });

  it('"s" snoozes the selection to tomorrow', () => {
    const { tasks } = view();
    press('j');
    press('s');
    expect(tasks.snooze).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }), 'tomorrow');
  });

  it('delete always asks', () => {
    const { tasks } = view();
    const row = screen.getAllByTestId('task-row')[0]!;
    fireEvent.click(within(row).getByRole('button', { name: 'Task actions' }));
    fireEvent.click(within(row).getByRole('menuitem', { name: 'Delete task' }));
    expect(screen.getByRole('dialog')).toHaveTextContent(
      'Delete "Alpha overdue"? You can restore it from the recycle bin in the web app.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(tasks.deleteTask).toHaveBeenCalledWith(expect.objectContaining({ id: 'a' }));
  });

  it('offline: banner with Retry, pending count, no add box and no delete', () => {
    const offlineSince = new Date(`${TODAY}T09:05:00Z`).getTime();
    const tasks = state({ offline: true, offlineSince, pendingCount: 1 });
    view({}, tasks);
    expect(
      screen.getByText('1 change saved offline · will sync when you reconnect'),
    ).toBeInTheDocument();
    expect(screen.getByText(/^Offline\. Showing tasks from /)).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(tasks.refetch).toHaveBeenCalled();
    expect(screen.getByPlaceholderText('Add a task, then press Enter')).not.toBeVisible();
    const row = screen.getAllByTestId('task-row')[0]!;
    fireEvent.click(within(row).getByRole('button', { name: 'Task actions' }));
    expect(within(row).queryByText('Delete task')).toBeNull();
    expect(within(row).getByText('Copy link')).toBeInTheDocument();
  });

  it('what the add box holds survives the box being hidden while offline', () => {
    const projects = [
      { id: 'p1', name: 'Home', status: 'ACTIVE' },
      { id: 'p2', name: 'Work', status: 'ACTIVE' },
    ] as Project[];
    const quickAddRef = createRef<HTMLInputElement>();
    const props = { projects, defaultProjectId: 'p1', quickAddRef };
    const online = state();
    const { rerender } = renderInWindow(<Harness {...props} tasks={online} />, {
      queryClient: null,
    });
    const input = () => screen.getByPlaceholderText('Add a task, then press Enter');
    fireEvent.change(input(), { target: { value: 'Call the venue tomorrow !high' } });
    fireEvent.keyDown(input(), { key: 'Tab' });
    expect(screen.getByTestId('add-preview')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Project' }));
    fireEvent.click(screen.getByRole('option', { name: /Work/ }));

    // Offline (a change or a poll that got no answer): the box goes, and so does its shortcut.
    rerender(<Harness {...props} tasks={state({ offline: true, offlineSince: 1 })} />);
    expect(screen.getByTestId('add-task-box')).not.toBeVisible();
    expect(quickAddRef.current).toBeNull();

    rerender(<Harness {...props} tasks={online} />);
    expect(screen.getByTestId('add-task-box')).toBeVisible();
    expect(input()).toHaveValue('Call the venue tomorrow !high');
    expect(screen.getByTestId('add-preview')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Project' })).toHaveTextContent('Work');
    expect(quickAddRef.current).toBe(input());
  });

  it('dropped changes and a failed change show alerts with their dismiss buttons', () => {
    const tasks = state({
      droppedOps: [{ taskId: 'a', kind: 'status', value: 'DONE', at: 1 }],
      mutationError: 'Could not save.',
    });
    view({}, tasks);
    expect(
      screen.getByText(
        'One offline change could not be saved and was discarded. Check that task and redo it if it still matters.',
      ),
    ).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(tasks.dismissDroppedOps).toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss error' }));
    expect(tasks.clearMutationError).toHaveBeenCalled();
  });

  it('a search that matches only completed tasks opens that section without "No tasks match"', () => {
    view();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search tasks' }), {
      target: { value: 'delta' },
    });
    expect(screen.getByText('Delta done')).toBeInTheDocument();
    expect(screen.queryByText(/No tasks match/)).toBeNull();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search tasks' }), {
      target: { value: ' zulu ' },
    });
    expect(screen.getByText('No tasks match "zulu".')).toBeInTheDocument();
    fireEvent.keyDown(screen.getByRole('searchbox', { name: 'Search tasks' }), { key: 'Escape' });
    expect(screen.getByText('Alpha overdue')).toBeInTheDocument();
  });

  it('with no open tasks: all caught up, no My Day switch, no brief, no rating card', () => {
    const due = { ratingFirstRunAt: 1, ratingCompletedCount: 50 };
    view(
      { settings: { ...structuredClone(defaultSettings), ...due } },
      state({ openTotal: 0, grouped: groupTasks([], TODAY) }),
    );
    expect(screen.getByText("You're all caught up")).toBeInTheDocument();
    expect(screen.getByText('0 open')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /My Day/ })).toBeNull();
    expect(screen.queryByText('What should I focus on?')).toBeNull();
    expect(screen.queryByText(/Enjoying/)).toBeNull();
  });

  it('a due rating prompt is counted once at mount and its buttons save the opt-out', () => {
    const due = { ratingFirstRunAt: 1, ratingCompletedCount: 50 };
    const { props } = view({ settings: { ...structuredClone(defaultSettings), ...due } });
    expect(props.onSettingsChange).toHaveBeenCalledTimes(1);
    expect(props.onSettingsChange).toHaveBeenCalledWith({
      ratingLastAskedAt: Date.now(),
      ratingAskCount: 1,
    });
    fireEvent.click(screen.getByRole('button', { name: 'No thanks' }));
    expect(props.onSettingsChange).toHaveBeenLastCalledWith({ ratingOptedOut: true });
    expect(screen.queryByText(/Enjoying/)).toBeNull();
  });

  it('the focus brief asks with today and the filter, and a failure keeps "Ask again"', async () => {
    const focusBrief = vi
      .fn()
      .mockResolvedValueOnce({
        brief: 'Start with Alpha.',
        usedAi: true,
        remainingToday: 2,
        dailyLimit: 5,
      })
      .mockRejectedValueOnce({ status: 0 });
    view({}, state({ client: { focusBrief } as unknown as RestClient }));
    fireEvent.click(screen.getByRole('button', { name: /What should I focus on\?/ }));
    await act(() => Promise.resolve());
    expect(focusBrief).toHaveBeenCalledWith({ today: TODAY, projectId: null });
    expect(screen.getByText('Start with Alpha.')).toBeInTheDocument();
    expect(screen.getByText('2 left today')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Ask again' }));
    await act(() => Promise.resolve());
    expect(screen.getByRole('alert')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Ask again' })).toBeInTheDocument();
  });

  it('"Open in Veltora" opens the task link; "Copy link" falls back to the shell clipboard', () => {
    const host = recordingHost();
    view({}, state(), host);
    const row = () => screen.getAllByTestId('task-row')[0]!;
    const url = `https://app.example.test/projects/p1?view=tasks&task=a`;
    fireEvent.click(within(row()).getByRole('button', { name: 'Task actions' }));
    fireEvent.click(within(row()).getByRole('menuitem', { name: 'Open in Veltora' }));
    expect(host.opened).toEqual([url]);
    fireEvent.click(within(row()).getByRole('button', { name: 'Task actions' }));
    fireEvent.click(within(row()).getByRole('menuitem', { name: 'Copy link' }));
    expect(host.copied).toEqual([url]);
  });
});

// jsdom has no layout: the list gets a 400 px view, heads 28 px and rows 40 px, the sizes the
// virtualizer reads (clientHeight and scrollHeight of the scroller, offsetHeight of what it
// measures). Scrolling
// writes scrollTop; the test then fires the scroll event the browser would.
describe('TaskListView with a long list', () => {
  const { scrollTo } = withListSizes();

  // 150 overdue, 150 due today and 150 later, in that order.
  const many = (): Task[] =>
    ['2026-12-10', TODAY, '2027-02-01'].flatMap((dueDate, g) =>
      Array.from({ length: 150 }, (_, i) =>
        makeTask({ id: `g${g}-${i}`, title: `Task ${g}-${i}`, dueDate, priority: 'MEDIUM' }),
      ),
    );
  const bigState = () => state({ grouped: groupTasks(many(), TODAY), openTotal: 450 });
  const drawnIds = () =>
    screen.getAllByTestId('task-row').map((row) => row.getAttribute('data-task-id'));
  const scrollList = () =>
    act(() => {
      screen.getByTestId('task-list').dispatchEvent(new Event('scroll'));
    });

  it('draws a screenful of rows and every section heading with its full count', () => {
    view({}, bigState());
    const drawn = drawnIds();
    expect(drawn.length).toBeGreaterThan(5);
    expect(drawn.length).toBeLessThan(40);
    expect(drawn[0]).toBe('g0-0');
    expect(screen.getByText('450 open')).toBeInTheDocument();
    for (const heading of ['Overdue · 150', 'Today · 150', 'Later · 150']) {
      expect(screen.getByText(heading)).toBeInTheDocument();
    }
    // Each drawn row sits in its own section.
    const today = screen.getByRole('region', { name: 'Today' });
    expect(within(today).queryAllByTestId('task-row')).toHaveLength(0);
    expect(
      within(screen.getByRole('region', { name: 'Overdue' })).getAllByTestId('task-row'),
    ).toHaveLength(drawn.length);
  });

  it('j moves across sections and scrolls to a row that was not drawn; k and x act on it', () => {
    const { tasks } = view({}, bigState());
    expect(drawnIds()).not.toContain('g1-0');
    for (let i = 0; i < 151; i++) press('j');
    expect(scrollTo).toHaveBeenCalled();
    scrollList();
    expect(drawnIds()).toContain('g1-0');
    expect(selectedTitle()).toBe('Task 1-0');
    const selected = document.querySelector('[aria-selected="true"]')!;
    expect(screen.getByRole('region', { name: 'Today' })).toContainElement(selected as HTMLElement);
    press('k');
    expect(selectedTitle()).toBe('Task 0-149');
    press('x');
    expect(tasks.setDone).toHaveBeenCalledWith(expect.objectContaining({ id: 'g0-149' }), true);
  });

  it('the task opened in the detail pane is selected and scrolled to', () => {
    const props = { openTaskId: null as string | null };
    const { rerender } = renderWithOpenTask(props);
    expect(drawnIds()).not.toContain('g2-100');
    rerender('g2-100');
    scrollList();
    expect(selectedTitle()).toBe('Task 2-100');
  });

  function renderWithOpenTask(initial: { openTaskId: string | null }) {
    const tasks = bigState();
    // Made once, so that a rerender changes only the open task.
    const fixed = {
      ...fixedProps(),
      tasks,
      projects: [],
      defaultProjectId: null,
      quickAddRef: createRef<HTMLInputElement>(),
    };
    const view = (openTaskId: string | null) => <TaskListView {...fixed} openTaskId={openTaskId} />;
    const { rerender } = renderInWindow(view(initial.openTaskId), {
      queryClient: null,
      host: recordingHost(),
    });
    return { rerender: (id: string | null) => act(() => rerender(view(id))) };
  }
});
