// Signing out removes the offline queue, so changes not saved yet (queued, or with their request
// still out) are only given up when the user says so. A sign-out the service forces (an expired
// or refused session) does not ask: it never comes through here.

import { useCallback, useRef } from 'react';
import type { UnsavedChanges } from '../data/useMyTasks';
import { useMountedRef } from '../lib/useMountedRef';
import { useConfirmDialog } from '../tasks/ConfirmDialog';

export function discardChangesText(count: number): string {
  return count === 1
    ? '1 change has not been saved yet. Sign out and discard it?'
    : `${count} changes have not been saved yet. Sign out and discard them?`;
}

/**
 * The question for changes not saved yet. Queued ones are discarded by signing out; one whose
 * request is on its way may still reach the service, so it is not said to be discarded.
 */
export function unsavedChangesText({ queued, sending }: UnsavedChanges): string {
  if (sending <= 0) return discardChangesText(queued);
  const onItsWay =
    sending === 1
      ? 'is still on its way to the service and may or may not be saved'
      : 'are still on their way to the service and may or may not be saved';
  if (queued <= 0) {
    return `${sending} ${sending === 1 ? 'change' : 'changes'} ${onItsWay}. Sign out anyway?`;
  }
  const discarded =
    queued === 1
      ? '1 change has not been saved yet and will be discarded'
      : `${queued} changes have not been saved yet and will be discarded`;
  return `${discarded}; ${sending} more ${onItsWay}. Sign out anyway?`;
}

/** The question when the copy on disk could not be read: changes may wait there unseen. */
export const unreadChangesText =
  'Changes made offline may not have been saved yet. Sign out and discard them?';

/** How long sign-out waits for the copy on disk to be read before it decides without it. */
export const diskReadWaitMs = 3000;

/** The offline queue as sign-out needs it. */
export interface QueuedChanges {
  /** The changes not saved at this moment, or once that is known (at start, the disk copy unread). */
  unsavedChanges: () => UnsavedChanges | Promise<UnsavedChanges>;
  /** The same without the copy on disk: what memory and local storage hold. */
  knownUnsavedChanges: () => UnsavedChanges;
  discardQueuedChanges: () => void;
}

/**
 * `requestSignOut` signs out at once when nothing is unsaved, else after the user confirms. The
 * discard comes first, so the replay stops before signing out has even begun.
 */
export function useSignOutConfirm(
  { unsavedChanges, knownUnsavedChanges, discardQueuedChanges }: QueuedChanges,
  signOut: () => void,
) {
  const { ConfirmUI, confirm } = useConfirmDialog();
  const mounted = useMountedRef();
  // A click while the count is awaited starts no second wait.
  const counting = useRef(false);

  const requestSignOut = useCallback(() => {
    const decide = (changes: UnsavedChanges, diskUnread: boolean) => {
      const none = changes.queued <= 0 && changes.sending <= 0;
      if (none && !diskUnread) {
        signOut();
        return;
      }
      confirm({
        message: none ? unreadChangesText : unsavedChangesText(changes),
        confirmLabel: 'Sign out',
        variant: 'danger',
        onOk: () => {
          discardQueuedChanges();
          signOut();
        },
      });
    };
    if (counting.current) return;
    const count = unsavedChanges();
    if (!(count instanceof Promise)) {
      decide(count, false);
      return;
    }
    // A shell that never answers must not leave "Sign out" doing nothing: past the wait, what
    // local storage holds decides, and an unread disk copy is never signed out over unasked.
    counting.current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const late = new Promise<null>((resolve) => {
      timer = setTimeout(() => resolve(null), diskReadWaitMs);
    });
    void Promise.race([count, late]).then((known) => {
      clearTimeout(timer);
      counting.current = false;
      if (!mounted.current) return;
      if (known === null) decide(knownUnsavedChanges(), true);
      else decide(known, false);
    });
  }, [unsavedChanges, knownUnsavedChanges, discardQueuedChanges, signOut, confirm, mounted]);
  return { requestSignOut, SignOutConfirmUI: ConfirmUI };
}
