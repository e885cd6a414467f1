import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { createRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { defaultSettings } from '../data/local/settings';
import type { RestClient } from '../data/rest/client';
import type { CreateTaskInput } from '../data/rest/tasks';
import type { Task } from '../data/taskModel';
import { makeProject, makeTask } from '../data/testSupport';
import { useMyTasks } from '../data/useMyTasks';
import { withListSizes } from '../test/listSizes';
import { renderInWindow } from '../test/render';
import { signedInToken } from '../test/tokens';
import { TaskListView } from './TaskListView';

const token = signedInToken();
const project = makeProject('p1', 'Operations');

/** The service's list: dated tasks first by date, undated last, one page of `limit`. */
function service(initial: Task[]) {
  let tasks = initial;
  const client = {
    listMyTasks: vi.fn(({ limit = 200 }: { limit?: number } = {}) =>
      Promise.resolve({ tasks: tasks.slice(0, limit), total: tasks.length }),
    ),
    createTask: vi.fn((input: CreateTaskInput) => {
      const task = makeTask({ id: 'new-1', title: input.title, projectId: input.projectId });
      tasks = [...tasks, task];
      return Promise.resolve(task);
    }),
  };
  return { client: client as unknown as RestClient, calls: client };
}

function List({ client }: { client: RestClient }) {
  const tasks = useMyTasks(token, 300, { makeClient: () => client });
  return (
    <TaskListView
      tasks={tasks}
      projects={[project]}
      settings={structuredClone(defaultSettings)}
      onSettingsChange={() => undefined}
      defaultProjectId="p1"
      onDefaultProjectChange={() => undefined}
      onSendFeedback={() => undefined}
      onReportAiBrief={() => undefined}
      quickAddRef={createRef<HTMLInputElement>()}
      onOpenDetail={() => undefined}
      myDayOn={false}
      onMyDayChange={() => undefined}
      myDayPins={[]}
      onTogglePin={() => undefined}
      filterProjectId={null}
      onFilterProjectChange={() => undefined}
      onLogIssueForProject={() => undefined}
    />
  );
}

const rowsTitled = (title: string) =>
  screen.queryAllByTestId('task-row').filter((row) => row.textContent?.includes(title));

describe('a task added while the first page is full', () => {
  withListSizes();

  it('shows under Just added at once, counts, and is not doubled by a page that holds it', async () => {
    const dated = Array.from({ length: 200 }, (_, i) =>
      makeTask({ id: `d${i}`, title: `Dated ${i}`, dueDate: '2099-01-01', projectId: 'p1' }),
    );
    const { client, calls } = service(dated);
    renderInWindow(<List client={client} />);
    expect(await screen.findByText('200 open')).toBeInTheDocument();

    const box = screen.getByPlaceholderText('Add a task, then press Enter');
    fireEvent.change(box, { target: { value: 'Book the team lunch' } });
    fireEvent.keyDown(box, { key: 'Enter' });

    expect(await screen.findByText('Just added · 1')).toBeInTheDocument();
    expect(screen.getByText('201 open')).toBeInTheDocument();
    const section = screen.getByText('Just added · 1').closest('section')!;
    expect(within(section).getByText('Book the team lunch')).toBeInTheDocument();
    // The list was fetched again after the add, and that page does not hold the task.
    await waitFor(() => expect(calls.listMyTasks).toHaveBeenCalledTimes(2));
    expect(rowsTitled('Book the team lunch')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Load more tasks' }));
    await waitFor(() =>
      expect(calls.listMyTasks).toHaveBeenLastCalledWith(expect.objectContaining({ limit: 400 })),
    );
    await waitFor(() => expect(screen.queryByText('Loading more…')).toBeNull());
    expect(screen.getByText('Just added · 1')).toBeInTheDocument();
    expect(screen.getByText('201 open')).toBeInTheDocument();
    expect(rowsTitled('Book the team lunch')).toHaveLength(1);
  });
});
