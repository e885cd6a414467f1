import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  updateErrorText,
  updateReducer,
  updateStatusText,
  type UpdateAction,
  type UpdateState,
} from './updateState';

const connection = 'Could not reach the update server. Check your connection and try again.';
const signature =
  'This update failed its signature check and was not installed. Please report this.';
const endpoint =
  'This build of Veltora Tasks cannot check for updates. Please report this, and download the latest version manually.';
const replace =
  'Veltora Tasks could not replace itself. Move it to your Applications folder, or ask an admin to update it.';

describe('updateErrorText', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, unknown, string]>([
    ['a network failure', new Error('network error: timed out'), connection],
    ['"sending request" in capitals', 'error SENDING REQUEST to host', connection],
    ['a bad signature', 'signature verification failed', signature],
    ['a minisign failure', new Error('Minisign: untrusted comment missing'), signature],
    ['no endpoint', 'the updater has no endpoint configured', endpoint],
    ['a refused write', 'Permission denied (os error 13)', replace],
    ['"denied" alone', 'access denied', replace],
    ['a read-only folder', 'Read-only file system', replace],
    ['rule order: network before signature', 'network error while fetching signature', connection],
    ['anything else, in its own case', new Error('Disk Full'), 'Update failed: Disk Full'],
    ['an object with a message', { message: 'Odd' }, 'Update failed: Odd'],
    ['an empty message', new Error(''), 'Update failed.'],
    ['nothing at all', undefined, 'Update failed.'],
  ])('%s', (_name, error, text) => expect(updateErrorText(error)).toBe(text));

  it('an offline browser gets the connection text whatever the message', () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    expect(updateErrorText('signature mismatch')).toBe(connection);
  });
});

describe('updateReducer', () => {
  const downloading: UpdateState = { kind: 'downloading', version: '2.0.0', pct: null };

  it('walks a successful install', () => {
    const actions: UpdateAction[] = [
      { type: 'check' },
      { type: 'found', version: '2.0.0' },
      { type: 'install', version: '2.0.0' },
      { type: 'progress', pct: 40 },
      { type: 'installing' },
    ];
    const seen = actions.reduce<UpdateState[]>(
      (acc, a) => [...acc, updateReducer(acc[acc.length - 1]!, a)],
      [{ kind: 'idle' }],
    );
    expect(seen.map(updateStatusText)).toEqual([
      'Veltora Tasks can update itself.',
      'Checking for a newer version...',
      'Version 2.0.0 is available.',
      'Downloading version 2.0.0...',
      'Downloading version 2.0.0, 40%',
      'Installing. Veltora Tasks will restart itself.',
    ]);
  });

  it('ignores progress and installing outside a download', () => {
    const available: UpdateState = { kind: 'available', version: '2.0.0' };
    expect(updateReducer(available, { type: 'progress', pct: 10 })).toBe(available);
    expect(updateReducer({ kind: 'idle' }, { type: 'installing' })).toEqual({ kind: 'idle' });
    expect(updateReducer({ kind: 'none' }, { type: 'installedNeedsRestart' })).toEqual({
      kind: 'none',
    });
  });

  it('a failed restart after the download or the install asks for a manual restart', () => {
    for (const from of [downloading, { kind: 'installing', version: '2.0.0' } as UpdateState]) {
      const next = updateReducer(from, { type: 'installedNeedsRestart' });
      expect(updateStatusText(next)).toBe(
        'Version 2.0.0 is installed. Quit and reopen Veltora Tasks to finish.',
      );
    }
  });

  it('a failure from any state shows its message', () => {
    const next = updateReducer(downloading, { type: 'failed', message: signature });
    expect(next).toEqual({ kind: 'error', message: signature });
    expect(updateStatusText(next)).toBe(signature);
  });
});
