import { beforeEach, describe, expect, it } from 'vitest';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import {
  checkForUpdate,
  isUpdaterAvailable,
  progressTracker,
  RelaunchFailedError,
  resetUpdaterAvailability,
} from './updates';

beforeEach(() => resetUpdaterAvailability());

describe('progressTracker', () => {
  it.each<[string, number | null | undefined, number[], (number | null)[]]>([
    ['a known size', 200, [50, 50, 100], [null, 25, 50, 100, 100]],
    ['no reported size', undefined, [10, 10], [null, null, null, 100]],
    ['a size of 0', 0, [10], [null, null, 100]],
    // 3 MiB of a claimed 2 MiB: capped, never above 100.
    ['a wrong size', 2 * 1048576, [1048576, 1048576, 1048576], [null, 50, 100, 100, 100]],
  ])('%s', (_name, contentLength, chunks, expected) => {
    const seen: (number | null)[] = [];
    const track = progressTracker((pct) => seen.push(pct));
    track({ event: 'Started', data: { contentLength } });
    for (const chunkLength of chunks) track({ event: 'Progress', data: { chunkLength } });
    track({ event: 'Finished' });
    expect(seen).toEqual(expected);
  });
});

describe('isUpdaterAvailable', () => {
  it('asks the shell once per page', async () => {
    installFakeShell({ updaterAvailable: false });
    await expect(isUpdaterAvailable()).resolves.toBe(false);
    await expect(isUpdaterAvailable()).resolves.toBe(false);
    expect(fakeShell().callsOf('updater_available')).toHaveLength(1);
  });

  it('counts a failed call as available', async () => {
    installFakeShell({ answers: { updater_available: { error: 'channel closed' } } });
    await expect(isUpdaterAvailable()).resolves.toBe(true);
  });
});

describe('checkForUpdate', () => {
  it('does not check where the install cannot update itself', async () => {
    installFakeShell({ updaterAvailable: false, update: { version: '9.0.0' } });
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(fakeShell().callsOf('updater.check')).toHaveLength(0);
  });

  it('answers null when the running version is the latest', async () => {
    installFakeShell({ update: null });
    await expect(checkForUpdate()).resolves.toBeNull();
  });

  it('downloads, installs and restarts, reporting progress on the way', async () => {
    installFakeShell({ update: { version: '2.0.0', chunks: [30, 70] } });
    const update = await checkForUpdate();
    expect(update?.version).toBe('2.0.0');
    const seen: (number | null)[] = [];
    // A real restart never answers; settle the test on the restart call instead.
    void update!.apply((pct) => seen.push(pct));
    await expect.poll(() => fakeShell().state.restarts).toBe(1);
    expect(seen).toEqual([null, 30, 100, 100]);
    expect(fakeShell().state.installed).toEqual(['2.0.0']);
  });

  it('a failed restart after the install is a RelaunchFailedError', async () => {
    installFakeShell({
      update: { version: '2.0.0', chunks: [1] },
      answers: { 'process.restart': { error: 'exec failed' } },
    });
    const update = await checkForUpdate();
    const failure = await update!.apply(() => undefined).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(RelaunchFailedError);
    expect(failure).toMatchObject({
      name: 'RelaunchFailedError',
      message: 'relaunch failed: exec failed',
    });
  });

  it('a failed download is the shell failure, and nothing restarts', async () => {
    installFakeShell({ update: { version: '2.0.0', failWith: 'signature mismatch' } });
    const update = await checkForUpdate();
    await expect(update!.apply(() => undefined)).rejects.toBe('signature mismatch');
    expect(fakeShell().state.restarts).toBe(0);
  });
});
