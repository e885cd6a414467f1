// Sending a desktop toast and reading its click back. Every alert goes through
// `sendDesktopToast`, which never rejects: a toast the desktop refuses must not break the page.

import { platformTexts, type PlatformTexts } from '../bridge/platformTexts';
import {
  desktopToast,
  isPermissionGranted,
  onToastActivatedEvent,
  rejectionText,
} from '../bridge/notifications';
import type { UnlistenFn } from '../bridge/window';

export type NotificationPermission = 'granted' | 'not_granted' | 'unavailable';

export type ToastResult =
  | { delivered: true }
  | { delivered: false; reason: 'permission_denied' }
  | { delivered: false; reason: 'unavailable'; detail: string };

export type ToastTab = 'tasks' | 'agents' | 'inbox';

/** The routing value a toast carries through the shell and back on a click. */
export type ToastExtra =
  { to: ToastTab } | { taskId?: string; issueId?: string; projectId?: string };

export interface ArtifactRef {
  taskId: string | null;
  issueId: string | null;
  projectId: string | null;
}

export type ToastRoute =
  { kind: 'artifact'; ref: ArtifactRef } | { kind: 'tab'; tab: ToastTab } | { kind: 'none' };

function webPermission(): string {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission;
}

// The web view's answer decides once it has one; until then the shell's.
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
    // Without a web permission API there is nobody to ask, so nothing was granted.
    if (!allowed && typeof Notification !== 'undefined') {
      allowed = (await Notification.requestPermission()) === 'granted';
    }
    if (!allowed) {
      console.warn('[notify] not delivered: permission denied by the OS');
      return { delivered: false, reason: 'permission_denied' };
    }
    await desktopToast(title, body, options.extra ?? null);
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

/** The status line after a test notification; where to look is the build platform's own. */
export function testNotificationText(
  result: ToastResult,
  texts: Pick<PlatformTexts, 'notificationSettingsClause'> = platformTexts,
): string {
  if (result.delivered) {
    return `Sent. If nothing appeared, your system is suppressing it: ${texts.notificationSettingsClause}.`;
  }
  if (result.reason === 'permission_denied') {
    return 'Blocked. Allow notifications for Veltora Tasks in your system notification settings.';
  }
  return result.detail
    ? `This build could not show a notification: ${result.detail}`
    : 'This build could not show a notification.';
}

/**
 * Calls the handler with each clicked toast's `extra`. Resolves to the unsubscribe function, or to
 * one that does nothing when the subscription failed.
 */
export function onToastActivated(handler: (extra: unknown) => void): Promise<UnlistenFn> {
  return onToastActivatedEvent((payload) => {
    const extra =
      typeof payload === 'object' && payload !== null
        ? (payload as { extra?: unknown }).extra
        : undefined;
    handler(extra);
  });
}

/** A field of `extra` counts when it is a text that is not blank; its value stays as sent. */
function field(extra: Record<string, unknown>, key: string): string | null {
  const value = extra[key];
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

/** Where a clicked toast leads; unknown shapes lead nowhere. */
export function toastRoute(extra: unknown): ToastRoute {
  if (typeof extra !== 'object' || extra === null || Array.isArray(extra)) return { kind: 'none' };
  const obj = extra as Record<string, unknown>;
  const taskId = field(obj, 'taskId');
  const issueId = field(obj, 'issueId');
  const projectId = field(obj, 'projectId');
  if (taskId) return { kind: 'artifact', ref: { taskId, issueId: null, projectId } };
  if (issueId) return { kind: 'artifact', ref: { taskId: null, issueId, projectId: null } };
  if (projectId) return { kind: 'artifact', ref: { taskId: null, issueId: null, projectId } };
  if (obj.to === 'tasks' || obj.to === 'agents' || obj.to === 'inbox') {
    return { kind: 'tab', tab: obj.to };
  }
  if (obj.inbox === true) return { kind: 'tab', tab: 'inbox' };
  return { kind: 'none' };
}

export function isRoutable(route: ToastRoute): boolean {
  return route.kind !== 'none';
}
