import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import type { StoredToken } from '../bridge/types';
import type { RestClient } from '../data/rest/client';
import { TaskLedger } from '../data/taskLedger';
import { makeTask } from '../data/testSupport';
import type { Attachment, Comment, Member, Task } from '../data/taskModel';
import { engineReturns, pickInCalendar, typeKey } from '../test/dateField';
import { renderInWindow, testQueryClient } from '../test/render';
import type { QueryClient } from '@tanstack/react-query';
import { emptyUploadableText, filesOfflineText } from './AttachmentsSection';
import { commentsOfflineText } from './CommentThread';
import { TaskDetailPane, type TaskDetailPaneProps } from './TaskDetailPane';
import { subtasksOfflineText } from './TaskDetailView';

const token: StoredToken = {
  access_token: 'tok',
  expires_at: Date.now() + 86_400_000,
  org_id: 'org_1',
  org_name: 'Org',
  user_id: 'usr_dana',
  email: 'dana@x',
  client_id: 'c',
};

const dana: Member = { id: 'usr_dana', name: 'Dana Reyes', email: 'dana@x', isAgentPersona: false };
const scout: Member = { id: 'agt_scout', name: 'Scout', email: 'scout@x', isAgentPersona: true };

function fakeClient(overrides: Partial<Record<keyof RestClient, unknown>> = {}) {
  const client = {
    listSubtasks: vi.fn(() => Promise.resolve([makeTask({ id: 'sub1', title: 'Child' })])),
    listComments: vi.fn(() => Promise.resolve([])),
    listTaskAttachments: vi.fn(() => Promise.resolve([])),
    getProjectMembers: vi.fn(() => Promise.resolve([dana])),
    updateTask: vi.fn((_id: string, _patch: unknown) => Promise.resolve(makeTask())),
    completeTask: vi.fn(() => Promise.resolve(makeTask())),
    reopenTask: vi.fn(() => Promise.resolve(makeTask())),
    reassignTask: vi.fn(() => Promise.resolve(makeTask())),
    createTask: vi.fn(() => Promise.resolve(makeTask())),
    createComment: vi.fn(() => Promise.resolve({})),
    draftReply: vi.fn(() =>
      Promise.resolve({ draft: 'Thanks', remainingToday: 9, dailyLimit: 25 }),
    ),
    ...overrides,
  };
  return client;
}

let events: TrackDetail[] = [];
const listener = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail);
beforeEach(() => {
  events = [];
  window.addEventListener(TRACK_EVENT, listener);
});
afterEach(() => window.removeEventListener(TRACK_EVENT, listener));

function renderPane(
  task: Task,
  fake: ReturnType<typeof fakeClient>,
  props: Partial<TaskDetailPaneProps> = {},
  offline = false,
  queryClient: QueryClient = testQueryClient(),
  ledger?: TaskLedger,
) {
  const client = fake as unknown as RestClient;
  const changes = ledger ?? new TaskLedger({ orgId: 'org_1', userId: null, client });
  changes.attach();
  const tasks = {
    client,
    offline,
    editTask: vi.fn(),
    setDone: vi.fn(),
    changeTask: changes.changeTask,
    ledger: changes,
  };
  const invalidate = vi.spyOn(queryClient, 'invalidateQueries');
  const view = renderInWindow(
    <TaskDetailPane task={task} tasks={tasks} token={token} onClose={vi.fn()} {...props} />,
    { shell: false, queryClient },
  );
  return {
    ...view,
    tasks,
    get invalidated() {
      return invalidate.mock.calls.map(([filters]) => filters?.queryKey);
    },
  };
}

const task = makeTask({
  id: 'tsk_1',
  title: 'Plan the demo',
  projectId: 'prj_web',
  hasSubtasks: true,
  assignee: { id: 'usr_dana', name: 'Dana Reyes' },
});

/** A comment an earlier visit loaded. */
const slidesComment = (): Comment => ({
  id: 'c1',
  content: 'Slides are in the shared folder',
  createdAt: new Date().toISOString(),
  threadKind: null,
  author: {
    id: 'usr_dana',
    name: 'Dana Reyes',
    email: '',
    avatar: null,
    isAgentPersona: false,
  },
});
describe('TaskDetailPane', () => {
  it("sends an own task's edits through the list and an agent task's through the service", async () => {
    const client = fakeClient();
    const mine = renderPane(task, client);
    const title = screen.getByRole('textbox', { name: 'Title' });
    await userEvent.clear(title);
    await userEvent.type(title, 'Plan the demo day{Enter}');
    expect(mine.tasks.editTask).toHaveBeenCalledWith(
      'tsk_1',
      { title: 'Plan the demo day' },
      expect.objectContaining({ id: 'tsk_1' }),
    );
    expect(client.updateTask).not.toHaveBeenCalled();
    await userEvent.click(await screen.findByRole('button', { name: 'Complete subtask' }));
    expect(mine.tasks.setDone).toHaveBeenCalledWith(expect.objectContaining({ id: 'sub1' }), true);
    mine.unmount();

    const agent = renderPane(task, client, { source: 'agent' });
    const title2 = screen.getByRole('textbox', { name: 'Title' });
    await userEvent.clear(title2);
    await userEvent.type(title2, 'Agent title{Enter}');
    await waitFor(() => expect(agent.invalidated).toContainEqual(['delegated', 'org_1']));
    expect(client.updateTask).toHaveBeenCalledWith('tsk_1', { title: 'Agent title' });
    expect(agent.invalidated).toContainEqual(['project-tasks']);
    expect(agent.tasks.editTask).not.toHaveBeenCalled();
  });

  it("an agent task's failed change shows in the pane until the next change", async () => {
    const client = fakeClient({
      updateTask: vi.fn().mockRejectedValueOnce({ status: 500, code: null, message: 'x' }),
      completeTask: vi.fn().mockRejectedValueOnce({ status: 403, code: null, message: '' }),
    });
    renderPane(task, client, { source: 'agent' });
    await pickInCalendar(screen.getByLabelText('Due date'), '2026-12-31');
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Something went wrong on the server. Please try again in a moment.',
    );
    await userEvent.click(await screen.findByRole('button', { name: 'Complete subtask' }));
    expect(
      await screen.findByText('You do not have permission to update that subtask.'),
    ).toBeInTheDocument();
  });

  // The service holds the first change of the due date until `answerFirst`; the rest it answers.
  function heldFirstDateChange() {
    let answerFirst = () => {};
    const updateTask = vi
      .fn<(id: string, patch: unknown) => Promise<Task>>()
      .mockImplementationOnce(
        () => new Promise((resolve) => (answerFirst = () => resolve(makeTask()))),
      )
      .mockImplementation(() => Promise.resolve(makeTask()));
    return { client: fakeClient({ updateTask }), updateTask, answerFirst: () => answerFirst() };
  }

  it.each([
    [
      'a month stepped up and back',
      '2026-12-15',
      async (date: HTMLElement) => {
        typeKey(date, 'ArrowUp', '2026-01-15');
        await engineReturns();
        typeKey(date, 'Enter');
      },
      '2026-01-15',
      async (date: HTMLElement) => {
        typeKey(date, 'ArrowDown', '2026-12-15');
        await engineReturns();
        act(() => date.blur());
      },
      [{ dueDate: '2026-01-15' }, { dueDate: '2026-12-15' }],
    ],
    [
      'a date picked on an undated task and cleared on purpose',
      null,
      (date: HTMLElement) => pickInCalendar(date, '2026-12-24'),
      '2026-12-24',
      async (date: HTMLElement) => {
        typeKey(date, 'Backspace', '', { incomplete: true });
        await engineReturns();
        typeKey(date, 'Backspace', undefined, { incomplete: true });
        await engineReturns();
        typeKey(date, 'Backspace', undefined, { incomplete: false });
        await engineReturns();
        act(() => date.blur());
      },
      [{ dueDate: '2026-12-24' }, { dueDate: null }],
    ],
  ] as const)(
    "%s while the first change is out: the second is sent, and the field shows the user's last word",
    async (_what, dueDate, first, shownMeanwhile, second, sent) => {
      const { client, updateTask, answerFirst } = heldFirstDateChange();
      // The list keeps showing the service's date while the change is out.
      renderPane({ ...task, dueDate }, client, { source: 'agent' });
      const date = screen.getByLabelText('Due date');
      act(() => date.focus());
      await first(date);
      await waitFor(() => expect(updateTask).toHaveBeenCalledTimes(1));
      await engineReturns();
      expect(date).toHaveValue(shownMeanwhile);
      act(() => date.focus());
      await second(date);
      answerFirst();
      await waitFor(() => expect(updateTask).toHaveBeenCalledTimes(2));
      expect(updateTask.mock.calls.map(([, patch]) => patch)).toEqual(sent);
    },
  );

  it('adds a subtask, tracks and refreshes; reassigns with tracking', async () => {
    const client = fakeClient();
    const pane = renderPane({ ...task, hasSubtasks: false }, client, { delegatedAgents: [scout] });
    expect(client.listSubtasks).not.toHaveBeenCalled();
    await userEvent.type(
      screen.getByRole('textbox', { name: 'Add a subtask' }),
      'Book room{Enter}',
    );
    expect(client.createTask).toHaveBeenCalledWith({
      projectId: 'prj_web',
      parentId: 'tsk_1',
      title: 'Book room',
    });
    await waitFor(() => expect(client.listSubtasks).toHaveBeenCalled());
    expect(pane.invalidated).toEqual(
      expect.arrayContaining([['subtasks', 'tsk_1'], ['tasks'], ['project-tasks']]),
    );

    await userEvent.click(screen.getByRole('button', { name: 'You' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: /Scout/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Delegate' }));
    expect(client.reassignTask).toHaveBeenCalledWith('tsk_1', 'agt_scout');
    expect(events.map((e) => e.event)).toEqual(['subtask_added', 'task_reassigned']);
  });

  it("a reassignment waits for the answer to the task's earlier change", async () => {
    const client = fakeClient();
    const ledger = new TaskLedger({
      orgId: 'org_1',
      userId: null,
      client: client as unknown as RestClient,
    });
    let answer = () => {};
    // A change of the task made in the list, its request still out.
    const earlier = ledger.change({
      taskId: 'tsk_1',
      sets: [{ kind: 'priority', value: 'LOW' }],
      send: () => new Promise<void>((r) => (answer = r)),
    });
    renderPane(task, client, { delegatedAgents: [scout] }, false, testQueryClient(), ledger);
    await userEvent.click(screen.getByRole('button', { name: 'You' }));
    await userEvent.click(await screen.findByRole('menuitem', { name: /Scout/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Delegate' }));
    expect(client.reassignTask).not.toHaveBeenCalled();
    answer();
    await earlier;
    await waitFor(() => expect(client.reassignTask).toHaveBeenCalledWith('tsk_1', 'agt_scout'));
  });

  it('offers the AI draft only for an agent task; posting tracks and refreshes the comments', async () => {
    const client = fakeClient();
    const agentTask = { ...task, assignee: { id: 'agt_scout', name: 'Scout' } };
    const pane = renderPane(agentTask, client, { delegatedAgents: [scout] });
    const draft = await screen.findByRole('button', { name: 'Draft a reply' });
    await userEvent.click(draft);
    await userEvent.click(screen.getByRole('button', { name: 'Comment' }));
    await waitFor(() =>
      expect(client.createComment).toHaveBeenCalledWith({ taskId: 'tsk_1', content: 'Thanks' }),
    );
    await waitFor(() =>
      expect(events.map((e) => e.event)).toEqual([
        'draft_reply_requested',
        'task_comment_added',
        'draft_reply_sent',
      ]),
    );
    expect(pane.invalidated).toContainEqual(['comments', 'tsk_1']);
    pane.unmount();

    renderPane(task, client, { delegatedAgents: [scout] });
    await screen.findByRole('button', { name: 'Comment' });
    expect(screen.queryByRole('button', { name: 'Draft a reply' })).not.toBeInTheDocument();
  });

  it('offline: no requests, read-only sheet and the assignee as text', () => {
    const client = fakeClient();
    renderPane(task, client, {}, true);
    expect(client.listComments).not.toHaveBeenCalled();
    expect(client.listTaskAttachments).not.toHaveBeenCalled();
    expect(client.getProjectMembers).not.toHaveBeenCalled();
    expect(client.listSubtasks).not.toHaveBeenCalled();
    expect(screen.getByRole('textbox', { name: 'Title' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'You' })).not.toBeInTheDocument();
    expect(screen.getByText('You')).toBeInTheDocument();
    expect(screen.queryByRole('textbox', { name: 'Add a comment' })).not.toBeInTheDocument();
  });

  it('offline, what was never loaded says it cannot be shown instead of calling it empty', () => {
    const view = renderPane(task, fakeClient(), {}, true);
    expect(screen.getByText(filesOfflineText)).toBeInTheDocument();
    expect(screen.getByText(commentsOfflineText)).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Subtasks' })).toBeInTheDocument();
    expect(screen.getByText(subtasksOfflineText)).toBeInTheDocument();
    expect(screen.queryByText('No files.')).not.toBeInTheDocument();
    expect(screen.queryByText('No comments yet.')).not.toBeInTheDocument();
    view.unmount();

    // A task without subtasks has no section to speak of.
    renderPane({ ...task, hasSubtasks: false }, fakeClient(), {}, true);
    expect(screen.queryByRole('heading', { name: /Subtasks/ })).not.toBeInTheDocument();
    expect(screen.queryByText(subtasksOfflineText)).not.toBeInTheDocument();
  });

  it('offline, what an earlier visit loaded shows as it was', async () => {
    const comment = slidesComment();
    const notes: Attachment = {
      id: 'att1',
      fileName: 'agenda.txt',
      mimeType: 'text/plain',
      size: 120,
      createdAt: '',
      uploadedBy: null,
    };
    const online = fakeClient({
      listComments: vi.fn(() => Promise.resolve([comment])),
      listTaskAttachments: vi.fn(() => Promise.resolve([notes])),
    });
    const queryClient = testQueryClient();
    const visit = renderPane(task, online, {}, false, queryClient);
    await screen.findByText('Slides are in the shared folder');
    await screen.findByText('agenda.txt');
    await screen.findByText('Child');
    visit.unmount();

    const offline = fakeClient();
    renderPane(task, offline, {}, true, queryClient);
    expect(screen.getByText('Slides are in the shared folder')).toBeInTheDocument();
    expect(screen.getByText('agenda.txt')).toBeInTheDocument();
    expect(screen.getByText('Child')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Subtasks (0/1)' })).toBeInTheDocument();
    for (const note of [filesOfflineText, commentsOfflineText, subtasksOfflineText]) {
      expect(screen.queryByText(note)).not.toBeInTheDocument();
    }
    expect(offline.listComments).not.toHaveBeenCalled();
  });

  it('online, empty lists keep their own texts', async () => {
    renderPane(task, fakeClient({ listSubtasks: vi.fn(() => Promise.resolve([])) }));
    expect(await screen.findByText('No comments yet.')).toBeInTheDocument();
    expect(await screen.findByText(emptyUploadableText)).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('Loading…')).not.toBeInTheDocument());
    for (const note of [filesOfflineText, commentsOfflineText, subtasksOfflineText]) {
      expect(screen.queryByText(note)).not.toBeInTheDocument();
    }
  });

  describe('a list whose load failed says so, never that it is empty', () => {
    const failedLines = [
      "Couldn't load comments.",
      "Couldn't load subtasks.",
      "Couldn't load attachments.",
    ];
    const offlineNotes = [commentsOfflineText, subtasksOfflineText, filesOfflineText];
    const emptyTexts = ['No comments yet.', emptyUploadableText, 'No files.'];
    const failing = (error: unknown) =>
      fakeClient({
        listSubtasks: vi.fn(() => Promise.reject(error)),
        listComments: vi.fn(() => Promise.reject(error)),
        listTaskAttachments: vi.fn(() => Promise.reject(error)),
        getProjectMembers: vi.fn(() => Promise.reject(error)),
      });
    const answered = { status: 500, code: null, message: 'Internal error' };
    const noAnswer = new TypeError('Failed to fetch');

    it.each([
      ['online, the service answers with an error', answered, false, failedLines, offlineNotes],
      ['offline, before the list noticed', noAnswer, false, failedLines, offlineNotes],
      ['offline, once the list noticed', noAnswer, true, offlineNotes, failedLines],
    ] as const)('%s', async (_what, error, noticed, shown, notShown) => {
      const client = failing(error);
      const view = renderPane(task, client);
      expect(await screen.findByText("Couldn't load attachments.")).toBeInTheDocument();
      await screen.findByText("Couldn't load comments.");
      await screen.findByText("Couldn't load subtasks.");
      if (noticed) {
        view.rerender(
          <TaskDetailPane
            task={task}
            tasks={{ ...view.tasks, offline: true }}
            token={token}
            onClose={vi.fn()}
          />,
        );
      }
      // The row says the task has subtasks: the section stays, with its one line.
      expect(screen.getByRole('heading', { name: 'Subtasks' })).toBeInTheDocument();
      for (const line of shown) expect(screen.getByText(line)).toBeInTheDocument();
      for (const line of [...notShown, ...emptyTexts]) {
        expect(screen.queryByText(line)).not.toBeInTheDocument();
      }
      expect(
        within(screen.getByTestId('attachments')).queryAllByText(/./, { selector: 'p' }),
      ).toHaveLength(1);
    });

    it('what was loaded before still shows under the line, and a load that succeeds clears it', async () => {
      const comment = slidesComment();
      let fail = false;
      const answer = <T,>(value: T) =>
        vi.fn(() => (fail ? Promise.reject(noAnswer) : Promise.resolve(value)));
      const client = fakeClient({
        listSubtasks: answer([makeTask({ id: 'sub1', title: 'Child' })]),
        listComments: answer([comment]),
        listTaskAttachments: answer([]),
      });
      const queryClient = testQueryClient();
      renderPane(task, client, {}, false, queryClient);
      await screen.findByText('Slides are in the shared folder');
      await screen.findByText('Child');
      expect(await screen.findByText(emptyUploadableText)).toBeInTheDocument();

      fail = true;
      await act(() => queryClient.refetchQueries());
      expect(await screen.findByText("Couldn't load comments.")).toBeInTheDocument();
      expect(screen.getByText('Slides are in the shared folder')).toBeInTheDocument();
      expect(screen.getByText("Couldn't load subtasks.")).toBeInTheDocument();
      expect(screen.getByText('Child')).toBeInTheDocument();
      expect(screen.getByText("Couldn't load attachments.")).toBeInTheDocument();
      expect(screen.queryByText(emptyUploadableText)).not.toBeInTheDocument();

      fail = false;
      await act(() => queryClient.refetchQueries());
      expect(await screen.findByText(emptyUploadableText)).toBeInTheDocument();
      for (const line of failedLines) expect(screen.queryByText(line)).not.toBeInTheDocument();
      expect(screen.getByText('Slides are in the shared folder')).toBeInTheDocument();
    });

    it('each failed line offers Retry, which asks that list once more', async () => {
      let fail = true;
      const answer = <T,>(value: T) =>
        vi.fn(() => (fail ? Promise.reject(answered) : Promise.resolve(value)));
      const loads = {
        listSubtasks: answer([makeTask({ id: 'sub1', title: 'Child' })]),
        listComments: answer([slidesComment()]),
        listTaskAttachments: answer([]),
        getProjectMembers: answer([dana]),
      };
      renderPane(task, fakeClient(loads));
      await screen.findByText("Couldn't load comments.");
      await screen.findByText("Couldn't load subtasks.");
      await screen.findByText("Couldn't load attachments.");
      fail = false;
      const retries = [
        ["Couldn't load comments.", loads.listComments, 'Slides are in the shared folder'],
        ["Couldn't load subtasks.", loads.listSubtasks, 'Child'],
        ["Couldn't load attachments.", loads.listTaskAttachments, emptyUploadableText],
      ] as const;
      for (const [line, load, loaded] of retries) {
        await userEvent.click(
          within(screen.getByText(line).parentElement!).getByRole('button', { name: 'Retry' }),
        );
        expect(await screen.findByText(loaded)).toBeInTheDocument();
        expect(screen.queryByText(line)).not.toBeInTheDocument();
        expect(load).toHaveBeenCalledTimes(2);
      }
      await userEvent.click(screen.getByRole('button', { name: 'You' }));
      const menu = screen.getByRole('menu', { name: 'Assign to' });
      const people = within(menu).getByText("Couldn't load people.");
      await userEvent.click(within(people.parentElement!).getByRole('button', { name: 'Retry' }));
      expect(await within(menu).findByRole('menuitem', { name: 'Dana Reyes' })).toBeInTheDocument();
      expect(loads.getProjectMembers).toHaveBeenCalledTimes(2);
    });

    it("the assignee menus say the project's people could not be loaded", async () => {
      renderPane(task, failing(answered));
      await screen.findByText("Couldn't load comments.");
      await userEvent.click(screen.getByRole('button', { name: 'You' }));
      const menu = screen.getByRole('menu', { name: 'Assign to' });
      expect(within(menu).getByText("Couldn't load people.")).toBeInTheDocument();
      expect(within(menu).queryByText('No one to assign to yet.')).not.toBeInTheDocument();
    });
  });
});
