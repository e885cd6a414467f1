import { describe, expect, it, vi } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import {
  clearActiveOrg,
  clearToken,
  getActiveOrg,
  getHotkeyStatus,
  getStartupState,
  loadToken,
  onHotkeyUnavailable,
  onTasksLink,
  saveToken,
  setActiveOrg,
  setStartupEnabled,
  shellFetchBinary,
  showMainWindow,
  takePendingLink,
  updateTray,
} from './commands';
import type { StoredToken } from './types';

const token: StoredToken = {
  access_token: 'at-1',
  expires_at: 1_900_000_000_000,
  org_id: 'org-1',
  org_name: 'Org One',
  user_id: 'u-1',
  email: 'a@example.test',
  client_id: 'c-1',
};
const startup = { enabled: true, locked: false, mechanism: 'login-item' };

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

// wrapper, how it is called, the command, the arguments sent, the shell's answer, what the
// wrapper resolves with
type Row = [string, () => Promise<unknown>, string, object, unknown, unknown];

describe('command wrappers', () => {
  it.each<Row>([
    ['saveToken', () => saveToken(token), 'save_token', { token }, null, undefined],
    ['loadToken', () => loadToken('org-1'), 'load_token', { orgId: 'org-1' }, token, token],
    ['loadToken (none)', () => loadToken('org-2'), 'load_token', { orgId: 'org-2' }, null, null],
    ['clearToken', () => clearToken('org-1'), 'clear_token', { orgId: 'org-1' }, null, undefined],
    ['setActiveOrg', () => setActiveOrg('o'), 'set_active_org', { orgId: 'o' }, null, undefined],
    ['getActiveOrg', () => getActiveOrg(), 'get_active_org', {}, 'org-9', 'org-9'],
    ['getActiveOrg (none)', () => getActiveOrg(), 'get_active_org', {}, null, null],
    ['clearActiveOrg', () => clearActiveOrg(), 'clear_active_org', {}, null, undefined],
    ['getStartupState', () => getStartupState(), 'get_startup_state', {}, startup, startup],
    [
      'setStartupEnabled',
      () => setStartupEnabled(true),
      'set_startup_enabled',
      { enabled: true },
      startup,
      startup,
    ],
    [
      'updateTray',
      () => updateTray(5, 2),
      'update_tray',
      { tooltip: 'Veltora Tasks · 5 open (2 overdue)', title: '2' },
      null,
      undefined,
    ],
    [
      'updateTray with agent state and not loaded',
      () => updateTray(4, 0, 'working', false),
      'update_tray',
      { tooltip: 'Veltora Tasks · tasks unavailable · agents working', title: '' },
      null,
      undefined,
    ],
    ['showMainWindow', () => showMainWindow(), 'show_main_window', {}, null, undefined],
    [
      'getHotkeyStatus',
      () => getHotkeyStatus(),
      'hotkey_status',
      {},
      'Ctrl+Shift+Space',
      'Ctrl+Shift+Space',
    ],
    ['getHotkeyStatus (registered)', () => getHotkeyStatus(), 'hotkey_status', {}, null, null],
    [
      'takePendingLink',
      () => takePendingLink(),
      'take_pending_link',
      {},
      'veltora-tasks://project/p1',
      'veltora-tasks://project/p1',
    ],
    ['takePendingLink (none)', () => takePendingLink(), 'take_pending_link', {}, null, null],
  ])('%s', async (_name, call, cmd, args, answer, expected) => {
    installFakeShell({ answers: { [cmd]: { result: answer } } });
    await expect(call()).resolves.toEqual(expected);
    expect(fakeShell().calls).toEqual([{ cmd, args }]);
  });

  it.each<[string, () => Promise<unknown>, string, string]>([
    ['saveToken', () => saveToken(token), 'save_token', 'Could not save the session securely: x'],
    ['loadToken', () => loadToken('o'), 'load_token', 'Could not read the secure store: x'],
    ['clearToken', () => clearToken('o'), 'clear_token', 'Could not clear the session: x'],
    [
      'setActiveOrg',
      () => setActiveOrg('o'),
      'set_active_org',
      'Could not open the secure store: x',
    ],
    [
      'getActiveOrg',
      () => getActiveOrg(),
      'get_active_org',
      'Could not read the selected organization: x',
    ],
    [
      'clearActiveOrg',
      () => clearActiveOrg(),
      'clear_active_org',
      'Could not open the secure store: x',
    ],
    [
      'getStartupState',
      () => getStartupState(),
      'get_startup_state',
      'Could not read the login item: x',
    ],
    [
      'setStartupEnabled',
      () => setStartupEnabled(false),
      'set_startup_enabled',
      'Could not turn off launch at startup: x',
    ],
    ['shellFetchBinary', () => shellFetchBinary('u', 't'), 'fetch_bytes', 'fetch_bytes: HTTP 404'],
  ])('%s passes the rejection text on', async (_name, call, cmd, text) => {
    installFakeShell({ answers: { [cmd]: { error: text } } });
    await expect(call()).rejects.toBe(text);
  });

  it.each<[string, () => Promise<unknown>, string, string, unknown]>([
    ['updateTray', () => updateTray(1, 0), 'update_tray', 'tray gone', undefined],
    ['showMainWindow', () => showMainWindow(), 'show_main_window', 'no window', undefined],
    ['getHotkeyStatus', () => getHotkeyStatus(), 'hotkey_status', 'hotkey state unavailable', null],
    [
      'takePendingLink',
      () => takePendingLink(),
      'take_pending_link',
      'link state unavailable',
      null,
    ],
  ])('%s swallows a rejection', async (_name, call, cmd, text, expected) => {
    installFakeShell({ answers: { [cmd]: { error: text } } });
    await expect(call()).resolves.toBe(expected);
  });

  it('swallows failures even outside the shell', async () => {
    await expect(updateTray(1, 1)).resolves.toBeUndefined();
    await expect(takePendingLink()).resolves.toBeNull();
  });

  it('answers a session stored through the shell', async () => {
    installFakeShell();
    await saveToken(token);
    await expect(loadToken('org-1')).resolves.toEqual(token);
    await clearToken('org-1');
    await expect(loadToken('org-1')).resolves.toBeNull();
  });
});

describe('shellFetchBinary', () => {
  it.each<[string, () => unknown]>([
    ['an array buffer', () => new Uint8Array([1, 2, 255]).buffer],
    ['a number array', () => [1, 2, 255]],
  ])('turns %s into bytes', async (_name, answer) => {
    installFakeShell();
    fakeShell().answer('fetch_bytes', answer);
    const bytes = await shellFetchBinary('https://api.example.test/a', 'tok');
    expect(bytes).toBeInstanceOf(Uint8Array);
    expect(Array.from(bytes)).toEqual([1, 2, 255]);
    expect(fakeShell().calls).toEqual([
      {
        cmd: 'fetch_bytes',
        args: { url: 'https://api.example.test/a', authorization: 'Bearer tok' },
      },
    ]);
  });

  it('returns a byte array answer unchanged', async () => {
    const bytes = new Uint8Array([9, 8]);
    Object.defineProperty(window, '__VELTORA_IPC__', {
      configurable: true,
      value: { invoke: () => Promise.resolve(bytes), subscribe: () => 1, unsubscribe: () => {} },
    });
    await expect(shellFetchBinary('u', 't')).resolves.toBe(bytes);
  });

  it.each([
    ['null', null],
    ['a text', 'AAEC'],
    ['an object', { bytes: [1] }],
    ['an array with a text', [1, '2']],
  ])('refuses %s', async (_name, answer) => {
    installFakeShell({ answers: { fetch_bytes: { result: answer } } });
    await expect(shellFetchBinary('u', 't')).rejects.toThrow(
      new Error('fetch_bytes returned an unexpected shape'),
    );
  });
});

describe('subscriptions', () => {
  it('hands the hotkey callback the accelerator text until unsubscribed', async () => {
    installFakeShell();
    const callback = vi.fn();
    const unsubscribe = await onHotkeyUnavailable(callback);
    fakeShell().emit('hotkey-unavailable', 'CmdOrCtrl+Shift+Space');
    unsubscribe();
    fakeShell().emit('hotkey-unavailable', 'again');
    expect(callback.mock.calls).toEqual([['CmdOrCtrl+Shift+Space']]);
  });

  it('calls the link callback with nothing; the link itself is taken afterwards', async () => {
    installFakeShell();
    const callback = vi.fn();
    await onTasksLink(callback);
    fakeShell().deepLink('veltora-tasks://project/p1');
    expect(callback).toHaveBeenCalledWith();
    await expect(takePendingLink()).resolves.toBe('veltora-tasks://project/p1');
    await expect(takePendingLink()).resolves.toBeNull();
  });

  it.each([
    ['the shell refuses', () => installFakeShell({ answers: { 'event.listen': { error: 'no' } } })],
    ['there is no shell', () => undefined],
  ])('resolves to an unsubscribe that does nothing when %s', async (_name, arrange) => {
    arrange();
    const unsubscribe = await onTasksLink(() => undefined);
    expect(() => unsubscribe()).not.toThrow();
    await flush();
  });
});
