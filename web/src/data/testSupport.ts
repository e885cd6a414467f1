// Test doubles of the data layer: a recording fetch, a small task factory and a settled
// `MyTasksState`. Used by the unit tests only.

import { act } from '@testing-library/react';
import { vi } from 'vitest';
import type { TaskGroups } from './grouping';
import type { RestClient } from './rest/client';
import type { FetchImpl, FetchInit, FetchResponse } from './rest/core';
import { normalizeTask, type Project, type Task } from './taskModel';
import { TaskLedger } from './taskLedger';
import type { MyTasksState } from './useMyTasks';

/**
 * Under fake timers: lets timers and promises run for `ms` of fake time, then lets the work they
 * started settle (each answer's follow-ups, the query cache's notifications).
 */
export const advance = (ms = 0) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
    for (let i = 0; i < 10; i++) await vi.advanceTimersByTimeAsync(0);
  });

export interface RecordedRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  /** The body as sent (text or bytes), or undefined. */
  body: string | Uint8Array | undefined;
  /** The body parsed as JSON when it is a JSON text. */
  json: unknown;
  signal: AbortSignal | undefined;
}

export interface FakeReply {
  status?: number;
  /** A value to send as JSON, or a raw text with `raw`. */
  json?: unknown;
  raw?: string;
  bytes?: Uint8Array;
  headers?: Record<string, string>;
}

export function replyOf(reply: FakeReply): FetchResponse {
  const status = reply.status ?? 200;
  const text =
    reply.raw !== undefined
      ? reply.raw
      : reply.json !== undefined
        ? JSON.stringify(reply.json)
        : '';
  const headers = new Map(
    Object.entries(reply.headers ?? {}).map(([k, v]) => [k.toLowerCase(), v] as const),
  );
  return {
    status,
    ok: status >= 200 && status < 300,
    headers: { get: (name: string) => headers.get(name.toLowerCase()) ?? null },
    text: () => Promise.resolve(text),
    arrayBuffer: () =>
      Promise.resolve((reply.bytes ?? new TextEncoder().encode(text)).slice().buffer),
  };
}

export type Responder = (
  request: RecordedRequest,
) => FakeReply | FetchResponse | Promise<FetchResponse>;

export interface RecordingFetch {
  fetch: FetchImpl;
  requests: RecordedRequest[];
  /** The last request; throws when there was none. */
  last(): RecordedRequest;
}

function isResponse(value: unknown): value is FetchResponse {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as FetchResponse).text === 'function'
  );
}

/** A fetch that records every request and answers through `responder` (200 `[]` by default). */
export function recordingFetch(responder: Responder = () => ({ json: [] })): RecordingFetch {
  const requests: RecordedRequest[] = [];
  const fetch: FetchImpl = async (url: string, init: FetchInit) => {
    let json: unknown;
    if (typeof init.body === 'string') {
      try {
        json = JSON.parse(init.body) as unknown;
      } catch {
        json = undefined;
      }
    }
    const request: RecordedRequest = {
      url,
      method: init.method,
      headers: { ...init.headers },
      body: init.body,
      json,
      signal: init.signal,
    };
    requests.push(request);
    const answer = await responder(request);
    return isResponse(answer) ? answer : replyOf(answer);
  };
  return {
    fetch,
    requests,
    last() {
      const request = requests[requests.length - 1];
      if (!request) throw new Error('no request was made');
      return request;
    },
  };
}

/** A fetch that never answers until its signal aborts, then rejects like the browser's. */
export function hangingFetch(): FetchImpl {
  return (_url, init) =>
    new Promise((_resolve, reject) => {
      init.signal?.addEventListener('abort', () =>
        reject(new DOMException('This operation was aborted', 'AbortError')),
      );
    });
}

let nextTaskId = 1;

/** A normalised task with sensible defaults. */
/** A project with a name and a colour and nothing else known, as the service lists a bare one. */
export function makeProject(id: string, name: string, fields: Partial<Project> = {}): Project {
  return {
    id,
    name,
    status: 'ACTIVE',
    color: '#123456',
    currency: null,
    progress: null,
    startDate: null,
    endDate: null,
    description: null,
    taskCount: null,
    ownerName: null,
    ...fields,
  };
}

export function makeTask(fields: Record<string, unknown> = {}): Task {
  return normalizeTask({
    id: `t${nextTaskId++}`,
    title: 'A task',
    status: 'TODO',
    priority: 'MEDIUM',
    projectId: 'p1',
    projectName: 'Project',
    ...fields,
  });
}

/** A settled `MyTasksState` of the given groups: nothing loading, offline or failed; every action a mock. */
export function settledMyTasks(grouped: TaskGroups, openTotal: number): MyTasksState {
  const client = {} as RestClient;
  return {
    grouped,
    openTotal,
    loading: false,
    hasMore: false,
    loadingMore: false,
    loadMore: vi.fn(),
    justAddedIds: [],
    offline: false,
    offlineSince: null,
    failed: false,
    authFailure: null,
    mutatingId: null,
    refetch: vi.fn(),
    changeTask: <T>(_taskId: string, _sets: unknown, send: (c: RestClient) => Promise<T>) =>
      send(client),
    setDone: vi.fn(),
    snooze: vi.fn(),
    setPriority: vi.fn(),
    editTask: vi.fn(),
    deleteTask: vi.fn(),
    addTask: vi.fn(() => Promise.resolve(makeTask())),
    pendingCount: 0,
    ledger: new TaskLedger({ orgId: 'test-org', userId: null, client }),
    unsavedChanges: vi.fn(() => ({ queued: 0, sending: 0 })),
    knownUnsavedChanges: vi.fn(() => ({ queued: 0, sending: 0 })),
    discardQueuedChanges: vi.fn(),
    droppedOps: [],
    dismissDroppedOps: vi.fn(),
    mutationError: null,
    clearMutationError: vi.fn(),
    client,
  };
}
