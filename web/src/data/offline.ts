// The last fetched task list and the queue of changes made while the service was out of reach,
// both per organisation in local storage, and the replay that sends the queued changes.

import { TIMEOUT } from './apiError';
import { record } from './normalize';
import type { RestClient } from './rest/client';
import type { Task } from './taskModel';

export type OfflineOpKind = 'status' | 'dueDate' | 'priority';

export interface OfflineOp {
  taskId: string;
  kind: OfflineOpKind;
  /** "DONE"/"IN_PROGRESS", a YMD or null, or a priority. */
  value: string | null;
  /** When the user made the change; with `taskId` and `kind` it identifies the operation. */
  at: number;
  /**
   * Where the change stands in the order the user made changes (a counter that only goes up, see
   * taskChangeOrder.ts); with the others it identifies the operation. Absent in queues stored by
   * earlier versions.
   */
  seq?: number;
  /** Failed sends so far (absent: none). */
  attempts?: number;
}

export interface TaskCache {
  tasks: Task[];
  fetchedAt: number;
}

export interface ReplayResult {
  done: OfflineOp[];
  pending: OfflineOp[];
  dropped: OfflineOp[];
  stoppedOffline: boolean;
}

export const maxOfflineAttempts = 5;

const kinds: readonly string[] = ['status', 'dueDate', 'priority'];

export function taskCacheKey(orgId: string): string {
  return `veltora.taskCache.${orgId}`;
}

export function offlineQueueKey(orgId: string): string {
  return `veltora.offlineQueue.${orgId}`;
}

function readJson(key: string): unknown {
  try {
    const text = globalThis.localStorage?.getItem(key);
    return text ? (JSON.parse(text) as unknown) : null;
  } catch {
    return null;
  }
}

/** Whether the write took. */
function write(key: string, value: string | null): boolean {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return false;
    if (value === null) storage.removeItem(key);
    else storage.setItem(key, value);
    return true;
  } catch {
    // Storage full or unavailable: the data lives in memory for this session only.
    return false;
  }
}

export function readTaskCache(orgId: string): TaskCache | null {
  const value = record(readJson(taskCacheKey(orgId)));
  if (!Array.isArray(value.tasks)) return null;
  return {
    tasks: value.tasks as Task[],
    fetchedAt: typeof value.fetchedAt === 'number' ? value.fetchedAt : 0,
  };
}

export function writeTaskCache(orgId: string, tasks: readonly Task[]): void {
  write(taskCacheKey(orgId), JSON.stringify({ tasks, fetchedAt: Date.now() }));
}

export function clearTaskCache(orgId: string): void {
  write(taskCacheKey(orgId), null);
}

export function readOfflineQueue(orgId: string): OfflineOp[] {
  return offlineOpsFrom(readJson(offlineQueueKey(orgId)));
}

/** The operations of a stored queue: anything but an array is empty, malformed items are dropped. */
export function offlineOpsFrom(value: unknown): OfflineOp[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (item): item is OfflineOp =>
      typeof item === 'object' &&
      item !== null &&
      typeof (item as OfflineOp).taskId === 'string' &&
      kinds.includes((item as OfflineOp).kind),
  );
}

/** Whether local storage took the queue (a full storage keeps the copy it had). */
export function saveOfflineQueue(orgId: string, queue: readonly OfflineOp[]): boolean {
  return write(offlineQueueKey(orgId), queue.length === 0 ? null : JSON.stringify(queue));
}

export function clearOfflineQueue(orgId: string): void {
  write(offlineQueueKey(orgId), null);
}

/** The queue with `op` replacing any waiting change of the same task and kind (the last wins). */
export function enqueueOfflineOp(queue: readonly OfflineOp[], op: OfflineOp): OfflineOp[] {
  return [...queue.filter((q) => !(q.taskId === op.taskId && q.kind === op.kind)), op];
}

function applyOne(task: Task, op: OfflineOp): Task {
  switch (op.kind) {
    case 'status':
      return {
        ...task,
        status: op.value as Task['status'],
        completedAt: op.value === 'DONE' ? new Date().toISOString() : null,
      };
    case 'dueDate':
      return { ...task, dueDate: op.value };
    case 'priority':
      return { ...task, priority: op.value as Task['priority'] };
    default:
      return task;
  }
}

/** The tasks as they will be once the queued changes are sent. */
export function applyOfflineOps(tasks: readonly Task[], queue: readonly OfflineOp[]): Task[] {
  if (queue.length === 0) return tasks as Task[];
  return tasks.map((task) =>
    queue.reduce((current, op) => (op.taskId === task.id ? applyOne(current, op) : current), task),
  );
}

export async function runOfflineOp(op: OfflineOp, client: RestClient): Promise<void> {
  switch (op.kind) {
    case 'status':
      if (op.value === 'DONE') await client.completeTask(op.taskId);
      else await client.reopenTask(op.taskId);
      return;
    case 'dueDate':
      await client.updateTask(op.taskId, { dueDate: op.value });
      return;
    case 'priority':
      await client.updateTask(op.taskId, op.value === null ? {} : { priority: op.value });
      return;
    default:
      return;
  }
}

/**
 * Whether a failed send is worth another try. Network failures carry no status; the client's own
 * time-out (status 0, `TIMEOUT`) is a network failure too and must not cost the change.
 */
export function isRetryableQueueError(error: unknown): 'retry' | 'drop' {
  const e = record(error);
  if (e.code === TIMEOUT) return 'retry';
  const status = e.status;
  if (typeof status !== 'number') return 'retry';
  if (status >= 500 || status === 408 || status === 425 || status === 429 || status === 401) {
    return 'retry';
  }
  return 'drop';
}

/** What the replay's caller learns while it runs, and how it sends. */
export interface ReplayHooks {
  /** Asked just before each send: an operation no longer queued (a later change took its place) is skipped. */
  isQueued?: (op: OfflineOp) => boolean;
  /**
   * Runs one send (the check above included) in its task's turn, so that it never overlaps
   * another request of the same task; at once when absent.
   */
  inTurn?: <T>(op: OfflineOp, send: () => Promise<T>) => Promise<T>;
  /** An operation as its request goes out (after the check above). */
  onSend?: (op: OfflineOp) => void;
  /** An operation whose request failed, with the error, before the outcome is decided. */
  onFailed?: (op: OfflineOp, error: unknown) => void;
  /**
   * The outcome of one operation as soon as the service answered it. The replay waits for the
   * returned promise before the next send, so a stored queue never lags more than one answer.
   */
  onAnswered?: (step: ReplayResult) => void | Promise<void>;
}

const noStep: ReplayResult = { done: [], pending: [], dropped: [], stoppedOffline: false };

/** Sends the queue in order; stops at the first retryable failure unless it was the last try. */
export async function replayOfflineQueue(
  queue: readonly OfflineOp[],
  client: RestClient,
  hooks: ReplayHooks = {},
): Promise<ReplayResult> {
  const done: OfflineOp[] = [];
  const dropped: OfflineOp[] = [];
  for (let i = 0; i < queue.length; i++) {
    const op = queue[i]!;
    const send = async () => {
      if (hooks.isQueued && !hooks.isQueued(op)) return 'skipped' as const;
      hooks.onSend?.(op);
      return runOfflineOp(op, client).then(
        () => null,
        (e: unknown) => ({ e }),
      );
    };
    const error = await (hooks.inTurn ? hooks.inTurn(op, send) : send());
    if (error === 'skipped') continue;
    if (error !== null) hooks.onFailed?.(op, error.e);
    if (error === null) {
      done.push(op);
      await hooks.onAnswered?.({ ...noStep, done: [op] });
      continue;
    }
    if (isRetryableQueueError(error.e) === 'drop') {
      dropped.push(op);
      await hooks.onAnswered?.({ ...noStep, dropped: [op] });
      continue;
    }
    const retried = { ...op, attempts: (op.attempts ?? 0) + 1 };
    if (retried.attempts < maxOfflineAttempts) {
      await hooks.onAnswered?.({ ...noStep, pending: [retried] });
      return { done, dropped, pending: [retried, ...queue.slice(i + 1)], stoppedOffline: true };
    }
    dropped.push(retried);
    await hooks.onAnswered?.({ ...noStep, dropped: [retried] });
  }
  return { done, dropped, pending: [], stoppedOffline: false };
}

export function sameOfflineOp(a: OfflineOp, b: OfflineOp): boolean {
  return a.taskId === b.taskId && a.kind === b.kind && a.at === b.at && a.seq === b.seq;
}

/**
 * Folds a replay's outcome into the queue as it is now: sent and given-up operations leave,
 * pending ones take their new attempt counts, and anything queued meanwhile stays in place.
 */
export function mergeReplayResult(
  current: readonly OfflineOp[],
  result: ReplayResult,
): OfflineOp[] {
  const gone = [...result.done, ...result.dropped];
  return current
    .filter((op) => !gone.some((g) => sameOfflineOp(g, op)))
    .map((op) => result.pending.find((p) => sameOfflineOp(p, op)) ?? op);
}

/**
 * The line about changes that wait: "2 changes saved offline · will sync when you reconnect"
 * while offline; online (the service answered them with an error) it says they will be retried.
 */
export function pendingChangesText(count: number, offline = true): string {
  const changes = `${count} ${count === 1 ? 'change' : 'changes'}`;
  return offline
    ? `${changes} saved offline · will sync when you reconnect`
    : `${changes} not saved yet · will retry automatically`;
}

/** The alert about changes that were given up. */
export function droppedChangesText(count: number): string {
  const one = count === 1;
  return (
    `${one ? 'One offline change could not be saved' : `${count} offline changes could not be saved`} ` +
    `and ${one ? 'was' : 'were'} discarded. Check ${one ? 'that task' : 'those tasks'} ` +
    `and redo ${one ? 'it' : 'them'} if it still matters.`
  );
}

/** "Offline. Showing tasks from 09:41." (or "… from earlier." when the time is unknown). */
export function offlineBannerText(offlineSince: number | null): string {
  if (offlineSince === null || !Number.isFinite(offlineSince) || offlineSince <= 0) {
    return 'Offline. Showing tasks from earlier.';
  }
  // Written out by hand: a locale's time format may add AM/PM or drop the leading zero.
  const at = new Date(offlineSince);
  const two = (n: number) => String(n).padStart(2, '0');
  return `Offline. Showing tasks from ${two(at.getHours())}:${two(at.getMinutes())}.`;
}
