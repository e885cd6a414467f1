// Desktop notifications: the shell's permission answer, one toast, and the click on a toast.
// Callers decide the permission order and word the outcome.

import { invoke, rejectionText } from '../shell/core';
import { listen, type UnlistenFn } from '../shell/event';
import type { EventName } from './commandNames';

export { isPermissionGranted } from '../shell/notification';
export { rejectionText };

const TOAST_ACTIVATED: EventName = 'veltora://toast-activated';

/** Asks the shell to show one toast; rejects with the shell's text when it cannot. */
export async function desktopToast(title: string, body: string, extra: unknown): Promise<void> {
  await invoke('desktop_toast', { title, body, extra: extra ?? null });
}

/** Calls back with each clicked toast's payload; a failed subscription is a silent one. */
export function onToastActivatedEvent(handler: (payload: unknown) => void): Promise<UnlistenFn> {
  return listen<unknown>(TOAST_ACTIVATED, (e) => handler(e.payload)).catch(() => () => undefined);
}
