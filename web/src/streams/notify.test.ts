import { describe, expect, it, vi } from 'vitest';
import { platformTextsFor, type PlatformTexts } from '../bridge/platformTexts';
import { installFakeShell } from '../test/fakeShell';
import {
  getNotificationPermission,
  sendDesktopToast,
  testNotificationText,
  type ToastResult,
} from './notify';

const facts = {
  platform: 'linux',
  packaged: false,
  appIdentifier: 'example.veltora.tasks',
  storeProductId: '9NVELTORATSK',
} as const;

describe('testNotificationText', () => {
  const windows = platformTextsFor({ ...facts, platform: 'windows' });
  const linux = platformTextsFor({ ...facts, platform: 'linux' });
  it.each<[string, ToastResult, PlatformTexts | undefined, string]>([
    [
      'delivered (windows)',
      { delivered: true },
      windows,
      'Sent. If nothing appeared, your system is suppressing it: check Focus assist, and notification settings for Veltora Tasks.',
    ],
    [
      'delivered (linux)',
      { delivered: true },
      linux,
      'Sent. If nothing appeared, your system is suppressing it: check your system notification settings.',
    ],
    [
      'delivered (this build, a Linux one)',
      { delivered: true },
      undefined,
      'Sent. If nothing appeared, your system is suppressing it: check your system notification settings.',
    ],
    [
      'permission denied',
      { delivered: false, reason: 'permission_denied' },
      windows,
      'Blocked. Allow notifications for Veltora Tasks in your system notification settings.',
    ],
    [
      'unavailable with a detail',
      { delivered: false, reason: 'unavailable', detail: 'no daemon' },
      linux,
      'This build could not show a notification: no daemon',
    ],
    [
      'unavailable without a detail',
      { delivered: false, reason: 'unavailable', detail: '' },
      windows,
      'This build could not show a notification.',
    ],
  ])('%s', (_name, result, texts, text) => expect(testNotificationText(result, texts)).toBe(text));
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
