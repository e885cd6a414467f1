import {
  MutationObserver,
  notifyManager,
  onlineManager,
  QueryClientProvider,
  useQuery,
  type QueryClient,
} from '@tanstack/react-query';
import { act, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { createQueryClient } from '../queryClient';
import { createRestClient } from './rest/client';
import {
  noteServiceAnswered,
  onServiceReachChange,
  serviceAnswers,
  noteRequestFailed,
} from './serviceReach';
import { recordingFetch, replyOf, type RecordedRequest } from './testSupport';
import type { FetchResponse } from './rest/core';
import { useProjects } from './useProjects';

const token: StoredToken = {
  access_token: 'access',
  expires_at: Date.parse('2030-01-01T00:00:00Z'),
  org_id: 'org-1',
  org_name: 'Org',
  user_id: 'u1',
  email: 'a@b.c',
  client_id: 'c',
};

type Reply = (request: RecordedRequest) => FetchResponse | Promise<FetchResponse>;

/** A client over a transport whose replies a test swaps; the requests it saw, by path. */
function service(reply: Reply) {
  const transport = { reply };
  const rec = recordingFetch((request) => transport.reply(request));
  const client = createRestClient({
    baseUrl: 'https://api.example.test/api',
    getToken: () => Promise.resolve('access'),
    fetchImpl: rec.fetch,
    getUserId: () => Promise.resolve('u1'),
    timeoutMs: 5_000,
  });
  const asked = (path: string) =>
    rec.requests.filter((r) => new URL(r.url).pathname === `/api${path}`).length;
  return { client, transport, asked };
}

const noAnswer: Reply = () => Promise.reject(new TypeError('Failed to fetch'));
const serviceUp: Reply = (request) => {
  const path = new URL(request.url).pathname;
  if (path === '/api/projects') {
    return replyOf({ json: { data: [{ id: 'p1', name: 'Launch', status: 'ACTIVE' }] } });
  }
  if (path === '/api/projects/p1') {
    return replyOf({ json: { members: [{ id: 'u2', name: 'Ana', email: 'ana@x.test' }] } });
  }
  return replyOf({ json: [] });
};

// The query cache notifies on a zero-delay timer; as microtasks the fake clock stays exact.
notifyManager.setScheduler(queueMicrotask);

const settle = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
  });

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  noteServiceAnswered();
});

afterEach(() => {
  vi.useRealTimers();
  noteServiceAnswered();
});

describe('whether the service answers, from each request that ends', () => {
  const hanging: Reply = (request) =>
    new Promise((_resolve, reject) =>
      request.signal?.addEventListener('abort', () =>
        reject(new DOMException('This operation was aborted', 'AbortError')),
      ),
    );
  const cutOff: Reply = () => ({
    ...replyOf({ json: [] }),
    text: () => Promise.reject(new TypeError('network connection was lost')),
  });

  it.each<[string, Reply, boolean]>([
    ['a success', () => replyOf({ json: [] }), true],
    ['an error status, even 500', () => replyOf({ status: 500, json: { error: 'boom' } }), true],
    ['a refusal without a body', () => replyOf({ status: 403 }), true],
    ['a success whose body is not JSON', () => replyOf({ raw: '<html>' }), true],
    ['no connection', noAnswer, false],
    ["the shell's failure text", () => Promise.reject('connection refused'), false],
    ['a connection dropped while the body came', cutOff, false],
    ['our own time-out', hanging, false],
  ])('%s', async (_name, reply, answers) => {
    vi.useFakeTimers();
    const { client } = service(reply);
    // Start from the other state, so the request is what sets it.
    if (answers) noteRequestFailed(new TypeError('Failed to fetch'));
    else noteServiceAnswered();
    const seen: boolean[] = [];
    const stop = onServiceReachChange((now) => seen.push(now));
    const done = client.listMyTasks().catch(() => undefined);
    await vi.advanceTimersByTimeAsync(5_000);
    await done;
    stop();
    expect(serviceAnswers()).toBe(answers);
    expect(seen).toEqual([answers]);
  });

  it('a request never sent (no token) says nothing either way', async () => {
    const rec = recordingFetch();
    const client = createRestClient({
      baseUrl: 'https://api.example.test/api',
      getToken: () => Promise.resolve(null),
      fetchImpl: rec.fetch,
    });
    noteRequestFailed(new TypeError('Failed to fetch'));
    await client.listProjects().catch(() => undefined);
    expect(rec.requests).toEqual([]);
    expect(serviceAnswers()).toBe(false);
  });

  it("drives the query cache's online state, whatever the system's network events say", () => {
    createQueryClient();
    noteRequestFailed(new TypeError('Failed to fetch'));
    expect(onlineManager.isOnline()).toBe(false);
    window.dispatchEvent(new Event('online'));
    expect(onlineManager.isOnline()).toBe(false);
    noteServiceAnswered();
    expect(onlineManager.isOnline()).toBe(true);
    window.dispatchEvent(new Event('offline'));
    expect(onlineManager.isOnline()).toBe(true);
  });
});

describe('when the service answers again, every query that failed fetches again at once', () => {
  let queryClient: QueryClient;

  function renderShellQueries(client: ReturnType<typeof service>['client']) {
    queryClient = createQueryClient();
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
    );
    return renderHook(
      () => {
        // As the task detail asks for a project's people.
        const members = useQuery({
          queryKey: ['members', 'p1'],
          queryFn: () => client.getProjectMembers('p1'),
          staleTime: 60_000,
        });
        const { data, isError, fetchStatus, refetch } = members;
        return {
          projects: useProjects(token, { makeClient: () => client }),
          members: { data, isError, fetchStatus, refetch },
        };
      },
      { wrapper },
    );
  }

  beforeEach(() => {
    vi.useFakeTimers({ now: new Date('2025-01-30T09:00:00') });
  });

  afterEach(() => {
    queryClient.clear();
  });

  it.each<[string, Reply]>([
    ['a success', () => replyOf({ json: [] })],
    ['an error status', () => replyOf({ status: 503, json: { error: 'Busy' } })],
  ])('started without answers; another request gets %s', async (_name, firstAnswer) => {
    const { client, transport, asked } = service(noAnswer);
    const { result } = renderShellQueries(client);
    await settle(5_000);
    // The first try and its one retry, and the members' one try: all without an answer.
    expect([asked('/projects'), asked('/projects/p1')]).toEqual([2, 1]);
    expect(result.current.members.isError).toBe(true);

    // Requests of others that get no answer fetch nothing again.
    await client.listMyTasks().catch(() => undefined);
    await settle(60_000);
    expect([asked('/projects'), asked('/projects/p1')]).toEqual([2, 1]);

    // The service is back: the first answer, whatever it says, brings both back without waiting.
    transport.reply = (request) =>
      new URL(request.url).pathname === '/api/tasks/mine'
        ? firstAnswer(request)
        : serviceUp(request);
    await client.listMyTasks().catch(() => undefined);
    await settle();
    expect([asked('/projects'), asked('/projects/p1')]).toEqual([3, 2]);
    expect(result.current.projects.projects.map((p) => p.name)).toEqual(['Launch']);
    expect(result.current.members.data?.map((m) => m.name)).toEqual(['Ana']);
  });

  it('a failed query that still holds its last answer fetches again too, however fresh that was', async () => {
    const { client, transport, asked } = service(serviceUp);
    const { result } = renderShellQueries(client);
    await settle();
    expect(result.current.members.data).toHaveLength(1);

    // Asked again at once (a change of the project's people) while the service is out of reach.
    transport.reply = noAnswer;
    void result.current.members.refetch();
    await settle();
    expect(result.current.members).toMatchObject({ isError: true, data: [{ name: 'Ana' }] });
    const before = asked('/projects/p1');

    transport.reply = serviceUp;
    await client.listMyTasks();
    await settle();
    expect(asked('/projects/p1')).toBe(before + 1);
    expect(result.current.members.isError).toBe(false);
  });

  it('while nothing answers, queries and changes still send their requests rather than wait', async () => {
    const { client, asked } = service(noAnswer);
    await client.listMyTasks().catch(() => undefined);
    const { result } = renderShellQueries(client);
    expect(onlineManager.isOnline()).toBe(false);
    await settle(5_000);
    expect(asked('/projects/p1')).toBe(1);
    expect(result.current.members).toMatchObject({ isError: true, fetchStatus: 'idle' });

    const change = new MutationObserver(queryClient, {
      mutationFn: () => client.updateTask('t1', { priority: 'HIGH' }),
    });
    await expect(change.mutate()).rejects.toBeInstanceOf(TypeError);
    expect(asked('/tasks/t1')).toBe(1);
  });
});
