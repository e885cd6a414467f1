import { describe, expect, it, vi } from 'vitest';
import { timeoutError } from './apiError';
import {
  applyOfflineOps,
  clearOfflineQueue,
  clearTaskCache,
  droppedChangesText,
  enqueueOfflineOp,
  isRetryableQueueError,
  mergeReplayResult,
  offlineBannerText,
  pendingChangesText,
  readOfflineQueue,
  readTaskCache,
  replayOfflineQueue,
  saveOfflineQueue,
  writeTaskCache,
  type OfflineOp,
} from './offline';
import type { RestClient } from './rest/client';
import { makeTask } from './testSupport';
import { useTimeZone } from '../test/clock';

const op = (
  taskId: string,
  kind: OfflineOp['kind'],
  value: string | null,
  at = 1,
  attempts?: number,
): OfflineOp =>
  attempts === undefined ? { taskId, kind, value, at } : { taskId, kind, value, at, attempts };

/** A client whose task updates answer from a script: one outcome per call, in order. */
function scriptedClient(outcomes: unknown[]) {
  const calls: [string, string, unknown][] = [];
  const next = (name: string, id: string, body?: unknown) => {
    calls.push([name, id, body]);
    const outcome = outcomes.shift();
    return outcome === undefined || outcome === 'ok'
      ? Promise.resolve(makeTask({ id }))
      : Promise.reject(outcome);
  };
  const client = {
    completeTask: (id: string) => next('completeTask', id),
    reopenTask: (id: string) => next('reopenTask', id),
    updateTask: (id: string, body: unknown) => next('updateTask', id, body),
  } as unknown as RestClient;
  return { client, calls };
}

describe('storage', () => {
  it('keeps the task cache per organisation with its fetch time', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const tasks = [makeTask({ id: 'a' })];
    writeTaskCache('org-1', tasks);
    expect(localStorage.getItem('veltora.taskCache.org-1')).not.toBeNull();
    expect(readTaskCache('org-1')).toEqual({ tasks, fetchedAt: 1_700_000_000_000 });
    expect(readTaskCache('org-2')).toBeNull();
    clearTaskCache('org-1');
    expect(readTaskCache('org-1')).toBeNull();
  });

  it.each([
    ['an older format without tasks', JSON.stringify([{ id: 'a' }])],
    ['unparsable text', '{nope'],
    ['tasks that are not a list', JSON.stringify({ tasks: 'x', fetchedAt: 1 })],
  ])('reads %s as no cache', (_name, stored) => {
    localStorage.setItem('veltora.taskCache.o', stored);
    expect(readTaskCache('o')).toBeNull();
  });

  it('reads only well-formed queue entries and removes the key for an empty queue', () => {
    localStorage.setItem(
      'veltora.offlineQueue.o',
      JSON.stringify([
        op('a', 'status', 'DONE'),
        'x',
        null,
        { taskId: 5, kind: 'status' },
        { taskId: 'b', kind: 'title' },
        op('c', 'priority', 'LOW'),
      ]),
    );
    expect(readOfflineQueue('o')).toEqual([op('a', 'status', 'DONE'), op('c', 'priority', 'LOW')]);
    saveOfflineQueue('o', []);
    expect(localStorage.getItem('veltora.offlineQueue.o')).toBeNull();
    saveOfflineQueue('o', [op('a', 'dueDate', null)]);
    expect(readOfflineQueue('o')).toEqual([op('a', 'dueDate', null)]);
    clearOfflineQueue('o');
    expect(readOfflineQueue('o')).toEqual([]);
    localStorage.setItem('veltora.offlineQueue.o', '{broken');
    expect(readOfflineQueue('o')).toEqual([]);
  });

  it('ignores storage that refuses writes', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => writeTaskCache('o', [])).not.toThrow();
    expect(() => saveOfflineQueue('o', [op('a', 'status', 'DONE')])).not.toThrow();
  });
});

describe('queueing and applying', () => {
  it('keeps one operation per task and kind, the last one winning', () => {
    let queue: OfflineOp[] = [];
    queue = enqueueOfflineOp(queue, op('a', 'dueDate', '2025-01-02', 1));
    queue = enqueueOfflineOp(queue, op('b', 'dueDate', '2025-01-03', 2));
    queue = enqueueOfflineOp(queue, op('a', 'priority', 'HIGH', 3));
    queue = enqueueOfflineOp(queue, op('a', 'dueDate', '2025-01-09', 4));
    expect(queue).toEqual([
      op('b', 'dueDate', '2025-01-03', 2),
      op('a', 'priority', 'HIGH', 3),
      op('a', 'dueDate', '2025-01-09', 4),
    ]);
  });

  it('applies the queue in order on top of the tasks', () => {
    vi.useFakeTimers({ now: Date.parse('2025-05-05T10:00:00Z') });
    const tasks = [makeTask({ id: 'a', status: 'DONE', completedAt: 'x' }), makeTask({ id: 'b' })];
    const result = applyOfflineOps(tasks, [
      op('a', 'status', 'IN_PROGRESS'),
      op('b', 'status', 'DONE'),
      op('b', 'dueDate', null),
      op('b', 'priority', 'CRITICAL'),
      op('zzz', 'priority', 'LOW'),
    ]);
    expect(result[0]).toMatchObject({ status: 'IN_PROGRESS', completedAt: null });
    expect(result[1]).toMatchObject({
      status: 'DONE',
      completedAt: '2025-05-05T10:00:00.000Z',
      dueDate: null,
      priority: 'CRITICAL',
    });
    expect(tasks[1]!.status).toBe('TODO');
    expect(applyOfflineOps(tasks, [])).toBe(tasks);
  });
});

describe('isRetryableQueueError', () => {
  it.each<[string, unknown, 'retry' | 'drop']>([
    ['a network failure', new TypeError('Failed to fetch'), 'retry'],
    ["the client's own time-out", timeoutError(), 'retry'],
    ['a text', 'fetch_bytes: timed out', 'retry'],
    ['500', { status: 500 }, 'retry'],
    ['503', { status: 503 }, 'retry'],
    ['408', { status: 408 }, 'retry'],
    ['425', { status: 425 }, 'retry'],
    ['429', { status: 429 }, 'retry'],
    ['401', { status: 401 }, 'retry'],
    ['400', { status: 400 }, 'drop'],
    ['403', { status: 403 }, 'drop'],
    ['404', { status: 404 }, 'drop'],
    ['409', { status: 409 }, 'drop'],
  ])('%s: %s', (_name, error, verdict) => {
    expect(isRetryableQueueError(error)).toBe(verdict);
  });
});

describe('replayOfflineQueue', () => {
  it('sends each kind of operation with its request', async () => {
    const { client, calls } = scriptedClient([]);
    const queue = [
      op('a', 'status', 'DONE'),
      op('b', 'status', 'IN_PROGRESS'),
      op('c', 'dueDate', '2025-01-02'),
      op('d', 'priority', 'HIGH'),
      op('e', 'priority', null),
    ];
    const result = await replayOfflineQueue(queue, client);
    expect(calls).toEqual([
      ['completeTask', 'a', undefined],
      ['reopenTask', 'b', undefined],
      ['updateTask', 'c', { dueDate: '2025-01-02' }],
      ['updateTask', 'd', { priority: 'HIGH' }],
      ['updateTask', 'e', {}],
    ]);
    expect(result).toEqual({ done: queue, pending: [], dropped: [], stoppedOffline: false });
  });

  it('stops at a 503, counts the attempt and leaves the rest untouched', async () => {
    const { client, calls } = scriptedClient(['ok', { status: 503 }]);
    const queue = [
      op('a', 'status', 'DONE'),
      op('b', 'priority', 'LOW', 2, 1),
      op('c', 'dueDate', null, 3),
    ];
    const result = await replayOfflineQueue(queue, client);
    expect(calls).toHaveLength(2);
    expect(result).toEqual({
      done: [queue[0]],
      pending: [{ ...queue[1], attempts: 2 }, queue[2]],
      dropped: [],
      stoppedOffline: true,
    });
  });

  it('retries a change that timed out instead of dropping it', async () => {
    const { client } = scriptedClient([timeoutError()]);
    const result = await replayOfflineQueue([op('a', 'status', 'DONE')], client);
    expect(result).toMatchObject({
      pending: [{ taskId: 'a', attempts: 1 }],
      dropped: [],
      stoppedOffline: true,
    });
  });

  it('drops a 404, reports it and sends the next', async () => {
    const { client, calls } = scriptedClient([{ status: 404 }, 'ok']);
    const queue = [op('gone', 'status', 'DONE'), op('b', 'priority', 'LOW')];
    const result = await replayOfflineQueue(queue, client);
    expect(calls.map((c) => c[1])).toEqual(['gone', 'b']);
    expect(result).toEqual({
      done: [queue[1]],
      pending: [],
      dropped: [queue[0]],
      stoppedOffline: false,
    });
  });

  it('drops an operation at its fifth retryable failure and goes on', async () => {
    const { client, calls } = scriptedClient([new TypeError('offline'), 'ok']);
    const queue = [op('a', 'status', 'DONE', 1, 4), op('b', 'status', 'DONE', 2)];
    const result = await replayOfflineQueue(queue, client);
    expect(calls).toHaveLength(2);
    expect(result).toEqual({
      done: [queue[1]],
      pending: [],
      dropped: [{ ...queue[0], attempts: 5 }],
      stoppedOffline: false,
    });
  });
});

describe('mergeReplayResult', () => {
  it('keeps an operation queued while the replay ran', () => {
    const sent = op('a', 'status', 'DONE', 1);
    const failed = op('b', 'priority', 'LOW', 2);
    const given = op('c', 'dueDate', null, 3);
    const untouched = op('d', 'status', 'DONE', 4);
    const queuedMeanwhile = op('a', 'status', 'IN_PROGRESS', 9);
    const current = [sent, failed, given, untouched, queuedMeanwhile];
    const merged = mergeReplayResult(current, {
      done: [sent],
      pending: [{ ...failed, attempts: 1 }, untouched],
      dropped: [given],
      stoppedOffline: true,
    });
    expect(merged).toEqual([{ ...failed, attempts: 1 }, untouched, queuedMeanwhile]);
  });

  it('keeps a newer change of the same task and kind that replaced a pending one', () => {
    const pending = op('b', 'priority', 'LOW', 2);
    const newer = op('b', 'priority', 'HIGH', 7);
    expect(
      mergeReplayResult([newer], {
        done: [],
        pending: [{ ...pending, attempts: 1 }],
        dropped: [],
        stoppedOffline: true,
      }),
    ).toEqual([newer]);
  });
});

describe('what the user is told', () => {
  it('words pending and dropped changes', () => {
    expect(pendingChangesText(1)).toBe('1 change saved offline · will sync when you reconnect');
    expect(pendingChangesText(3)).toBe('3 changes saved offline · will sync when you reconnect');
    // Online, the service answered them with an error: they wait for another try.
    expect(pendingChangesText(1, false)).toBe('1 change not saved yet · will retry automatically');
    expect(pendingChangesText(2, false)).toBe('2 changes not saved yet · will retry automatically');
    expect(droppedChangesText(1)).toBe(
      'One offline change could not be saved and was discarded. Check that task and redo it if it still matters.',
    );
    expect(droppedChangesText(2)).toBe(
      '2 offline changes could not be saved and were discarded. Check those tasks and redo them if it still matters.',
    );
    expect(offlineBannerText(null)).toBe('Offline. Showing tasks from earlier.');
  });

  // Two-digit local hour and minute whatever the locale would write (en-US gives "09:05 AM").
  const rows: [string, number, string][] = [
    ['UTC', Date.UTC(2025, 0, 1, 9, 5), '09:05'],
    ['UTC', Date.UTC(2025, 0, 1, 21, 41), '21:41'],
    ['UTC', Date.UTC(2025, 0, 1, 0, 0), '00:00'],
    ['America/New_York', Date.UTC(2025, 0, 1, 14, 30), '09:30'],
    ['Asia/Kolkata', Date.UTC(2025, 0, 1, 12, 0), '17:30'],
  ];
  for (const [zone, at, time] of rows) {
    it(`gives the offline time as ${time} in ${zone}`, () => {
      useTimeZone(zone);
      expect(offlineBannerText(at)).toBe(`Offline. Showing tasks from ${time}.`);
    });
  }
});
