import { notifyManager, QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { createQueryClient } from '../queryClient';
import { useDelegatedTasks } from '../streams/useDelegatedTasks';
import { createRestClient } from './rest/client';
import type { Task, TaskPriority } from './taskModel';
import { advance, recordingFetch, replyOf, type FakeReply } from './testSupport';
import { useMyTasks } from './useMyTasks';
import { useProjectTasks } from './useProjectTasks';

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
const POLL_SECONDS = 8;

type Json = Record<string, unknown>;

/**
 * The service over the real REST client: one task, in project p1 and delegated to an agent, that
 * my tasks, the project's list and the agents' list all hold; updates of it; another device that
 * changes it; and a list's next request held until the test lets it answer.
 */
function service() {
  const stored: Json = {
    id: 'a',
    title: 'Migrate billing',
    status: 'IN_PROGRESS',
    priority: 'HIGH',
    projectId: 'p1',
    projectName: 'Billing',
    assignee: { id: 'agent-1', name: 'Builder' },
  };
  const listAnswer = (path: string): FakeReply => {
    if (path === '/api/tasks/mine' || path === '/api/tasks/delegated-to-agents') {
      return { json: [{ ...stored }] };
    }
    if (path === '/api/tasks') return { json: { data: [{ ...stored }], total: 1 } };
    return { status: 404, json: { error: 'Not found' } };
  };
  let held: { path: string; answer?: () => void } | null = null;
  const rec = recordingFetch((request) => {
    const { pathname: path } = new URL(request.url);
    if (request.method === 'PUT' && path === '/api/tasks/a') {
      return { json: Object.assign(stored, request.json as Json) };
    }
    if (request.method !== 'GET') return { status: 404, json: { error: 'Not found' } };
    if (held?.path === path && !held.answer) {
      const hold = held;
      // Answered with what the service holds when the test lets it answer.
      return new Promise((resolve) => (hold.answer = () => resolve(replyOf(listAnswer(path)))));
    }
    return listAnswer(path);
  });
  const client = createRestClient({
    baseUrl: 'https://api.example.test/api',
    getToken: () => Promise.resolve('access'),
    fetchImpl: rec.fetch,
    getUserId: () => Promise.resolve('u1'),
  });
  return {
    client,
    priority: () => stored.priority,
    otherDevice: (priority: TaskPriority) => {
      stored.priority = priority;
    },
    /** Holds the next request of the list at `path`; the answer lets it answer. */
    holdNextList: (path: string) => {
      const hold: { path: string; answer?: () => void } = { path };
      held = hold;
      return {
        answered: () =>
          act(async () => {
            expect(hold.answer).toBeDefined();
            hold.answer?.();
            held = null;
            await vi.advanceTimersByTimeAsync(0);
          }),
      };
    },
  };
}

let queryClient: QueryClient;

function renderLists(svc: ReturnType<typeof service>) {
  queryClient = createQueryClient();
  const makeClient = () => svc.client;
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
  );
  return renderHook(
    () => {
      const mine = useMyTasks(token, POLL_SECONDS, { makeClient });
      const project = useProjectTasks(token, 'p1', POLL_SECONDS, { makeClient }, mine.ledger);
      const delegated = useDelegatedTasks(token, POLL_SECONDS, { makeClient }, mine.ledger);
      return { mine, project, delegated };
    },
    { wrapper },
  );
}

// Observers hear from the cache on a zero-delay timer; run those as microtasks under fake timers.
notifyManager.setScheduler(queueMicrotask);

beforeEach(() => {
  vi.useFakeTimers({ now: new Date('2026-03-10T09:00:00') });
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  queryClient?.clear();
  localStorage.clear();
});

type Lists = ReturnType<typeof renderLists>['result']['current'];
const projectRow = (lists: Lists): Task | undefined => lists.project.tasks[0];
const agentRow = (lists: Lists): Task | undefined => lists.delegated.tasks[0];

describe('a list answered as it was before a change shows what the service holds', () => {
  it("a project's row: the priority set from its menu, put back by another device before the refetch answers", async () => {
    const svc = service();
    const { result } = renderLists(svc);
    await advance();
    expect(projectRow(result.current)?.priority).toBe('HIGH');

    const refetch = svc.holdNextList('/api/tasks');
    act(() => result.current.mine.setPriority(projectRow(result.current)!, 'LOW'));
    await advance();
    // Answered; the list's fetch that follows the change is out.
    expect(svc.priority()).toBe('LOW');
    expect(projectRow(result.current)?.priority).toBe('LOW');

    // The answer equals the one shown before the change.
    svc.otherDevice('HIGH');
    await refetch.answered();
    await advance();
    expect(projectRow(result.current)?.priority).toBe('HIGH');
    // And stays so over the following polls.
    await advance(3 * POLL_SECONDS * 1000);
    expect(projectRow(result.current)?.priority).toBe('HIGH');
    expect(result.current.project.grouped?.noDate[0]?.priority).toBe('HIGH');
  });

  it("an agent's row: the priority set from its detail, put back by another device within one poll", async () => {
    const svc = service();
    const { result } = renderLists(svc);
    await advance();
    expect(agentRow(result.current)?.priority).toBe('HIGH');

    await act(() =>
      result.current.mine.changeTask('a', [{ kind: 'priority', value: 'CRITICAL' }], (c) =>
        c.updateTask('a', { priority: 'CRITICAL' }),
      ),
    );
    await advance();
    // Not fetched again after the change: the row shows what the service took.
    expect(agentRow(result.current)?.priority).toBe('CRITICAL');

    svc.otherDevice('HIGH');
    await advance(POLL_SECONDS * 1000);
    expect(agentRow(result.current)?.priority).toBe('HIGH');
    await advance(3 * POLL_SECONDS * 1000);
    expect(agentRow(result.current)?.priority).toBe('HIGH');
    expect(result.current.delegated.state).toBe('working');
  });
});
