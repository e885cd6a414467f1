import { invoke } from './core';

/** Whether the desktop lets this program show notifications. */
export async function isPermissionGranted(): Promise<boolean> {
  return (await invoke<unknown>('notification.is_permission_granted')) === true;
}
