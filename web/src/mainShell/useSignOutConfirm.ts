// Signing out removes the offline queue, so changes still waiting in it are only discarded when
// the user says so. A sign-out the service forces (an expired or refused session) does not ask:
// it never comes through here.

import { useCallback } from 'react';
import { useConfirmDialog } from '../tasks/ConfirmDialog';

export function discardChangesText(count: number): string {
  return `${count} change(s) made offline have not been saved yet. Sign out and discard them?`;
}

/** `requestSignOut` signs out at once with an empty queue, else after the user confirms. */
export function useSignOutConfirm(pendingCount: number, signOut: () => void) {
  const { ConfirmUI, confirm } = useConfirmDialog();
  const requestSignOut = useCallback(() => {
    if (pendingCount <= 0) {
      signOut();
      return;
    }
    confirm({
      message: discardChangesText(pendingCount),
      confirmLabel: 'Sign out',
      variant: 'danger',
      onOk: signOut,
    });
  }, [pendingCount, signOut, confirm]);
  return { requestSignOut, SignOutConfirmUI: ConfirmUI };
}
