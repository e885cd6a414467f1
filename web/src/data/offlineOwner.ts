// Whose offline changes a queue holds. A queue outlives a lapsed session so that nothing unsent is
// lost, but only the user who made the changes may send them.

import { clearOfflineQueue, readOfflineQueue, type OfflineOp } from './offline';
import { discardDurableOfflineQueues } from './offlineDurable';

export function offlineQueueOwnerKey(orgId: string): string {
  return `veltora.offlineQueueOwner.${orgId}`;
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readOfflineQueueOwner(orgId: string): string | null {
  try {
    return storage()?.getItem(offlineQueueOwnerKey(orgId)) || null;
  } catch {
    return null;
  }
}

/** Records the user a non-empty queue belongs to; an empty queue belongs to nobody. */
export function markOfflineQueueOwner(orgId: string, userId: string | null, queued: number): void {
  try {
    if (queued === 0) storage()?.removeItem(offlineQueueOwnerKey(orgId));
    else if (userId) storage()?.setItem(offlineQueueOwnerKey(orgId), userId);
  } catch {
    // Without storage the queue lives in memory only and never outlives the session.
  }
}

export function clearOfflineQueueOwner(orgId: string): void {
  markOfflineQueueOwner(orgId, null, 0);
}

/**
 * The stored queue as the signing-in user may use it: theirs to replay, or, when another user
 * made it, nothing to replay and every change dropped. A queue of unknown owner counts as theirs.
 */
export function claimOfflineQueue(
  orgId: string,
  userId: string | null,
): { queue: OfflineOp[]; dropped: OfflineOp[]; owner: string | null } {
  const queue = readOfflineQueue(orgId);
  const owner = readOfflineQueueOwner(orgId);
  if (queue.length > 0 && owner && userId && owner !== userId) {
    return { queue: [], dropped: queue, owner };
  }
  return { queue, dropped: [], owner };
}

/** Removes the queue and its owner mark, here and every user's copy on disk. */
export function discardOfflineQueue(orgId: string): void {
  clearOfflineQueue(orgId);
  clearOfflineQueueOwner(orgId);
  void discardDurableOfflineQueues(orgId);
}
