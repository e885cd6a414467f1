// The notification permission and the test toast as the Settings screen needs them. These belong
// with the desktop alerts (sending every toast, the alert rules); they live here until that
// feature lands and takes them over.

import type { PlatformKind } from '../bridge/constants';
import { desktopToast, isPermissionGranted, rejectionText } from '../bridge/notifications';

export type NotificationPermission = 'granted' | 'not_granted' | 'unavailable';

export type ToastResult =
  | { delivered: true }
  | { delivered: false; reason: 'permission_denied' }
  | { delivered: false; reason: 'unavailable'; detail: string };

function webPermission(): string {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission;
}

async function permitted(): Promise<boolean> {
  const web = webPermission();
  if (web !== 'default') return web === 'granted';
  return isPermissionGranted();
}

/** Whether notifications may be shown; never asks the user. */
export async function getNotificationPermission(): Promise<NotificationPermission> {
  try {
    return (await permitted()) ? 'granted' : 'not_granted';
  } catch {
    return 'unavailable';
  }
}

/** Shows a desktop toast, asking for permission first when needed; never rejects. */
export async function sendDesktopToast(
  title: string,
  body: string,
  options: { extra?: unknown } = {},
): Promise<ToastResult> {
  try {
    let allowed = await permitted();
    if (!allowed && typeof Notification !== 'undefined') {
      allowed = (await Notification.requestPermission()) === 'granted';
    }
    if (!allowed) {
      console.warn('[notify] not delivered: permission denied by the OS');
      return { delivered: false, reason: 'permission_denied' };
    }
    await desktopToast(title, body, options.extra);
    return { delivered: true };
  } catch (err) {
    const detail = rejectionText(err);
    console.warn('[notify] not delivered:' + detail);
    return { delivered: false, reason: 'unavailable', detail };
  }
}

export function permissionStatusText(state: NotificationPermission | null): {
  label: string;
  hint: string | null;
} {
  switch (state) {
    case null:
      return { label: 'Checking...', hint: null };
    case 'granted':
      return { label: 'Allowed', hint: null };
    case 'unavailable':
      return { label: 'Unavailable', hint: 'This build cannot show notifications.' };
    case 'not_granted':
      return {
        label: 'Not allowed',
        hint: 'Send a test notification to request it, or allow Veltora Tasks in your system notification settings.',
      };
  }
}

// Every platform gets the same words; `kind` stays for callers that pass it.
export function testNotificationText(result: ToastResult, _kind?: PlatformKind): string {
  if (result.delivered) {
    return 'Sent. If nothing appeared, your system is suppressing it: check Focus assist, and notification settings for Veltora Tasks.';
  }
  if (result.reason === 'permission_denied') {
    return 'Blocked. Allow notifications for Veltora Tasks in your system notification settings.';
  }
  return result.detail
    ? `This build could not show a notification: ${result.detail}`
    : 'This build could not show a notification.';
}
