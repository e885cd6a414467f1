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
  /**
   * Its request may have reached the service and nobody learnt the outcome: it was out when its
   * page or the program ended, or the client gave up waiting. Settled by the service's state
   * before it is sent again (`settleByState`).
   */
  sent?: boolean;
  /**
   * The values the field may hold on the service while this change has not landed: what it held
   * before the change, and what earlier changes of the field that may have gone set. Absent:
   * unknown.
   */
  before?: Array<string | null>;
  /** The task's project, to read the task when no list holds it. */
  projectId?: string;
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
  return value
    .filter(
      (item): item is OfflineOp =>
        typeof item === 'object' &&
        item !== null &&
        typeof (item as OfflineOp).taskId === 'string' &&
        kinds.includes((item as OfflineOp).kind),
    )
    .map(unsettledFormOf);
}

const isFieldValue = (v: unknown): v is string | null => v === null || typeof v === 'string';

// What settles an unknown outcome must be what it claims: a malformed `before` reads as unknown.
function unsettledFormOf(op: OfflineOp): OfflineOp {
  const { sent, before, projectId, ...rest } = op;
  if (sent === undefined && before === undefined && projectId === undefined) return op;
  const clean: OfflineOp = { ...rest };
  if (sent === true) clean.sent = true;
  if (Array.isArray(before) && before.every(isFieldValue)) clean.before = before;
  if (typeof projectId === 'string' && projectId !== '') clean.projectId = projectId;
  return clean;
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

/** Whether a task as the service holds it has the value a change of `kind` sets. */
export function taskHolds(
  task: Task,
  field: { kind: OfflineOpKind; value: string | null },
): boolean {
  switch (field.kind) {
    case 'status':
      return field.value === 'DONE' ? task.status === 'DONE' : task.status !== 'DONE';
    case 'dueDate':
      return (task.dueDate ?? null) === field.value;
    case 'priority':
      return task.priority === field.value;
    default:
      return false;
  }
}

/** The value of a task's field in the form a change of it carries. */
export function fieldValueOf(task: Task, kind: OfflineOpKind): string | null {
  switch (kind) {
    case 'status':
      return task.status === 'DONE' ? 'DONE' : 'IN_PROGRESS';
    case 'dueDate':
      return task.dueDate ?? null;
    default:
      return task.priority ?? null;
  }
}

/**
 * What to do with a change whose outcome is unknown, given its task as the service holds it now:
 * - the field holds the change's value: it landed, nothing is sent ("landed");
 * - it holds what it held before the change (or a value an earlier change of ours set): the
 *   change did not land, it is sent ("send");
 * - anything else: a later change made elsewhere stands, nothing is sent ("stands").
 * With nothing known of the field before the change, it is sent: the service's answer decides.
 */
export function settleByState(task: Task, op: OfflineOp): 'send' | 'landed' | 'stands' {
  if (taskHolds(task, op)) return 'landed';
  if (op.before === undefined) return 'send';
  return op.before.some((value) => taskHolds(task, { kind: op.kind, value })) ? 'send' : 'stands';
}

/**
 * The values a field may hold on the service while a new change of it has not landed: those
 * `known` already (what the screen showed), and, for each earlier change of the field not settled
 * yet (queued, out or of unknown outcome), its value and what the field may have held before it.
 * Unknown (undefined) when any of those is.
 */
export function valuesBefore(
  known: readonly (string | null)[] | undefined,
  earlier: readonly OfflineOp[],
): Array<string | null> | undefined {
  if (known === undefined) return undefined;
  const values = new Set(known);
  for (const op of earlier) {
    if (op.before === undefined) return undefined;
    // A queued change may be on its way from the replay too.
    values.add(op.value);
    for (const value of op.before) values.add(value);
  }
  return [...values];
}

/**
 * A stored queue as a page that starts takes it: one change per task and field, the newest. An
 * unsettled newest change may still meet the service in a state an older one of ours left, so it
 * takes their values into its own `before`.
 */
export function foldStoredQueue(queue: readonly OfflineOp[]): OfflineOp[] {
  const newest = new Map<string, number>();
  queue.forEach((op, i) => {
    const key = `${op.taskId}\n${op.kind}`;
    const at = newest.get(key);
    if (at === undefined || (queue[at]!.seq ?? 0) <= (op.seq ?? 0)) newest.set(key, i);
  });
  if (newest.size === queue.length) return queue as OfflineOp[];
  return queue.flatMap((op, i) => {
    const key = `${op.taskId}\n${op.kind}`;
    if (newest.get(key) !== i) return [];
    if (!op.sent) return [op];
    const older = queue.filter((o, j) => j !== i && o.sent && `${o.taskId}\n${o.kind}` === key);
    const folded: OfflineOp = { ...op, before: valuesBefore(op.before, older) };
    if (folded.before === undefined) delete folded.before;
    return [folded];
  });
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
