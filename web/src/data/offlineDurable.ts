// The offline queue's copy on disk, kept by the shell per organisation and user. Local storage
// reaches the disk about half a second after a write, so a change counts as queued only once the
// shell has answered that its copy is written. Every write carries a stamp, also kept beside the
// queue in local storage; at start the newer of the two copies is the queue.
//
// Writes belong to a session of the organisation's queue. Discarding the queue (signing out) or a
// new session taking it over ends the earlier one, and whatever that one still has under way (an
// answer arriving, a write waiting its turn) is refused: it must not bring back a queue the user
// discarded, nor overwrite the new session's.

import {
  clearOfflineQueueRecords,
  loadOfflineQueueRecord,
  saveOfflineQueueRecord,
} from '../bridge/commands';
import { record } from './normalize';
import { offlineOpsFrom, saveOfflineQueue, type OfflineOp } from './offline';

export function offlineQueueSavedAtKey(orgId: string): string {
  return `veltora.offlineQueueSavedAt.${orgId}`;
}

const sessions = new Map<string, number>();

/** Starts a session of the organisation's queue, ending any earlier one. */
export function beginOfflineSession(orgId: string): number {
  const session = (sessions.get(orgId) ?? 0) + 1;
  sessions.set(orgId, session);
  return session;
}

/** Whether `session` is still the one that may write the organisation's queue. */
export function isOfflineSessionCurrent(orgId: string, session: number): boolean {
  return sessions.get(orgId) === session;
}

let lastStamp = 0;
/**
 * Above every stamp written so far, also when the clock stepped back: a new write must never look
 * older than the copy it replaces.
 */
function nextStamp(orgId: string): number {
  lastStamp = Math.max(Date.now(), lastStamp + 1, readLocalStamp(orgId) + 1);
  return lastStamp;
}

function readLocalStamp(orgId: string): number {
  try {
    const value = Number(globalThis.localStorage?.getItem(offlineQueueSavedAtKey(orgId)));
    return Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

function writeLocalStamp(orgId: string, stamp: number): void {
  try {
    globalThis.localStorage?.setItem(offlineQueueSavedAtKey(orgId), String(stamp));
  } catch {
    // Without storage only the disk copy is left to compare.
  }
}

// The shell runs these on a pool: sent one after another, a later write never lands first and a
// removal is never overtaken by a read.
let shellOrder: Promise<unknown> = Promise.resolve();
let shellCallsOut = 0;
function inOrder<T>(step: () => Promise<T>): Promise<T> {
  // With none out, the call goes now, not a turn later: a change's request waits for its store.
  const run =
    shellCallsOut === 0
      ? new Promise<T>((resolve) => resolve(step()))
      : shellOrder.then(step, step);
  shellCallsOut += 1;
  shellOrder = run
    .catch(() => undefined)
    .finally(() => {
      shellCallsOut -= 1;
    });
  return run;
}

/**
 * Stores the queue in local storage and on disk for `session`, which must still be current (else
 * nothing is written). Resolves with whether the disk copy was written; a failed write leaves the
 * queue in local storage and memory, as any failed storage write does. `posted` is called once the
 * write has gone to the shell (or nothing is to go): an HTTP request the page sends from then on
 * leaves only after the write has ended, since the shell holds a window's requests behind the
 * stores it sent before them.
 */
export async function storeOfflineQueue(
  orgId: string,
  userId: string | null,
  queue: readonly OfflineOp[],
  session: number,
  posted: () => void = () => {},
): Promise<boolean> {
  if (!isOfflineSessionCurrent(orgId, session)) {
    posted();
    return false;
  }
  const savedAt = nextStamp(orgId);
  // The stamp goes only with the queue it stamps: beside an older queue that a full storage kept,
  // it would make that copy look as new as the one on disk.
  if (saveOfflineQueue(orgId, queue)) writeLocalStamp(orgId, savedAt);
  try {
    // An empty queue is written too: it must win over an older copy that still holds changes.
    await inOrder(() => {
      const written = saveOfflineQueueRecord(orgId, userId ?? '', { savedAt, queue });
      posted();
      return written;
    });
    return true;
  } catch {
    return false;
  } finally {
    posted();
  }
}

/**
 * The queue to start from: the disk copy unless local storage holds a newer one (`local`), in
 * which case `local`. Local storage takes the disk copy over while `session` is current.
 */
export async function loadNewestOfflineQueue(
  orgId: string,
  userId: string | null,
  local: OfflineOp[],
  session: number,
): Promise<OfflineOp[]> {
  let stored: unknown;
  try {
    stored = await inOrder(() => loadOfflineQueueRecord(orgId, userId ?? ''));
  } catch {
    return local;
  }
  const localStamp = readLocalStamp(orgId);
  lastStamp = Math.max(lastStamp, localStamp);
  const value = record(stored);
  if (typeof value.savedAt !== 'number' || !Array.isArray(value.queue)) return local;
  // A tie goes to the disk: the shell writes its copy whole, while local storage keeps the queue
  // and its stamp as two items that need not both have landed.
  if (value.savedAt < localStamp) return local;
  lastStamp = Math.max(lastStamp, value.savedAt);
  const queue = offlineOpsFrom(value.queue);
  if (isOfflineSessionCurrent(orgId, session) && saveOfflineQueue(orgId, queue)) {
    writeLocalStamp(orgId, value.savedAt);
  }
  return queue;
}

/**
 * Removes one user's disk copy (a queue another user left, now dropped). The local stamp moves
 * on, as on a discard: a copy the shell failed to remove must not tie the (empty) local queue and
 * win at the next start.
 */
export function removeDurableOfflineQueue(orgId: string, userId: string | null): Promise<void> {
  writeLocalStamp(orgId, nextStamp(orgId));
  return inOrder(() => saveOfflineQueueRecord(orgId, userId ?? '', null)).catch(() => undefined);
}

/**
 * Removes every user's disk copy of the organisation's queue and ends the session that wrote it.
 * The local stamp moves on, so that a copy the shell failed to remove is older than the (empty)
 * queue and is never sent.
 */
export function discardDurableOfflineQueues(orgId: string): Promise<void> {
  beginOfflineSession(orgId);
  writeLocalStamp(orgId, nextStamp(orgId));
  return inOrder(() => clearOfflineQueueRecords(orgId)).catch(() => undefined);
}
