import { describe, expect, it } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { writeText } from './clipboard';
import { isPermissionGranted } from './notification';
import { loadProcess, loadUpdater } from './onDemand';
import { openUrl } from './opener';
import type { DownloadEvent } from './updater';

describe('framework commands', () => {
  it.each<[string, () => Promise<unknown>, string, object, unknown, unknown]>([
    [
      'openUrl',
      () => openUrl('https://x.test/a'),
      'opener.open_url',
      { url: 'https://x.test/a' },
      null,
      undefined,
    ],
    [
      'writeText',
      () => writeText('copied'),
      'clipboard.write_text',
      { text: 'copied' },
      null,
      undefined,
    ],
    [
      'isPermissionGranted',
      () => isPermissionGranted(),
      'notification.is_permission_granted',
      {},
      true,
      true,
    ],
    [
      'isPermissionGranted (no)',
      () => isPermissionGranted(),
      'notification.is_permission_granted',
      {},
      false,
      false,
    ],
  ])('%s invokes %s', async (_name, call, cmd, args, answer, expected) => {
    installFakeShell({ answers: { [cmd]: { result: answer } } });
    await expect(call()).resolves.toBe(expected);
    expect(fakeShell().calls).toEqual([{ cmd, args }]);
  });

  it('passes refusals on with the shell text', async () => {
    installFakeShell({
      answers: { 'opener.open_url': { error: 'URL x is not allowed to be opened' } },
    });
    await expect(openUrl('x')).rejects.toBe('URL x is not allowed to be opened');
  });
});

describe('updater (loaded on demand)', () => {
  it('answers null when the running version is the latest', async () => {
    installFakeShell({ update: null });
    const { check } = await loadUpdater();
    await expect(check()).resolves.toBeNull();
  });

  it('announces an update and installs it with progress events', async () => {
    installFakeShell({
      version: '0.3.31',
      update: { version: '0.4.0', body: 'Notes', chunks: [100, 50], contentLength: 150 },
    });
    const { check } = await loadUpdater();
    const update = await check();
    expect(update).toMatchObject({
      version: '0.4.0',
      currentVersion: '0.3.31',
      body: 'Notes',
      date: null,
    });
    const events: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    expect(events).toEqual([
      { event: 'Started', data: { contentLength: 150 } },
      { event: 'Progress', data: { chunkLength: 100 } },
      { event: 'Progress', data: { chunkLength: 50 } },
      { event: 'Finished' },
    ]);
    expect(fakeShell().state.installed).toEqual(['0.4.0']);
    expect(fakeShell().callsOf('updater.download_and_install')).toEqual([
      { cmd: 'updater.download_and_install', args: { rid: 1 } },
    ]);
    // The progress subscription ends with the call.
    expect(fakeShell().subscriberCount('veltora://updater-progress/1')).toBe(0);
  });

  it('rejects with the shell text when the install fails and stops listening', async () => {
    installFakeShell({ update: { version: '0.4.0', failWith: 'signature verification failed' } });
    const { check } = await loadUpdater();
    const update = await check();
    await expect(update!.downloadAndInstall(() => undefined)).rejects.toBe(
      'signature verification failed',
    );
    expect(fakeShell().subscriberCount('veltora://updater-progress/1')).toBe(0);
  });

  it('is refused outside the main window like the shell refuses it', async () => {
    installFakeShell({
      label: 'quickadd',
      answers: { 'updater.check': { error: 'updater.check not allowed for window quickadd' } },
    });
    const { check } = await loadUpdater();
    await expect(check()).rejects.toBe('updater.check not allowed for window quickadd');
  });
});

describe('process (loaded on demand)', () => {
  it('asks the shell to restart the program', async () => {
    installFakeShell();
    const { relaunch } = await loadProcess();
    void relaunch();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fakeShell().calls).toEqual([{ cmd: 'process.restart', args: {} }]);
    expect(fakeShell().state.restarts).toBe(1);
  });

  it('rejects with the shell text when the restart fails', async () => {
    installFakeShell({ answers: { 'process.restart': { error: 'restart failed: no such file' } } });
    const { relaunch } = await loadProcess();
    await expect(relaunch()).rejects.toBe('restart failed: no such file');
  });
});
