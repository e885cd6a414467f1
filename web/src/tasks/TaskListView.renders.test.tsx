import { act, fireEvent, screen } from '@testing-library/react';
import { createRef, memo } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { groupTasks } from '../data/grouping';
import { makeTask, settledMyTasks } from '../data/testSupport';
import type { MyTasksState } from '../data/useMyTasks';
import { defaultSettings } from '../data/local/settings';
import { fixClock } from '../test/clock';
import { withListSizes } from '../test/listSizes';
import { recordingHost, renderInWindow } from '../test/render';
import type { TaskRowProps } from './TaskRow';
import { TaskListView } from './TaskListView';

// Which rows and which parts above the list render, counted by wrapping the real components.
const rendered = vi.hoisted(() => ({ rows: [] as string[], addBox: 0 }));
vi.mock('./TaskRow', async (importOriginal) => {
  const real = await importOriginal<typeof import('./TaskRow')>();
  const RealRow = real.TaskRow;
  return {
    ...real,
    TaskRow: memo(function CountedRow(props: TaskRowProps) {
      rendered.rows.push(props.task.id);
      return <RealRow {...props} />;
    }),
  };
});
vi.mock('./AddTaskBox', async (importOriginal) => {
  const real = await importOriginal<typeof import('./AddTaskBox')>();
  const RealBox = real.AddTaskBox;
  return {
    ...real,
    AddTaskBox: function CountedBox(props: Parameters<typeof RealBox>[0]) {
      rendered.addBox++;
      return <RealBox {...props} />;
    },
  };
});

const TODAY = '2026-12-14';

function state(): MyTasksState {
  const tasks = Array.from({ length: 60 }, (_, i) =>
    makeTask({ id: `t${i}`, title: `Task ${i}`, dueDate: i < 30 ? TODAY : '2027-02-01' }),
  );
  return settledMyTasks(groupTasks(tasks, TODAY), tasks.length);
}

function renderList() {
  renderInWindow(
    <TaskListView
      tasks={state()}
      projects={[]}
      settings={structuredClone(defaultSettings)}
      onSettingsChange={vi.fn()}
      defaultProjectId={null}
      onDefaultProjectChange={vi.fn()}
      onSendFeedback={vi.fn()}
      onReportAiBrief={vi.fn()}
      quickAddRef={createRef<HTMLInputElement>()}
      onOpenDetail={vi.fn()}
      myDayOn={false}
      onMyDayChange={vi.fn()}
      myDayPins={[]}
      onTogglePin={vi.fn()}
      filterProjectId={null}
      onFilterProjectChange={vi.fn()}
      onLogIssueForProject={vi.fn()}
    />,
    { queryClient: null, host: recordingHost() },
  );
}

const press = (key: string) => fireEvent.keyDown(document.body, { key });
const reset = () => {
  rendered.rows.length = 0;
  rendered.addBox = 0;
};

beforeEach(() => fixClock(`${TODAY}T10:00:00Z`));
afterEach(() => vi.useRealTimers());

describe('TaskListView renders', () => {
  withListSizes();

  it('a move of the keyboard selection renders only the rows it leaves and enters', () => {
    renderList();
    press('j');
    reset();
    press('j');
    expect(document.querySelector('[aria-selected="true"]')).toHaveAttribute('data-task-id', 't1');
    expect(rendered.rows.sort()).toEqual(['t0', 't1']);
    expect(rendered.addBox).toBe(0);
    reset();
    press('k');
    expect(rendered.rows.sort()).toEqual(['t0', 't1']);
    expect(rendered.addBox).toBe(0);
  });

  it('scrolling renders only the rows it brings in, and nothing above the list', () => {
    renderList();
    const drawn = () =>
      screen.getAllByTestId('task-row').map((row) => row.getAttribute('data-task-id'));
    const before = drawn();
    reset();
    act(() => {
      const list = screen.getByTestId('task-list');
      list.scrollTop = 600;
      list.dispatchEvent(new Event('scroll'));
    });
    const after = drawn();
    expect(after).not.toEqual(before);
    expect(rendered.rows.sort()).toEqual(after.filter((id) => !before.includes(id)).sort());
    expect(rendered.addBox).toBe(0);
  });
});
