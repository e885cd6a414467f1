import { describe, expect, it } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { invoke, isShellAvailable, shellUnavailableText } from './core';

function defineIpc(invokeImpl: (cmd: string, args?: object) => unknown) {
  Object.defineProperty(window, '__VELTORA_IPC__', {
    configurable: true,
    value: { invoke: invokeImpl, subscribe: () => 1, unsubscribe: () => undefined },
  });
}

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the answer', async () => {
    installFakeShell({ answers: { get_active_org: { result: 'org-1' } } });
    await expect(invoke('get_active_org', { probe: [1, 'a'] })).resolves.toBe('org-1');
    expect(fakeShell().calls).toEqual([{ cmd: 'get_active_org', args: { probe: [1, 'a'] } }]);
  });

  it('passes raw bytes through as an ArrayBuffer', async () => {
    const bytes = new Uint8Array([1, 2, 255]).buffer;
    installFakeShell();
    fakeShell().answer('fetch_bytes', () => bytes);
    const answer = await invoke<ArrayBuffer>('fetch_bytes', { url: 'https://x.example/a' });
    expect(Array.from(new Uint8Array(answer))).toEqual([1, 2, 255]);
  });

  it('does not send an argument object when none is given', async () => {
    let received: unknown[] = [];
    defineIpc((...args) => {
      received = args;
      return Promise.resolve(null);
    });
    await invoke('hotkey_status');
    expect(received).toEqual(['hotkey_status']);
  });

  it.each([
    ['the shell refuses an unknown command', 'nope', 'Command nope not found'],
    ['the command answers with its text', 'save_token', 'secure store unavailable'],
    ['an empty text', 'clear_token', ''],
  ])('rejects with the text unchanged when %s', async (_name, cmd, text) => {
    installFakeShell({
      answers: { save_token: { error: 'secure store unavailable' }, clear_token: { error: '' } },
    });
    await expect(invoke(cmd)).rejects.toBe(text);
  });

  it.each([
    ['an Error', () => Promise.reject(new Error('channel closed')), 'channel closed'],
    ['an error-like object', () => Promise.reject({ message: 'gone' }), 'gone'],
    ['a number', () => Promise.reject(42), '42'],
    [
      'a synchronous throw',
      () => {
        throw new Error('sync');
      },
      'sync',
    ],
    [
      'a synchronous string throw',
      () => {
        throw 'sync text';
      },
      'sync text',
    ],
  ])('turns %s into a rejection text', async (_name, impl, text) => {
    defineIpc(impl);
    await expect(invoke('app.version')).rejects.toBe(text);
  });

  it('resolves with a plain value from a non-promise answer', async () => {
    defineIpc(() => 'plain');
    await expect(invoke('app.name')).resolves.toBe('plain');
  });

  it('rejects with a clear text when the page runs outside the shell', async () => {
    expect(isShellAvailable()).toBe(false);
    await expect(invoke('load_token', { orgId: 'o' })).rejects.toBe(
      shellUnavailableText('load_token'),
    );
    expect(shellUnavailableText('load_token')).toMatch(
      /load_token.*desktop shell is not available/,
    );
  });
});
