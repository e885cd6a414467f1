// Desktop notifications: the shell's permission answer and one toast. Callers decide the
// permission order and word the outcome.

import { invoke, rejectionText } from '../shell/core';

export { isPermissionGranted } from '../shell/notification';
export { rejectionText };

/** Asks the shell to show one toast; rejects with the shell's text when it cannot. */
export async function desktopToast(title: string, body: string, extra: unknown): Promise<void> {
  await invoke('desktop_toast', { title, body, extra: extra ?? null });
}
