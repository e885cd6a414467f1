import { describe, expect, it, vi } from 'vitest';
import { installFakeShell } from '../test/fakeShell';
import {
  getNotificationPermission,
  sendDesktopToast,
  testNotificationText,
  type ToastResult,
} from './notify';

describe('testNotificationText', () => {
  it.each<[string, ToastResult, 'windows' | 'other', string]>([
    [
      'delivered (windows)',
      { delivered: true },
      'windows',
      'Sent. If nothing appeared, your system is suppressing it: check Focus assist, and notification settings for Veltora Tasks.',
    ],
    [
      'delivered (other platforms use the same words)',
      { delivered: true },
      'other',
      'Sent. If nothing appeared, your system is suppressing it: check Focus assist, and notification settings for Veltora Tasks.',
    ],
    [
      'permission denied',
      { delivered: false, reason: 'permission_denied' },
      'windows',
      'Blocked. Allow notifications for Veltora Tasks in your system notification settings.',
    ],
    [
      'unavailable with a detail',
      { delivered: false, reason: 'unavailable', detail: 'no daemon' },
      'windows',
      'This build could not show a notification: no daemon',
    ],
    [
      'unavailable without a detail',
      { delivered: false, reason: 'unavailable', detail: '' },
      'windows',
      'This build could not show a notification.',
    ],
  ])('%s', (_name, result, kind, text) => expect(testNotificationText(result, kind)).toBe(text));
});

describe('sendDesktopToast', () => {
  it('a shell that says no is a denied permission, and nothing is sent', async () => {
    installFakeShell({ notificationsGranted: false });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(getNotificationPermission()).resolves.toBe('not_granted');
    await expect(sendDesktopToast('T', 'B')).resolves.toEqual({
      delivered: false,
      reason: 'permission_denied',
    });
    expect(warn).toHaveBeenCalledWith('[notify] not delivered: permission denied by the OS');
    warn.mockRestore();
  });

  it('a refused toast resolves unavailable with the shell text', async () => {
    installFakeShell({ answers: { desktop_toast: { error: 'Notify failed' } } });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await expect(sendDesktopToast('T', 'B')).resolves.toEqual({
      delivered: false,
      reason: 'unavailable',
      detail: 'Notify failed',
    });
    warn.mockRestore();
  });
});
