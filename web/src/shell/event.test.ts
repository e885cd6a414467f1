import { describe, expect, it, vi } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { emit, listen, scopedUnlisten, type UnlistenFn } from './event';

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('listen', () => {
  it('announces the event to the shell before registering the handler', async () => {
    installFakeShell();
    const shell = fakeShell();
    const pending = listen('tasks-link', () => undefined);
    expect(shell.calls).toEqual([{ cmd: 'event.listen', args: { event: 'tasks-link' } }]);
    expect(shell.subscriberCount('tasks-link')).toBe(0);
    await pending;
    expect(shell.subscriberCount('tasks-link')).toBe(1);
    expect(shell.listening()).toEqual(['tasks-link']);
  });

  it('hands the handler each event of its name only, with the payload', async () => {
    installFakeShell();
    const handler = vi.fn();
    await listen('hotkey-unavailable', handler);
    fakeShell().emit('hotkey-unavailable', 'Ctrl+Shift+Space');
    fakeShell().emit('tasks-link', null);
    fakeShell().emit('hotkey-unavailable', 'Alt+Q');
    expect(handler.mock.calls.map(([e]) => (e as { payload: unknown }).payload)).toEqual([
      'Ctrl+Shift+Space',
      'Alt+Q',
    ]);
    expect(handler).toHaveBeenCalledWith(
      expect.objectContaining({ event: 'hotkey-unavailable', id: expect.any(Number) as number }),
    );
  });

  it('rejects with the shell text and registers nothing when the shell refuses', async () => {
    installFakeShell({
      answers: { 'event.listen': { error: 'event.listen not allowed on window quickadd' } },
    });
    await expect(listen('tasks-link', () => undefined)).rejects.toBe(
      'event.listen not allowed on window quickadd',
    );
    expect(fakeShell().subscriberCount('tasks-link')).toBe(0);
  });

  it('rejects with a text outside the shell', async () => {
    await expect(listen('tasks-link', () => undefined)).rejects.toMatch(/not available/);
  });
});

describe('unlisten', () => {
  it('removes the handler at once and withdraws the event from the shell', async () => {
    installFakeShell();
    const handler = vi.fn();
    const unlisten = await listen('tasks-link', handler);
    unlisten();
    fakeShell().emit('tasks-link', null);
    expect(handler).not.toHaveBeenCalled();
    await flush();
    expect(fakeShell().callsOf('event.unlisten')).toEqual([
      { cmd: 'event.unlisten', args: { event: 'tasks-link' } },
    ]);
    expect(fakeShell().listening()).toEqual([]);
  });

  it('leaves other handlers of the same event alone', async () => {
    installFakeShell();
    const kept = vi.fn();
    await listen('tasks-link', kept);
    const unlisten = await listen('tasks-link', () => undefined);
    unlisten();
    fakeShell().emit('tasks-link', null);
    expect(kept).toHaveBeenCalledTimes(1);
  });

  it('does nothing the second time', async () => {
    installFakeShell();
    const unlisten = await listen('tasks-link', () => undefined);
    unlisten();
    unlisten();
    await flush();
    expect(fakeShell().callsOf('event.unlisten')).toHaveLength(1);
  });

  it('swallows a refused event.unlisten', async () => {
    installFakeShell({ answers: { 'event.unlisten': { error: 'window gone' } } });
    const unlisten = await listen('tasks-link', () => undefined);
    expect(() => unlisten()).not.toThrow();
    // An unhandled rejection here would fail the run.
    await flush();
    expect(fakeShell().callsOf('event.unlisten')).toHaveLength(1);
  });
});

describe('scopedUnlisten', () => {
  it('removes a subscription that completes after the scope ended', async () => {
    installFakeShell();
    const handler = vi.fn();
    const dispose = scopedUnlisten(listen('tasks-link', handler));
    dispose(); // the component unmounts while event.listen is still on its way
    await flush();
    fakeShell().emit('tasks-link', null);
    expect(handler).not.toHaveBeenCalled();
    expect(fakeShell().subscriberCount('tasks-link')).toBe(0);
    expect(fakeShell().callsOf('event.unlisten')).toHaveLength(1);
  });

  it('keeps a completed subscription until the scope ends', async () => {
    installFakeShell();
    const handler = vi.fn();
    const dispose = scopedUnlisten(listen('tasks-link', handler));
    await flush();
    fakeShell().emit('tasks-link', null);
    dispose();
    dispose();
    fakeShell().emit('tasks-link', null);
    expect(handler).toHaveBeenCalledTimes(1);
    await flush();
    expect(fakeShell().callsOf('event.unlisten')).toHaveLength(1);
  });

  it('ignores a subscription that failed', async () => {
    const dispose = scopedUnlisten(Promise.reject<UnlistenFn>(new Error('refused')));
    await flush();
    expect(() => dispose()).not.toThrow();
  });
});

describe('emit', () => {
  it('sends the event with its payload, and the page’s own handlers receive it', async () => {
    installFakeShell();
    const handler = vi.fn();
    await listen('veltora:ping', handler);
    await emit('veltora:ping', { n: 1 });
    expect(fakeShell().callsOf('event.emit')).toEqual([
      { cmd: 'event.emit', args: { event: 'veltora:ping', payload: { n: 1 } } },
    ]);
    expect(handler).toHaveBeenCalledWith(expect.objectContaining({ payload: { n: 1 } }));
  });

  it('leaves the payload out when there is none and rejects with the shell text', async () => {
    installFakeShell({ answers: { 'event.emit': { error: 'event.emit: invalid event name' } } });
    await expect(emit('bad name')).rejects.toBe('event.emit: invalid event name');
    expect(fakeShell().callsOf('event.emit')[0]?.args).toEqual({ event: 'bad name' });
  });
});
