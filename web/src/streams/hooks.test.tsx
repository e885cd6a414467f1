import {
  focusManager,
  notifyManager,
  QueryClientProvider,
  type QueryClient,
} from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { normalizeCompanionNotificationList } from '../data/inboxModel';
import { createRestClient, type RestClient } from '../data/rest/client';
import { DEFAULT_TIMEOUT_MS } from '../data/rest/core';
import type { Task, TaskPriority } from '../data/taskModel';
import { advance, makeTask, recordingFetch } from '../data/testSupport';
import { useMyTasks } from '../data/useMyTasks';
import { createQueryClient } from '../queryClient';
import { useDelegatedTasks } from './useDelegatedTasks';
import { inboxKey, useInbox } from './useInbox';

const ORG = 'org-1';
const token: StoredToken = {
  access_token: 'access',
  expires_at: Date.parse('2030-01-01T00:00:00Z'),
  org_id: ORG,
  org_name: 'Org',
  user_id: 'u1',
  email: 'a@b.c',
  client_id: 'c',
};

/** A service in memory whose answers are scripted per call: a value, or a failure to reject with. */
function fakeService() {
  const answers: Record<string, unknown[]> = {};
  const last: Record<string, unknown> = {};
  const answer = (name: string) => {
    const next = answers[name]?.length ? answers[name].shift() : last[name];
    last[name] = next instanceof Error || isFailure(next) ? last[name] : next;
    return next instanceof Error || isFailure(next) ? Promise.reject(next) : Promise.resolve(next);
  };
  const calls = {
    listCompanionNotifications: vi.fn(() => answer('inbox')),
    markCompanionNotificationsRead: vi.fn((_input: unknown) => answer('mark')),
    listDelegatedToAgents: vi.fn((_options: unknown) => answer('delegated')),
  };
  return {
    client: calls as unknown as RestClient,
    calls,
    /** Queues the next answers of an operation; the last value answer repeats afterwards. */
    script: (name: 'inbox' | 'mark' | 'delegated', ...values: unknown[]) => {
      answers[name] = [...(answers[name] ?? []), ...values];
    },
  };
}

const isFailure = (value: unknown) =>
  typeof value === 'object' && value !== null && 'status' in value && !('notifications' in value);

const inbox = (unread: number | undefined, ...items: { id: string; read?: boolean }[]) =>
  normalizeCompanionNotificationList({
    notifications: items.map((i) => ({ title: i.id, read: false, ...i })),
    ...(unread === undefined ? {} : { unread }),
  });

let queryClient: QueryClient;

function wrapper({ children }: { children: ReactNode }) {
  return <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
}

const renderInbox = (service: ReturnType<typeof fakeService>, pollSeconds?: number | null) =>
  renderHook(() => useInbox(token, pollSeconds, { makeClient: () => service.client }), {
    wrapper,
  });

const renderDelegated = (service: ReturnType<typeof fakeService>, pollSeconds?: number | null) =>
  renderHook(() => useDelegatedTasks(token, pollSeconds, { makeClient: () => service.client }), {
    wrapper,
  });

// Observers hear from the cache on a zero-delay timer; run those as microtasks under fake timers.
notifyManager.setScheduler(queueMicrotask);

/** Runs a step and lets the cache tell its observers, without moving the clock. */
const step = (fn: () => void) =>
  act(async () => {
    fn();
    await Promise.resolve();
  });

beforeEach(() => {
  queryClient = createQueryClient();
  vi.useFakeTimers({ now: new Date('2026-03-10T09:00:00') });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  focusManager.setFocused(undefined);
  queryClient.clear();
});

describe.each([
  ['useInbox', 'inbox', 'listCompanionNotifications', inbox(1, { id: 'n1' }), renderInbox],
  [
    'useDelegatedTasks',
    'delegated',
    'listDelegatedToAgents',
    { tasks: [makeTask({ id: 't1', status: 'BLOCKED' })], total: 1 },
    renderDelegated,
  ],
] as const)('%s polling', (_name, op, method, first, render) => {
  it('polls every pollSeconds while hidden, and every minute without the setting', async () => {
    for (const [pollSeconds, interval] of [
      [30, 30_000],
      [0, 60_000],
      [null, 60_000],
    ] as const) {
      queryClient.clear();
      const service = fakeService();
      service.script(op, first);
      focusManager.setFocused(false);
      const { unmount } = render(service, pollSeconds);
      await advance();
      expect(service.calls[method]).toHaveBeenCalledTimes(1);
      await advance(interval - 1);
      expect(service.calls[method]).toHaveBeenCalledTimes(1);
      await advance(1);
      expect(service.calls[method]).toHaveBeenCalledTimes(2);
      unmount();
    }
  });

  it('refetches when the window regains focus', async () => {
    const service = fakeService();
    service.script(op, first);
    render(service, 300);
    await advance();
    await act(async () => {
      focusManager.setFocused(false);
      focusManager.setFocused(true);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(service.calls[method]).toHaveBeenCalledTimes(2);
  });

  it('retries a failed load once and then reports it, keeping the last answer', async () => {
    const service = fakeService();
    service.script(op, { status: 503 }, first);
    const { result } = render(service, 60);
    await advance(1_000);
    expect(service.calls[method]).toHaveBeenCalledTimes(2);
    expect(result.current.failed).toBe(false);
    const loaded = result.current;

    service.script(op, { status: 503 }, { status: 503 });
    await advance(60_000);
    await advance(1_000);
    expect(service.calls[method]).toHaveBeenCalledTimes(4);
    expect(result.current.failed).toBe(true);
    expect(result.current.loading).toBe(false);
    if ('tasks' in loaded && 'tasks' in result.current) {
      expect(result.current.tasks).toBe(loaded.tasks);
    }
    if ('notifications' in loaded && 'notifications' in result.current) {
      expect(result.current.notifications).toBe(loaded.notifications);
      expect(result.current.unread).toBe(1);
    }
  });
});

describe('useInbox', () => {
  it('is empty and loading before the first answer, under the organisation key', async () => {
    const service = fakeService();
    service.script('inbox', inbox(undefined, { id: 'a' }, { id: 'b', read: true }));
    const { result } = renderInbox(service);
    expect(result.current).toMatchObject({
      notifications: [],
      // Nothing seen yet is not "all read".
      unread: null,
      unreadCapped: false,
      loading: true,
      failed: false,
      error: null,
    });
    await advance();
    expect(result.current.loading).toBe(false);
    expect(result.current.unread).toBe(1);
    expect(queryClient.getQueryData(inboxKey(ORG))).toBeDefined();
  });

  it.each([
    ['a network failure', new TypeError('Failed to fetch'), 'Connection error.'],
    ['a server failure', { status: 500 }, 'server'],
  ])('words %s for the list', async (_name, failure, fragment) => {
    const service = fakeService();
    service.script('inbox', failure, failure);
    const { result } = renderInbox(service);
    await advance(1_000);
    expect(result.current.failed).toBe(true);
    expect(result.current.error).toContain(fragment);
  });

  it('marks everything read at once, then tells the service', async () => {
    const service = fakeService();
    service.script('inbox', { ...inbox(57, { id: 'a' }, { id: 'b' }), unreadCapped: true });
    service.script('mark', { updated: 2 });
    const { result } = renderInbox(service, 300);
    await advance();
    await step(() => result.current.markAllRead());
    expect(result.current.unread).toBe(0);
    expect(result.current.unreadCapped).toBe(false);
    expect(result.current.notifications.every((n) => n.read)).toBe(true);
    expect(service.calls.markCompanionNotificationsRead).toHaveBeenCalledWith({ all: true });
    await advance();
    // No refetch after a success: the next poll brings the service's state.
    expect(service.calls.listCompanionNotifications).toHaveBeenCalledTimes(1);
  });

  it('restores the service state when marking everything fails', async () => {
    const service = fakeService();
    service.script('inbox', inbox(2, { id: 'a' }, { id: 'b' }));
    let refuse = (_reason: unknown) => undefined as void;
    service.script('mark', new Promise((_resolve, reject) => (refuse = reject)));
    const { result } = renderInbox(service, 300);
    await advance();
    await step(() => result.current.markAllRead());
    expect(result.current.unread).toBe(0);
    refuse({ status: 500 });
    await advance();
    expect(service.calls.listCompanionNotifications).toHaveBeenCalledTimes(2);
    expect(result.current.unread).toBe(2);
  });

  it('sends nothing when there is nothing unread or nothing loaded', async () => {
    const service = fakeService();
    service.script('inbox', inbox(0, { id: 'a', read: true }));
    const { result } = renderInbox(service, 300);
    act(() => result.current.markAllRead());
    await advance();
    act(() => result.current.markAllRead());
    expect(service.calls.markCompanionNotificationsRead).not.toHaveBeenCalled();
  });

  it('marks one item read at once, counting it once and never below zero', async () => {
    const service = fakeService();
    service.script('inbox', inbox(3, { id: 'a' }, { id: 'b' }, { id: 'c', read: true }));
    service.script('mark', { status: 500 });
    const { result } = renderInbox(service, 300);
    await advance();
    const a = result.current.notifications[0]!;
    await step(() => {
      result.current.markOneRead(a);
      // A second click before the list re-rendered hands over the same unread item.
      result.current.markOneRead(a);
    });
    expect(result.current.unread).toBe(2);
    expect(result.current.notifications.map((n) => n.read)).toEqual([true, false, true]);
    expect(service.calls.markCompanionNotificationsRead).toHaveBeenCalledTimes(1);
    expect(service.calls.markCompanionNotificationsRead).toHaveBeenCalledWith({ ids: ['a'] });
    // The failure is left to the next poll.
    await advance();
    expect(result.current.unread).toBe(2);
    expect(service.calls.listCompanionNotifications).toHaveBeenCalledTimes(1);

    // An item that is already read sends nothing.
    act(() => result.current.markOneRead(result.current.notifications[2]!));
    expect(service.calls.markCompanionNotificationsRead).toHaveBeenCalledTimes(1);
  });

  it('keeps the unread count at zero when the service said zero', async () => {
    const service = fakeService();
    service.script('inbox', inbox(0, { id: 'a' }));
    service.script('mark', { updated: 1 });
    const { result } = renderInbox(service, 300);
    await advance();
    await step(() => result.current.markOneRead(result.current.notifications[0]!));
    expect(result.current.unread).toBe(0);
    expect(result.current.notifications[0]!.read).toBe(true);
  });
});

describe('useDelegatedTasks', () => {
  it('asks for 100 tasks with two weeks of done work and derives the state', async () => {
    const service = fakeService();
    const tasks: Task[] = [
      makeTask({ id: 'b', status: 'BLOCKED' }),
      makeTask({ id: 'r', status: 'REVIEW' }),
      makeTask({ id: 'd', status: 'DONE' }),
    ];
    service.script('delegated', { tasks, total: 3 });
    const { result } = renderDelegated(service);
    expect(result.current).toMatchObject({ tasks: [], state: 'idle', loading: true });
    await advance();
    expect(service.calls.listDelegatedToAgents).toHaveBeenCalledWith({
      limit: 100,
      includeDoneSince: '2026-02-24',
    });
    expect(result.current.state).toBe('needs-you');
    expect(result.current.needsYou.map((t) => t.id)).toEqual(['b']);
    expect(result.current.activeCount).toBe(2);
    expect(queryClient.getQueryData(['delegated', ORG])).toBe(tasks);
  });

  it('moves the done window along with the date at each fetch', async () => {
    const service = fakeService();
    service.script('delegated', { tasks: [], total: 0 });
    renderDelegated(service, 60 * 60 * 24);
    await advance();
    await advance(24 * 60 * 60 * 1000);
    expect(service.calls.listDelegatedToAgents).toHaveBeenLastCalledWith({
      limit: 100,
      includeDoneSince: '2026-02-25',
    });
  });
});

describe("an agent's task changed from its detail, with the agents' list and my tasks live", () => {
  type Json = Record<string, unknown>;

  /**
   * The service over the real REST client: my tasks, one task delegated to an agent, and task
   * updates; the next update can be held so that the client gives up on it and the service
   * applies it later.
   */
  function agentService() {
    const stored: Json = {
      id: 'a',
      title: 'Migrate billing',
      status: 'IN_PROGRESS',
      priority: 'HIGH',
      assignee: { id: 'agent-1', name: 'Builder' },
    };
    const puts: unknown[] = [];
    let holdNext = false;
    let late: (() => void) | null = null;
    const rec = recordingFetch((request) => {
      const path = new URL(request.url).pathname;
      if (path === '/api/tasks/mine') return { json: [{ id: 'm', title: 'Mine' }] };
      if (path === '/api/tasks/delegated-to-agents') return { json: [{ ...stored }] };
      if (path === '/api/tasks/a' && request.method === 'PUT') {
        puts.push(request.json);
        const apply = () => Object.assign(stored, request.json as Json);
        if (!holdNext) return { json: apply() };
        holdNext = false;
        late = apply;
        // The service works on past the client's time-out.
        return new Promise<never>((_resolve, reject) =>
          request.signal?.addEventListener('abort', () =>
            reject(new DOMException('This operation was aborted', 'AbortError')),
          ),
        );
      }
      return { status: 404, json: { error: 'Not found' } };
    });
    const client = createRestClient({
      baseUrl: 'https://api.example.test/api',
      getToken: () => Promise.resolve('access'),
      fetchImpl: rec.fetch,
      getUserId: () => Promise.resolve('u1'),
    });
    return {
      client,
      puts,
      priority: () => stored.priority,
      holdNextUpdate: () => (holdNext = true),
      landLate: () => late?.(),
    };
  }

  function renderLists(service: ReturnType<typeof agentService>) {
    const makeClient = () => service.client;
    return renderHook(
      () => {
        const mine = useMyTasks(token, 60, { makeClient });
        const delegated = useDelegatedTasks(token, 60, { makeClient }, mine.ledger);
        return { mine, delegated };
      },
      { wrapper },
    );
  }

  const setPriority = (
    state: { mine: ReturnType<typeof useMyTasks> },
    priority: TaskPriority,
  ): Promise<unknown> =>
    state.mine
      .changeTask('a', [{ kind: 'priority', value: priority }], (c) =>
        c.updateTask('a', { priority }),
      )
      .catch((error: unknown) => error);

  it("Critical given up on and landing after Low: the agents' list sends Low again", async () => {
    const service = agentService();
    const { result } = renderLists(service);
    await advance();
    expect(result.current.delegated.tasks[0]?.priority).toBe('HIGH');
    // The user opens the task's detail a little later.
    await advance(5_000);

    service.holdNextUpdate();
    const critical = setPriority(result.current, 'CRITICAL');
    await advance(DEFAULT_TIMEOUT_MS);
    expect(await critical).toMatchObject({ code: 'TIMEOUT' });
    await setPriority(result.current, 'LOW');
    await advance();
    expect(service.priority()).toBe('LOW');

    // The service applies Critical late; the next poll of the agents' list shows it.
    service.landLate();
    await advance(60_000);
    expect(service.puts).toEqual([
      { priority: 'CRITICAL' },
      { priority: 'LOW' },
      { priority: 'LOW' },
    ]);
    expect(service.priority()).toBe('LOW');
    expect(result.current.delegated.tasks[0]?.priority).toBe('LOW');

    // Once: later polls send nothing more.
    await advance(60_000);
    expect(service.puts).toHaveLength(3);
    expect(result.current.delegated.tasks[0]?.priority).toBe('LOW');
  });

  it('an applied change shows on the row until a list fetched after it arrives', async () => {
    const service = agentService();
    const { result } = renderLists(service);
    await advance();
    await setPriority(result.current, 'CRITICAL');
    await advance();
    // No refetch of the agents' list yet: the row still shows what the service took.
    expect(service.priority()).toBe('CRITICAL');
    expect(result.current.delegated.tasks[0]?.priority).toBe('CRITICAL');
    // Another device's change, fetched after ours, is what shows then.
    await service.client.updateTask('a', { priority: 'MEDIUM' });
    await advance(60_000);
    expect(result.current.delegated.tasks[0]?.priority).toBe('MEDIUM');
  });
});
