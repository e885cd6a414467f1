import {
  focusManager,
  notifyManager,
  onlineManager,
  QueryClientProvider,
  type QueryClient,
} from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { createQueryClient } from '../queryClient';
import { purgeOrgData } from './local/purgeOrgData';
import { offlineQueueKey, readOfflineQueue, saveOfflineQueue, writeTaskCache } from './offline';
import { offlineQueueSavedAtKey } from './offlineDurable';
import { discardOfflineQueue, offlineQueueOwnerKey } from './offlineOwner';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import type { RestClient } from './rest/client';
import type { TaskList } from './rest/tasks';
import { TaskLedger } from './taskLedger';
import type { Task } from './taskModel';
import { advance, makeTask } from './testSupport';
import { snoozeDate, useMyTasks } from './useMyTasks';
import { useProjects } from './useProjects';
import { useProjectTasks } from './useProjectTasks';

const ORG = 'org-1';

/** A priority change given up on without an answer, as stored until the service's state settles it. */
const unsettled = (taskId: string, value: string, before: string) => ({
  taskId,
  kind: 'priority' as const,
  value,
  sent: true,
  before: [before],
  projectId: 'p1',
});
const token: StoredToken = {
  access_token: 'access',
  expires_at: Date.parse('2030-01-01T00:00:00Z'),
  org_id: ORG,
  org_name: 'Org',
  user_id: 'u1',
  email: 'a@b.c',
  client_id: 'c',
};

type Outcome = 'ok' | { status?: number; code?: string; message?: string } | Error;

/** A service in memory: tasks, and scripted failures for the next calls of each operation. */
function fakeService(initial: Task[] = []) {
  let tasks = initial;
  const failures: Record<string, Outcome[]> = {};
  const take = (name: string) => {
    const next = failures[name]?.shift();
    if (next && next !== 'ok') return Promise.reject(next);
    return null;
  };
  const change = (id: string, patch: Partial<Task>) => {
    tasks = tasks.map((t) => (t.id === id ? { ...t, ...patch } : t));
    return Promise.resolve(tasks.find((t) => t.id === id)!);
  };
  const client = {
    listMyTasks: vi.fn(({ limit = 50 }: { limit?: number } = {}): Promise<TaskList> => {
      const failure = take('listMyTasks');
      if (failure) return failure as Promise<TaskList>;
      const page = tasks.slice(0, limit);
      return Promise.resolve({ tasks: page, total: page.length });
    }),
    completeTask: vi.fn((id: string) => take('completeTask') ?? change(id, { status: 'DONE' })),
    reopenTask: vi.fn((id: string) => take('reopenTask') ?? change(id, { status: 'IN_PROGRESS' })),
    updateTask: vi.fn(
      (id: string, patch: Partial<Task>) => take('updateTask') ?? change(id, patch),
    ),
    deleteTask: vi.fn((id: string) => {
      const failure = take('deleteTask');
      if (failure) return failure;
      tasks = tasks.filter((t) => t.id !== id);
      return Promise.resolve();
    }),
    createTask: vi.fn((input: { title: string }) => {
      const task = makeTask({ id: `new-${tasks.length}`, title: input.title });
      tasks = [...tasks, task];
      return Promise.resolve(task);
    }),
    listProjectTasks: vi.fn(() =>
      Promise.resolve({ tasks: tasks.slice(0, 1), total: tasks.length }),
    ),
    listProjects: vi.fn(() =>
      Promise.resolve({
        projects: [
          { id: 'p1', name: 'Open', status: 'ACTIVE' },
          { id: 'p2', name: 'Closed', status: 'COMPLETED' },
        ],
        total: 2,
      }),
    ),
  };
  return {
    client: client as unknown as RestClient,
    calls: client,
    fail: (name: string, ...outcomes: Outcome[]) => {
      failures[name] = [...(failures[name] ?? []), ...outcomes];
    },
    tasks: () => tasks,
  };
}

let queryClient: QueryClient;
let currentToken = token;

function render(
  service: ReturnType<typeof fakeService>,
  pollSeconds?: number | null,
  session?: StoredToken,
) {
  queryClient = createQueryClient();
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
  );
  // The session is the one given, else the one a test switches to while the hook runs.
  return renderHook(
    () => useMyTasks(session ?? currentToken, pollSeconds, { makeClient: () => service.client }),
    { wrapper },
  );
}

// The query cache notifies its observers on a zero-delay timer; fake timers would push those to
// the next millisecond, so let them run as microtasks instead and keep the clock exact.
notifyManager.setScheduler(queueMicrotask);

/** The task with `id` as the list shows it, in whichever group. */
function shownTask(state: ReturnType<typeof useMyTasks>, id: string): Task | undefined {
  const { overdue, today, thisWeek, later, noDate, completed } = state.grouped;
  return [overdue, today, thisWeek, later, noDate, completed].flat().find((t) => t.id === id);
}

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2025-01-30T09:00:00') });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  currentToken = token;
  focusManager.setFocused(undefined);
  queryClient?.clear();
});

describe('polling', () => {
  it('asks for 200 tasks with two weeks of done work and polls every pollSeconds, also hidden', async () => {
    const service = fakeService([makeTask({ id: 'a', dueDate: '2025-01-30' })]);
    focusManager.setFocused(false);
    const { result } = render(service, 30);
    expect(result.current.loading).toBe(true);
    await advance();
    expect(service.calls.listMyTasks).toHaveBeenCalledWith({
      limit: 200,
      includeDoneSince: '2025-01-16',
    });
    expect(result.current.loading).toBe(false);
    expect(result.current.grouped.today.map((t) => t.id)).toEqual(['a']);
    expect(result.current.openTotal).toBe(1);
    await advance(29_999);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
    await advance(30_000);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(3);
  });

  it.each([0, null, undefined, -5])(
    'polls every minute when pollSeconds is %s',
    async (pollSeconds) => {
      const service = fakeService();
      render(service, pollSeconds);
      await advance(59_999);
      expect(service.calls.listMyTasks).toHaveBeenCalledTimes(1);
      await advance(1);
      expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
    },
  );

  it('refetches when the window regains focus', async () => {
    const service = fakeService();
    render(service, 300);
    await advance();
    await act(async () => {
      focusManager.setFocused(false);
      focusManager.setFocused(true);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
  });

  it('retries a failed fetch once after 400 ms', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    service.fail('listMyTasks', { status: 500, message: 'down' });
    const { result } = render(service, 60);
    await advance(399);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
    expect(result.current.failed).toBe(false);
    expect(result.current.grouped.noDate).toHaveLength(1);
  });

  it('gives up after the one retry and keeps showing the last good list', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 60);
    await advance();
    service.fail('listMyTasks', { status: 503 }, { status: 503 });
    await advance(60_000 + 400);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(3);
    expect(result.current.failed).toBe(true);
    expect(result.current.authFailure).toBeNull();
    expect(result.current.grouped.noDate.map((t) => t.id)).toEqual(['a']);
  });

  it('does not retry an auth failure and hands it on', async () => {
    const service = fakeService();
    service.fail('listMyTasks', {
      status: 401,
      code: 'OAUTH_TOKEN_EXPIRED',
      message: 'Token expired.',
    });
    const { result } = render(service, 60);
    await advance(5_000);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(1);
    expect(result.current.authFailure).toEqual({
      kind: 'reauth',
      orgId: ORG,
      message: 'Token expired.',
    });
    // refetch clears it and asks again at once.
    act(() => result.current.refetch());
    expect(result.current.authFailure).toBeNull();
    await advance();
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
  });

  it('regroups when the local day changes', async () => {
    vi.setSystemTime(new Date('2025-01-30T23:59:30'));
    const service = fakeService([makeTask({ id: 'a', dueDate: '2025-01-31' })]);
    const { result } = render(service, 300);
    await advance();
    expect(result.current.grouped.thisWeek.map((t) => t.id)).toEqual(['a']);
    await advance(60_000);
    expect(result.current.grouped.today.map((t) => t.id)).toEqual(['a']);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(1);
  });

  it('loads larger pages up to 1,000', async () => {
    const service = fakeService(Array.from({ length: 1200 }, (_, i) => makeTask({ id: `t${i}` })));
    const { result } = render(service, 300);
    await advance();
    expect(result.current.hasMore).toBe(true);
    const limits = [];
    for (let i = 0; i < 4; i++) {
      act(() => result.current.loadMore());
      expect(result.current.loadingMore).toBe(true);
      // The previous page stays shown while the larger one loads.
      expect(result.current.grouped.noDate.length).toBe(200 * (i + 1));
      await advance();
      expect(result.current.loadingMore).toBe(false);
      limits.push(service.calls.listMyTasks.mock.lastCall?.[0]?.limit);
    }
    expect(limits).toEqual([400, 600, 800, 1000]);
    act(() => result.current.loadMore());
    await advance();
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(5);
    expect(result.current.hasMore).toBe(false);
    expect(result.current.grouped.noDate).toHaveLength(1000);
  });

  it('writes each answer to the task cache', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    render(service, 60);
    await advance();
    expect(JSON.parse(localStorage.getItem(`veltora.taskCache.${ORG}`)!)).toMatchObject({
      tasks: [{ id: 'a' }],
      fetchedAt: Date.parse('2025-01-30T09:00:00'),
    });
  });
});

describe('changes', () => {
  it('sends a change, marks the task busy and refreshes the lists without an optimistic update', async () => {
    const service = fakeService([makeTask({ id: 'a', dueDate: '2025-01-30' })]);
    const { result } = render(service, 300);
    await advance();
    const invalidate = vi.spyOn(queryClient, 'invalidateQueries');
    act(() => result.current.setDone(result.current.grouped.today[0]!, true));
    expect(result.current.mutatingId).toBe('a');
    expect(result.current.grouped.today).toHaveLength(1);
    await advance();
    expect(service.calls.completeTask).toHaveBeenCalledWith('a');
    expect(result.current.mutatingId).toBeNull();
    expect(invalidate.mock.calls.map((c) => c[0]?.queryKey)).toEqual([
      ['tasks', ORG],
      ['project-tasks'],
      ['subtasks'],
    ]);
    expect(result.current.grouped.completed.map((t) => t.id)).toEqual(['a']);
  });

  it.each<[string, (s: ReturnType<typeof useMyTasks>, t: Task) => void, string, unknown[]]>([
    ['reopen', (s, t) => s.setDone(t, false), 'reopenTask', ['a']],
    [
      'snooze to tomorrow',
      (s, t) => s.snooze(t, 'tomorrow'),
      'updateTask',
      ['a', { dueDate: '2025-01-31' }],
    ],
    [
      'snooze to next week',
      (s, t) => s.snooze(t, 'nextWeek'),
      'updateTask',
      ['a', { dueDate: '2025-02-06' }],
    ],
    [
      'snooze to a date',
      (s, t) => s.snooze(t, { date: '2025-03-01' }),
      'updateTask',
      ['a', { dueDate: '2025-03-01' }],
    ],
    [
      'set the priority',
      (s, t) => s.setPriority(t, 'LOW'),
      'updateTask',
      ['a', { priority: 'LOW' }],
    ],
    [
      'edit',
      (s) => s.editTask('a', { title: 'B', dueDate: null }),
      'updateTask',
      ['a', { title: 'B', dueDate: null }],
    ],
    ['delete', (s, t) => s.deleteTask(t), 'deleteTask', ['a']],
  ])('%s', async (_name, run, operation, args) => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    act(() => run(result.current, result.current.grouped.noDate[0]!));
    await advance();
    expect(
      (service.calls as unknown as Record<string, { mock: { calls: unknown[][] } }>)[operation]!
        .mock.calls,
    ).toEqual([args]);
  });

  it('queues an online change that fails retryably instead of showing an error', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    service.fail('updateTask', new TypeError('Failed to fetch'));
    act(() => result.current.setPriority(result.current.grouped.noDate[0]!, 'HIGH'));
    await advance();
    expect(result.current.mutationError).toBeNull();
    expect(result.current.pendingCount).toBe(1);
    // No answer: nobody knows whether it landed, so it waits to be settled by the service's state.
    expect(readOfflineQueue(ORG)).toEqual([
      { ...unsettled('a', 'HIGH', 'MEDIUM'), at: Date.now(), seq: 1 },
    ]);
    // Offline from then on, showing the change; the next successful poll sends it and ends that.
    expect(result.current).toMatchObject({ offline: true, failed: false });
    expect(result.current.grouped.noDate[0]).toMatchObject({ id: 'a', priority: 'HIGH' });
    await advance(300_000);
    expect(service.calls.updateTask).toHaveBeenCalledTimes(2);
    expect(result.current).toMatchObject({ offline: false, pendingCount: 0 });
  });

  it('shows the error of a change that cannot wait in the queue', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    service.fail('updateTask', { status: 400, message: 'Title too long.' });
    act(() => result.current.editTask('a', { title: 'x'.repeat(900) }));
    await advance();
    expect(result.current.mutationError).toBe('Title too long.');
    expect(result.current.pendingCount).toBe(0);
    act(() => result.current.clearMutationError());
    expect(result.current.mutationError).toBeNull();
  });

  it('marks the session when a change fails on auth', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    service.fail('deleteTask', { status: 403, code: 'ORG_SUSPENDED', message: 'Suspended.' });
    act(() => result.current.deleteTask(result.current.grouped.noDate[0]!));
    await advance();
    expect(result.current.authFailure).toEqual({
      kind: 'suspended',
      orgId: ORG,
      message: 'Suspended.',
    });
  });

  it('adds a task to the strip of just-added tasks for five minutes', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    let created: Task | undefined;
    await act(async () => {
      created = await result.current.addTask({
        projectId: 'p1',
        title: 'New',
        dueDate: '2025-02-01',
      });
    });
    expect(service.calls.createTask).toHaveBeenCalledWith({
      projectId: 'p1',
      title: 'New',
      dueDate: '2025-02-01',
    });
    expect(result.current.justAddedIds).toEqual([created!.id]);
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
    await act(async () => {
      await result.current.addTask({ projectId: 'p1', title: 'Newer' });
    });
    expect(result.current.justAddedIds).toEqual(['new-2', 'new-1']);
    await advance(300_000);
    expect(result.current.justAddedIds).toEqual([]);
  });
});

describe('a task created past the loaded page', () => {
  // A full first page of dated tasks: the new undated task sorts after all of them.
  const fullPage = () =>
    Array.from({ length: 200 }, (_, i) =>
      makeTask({ id: `d${i}`, dueDate: '2025-02-10', title: `Dated ${i}` }),
    );
  const openIds = (state: ReturnType<typeof useMyTasks>) =>
    (['overdue', 'today', 'thisWeek', 'later', 'noDate'] as const).flatMap((b) =>
      state.grouped[b].map((t) => t.id),
    );

  async function addPastThePage() {
    const service = fakeService(fullPage());
    const hook = render(service, 300);
    await advance();
    let created: Task | undefined;
    await act(async () => {
      created = await hook.result.current.addTask({
        projectId: 'p1',
        title: 'Book the team lunch',
      });
    });
    await advance();
    return { service, ...hook, id: created!.id };
  }

  it('shows and counts it from the answer until a page holds it, then once', async () => {
    const { service, result, id } = await addPastThePage();
    // Refetched after the add, and still not on the page.
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(2);
    expect(result.current.justAddedIds).toEqual([id]);
    expect(result.current.grouped.noDate.map((t) => t.id)).toEqual([id]);
    expect(result.current.openTotal).toBe(201);

    act(() => result.current.loadMore());
    await advance();
    expect(openIds(result.current).filter((other) => other === id)).toHaveLength(1);
    expect(result.current.openTotal).toBe(201);
  });

  it('goes after its five minutes when no page has held it', async () => {
    const { result, id } = await addPastThePage();
    await advance(299_000);
    expect(openIds(result.current)).toContain(id);
    await advance(1_000);
    expect(result.current.justAddedIds).toEqual([]);
    expect(openIds(result.current)).not.toContain(id);
    expect(result.current.openTotal).toBe(200);
  });

  it('goes with its delete and moves to Completed when done, without a page', async () => {
    const { service, result, id } = await addPastThePage();
    act(() => result.current.setDone(result.current.grouped.noDate[0]!, true));
    await advance();
    expect(service.calls.completeTask).toHaveBeenCalledWith(id);
    expect(openIds(result.current)).not.toContain(id);
    expect(result.current.grouped.completed.map((t) => t.id)).toEqual([id]);

    act(() => result.current.deleteTask(result.current.grouped.completed[0]!));
    await advance();
    expect(service.calls.deleteTask).toHaveBeenCalledWith(id);
    expect(result.current.grouped.completed).toEqual([]);
    expect(result.current.openTotal).toBe(200);
  });

  it('once a page held it, the pages alone say whether it is still there', async () => {
    const { service, result, id } = await addPastThePage();
    act(() => result.current.loadMore());
    await advance();
    expect(openIds(result.current)).toContain(id);
    // Removed on the service by some other way (the web app): the next poll no longer has it.
    service.tasks().splice(200, 1);
    await advance(300_000);
    expect(openIds(result.current)).not.toContain(id);
  });

  it("belongs to its session: another organisation's list never shows it", async () => {
    const { result, rerender, id } = await addPastThePage();
    expect(openIds(result.current)).toContain(id);
    currentToken = { ...token, org_id: 'org-2' };
    rerender();
    await advance();
    expect(openIds(result.current)).not.toContain(id);
    expect(result.current.openTotal).toBe(200);
  });
});

describe('offline', () => {
  function goOffline(service: ReturnType<typeof fakeService>) {
    writeTaskCache(ORG, [makeTask({ id: 'a', dueDate: '2025-01-29' }), makeTask({ id: 'b' })]);
    service.fail('listMyTasks', new TypeError('Failed to fetch'), new TypeError('Failed to fetch'));
  }

  it('shows the cached list and queues changes without sending them', async () => {
    const cachedAt = Date.now();
    const service = fakeService([
      makeTask({ id: 'a', dueDate: '2025-01-29' }),
      makeTask({ id: 'b' }),
    ]);
    goOffline(service);
    vi.setSystemTime(cachedAt + 5_000);
    const { result } = render(service, 300);
    await advance(400);
    expect(result.current).toMatchObject({ offline: true, failed: true, offlineSince: cachedAt });
    expect(result.current.grouped.overdue.map((t) => t.id)).toEqual(['a']);

    const task = result.current.grouped.overdue[0]!;
    act(() => result.current.setDone(task, true));
    await advance();
    expect(service.calls.completeTask).not.toHaveBeenCalled();
    expect(result.current.pendingCount).toBe(1);
    expect(result.current.grouped.completed[0]).toMatchObject({
      id: 'a',
      status: 'DONE',
      completedAt: new Date().toISOString(),
    });

    act(() => result.current.setDone(task, false));
    await advance();
    expect(result.current.pendingCount).toBe(1);
    expect(readOfflineQueue(ORG)).toMatchObject([
      { taskId: 'a', kind: 'status', value: 'IN_PROGRESS' },
    ]);

    // Back online: the next poll succeeds and the queue is sent.
    await advance(300_000);
    expect(service.calls.reopenTask).toHaveBeenCalledWith('a');
    expect(service.calls.completeTask).not.toHaveBeenCalled();
    expect(result.current.offline).toBe(false);
    expect(result.current.pendingCount).toBe(0);
    expect(localStorage.getItem(`veltora.offlineQueue.${ORG}`)).toBeNull();
  });

  it('still sends a delete while offline and shows its failure', async () => {
    const service = fakeService();
    goOffline(service);
    const { result } = render(service, 300);
    await advance(400);
    service.fail('deleteTask', new TypeError('Failed to fetch'));
    act(() => result.current.deleteTask(result.current.grouped.noDate[0]!));
    await advance();
    expect(service.calls.deleteTask).toHaveBeenCalledWith('b');
    expect(result.current.mutationError).toBe(
      'Connection error. Please check your network and try again.',
    );
  });

  it('shows no offline banner without a cache', async () => {
    const service = fakeService();
    service.fail('listMyTasks', new TypeError('x'), new TypeError('x'));
    const { result } = render(service, 300);
    await advance(400);
    expect(result.current).toMatchObject({ failed: true, offline: false, offlineSince: null });
  });

  it('replays the stored queue after a fetch, keeps a retryable failure and reports a dropped one', async () => {
    saveOfflineQueue(ORG, [
      { taskId: 'gone', kind: 'status', value: 'DONE', at: 1 },
      { taskId: 'b', kind: 'priority', value: 'HIGH', at: 2 },
      { taskId: 'c', kind: 'dueDate', value: null, at: 3 },
    ]);
    const service = fakeService([makeTask({ id: 'b' }), makeTask({ id: 'c' })]);
    service.fail('completeTask', { status: 404 });
    service.fail('updateTask', { status: 503 });
    const { result } = render(service, 60);
    expect(result.current.pendingCount).toBe(3);
    await advance();
    // A queue stored without numbers is numbered in its own order.
    expect(result.current.droppedOps).toEqual([
      { taskId: 'gone', kind: 'status', value: 'DONE', at: 1, seq: 1 },
    ]);
    expect(readOfflineQueue(ORG)).toEqual([
      { taskId: 'b', kind: 'priority', value: 'HIGH', at: 2, seq: 2, attempts: 1 },
      { taskId: 'c', kind: 'dueDate', value: null, at: 3, seq: 3 },
    ]);
    // Nothing was sent, so nothing was refetched and no second replay started.
    expect(service.calls.listMyTasks).toHaveBeenCalledTimes(1);
    expect(service.calls.updateTask).toHaveBeenCalledTimes(1);

    // The next successful poll tries again.
    await advance(60_000);
    expect(service.calls.updateTask.mock.calls).toEqual([
      ['b', { priority: 'HIGH' }],
      ['b', { priority: 'HIGH' }],
      ['c', { dueDate: null }],
    ]);
    expect(result.current.pendingCount).toBe(0);
    act(() => result.current.dismissDroppedOps());
    expect(result.current.droppedOps).toEqual([]);
  });

  it('runs one replay at a time and starts none from its own refetch', async () => {
    saveOfflineQueue(ORG, [{ taskId: 'a', kind: 'status', value: 'DONE', at: 1 }]);
    const service = fakeService([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    let release: () => void = () => undefined;
    service.calls.completeTask.mockImplementationOnce(
      () =>
        new Promise((resolve) => (release = () => resolve(makeTask({ id: 'a', status: 'DONE' })))),
    );
    const { result } = render(service, 30);
    await advance();
    expect(service.calls.completeTask).toHaveBeenCalledTimes(1);
    // A poll while the replay waits starts no second replay; a change queued meanwhile survives.
    service.fail('updateTask', new TypeError('offline'));
    const b = result.current.grouped.noDate.find((t) => t.id === 'b')!;
    act(() => result.current.setPriority(b, 'LOW'));
    await advance(30_000);
    expect(service.calls.completeTask).toHaveBeenCalledTimes(1);
    await act(async () => {
      release();
      await vi.advanceTimersByTimeAsync(0);
    });
    // The poll showed it had not landed: an ordinary queued change now, sent by the next replay.
    expect(readOfflineQueue(ORG)).toEqual([
      { ...unsettled('b', 'LOW', 'MEDIUM'), sent: undefined, at: Date.now() - 30_000, seq: 2 },
    ]);
    expect(service.calls.updateTask).toHaveBeenCalledTimes(1);
  });
});

describe('snoozeDate', () => {
  it.each<[Parameters<typeof snoozeDate>[0], string]>([
    ['today', '2025-01-30'],
    ['tomorrow', '2025-01-31'],
    ['nextWeek', '2025-02-06'],
    ['someday', '2025-02-06'],
    [{ date: '2025-05-05' }, '2025-05-05'],
  ])('%o from 2025-01-30 is %s', (target, date) => {
    expect(snoozeDate(target, '2025-01-30')).toBe(date);
  });
});

describe('project tasks and projects', () => {
  function renderWith<T>(hook: () => T) {
    queryClient = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
    );
    return renderHook(hook, { wrapper });
  }

  it('loads one page of the chosen project and polls only while visible', async () => {
    const service = fakeService([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    const { result, rerender } = renderWith(() =>
      useProjectTasks(token, 'p1', 30, { makeClient: () => service.client }),
    );
    await advance();
    expect(service.calls.listProjectTasks).toHaveBeenCalledWith('p1', { limit: 200 });
    expect(result.current).toMatchObject({
      total: 2,
      truncated: true,
      loading: false,
      failed: false,
    });
    expect(result.current.grouped?.noDate.map((t) => t.id)).toEqual(['a']);
    expect(queryClient.getQueryData(['project-tasks', 'p1'])).toBeDefined();
    await advance(30_000);
    expect(service.calls.listProjectTasks).toHaveBeenCalledTimes(2);
    focusManager.setFocused(false);
    await advance(90_000);
    expect(service.calls.listProjectTasks).toHaveBeenCalledTimes(2);
    rerender();
  });

  it("shows the changes the service has not applied yet on the project's rows too", async () => {
    const service = fakeService([makeTask({ id: 'a', priority: 'HIGH' }), makeTask({ id: 'b' })]);
    saveOfflineQueue(ORG, [{ taskId: 'a', kind: 'priority', value: 'LOW', at: 1 }]);
    const ledger = new TaskLedger({ orgId: ORG, userId: 'u1', client: service.client });
    const { result } = renderWith(() =>
      useProjectTasks(token, 'p1', 30, { makeClient: () => service.client }, ledger),
    );
    await advance();
    expect(result.current.grouped?.noDate[0]).toMatchObject({ id: 'a', priority: 'LOW' });
    expect(result.current.tasks[0]).toMatchObject({ id: 'a', priority: 'LOW' });
  });

  it('does nothing without a project and does not poll without pollSeconds', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const none = renderWith(() =>
      useProjectTasks(token, null, 30, { makeClient: () => service.client }),
    );
    await advance();
    expect(none.result.current).toMatchObject({ grouped: null, loading: false, tasks: [] });
    renderWith(() => useProjectTasks(token, 'p1', 0, { makeClient: () => service.client }));
    await advance(600_000);
    expect(service.calls.listProjectTasks).toHaveBeenCalledTimes(1);
  });

  it('lists projects, pickable ones apart, and refreshes every five minutes', async () => {
    const service = fakeService();
    const { result } = renderWith(() => useProjects(token, { makeClient: () => service.client }));
    await advance();
    expect(result.current.allProjects.map((p) => p.id)).toEqual(['p1', 'p2']);
    expect(result.current.projects.map((p) => p.id)).toEqual(['p1']);
    expect(queryClient.getQueryData(['projects', ORG])).toHaveLength(2);
    await advance(300_000);
    expect(service.calls.listProjects).toHaveBeenCalledTimes(2);
  });
});

describe('a queue that outlived its session', () => {
  const op = { taskId: 'a', kind: 'status' as const, value: 'DONE', at: 1 };

  it('is replayed for the user who made it', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    saveOfflineQueue(ORG, [op]);
    localStorage.setItem(offlineQueueOwnerKey(ORG), 'u1');
    const { result } = render(service);
    await advance();
    expect(service.calls.completeTask).toHaveBeenCalledWith('a');
    expect(result.current.droppedOps).toEqual([]);
    expect(readOfflineQueue(ORG)).toEqual([]);
    expect(localStorage.getItem(offlineQueueOwnerKey(ORG))).toBeNull();
  });

  it('is dropped, visibly and unsent, for another user', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    saveOfflineQueue(ORG, [op]);
    localStorage.setItem(offlineQueueOwnerKey(ORG), 'someone-else');
    const { result } = render(service);
    await advance();
    expect(service.calls.completeTask).not.toHaveBeenCalled();
    expect(result.current.droppedOps).toEqual([op]);
    expect(readOfflineQueue(ORG)).toEqual([]);
    expect(localStorage.getItem(offlineQueueOwnerKey(ORG))).toBeNull();
  });

  it('is marked with the user whenever a change is queued', async () => {
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    service.fail('updateTask', new TypeError('Failed to fetch'));
    act(() => result.current.setPriority(result.current.grouped.noDate[0]!, 'HIGH'));
    await advance();
    expect(result.current.pendingCount).toBe(1);
    expect(localStorage.getItem(offlineQueueOwnerKey(ORG))).toBe('u1');
  });
});

describe('a replay cut short', () => {
  const queued = ['a', 'b', 'c', 'd'].map((id, i) => ({
    taskId: id,
    kind: 'status' as const,
    value: 'DONE',
    at: i + 1,
  }));

  // Each row: how the service answers the four sends until the program dies ('hang': the send
  // never answers), and what a restart then sends.
  it.each<[string, Array<'ok' | 404 | 'hang'>, string[]]>([
    ['before any answer', ['hang'], ['a', 'b', 'c', 'd']],
    ['after two answers', ['ok', 'ok', 'hang'], ['c', 'd']],
    ['after a refused change', ['ok', 404, 'hang'], ['c', 'd']],
    ['on the last change', ['ok', 'ok', 'ok', 'hang'], ['d']],
  ])('%s resumes after the last answered change', async (_name, answers, resent) => {
    saveOfflineQueue(ORG, queued);
    const tasks = queued.map((op) => makeTask({ id: op.taskId }));
    const before = fakeService(tasks);
    let sends = 0;
    before.calls.completeTask.mockImplementation((id: string) => {
      const answer = answers[sends++];
      if (answer === 'hang') return new Promise<Task>(() => undefined);
      if (answer === 404) return Promise.reject({ status: 404 });
      return Promise.resolve(makeTask({ id, status: 'DONE' }));
    });
    const first = render(before);
    await advance();
    expect(before.calls.completeTask).toHaveBeenCalledTimes(answers.length);
    // The program dies with the last send unanswered: what is stored is all a restart has.
    first.unmount();
    expect(readOfflineQueue(ORG).map((op) => op.taskId)).toEqual(resent);

    const after = fakeService(tasks);
    const second = render(after);
    await advance();
    expect(after.calls.completeTask.mock.calls.map(([id]) => id)).toEqual(resent);
    expect(second.result.current.pendingCount).toBe(0);
    expect(readOfflineQueue(ORG)).toEqual([]);
  });

  it('stores a retryable failure at once, with the attempt counted', async () => {
    saveOfflineQueue(ORG, queued.slice(0, 2));
    const service = fakeService([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    let release: () => void = () => undefined;
    service.calls.completeTask
      .mockImplementationOnce(() => Promise.reject({ status: 503 }))
      .mockImplementationOnce(() => new Promise<Task>((r) => (release = () => r(makeTask()))))
      .mockImplementationOnce(() => new Promise<Task>(() => undefined));
    render(service, 60);
    await advance();
    const numbered = queued.map((op, i) => ({ ...op, seq: i + 1 }));
    expect(readOfflineQueue(ORG)).toEqual([{ ...numbered[0], attempts: 1 }, numbered[1]]);
    await advance(60_000);
    // The second try of "a" hangs: the stored count is still the one answered failure.
    expect(readOfflineQueue(ORG)).toEqual([{ ...numbered[0], attempts: 1 }, numbered[1]]);
    await act(async () => {
      release();
      await vi.advanceTimersByTimeAsync(0);
    });
    // "a" is stored as sent before "b" goes out (and "b" now hangs in its turn).
    expect(service.calls.completeTask).toHaveBeenCalledTimes(3);
    expect(readOfflineQueue(ORG)).toEqual([numbered[1]]);
  });
});

describe('an online change over a queued one', () => {
  const tomorrow = { taskId: 'b', kind: 'dueDate' as const, value: '2025-01-31', at: 1 };
  const nextWeek = '2025-02-06';

  it('drops the queued change of the same task and kind, which is never sent after it', async () => {
    saveOfflineQueue(ORG, [tomorrow, { taskId: 'b', kind: 'priority', value: 'HIGH', at: 2 }]);
    const service = fakeService([makeTask({ id: 'b' })]);
    service.fail('updateTask', { status: 503 });
    const { result } = render(service, 60);
    await advance();
    expect(readOfflineQueue(ORG)).toEqual([
      { ...tomorrow, seq: 1, attempts: 1 },
      { taskId: 'b', kind: 'priority', value: 'HIGH', at: 2, seq: 2 },
    ]);

    // What the stored queue holds when each change goes out.
    const storedAtSend: string[][] = [];
    const send = service.calls.updateTask.getMockImplementation() as (
      id: string,
      patch: Partial<Task>,
    ) => Promise<Task>;
    service.calls.updateTask.mockImplementation((id: string, patch: Partial<Task>) => {
      storedAtSend.push(
        readOfflineQueue(ORG).map((op) => `${op.kind} ${op.value}${op.sent ? ' sent' : ''}`),
      );
      return send(id, patch);
    });
    act(() => result.current.snooze(shownTask(result.current, 'b')!, 'nextWeek'));
    await advance();
    // The queued date is gone before the new one is sent, which is stored as sent; the queued
    // priority (another kind) still waits.
    expect(storedAtSend[0]).toEqual(['priority HIGH', `dueDate ${nextWeek} sent`]);
    await advance(60_000);
    expect(service.calls.updateTask.mock.calls).toEqual([
      ['b', { dueDate: '2025-01-31' }],
      ['b', { dueDate: nextWeek }],
      ['b', { priority: 'HIGH' }],
    ]);
    expect(service.tasks()[0]).toMatchObject({ dueDate: nextWeek, priority: 'HIGH' });
    expect(result.current.pendingCount).toBe(0);
  });

  it('waits for a queued change already on its way, then goes after it', async () => {
    saveOfflineQueue(ORG, [tomorrow]);
    const service = fakeService([makeTask({ id: 'b' })]);
    let land: () => void = () => undefined;
    service.calls.updateTask.mockImplementationOnce(
      (id: string, patch: Partial<Task>) =>
        new Promise<Task>((resolve) => {
          land = () => resolve(makeTask({ id, ...patch }));
        }),
    );
    const { result } = render(service, 60);
    await advance();
    expect(service.calls.updateTask).toHaveBeenCalledTimes(1);

    act(() => result.current.editTask('b', { dueDate: nextWeek, title: 'Renamed' }));
    await advance();
    // Not sent while the older change is in flight: it would land second and win.
    expect(service.calls.updateTask).toHaveBeenCalledTimes(1);
    await act(async () => {
      land();
      await vi.advanceTimersByTimeAsync(0);
    });
    await advance();
    expect(service.calls.updateTask.mock.calls).toEqual([
      ['b', { dueDate: '2025-01-31' }],
      ['b', { dueDate: nextWeek, title: 'Renamed' }],
    ]);
    expect(service.tasks()[0]).toMatchObject({ dueDate: nextWeek, title: 'Renamed' });
    expect(readOfflineQueue(ORG)).toEqual([]);
  });
});

describe('the queue on disk', () => {
  const op = (taskId: string, at = 1) => ({ taskId, kind: 'status' as const, value: 'DONE', at });
  const disk = () => fakeShell().state.offlineQueues;

  it('counts a change as queued only once the shell has written it to disk', async () => {
    installFakeShell();
    writeTaskCache(ORG, [makeTask({ id: 'a' })]);
    const service = fakeService([makeTask({ id: 'a' })]);
    service.fail('listMyTasks', new TypeError('Failed to fetch'), new TypeError('Failed to fetch'));
    const { result } = render(service, 300);
    await advance(400);
    expect(result.current.offline).toBe(true);

    let written: () => void = () => undefined;
    fakeShell().answer('save_offline_queue', (args) => {
      return new Promise((resolve) => {
        written = () => {
          (disk()[ORG] ??= {})[args.userId as string] = args.record;
          resolve(null);
        };
      });
    });
    act(() => result.current.setDone(result.current.grouped.noDate[0]!, true));
    await advance();
    expect(result.current.pendingCount).toBe(0);
    await act(async () => {
      written();
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(result.current.pendingCount).toBe(1);
    expect(disk()[ORG]?.u1).toMatchObject({ queue: [{ taskId: 'a', value: 'DONE' }] });
    expect(fakeShell().callsOf('save_offline_queue')[0]?.args).toMatchObject({
      orgId: ORG,
      userId: 'u1',
    });
  });

  // Each row: the queue local storage holds (with the stamp of its last write, if any), what is
  // on disk per user, and what a start then sends.
  it.each<
    [
      string,
      { ops: string[]; stamp?: number },
      Record<string, { savedAt: number; ops: string[] }>,
      string[],
    ]
  >([
    [
      'local storage lost the last write (a kill)',
      { ops: [] },
      { u1: { savedAt: 100, ops: ['a'] } },
      ['a'],
    ],
    [
      'local storage lags answered sends',
      { ops: ['a', 'b'], stamp: 90 },
      { u1: { savedAt: 100, ops: ['b'] } },
      ['b'],
    ],
    [
      'a tie (local storage kept an older queue beside the stamp)',
      { ops: ['a'], stamp: 100 },
      { u1: { savedAt: 100, ops: ['a', 'b'] } },
      ['a', 'b'],
    ],
    [
      'the disk copy is older (a failed disk write)',
      { ops: ['a'], stamp: 200 },
      { u1: { savedAt: 100, ops: ['a', 'b'] } },
      ['a'],
    ],
    ["another user's copy on disk", { ops: [] }, { u2: { savedAt: 100, ops: ['a'] } }, []],
    ['nothing on disk', { ops: ['b'] }, {}, ['b']],
  ])('%s: the newer copy is sent', async (_name, local, onDisk, sent) => {
    installFakeShell();
    saveOfflineQueue(
      ORG,
      local.ops.map((id) => op(id)),
    );
    if (local.ops.length > 0) localStorage.setItem(offlineQueueOwnerKey(ORG), 'u1');
    if (local.stamp !== undefined)
      localStorage.setItem(offlineQueueSavedAtKey(ORG), String(local.stamp));
    disk()[ORG] = Object.fromEntries(
      Object.entries(onDisk).map(([user, r]) => [
        user,
        { savedAt: r.savedAt, queue: r.ops.map((id) => op(id)) },
      ]),
    );
    const service = fakeService([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    const { result } = render(service);
    await advance();
    expect(service.calls.completeTask.mock.calls.map(([id]) => id)).toEqual(sent);
    expect(result.current.pendingCount).toBe(0);
    expect(readOfflineQueue(ORG)).toEqual([]);
    // A change sent is written to disk as gone.
    expect(disk()[ORG]?.u1 ?? null).toEqual(
      sent.length > 0 ? expect.objectContaining({ queue: [] }) : null,
    );
  });

  // An earlier session left "a" queued, both copies with the same stamp; then local storage fills
  // up. Each row: where that stamp lies from the clock of this session.
  it.each([
    ['a minute ago', -60_000],
    ['ten hours ahead (the clock was set back)', 10 * 3_600_000],
  ])(
    'a change local storage cannot hold is sent from the disk copy after a restart, stamp %s',
    async (_name, ahead) => {
      installFakeShell();
      const stamp = Date.now() + ahead;
      saveOfflineQueue(ORG, [op('a')]);
      localStorage.setItem(offlineQueueOwnerKey(ORG), 'u1');
      localStorage.setItem(offlineQueueSavedAtKey(ORG), String(stamp));
      disk()[ORG] = { u1: { savedAt: stamp, queue: [op('a')] } };
      const tasks = [makeTask({ id: 'a' }), makeTask({ id: 'b' })];
      writeTaskCache(ORG, tasks);
      const before = fakeService(tasks);
      before.fail(
        'listMyTasks',
        new TypeError('Failed to fetch'),
        new TypeError('Failed to fetch'),
      );
      const first = render(before, 300);
      await advance(400);
      expect(first.result.current.offline).toBe(true);

      // Local storage is full: the queue no longer fits.
      const setItem = localStorage.setItem.bind(localStorage);
      const full = vi
        .spyOn(Storage.prototype, 'setItem')
        .mockImplementation((key: string, value: string) => {
          if (key === offlineQueueKey(ORG)) {
            throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
          }
          setItem(key, value);
        });
      const b = first.result.current.grouped.noDate.find((t) => t.id === 'b')!;
      act(() => first.result.current.setDone(b, true));
      await advance();
      expect(first.result.current.pendingCount).toBe(2);
      // Local storage kept its older queue, and the stamp that goes with it.
      expect(readOfflineQueue(ORG).map((o) => o.taskId)).toEqual(['a']);
      expect(localStorage.getItem(offlineQueueSavedAtKey(ORG))).toBe(String(stamp));
      first.unmount();
      full.mockRestore();

      const after = fakeService(tasks);
      render(after);
      await advance();
      expect(after.calls.completeTask.mock.calls.map(([id]) => id)).toEqual(['a', 'b']);
    },
  );

  it("another user's queue, dropped, stays dropped when the shell failed to remove its copy", async () => {
    installFakeShell();
    // Both copies of the queue the other user left carry the same stamp.
    const stamp = Date.now() - 1000;
    saveOfflineQueue(ORG, [op('a')]);
    localStorage.setItem(offlineQueueOwnerKey(ORG), 'u2');
    localStorage.setItem(offlineQueueSavedAtKey(ORG), String(stamp));
    disk()[ORG] = { u2: { savedAt: stamp, queue: [op('a')] } };
    fakeShell().answer('save_offline_queue', (args) =>
      args.record === null
        ? Promise.reject('Could not remove the offline queue: EIO')
        : Promise.resolve(null),
    );
    const service = fakeService([makeTask({ id: 'a' })]);
    const first = render(service);
    await advance();
    expect(first.result.current.droppedOps).toEqual([op('a')]);
    expect(disk()[ORG]?.u2).toBeDefined();
    first.unmount();

    // The other user is back: the copy left on disk is older than the drop and is not sent.
    render(service, undefined, { ...token, user_id: 'u2' });
    await advance();
    expect(service.calls.completeTask).not.toHaveBeenCalled();
  });

  it('is removed for every user on sign-out, and a copy the shell failed to remove is never sent', async () => {
    installFakeShell();
    disk()[ORG] = {
      u1: { savedAt: 100, queue: [op('a')] },
      u2: { savedAt: 100, queue: [op('b')] },
    };
    discardOfflineQueue(ORG);
    await advance();
    expect(disk()[ORG]).toBeUndefined();

    disk()[ORG] = { u1: { savedAt: Date.now() - 1, queue: [op('a')] } };
    fakeShell().answer('clear_offline_queue', { error: 'Could not remove the offline queue: EIO' });
    discardOfflineQueue(ORG);
    const service = fakeService([makeTask({ id: 'a' })]);
    render(service);
    await advance();
    expect(service.calls.completeTask).not.toHaveBeenCalled();
  });
});

describe('a session ended during a slow replay', () => {
  const queued = ['a', 'b', 'c', 'd', 'e'].map((id, i) => ({
    taskId: id,
    kind: 'priority' as const,
    value: 'HIGH',
    at: i + 1,
  }));

  /** A replay of five queued changes whose sends answer only when the test says so. */
  async function replayHeldAtTheSecond() {
    installFakeShell();
    saveOfflineQueue(ORG, queued);
    localStorage.setItem(offlineQueueOwnerKey(ORG), 'u1');
    const service = fakeService(queued.map((op) => makeTask({ id: op.taskId })));
    const answers: Array<() => void> = [];
    service.calls.updateTask.mockImplementation(
      (id: string, patch: Partial<Task>) =>
        new Promise<Task>((resolve) => answers.push(() => resolve(makeTask({ id, ...patch })))),
    );
    const hook = render(service, 60);
    await advance();
    const answer = (i: number) =>
      act(async () => {
        answers[i]!();
        await vi.advanceTimersByTimeAsync(0);
      });
    await answer(0);
    await advance();
    // The first change is answered and stored as sent; the second is on its way.
    expect(service.calls.updateTask).toHaveBeenCalledTimes(2);
    expect(readOfflineQueue(ORG).map((op) => op.taskId)).toEqual(['b', 'c', 'd', 'e']);
    return { service, hook, answer };
  }

  it.each<[string, (tasks: ReturnType<typeof useMyTasks>) => void]>([
    ['the user confirms discarding the queue', (tasks) => tasks.discardQueuedChanges()],
    ["signing out removes the organisation's data", () => purgeOrgData(ORG, null)],
  ])(
    '%s: the answer in flight stores nothing and nothing more is ever sent',
    async (_name, end) => {
      const { service, hook, answer } = await replayHeldAtTheSecond();
      act(() => end(hook.result.current));
      await answer(1);
      await advance(60_000);
      expect(service.calls.updateTask).toHaveBeenCalledTimes(2);
      expect(localStorage.getItem(offlineQueueKey(ORG))).toBeNull();
      expect(localStorage.getItem(offlineQueueOwnerKey(ORG))).toBeNull();
      expect(fakeShell().state.offlineQueues[ORG]).toBeUndefined();

      // The same user signs in again: nothing is left to send.
      hook.unmount();
      const again = fakeService(queued.map((op) => makeTask({ id: op.taskId })));
      render(again, 60);
      await advance();
      expect(again.calls.updateTask).not.toHaveBeenCalled();
    },
  );

  it('counts the change the replay has out as on its way, not as queued', async () => {
    const { hook, answer } = await replayHeldAtTheSecond();
    expect(hook.result.current.unsavedChanges()).toEqual({ queued: 3, sending: 1 });
    await answer(1);
    await advance();
    expect(hook.result.current.unsavedChanges()).toEqual({ queued: 2, sending: 1 });
  });

  it('after a discard the session goes on: its own changes are queued and stored', async () => {
    const { service, hook, answer } = await replayHeldAtTheSecond();
    act(() => hook.result.current.discardQueuedChanges());
    expect(hook.result.current.pendingCount).toBe(0);
    await answer(1);
    // Signing out failed, so the user is still here and changes "a" while the service is down.
    service.calls.updateTask.mockImplementation(() => Promise.reject(new TypeError('offline')));
    act(() => hook.result.current.setPriority(hook.result.current.grouped.noDate[0]!, 'LOW'));
    await advance();
    expect(hook.result.current.pendingCount).toBe(1);
    expect(readOfflineQueue(ORG)).toEqual([
      { ...unsettled('a', 'LOW', 'HIGH'), at: Date.now(), seq: expect.any(Number) as number },
    ]);
    expect(fakeShell().state.offlineQueues[ORG]?.u1).toMatchObject({
      queue: [{ taskId: 'a', value: 'LOW' }],
    });
  });
});

/** A request the test answers when it says so. */
function held<T = unknown>() {
  let answer: (value: T) => void = () => undefined;
  let fail: (error: unknown) => void = () => undefined;
  const promise = new Promise<T>((resolve, reject) => {
    answer = resolve;
    fail = reject;
  });
  return { promise, answer: (value?: T) => answer(value as T), fail };
}

describe('a change whose request is out', () => {
  type Tasks = ReturnType<typeof useMyTasks>;
  // Each row: a change, the operation that sends it, and whether a retryable failure queues it.
  it.each<
    [string, (s: Tasks, t: Task) => unknown, keyof ReturnType<typeof fakeService>['calls'], boolean]
  >([
    ['setDone', (s, t) => s.setDone(t, true), 'completeTask', true],
    ['snooze', (s, t) => s.snooze(t, 'tomorrow'), 'updateTask', true],
    ['setPriority', (s, t) => s.setPriority(t, 'HIGH'), 'updateTask', true],
    ['editTask of the title', (s, t) => s.editTask(t.id, { title: 'New' }), 'updateTask', false],
    ['deleteTask', (s, t) => s.deleteTask(t), 'deleteTask', false],
    [
      'addTask',
      (s) => s.addTask({ projectId: 'p1', title: 'New' }).catch(() => undefined),
      'createTask',
      false,
    ],
  ])(
    '%s counts as not saved until it is applied or queued',
    async (_name, run, operation, queues) => {
      for (const outcome of ['applied', 'failed'] as const) {
        const service = fakeService([makeTask({ id: 'a' })]);
        const { result, unmount } = render(service, 300);
        await advance();
        const request = held();
        (
          service.calls[operation] as unknown as {
            mockImplementationOnce: (f: () => unknown) => void;
          }
        ).mockImplementationOnce(() => request.promise);
        act(() => void run(result.current, result.current.grouped.noDate[0]!));
        await advance();
        expect(result.current.pendingCount).toBe(0);
        // On its way: the service may yet apply it, so it is not counted as queued.
        expect(result.current.unsavedChanges()).toEqual({ queued: 0, sending: 1 });
        expect(result.current.knownUnsavedChanges()).toEqual({ queued: 0, sending: 1 });

        await act(async () => {
          if (outcome === 'applied') request.answer(makeTask({ id: 'a' }));
          else request.fail(new TypeError('Failed to fetch'));
          await vi.advanceTimersByTimeAsync(0);
        });
        await advance();
        // Failed: queued where the queue takes it, else told (nothing is left out silently).
        const left = outcome === 'failed' && queues ? 1 : 0;
        expect(result.current.unsavedChanges()).toEqual({ queued: left, sending: 0 });
        expect(result.current.pendingCount).toBe(left);
        if (outcome === 'failed' && !queues && operation !== 'createTask') {
          expect(result.current.mutationError).not.toBeNull();
        }
        unmount();
        queryClient.clear();
        localStorage.clear();
      }
    },
  );

  it('that fails after a newer change of the same task was queued leaves the newer one queued', async () => {
    writeTaskCache(ORG, [makeTask({ id: 'a' })]);
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 60);
    await advance();
    const request = held<Task>();
    service.calls.completeTask.mockImplementationOnce(() => request.promise);
    act(() => result.current.setDone(result.current.grouped.noDate[0]!, true));
    await advance();
    // A poll fails meanwhile: offline, so the reopen is only queued.
    service.fail('listMyTasks', new TypeError('Failed to fetch'), new TypeError('Failed to fetch'));
    await advance(60_000);
    await advance(400);
    expect(result.current.offline).toBe(true);
    vi.setSystemTime(Date.now() + 1000);
    act(() => result.current.setDone(result.current.grouped.noDate[0]!, false));
    await advance();
    expect(readOfflineQueue(ORG)).toMatchObject([{ taskId: 'a', value: 'IN_PROGRESS' }]);

    await act(async () => {
      request.fail(new TypeError('Failed to fetch'));
      await vi.advanceTimersByTimeAsync(0);
    });
    await advance();
    expect(readOfflineQueue(ORG)).toMatchObject([{ taskId: 'a', value: 'IN_PROGRESS' }]);
    expect(result.current.unsavedChanges()).toEqual({ queued: 1, sending: 0 });
  });
});

describe('a service that answers with an error status', () => {
  // Each row: how the change fails, and whether that says the service is out of reach.
  it.each<[string, unknown, boolean]>([
    ['500', { status: 500, code: null, message: 'Request failed (HTTP 500)' }, false],
    ['503', { status: 503, code: null, message: 'Request failed (HTTP 503)' }, false],
    ['429', { status: 429, code: null, message: 'Request failed (HTTP 429)' }, false],
    ['no connection', new TypeError('Failed to fetch'), true],
    ['a reset', 'http.request: connection reset by peer', true],
    ['a time-out', { status: 0, code: 'TIMEOUT', message: 'The request timed out.' }, true],
  ])('%s: queued; offline only without an answer', async (_name, error, unreachable) => {
    writeTaskCache(ORG, [makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    const service = fakeService([makeTask({ id: 'a' }), makeTask({ id: 'b' })]);
    const { result } = render(service, 300);
    await advance();
    service.fail('completeTask', error as Outcome);
    const [a, b] = result.current.grouped.noDate;
    act(() => result.current.setDone(a!, true));
    await advance();
    expect(result.current).toMatchObject({
      offline: unreachable,
      pendingCount: 1,
      mutationError: null,
    });
    expect(readOfflineQueue(ORG)).toMatchObject([{ taskId: 'a', value: 'DONE' }]);

    // The next change: sent while the service answers (its refetch then sends the waiting one),
    // only queued once the service is out of reach.
    act(() => result.current.setDone(b!, true));
    await advance();
    expect(service.calls.completeTask.mock.calls.map(([id]) => id)).toEqual(
      unreachable ? ['a'] : ['a', 'b', 'a'],
    );
    expect(result.current.pendingCount).toBe(unreachable ? 2 : 0);

    // The next successful poll sends what waits.
    await advance(300_000);
    expect(result.current).toMatchObject({ offline: false, pendingCount: 0 });
    expect(service.tasks().map((t) => t.status)).toEqual(['DONE', 'DONE']);
  });

  it('the system saying it has no network neither holds a change nor a fetch back', async () => {
    writeTaskCache(ORG, [makeTask({ id: 'a' })]);
    const service = fakeService([makeTask({ id: 'a' })]);
    const { result } = render(service, 300);
    await advance();
    onlineManager.setOnline(false);
    try {
      act(() => result.current.setDone(result.current.grouped.noDate[0]!, true));
      await advance();
      expect(service.calls.completeTask).toHaveBeenCalledWith('a');
      service.fail(
        'listMyTasks',
        new TypeError('Failed to fetch'),
        new TypeError('Failed to fetch'),
      );
      await advance(300_000);
      await advance(400);
      expect(result.current.offline).toBe(true);
    } finally {
      onlineManager.setOnline(true);
    }
  });
});

describe("the user's last change of a task is the one the service keeps", () => {
  type Tasks = ReturnType<typeof useMyTasks>;
  type Operation = 'completeTask' | 'reopenTask' | 'updateTask';

  /** Holds the next call of `operation`: the service applies it only when it lands. */
  function holdNext(service: ReturnType<typeof fakeService>, operation: Operation) {
    const mock = service.calls[operation];
    const apply = mock.getMockImplementation() as (...args: unknown[]) => Promise<Task>;
    let land = () => {};
    let fail: (error: unknown) => void = () => {};
    mock.mockImplementationOnce(
      (...args: unknown[]) =>
        new Promise<Task>((resolve, reject) => {
          land = () => resolve(apply(...args));
          fail = reject;
        }),
    );
    const settle = (step: () => void) =>
      act(async () => {
        step();
        await vi.advanceTimersByTimeAsync(0);
      });
    return {
      land: () => settle(() => land()),
      fail: (error: unknown) => settle(() => fail(error)),
    };
  }

  // Each row: two changes of one task and field, the operation of the first, and what the
  // service holds once the second is applied.
  const pairs: Array<
    [string, (s: Tasks, t: Task) => void, (s: Tasks, t: Task) => void, Operation, Partial<Task>]
  > = [
    [
      'priority Critical, then Low',
      (s, t) => s.setPriority(t, 'CRITICAL'),
      (s, t) => s.setPriority(t, 'LOW'),
      'updateTask',
      { priority: 'LOW' },
    ],
    [
      'done, then not done',
      (s, t) => s.setDone(t, true),
      (s, t) => s.setDone(t, false),
      'completeTask',
      { status: 'IN_PROGRESS' },
    ],
    [
      'a snooze, then the date cleared in the detail',
      (s, t) => s.snooze(t, 'tomorrow'),
      (s, t) => s.editTask(t.id, { dueDate: null }),
      'updateTask',
      { dueDate: null },
    ],
  ];

  /** The first change held, another task's change answered, then the second change. */
  async function twoChangesOfA(
    first: (s: Tasks, t: Task) => void,
    second: (s: Tasks, t: Task) => void,
    operation: Operation,
  ) {
    const service = fakeService([
      makeTask({ id: 'a', priority: 'HIGH' }),
      makeTask({ id: 'b', priority: 'HIGH' }),
    ]);
    const { result } = render(service, 60);
    await advance();
    const request = holdNext(service, operation);
    act(() => first(result.current, shownTask(result.current, 'a')!));
    await advance();
    act(() => result.current.setDone(shownTask(result.current, 'b')!, true));
    await advance();
    act(() => second(result.current, shownTask(result.current, 'a')!));
    await advance();
    return { service, result, request };
  }

  it.each(pairs)(
    '%s: the first answered after the second was made still lands first',
    async (_name, first, second, operation, last) => {
      const { service, result, request } = await twoChangesOfA(first, second, operation);
      // The second waits for the first's answer, its row busy meanwhile.
      expect(result.current.mutatingId).toBe('a');
      await request.land();
      await advance();
      expect(service.tasks()[0]).toMatchObject(last);
      expect(result.current).toMatchObject({ mutatingId: null, pendingCount: 0 });
      expect(shownTask(result.current, 'a')).toMatchObject(last);
    },
  );

  // Each row: how the first change fails after the second was made.
  it.each<[string, unknown]>([
    ['503', { status: 503, code: null, message: 'Request failed (HTTP 503)' }],
    ['500', { status: 500, code: null, message: 'Request failed (HTTP 500)' }],
    ['429', { status: 429, code: null, message: 'Request failed (HTTP 429)' }],
    ['a time-out', { status: 0, code: 'TIMEOUT', message: 'The request timed out.' }],
    ['no answer', new TypeError('Failed to fetch')],
  ])('the first failing with %s is not queued over the second', async (_name, error) => {
    for (const [, first, second, operation, last] of pairs) {
      const { service, result, request } = await twoChangesOfA(first, second, operation);
      await request.fail(error);
      await advance();
      expect(service.tasks()[0]).toMatchObject(last);
      expect(result.current).toMatchObject({ pendingCount: 0, mutationError: null });
      expect(readOfflineQueue(ORG)).toEqual([]);
      // Nothing waits to be sent over it at the next poll.
      const sent = service.calls[operation].mock.calls.length;
      await advance(60_000);
      expect(service.calls[operation].mock.calls.length).toBe(sent);
      expect(service.tasks()[0]).toMatchObject(last);
      queryClient.clear();
      localStorage.clear();
    }
  });

  /** A list that cannot reach the service: the cached tasks, every fetch failing. */
  function offlineService(tasks: Task[]) {
    writeTaskCache(ORG, tasks);
    const service = fakeService(tasks);
    service.calls.listMyTasks.mockImplementation(() =>
      Promise.reject(new TypeError('Failed to fetch')),
    );
    return service;
  }
  const reachable = (service: ReturnType<typeof fakeService>) =>
    service.calls.listMyTasks.mockImplementation(() =>
      Promise.resolve({ tasks: service.tasks(), total: service.tasks().length }),
    );

  it('a clock set back between two offline changes keeps the later one', async () => {
    const service = offlineService([makeTask({ id: 'a' })]);
    const { result } = render(service, 60);
    await advance(400);
    expect(result.current.offline).toBe(true);
    act(() => result.current.setDone(shownTask(result.current, 'a')!, true));
    await advance();
    // A time sync corrects a fast clock.
    vi.setSystemTime(Date.now() - 10 * 60_000);
    act(() => result.current.setDone(shownTask(result.current, 'a')!, false));
    await advance();
    expect(readOfflineQueue(ORG)).toMatchObject([{ taskId: 'a', value: 'IN_PROGRESS' }]);
    expect(shownTask(result.current, 'a')?.status).not.toBe('DONE');

    reachable(service);
    await advance(60_000);
    expect(service.calls.completeTask).not.toHaveBeenCalled();
    expect(service.calls.reopenTask).toHaveBeenCalledTimes(1);
    expect(result.current.pendingCount).toBe(0);
  });

  // Each row: where the first session's queue is found at the restart.
  it.each<[string, boolean]>([
    ['local storage', false],
    ['only the copy on disk, read after the new change was made', true],
  ])(
    'a restart between two queued changes keeps their order (the queue in %s)',
    async (_name, diskOnly) => {
      installFakeShell();
      const service = offlineService([makeTask({ id: 'a', priority: 'MEDIUM' })]);
      const before = render(service, 60);
      await advance(400);
      act(() => before.result.current.setPriority(shownTask(before.result.current, 'a')!, 'HIGH'));
      await advance();
      expect(readOfflineQueue(ORG)).toMatchObject([{ value: 'HIGH' }]);
      before.unmount();

      let read: () => void = () => {};
      if (diskOnly) {
        // The program was killed before local storage reached the disk.
        localStorage.removeItem(offlineQueueKey(ORG));
        localStorage.removeItem(offlineQueueSavedAtKey(ORG));
        const stored = fakeShell().state.offlineQueues[ORG]?.u1;
        expect(stored).toBeDefined();
        fakeShell().answer(
          'load_offline_queue',
          () => new Promise((resolve) => (read = () => resolve(stored))),
        );
      }
      vi.setSystemTime(Date.now() - 10 * 60_000);
      const after = render(service, 60);
      await advance(400);
      act(() => after.result.current.setPriority(shownTask(after.result.current, 'a')!, 'LOW'));
      await act(async () => {
        read();
        await vi.advanceTimersByTimeAsync(0);
      });
      await advance();
      expect(readOfflineQueue(ORG)).toMatchObject([{ taskId: 'a', value: 'LOW' }]);
      expect(shownTask(after.result.current, 'a')?.priority).toBe('LOW');

      reachable(service);
      await advance(60_000);
      expect(service.calls.updateTask.mock.calls).toEqual([['a', { priority: 'LOW' }]]);
      expect(after.result.current.pendingCount).toBe(0);
    },
  );
});

describe('a row shows the service state plus every change not applied yet', () => {
  it('a change the service answered with 500 shows on its row while the list stays online', async () => {
    const service = fakeService([makeTask({ id: 'a', priority: 'HIGH' })]);
    const { result } = render(service, 60);
    await advance();
    service.fail('updateTask', { status: 500, message: 'Request failed (HTTP 500)' });
    act(() => result.current.setPriority(shownTask(result.current, 'a')!, 'LOW'));
    await advance();
    expect(result.current).toMatchObject({ offline: false, pendingCount: 1, mutationError: null });
    expect(shownTask(result.current, 'a')?.priority).toBe('LOW');
    // The next poll sends it.
    await advance(60_000);
    expect(service.tasks()[0]?.priority).toBe('LOW');
    expect(result.current.pendingCount).toBe(0);
    expect(shownTask(result.current, 'a')?.priority).toBe('LOW');
  });

  it('a sent queued change stays shown until a list fetched after its answer arrives', async () => {
    saveOfflineQueue(ORG, [{ taskId: 'a', kind: 'priority', value: 'LOW', at: 1 }]);
    const service = fakeService([makeTask({ id: 'a', priority: 'HIGH' })]);
    const list = service.calls.listMyTasks.getMockImplementation()!;
    const refetch = held<TaskList>();
    service.calls.listMyTasks
      .mockImplementationOnce(list)
      .mockImplementationOnce(() => refetch.promise);
    const { result } = render(service, 60);
    await advance();
    // Sent and answered; the list fetched before the answer still says HIGH.
    expect(service.tasks()[0]?.priority).toBe('LOW');
    expect(result.current.pendingCount).toBe(0);
    expect(shownTask(result.current, 'a')?.priority).toBe('LOW');

    await act(async () => {
      refetch.answer({ tasks: service.tasks(), total: 1 });
      await vi.advanceTimersByTimeAsync(0);
    });
    await advance();
    expect(shownTask(result.current, 'a')?.priority).toBe('LOW');
    // Once a later list says otherwise (another device changed it), that is what shows.
    await service.client.updateTask('a', { priority: 'CRITICAL' });
    await advance(60_000);
    expect(shownTask(result.current, 'a')?.priority).toBe('CRITICAL');
  });
});
