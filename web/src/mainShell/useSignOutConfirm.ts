// Signing out removes the offline queue, so changes still waiting in it are only discarded when
// the user says so. A sign-out the service forces (an expired or refused session) does not ask:
// it never comes through here.

import { useCallback } from 'react';
import { useConfirmDialog } from '../tasks/ConfirmDialog';

export function discardChangesText(count: number): string {
  return count === 1
    ? '1 change made offline has not been saved yet. Sign out and discard it?'
    : `${count} changes made offline have not been saved yet. Sign out and discard them?`;
}

/** The offline queue as sign-out needs it. */
export interface QueuedChanges {
  /** The changes queued at this moment, or once that is known (at start, the disk copy unread). */
  queuedChangeCount: () => number | Promise<number>;
  discardQueuedChanges: () => void;
}

/**
 * `requestSignOut` signs out at once with an empty queue, else after the user confirms. The
 * discard comes first, so the replay stops before signing out has even begun.
 */
export function useSignOutConfirm(
  { queuedChangeCount, discardQueuedChanges }: QueuedChanges,
  signOut: () => void,
) {
  const { ConfirmUI, confirm } = useConfirmDialog();
  const requestSignOut = useCallback(() => {
    const decide = (count: number) => {
      if (count <= 0) {
        signOut();
        return;
      }
      confirm({
        message: discardChangesText(count),
        confirmLabel: 'Sign out',
        variant: 'danger',
        onOk: () => {
          discardQueuedChanges();
          signOut();
        },
      });
    };
    const count = queuedChangeCount();
    if (typeof count === 'number') decide(count);
    else void count.then(decide);
  }, [queuedChangeCount, discardQueuedChanges, signOut, confirm]);
  return { requestSignOut, SignOutConfirmUI: ConfirmUI };
}
