import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { act, fireEvent } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { readOfflineQueue, saveOfflineQueue, writeTaskCache } from '../data/offline';
import { diskReadWaitMs, unreadChangesText, unsavedChangesText } from './useSignOutConfirm';
import { myTasksKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { preloadViews } from './tabViews';
import { renderMainShell } from './testSupport';

beforeAll(() => preloadViews());

const wideWindow = window.innerWidth;
afterEach(() => {
  window.innerWidth = wideWindow;
});

const queued = [
  { taskId: 'tv', kind: 'status' as const, value: 'DONE', at: 1 },
  { taskId: 'tv', kind: 'priority' as const, value: 'HIGH', at: 2 },
];

/**
 * The shell with changes waiting in the queue; the service never answers, so none is sent.
 * `prepare` sets up the fake shell further before the page starts.
 */
function renderShell(queue: typeof queued, width = 1280, prepare: () => void = () => undefined) {
  window.innerWidth = width;
  saveOfflineQueue('org_1', queue);
  installFakeShell();
  fakeShell().answer('http.request', () => new Promise(() => undefined));
  prepare();
  const queryClient = testQueryClient();
  queryClient.setQueryData(myTasksKey('org_1', 200), [makeTask({ id: 'tv', title: 'Venue' })]);
  const signedOut: string[] = [];
  renderMainShell(queryClient, (orgId) => {
    signedOut.push(orgId);
    return Promise.resolve();
  });
  return signedOut;
}

const question = '2 changes have not been saved yet. Sign out and discard them?';
const disk = () => fakeShell().state.offlineQueues;

describe('signing out with offline changes waiting', () => {
  it.each([
    ['the sidebar', 1280],
    ['the compact header', 600],
  ])('asks first from %s; Cancel keeps the session and the queue', async (_where, width) => {
    const signedOut = renderShell(queued, width);
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    const dialog = screen.getByRole('dialog', { name: question });
    expect(signedOut).toEqual([]);

    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(signedOut).toEqual([]);
    expect(readOfflineQueue('org_1')).toEqual(queued);

    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await userEvent.click(
      within(screen.getByRole('dialog', { name: question })).getByRole('button', {
        name: 'Sign out',
      }),
    );
    expect(signedOut).toEqual(['org_1']);
  });

  it('signs out at once when nothing waits', async () => {
    const signedOut = renderShell([]);
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(signedOut).toEqual(['org_1']);
  });
});

describe('the question counts every change made', () => {
  it('asks about a change made a moment before, while it is still being written, and discards it', async () => {
    const writes: Array<() => void> = [];
    const signedOut = renderShell([], 1280, () => {
      // The service cannot be reached; the list from the last fetch is kept.
      writeTaskCache('org_1', [makeTask({ id: 'tv', title: 'Venue' })]);
      fakeShell().answer('http.request', { error: 'error sending request' });
      // The disk copy is written only when the test says so.
      fakeShell().answer('save_offline_queue', (args) => {
        return new Promise((resolve) =>
          writes.push(() => {
            (disk()[args.orgId as string] ??= {})[args.userId as string] = args.record;
            resolve(null);
          }),
        );
      });
    });
    await screen.findByText(/^Offline\. Showing tasks from/, {}, { timeout: 10_000 });
    const row = screen.getByText('Venue').closest<HTMLElement>('[data-testid="task-row"]')!;
    await userEvent.click(within(row).getByRole('button', { name: 'Mark done' }));
    // Not yet shown as saved offline: its disk copy is still being written.
    expect(screen.queryByText(/saved offline/)).not.toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    const dialog = screen.getByRole('dialog', {
      name: '1 change has not been saved yet. Sign out and discard it?',
    });
    expect(signedOut).toEqual([]);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Sign out' }));
    expect(signedOut).toEqual(['org_1']);

    // The write under way lands, then the discard removes it: nothing of the change is kept.
    for (const write of writes) write();
    await waitFor(() => expect(fakeShell().callsOf('clear_offline_queue')).toHaveLength(1));
    await waitFor(() => expect(disk()['org_1']).toBeUndefined());
    expect(readOfflineQueue('org_1')).toEqual([]);
  });

  it('at start, waits for the copy on disk and asks about what it holds', async () => {
    let read: () => void = () => undefined;
    const signedOut = renderShell([], 1280, () => {
      // A kill lost local storage's last write; the copy on disk has both changes.
      disk()['org_1'] = { usr_1: { savedAt: Date.now(), queue: queued } };
      fakeShell().answer('load_offline_queue', (args) => {
        return new Promise((resolve) => {
          read = () => resolve(disk()[args.orgId as string]?.[args.userId as string] ?? null);
        });
      });
    });
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(signedOut).toEqual([]);

    read();
    const dialog = await screen.findByRole('dialog', { name: question });
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(signedOut).toEqual([]);
    expect(disk()['org_1']?.usr_1).toMatchObject({ queue: queued });
  });
});

describe('a change whose request is still out', () => {
  /** The list online; the change's request is held until the test answers it. */
  function heldChange() {
    const requests: Array<{ answer: () => void; fail: () => void }> = [];
    const signedOut = renderShell([], 1280, () => {
      writeTaskCache('org_1', [makeTask({ id: 'tv', title: 'Venue' })]);
      fakeShell().answer('http.request', (args) =>
        args.method === 'GET'
          ? new Promise(() => undefined)
          : new Promise((resolve, reject) =>
              requests.push({
                answer: () =>
                  resolve({
                    status: 200,
                    statusText: 'OK',
                    url: args.url,
                    headers: [['content-type', 'application/json']],
                    bodyText: JSON.stringify({ id: 'tv', title: 'Venue', status: 'DONE' }),
                  }),
                fail: () => reject('http.request: connection reset by peer'),
              }),
            ),
      );
    });
    return { signedOut, requests };
  }
  const one = '1 change has not been saved yet. Sign out and discard it?';
  const onItsWay =
    '1 change is still on its way to the service and may or may not be saved. Sign out anyway?';

  it('is asked about as one that may yet be saved; Cancel keeps it, and when it fails it is queued and asked about as discarded', async () => {
    const { signedOut, requests } = heldChange();
    const row = screen.getByText('Venue').closest<HTMLElement>('[data-testid="task-row"]')!;
    await userEvent.click(within(row).getByRole('button', { name: 'Mark done' }));
    await waitFor(() => expect(requests).toHaveLength(1));

    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await userEvent.click(
      within(screen.getByRole('dialog', { name: onItsWay })).getByRole('button', {
        name: 'Cancel',
      }),
    );
    expect(signedOut).toEqual([]);

    // No answer at all: it waits in the queue, and the list is offline.
    requests[0]!.fail();
    expect(
      await screen.findByText('1 change saved offline · will sync when you reconnect'),
    ).toBeInTheDocument();
    expect(readOfflineQueue('org_1')).toMatchObject([{ taskId: 'tv', value: 'DONE' }]);
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(screen.getByRole('dialog', { name: one })).toBeInTheDocument();
    expect(signedOut).toEqual([]);
  });

  it('once applied, is not asked about', async () => {
    const { signedOut, requests } = heldChange();
    const row = screen.getByText('Venue').closest<HTMLElement>('[data-testid="task-row"]')!;
    await userEvent.click(within(row).getByRole('button', { name: 'Mark done' }));
    await waitFor(() => expect(requests).toHaveLength(1));
    const reads = () =>
      fakeShell()
        .callsOf('http.request')
        .filter((c) => c.args.method === 'GET' && String(c.args.url).includes('/tasks/mine'));
    const before = reads().length;
    requests[0]!.answer();
    // Applied: the lists are fetched again.
    await waitFor(() => expect(reads().length).toBeGreaterThan(before));
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(signedOut).toEqual(['org_1']));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });
});

describe('a copy on disk that is never read', () => {
  // Each row: the queue local storage holds, and the question asked once the wait is over.
  it.each([
    ['holds changes', queued, question],
    ['holds none', [], unreadChangesText],
  ])(
    'local storage %s: asked after the wait, never signed out unasked',
    async (_name, local, asked) => {
      vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
      try {
        const signedOut = renderShell(local, 1280, () => {
          fakeShell().answer('load_offline_queue', () => new Promise(() => undefined));
        });
        fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
        // A second click while waiting starts no second question.
        fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
        await act(() => vi.advanceTimersByTimeAsync(diskReadWaitMs - 100));
        expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
        await act(() => vi.advanceTimersByTimeAsync(100));
        expect(screen.getAllByRole('dialog')).toHaveLength(1);
        const dialog = screen.getByRole('dialog', { name: asked });
        expect(signedOut).toEqual([]);
        fireEvent.click(within(dialog).getByRole('button', { name: 'Sign out' }));
        await act(() => vi.advanceTimersByTimeAsync(0));
        expect(signedOut).toEqual(['org_1']);
      } finally {
        vi.useRealTimers();
      }
    },
  );
});

describe('the question says what happens to each change', () => {
  // Each row: queued changes (signing out drops them), changes on their way, the question.
  it.each([
    [1, 0, '1 change has not been saved yet. Sign out and discard it?'],
    [3, 0, '3 changes have not been saved yet. Sign out and discard them?'],
    [
      0,
      2,
      '2 changes are still on their way to the service and may or may not be saved. Sign out anyway?',
    ],
    [
      1,
      1,
      '1 change has not been saved yet and will be discarded; 1 more is still on its way to the service and may or may not be saved. Sign out anyway?',
    ],
    [
      2,
      3,
      '2 changes have not been saved yet and will be discarded; 3 more are still on their way to the service and may or may not be saved. Sign out anyway?',
    ],
  ])('%i queued, %i on the way', (queuedCount, sending, text) => {
    expect(unsavedChangesText({ queued: queuedCount, sending })).toBe(text);
  });
});
