import { screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { readOfflineQueue, saveOfflineQueue } from '../data/offline';
import { myTasksKey } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { renderInWindow, testQueryClient } from '../test/render';
import { MainShell } from './MainShell';
import { preloadViews } from './tabViews';

beforeAll(() => preloadViews());

const wideWindow = window.innerWidth;
afterEach(() => {
  window.innerWidth = wideWindow;
});

const token: StoredToken = {
  access_token: 'token-1',
  expires_at: Date.now() + 86_400_000,
  org_id: 'org_1',
  org_name: 'Veltora Dev Workspace',
  user_id: 'usr_1',
  email: 'dana@veltora.example',
  client_id: 'client-1',
};

const queued = [
  { taskId: 'tv', kind: 'status' as const, value: 'DONE', at: 1 },
  { taskId: 'tv', kind: 'priority' as const, value: 'HIGH', at: 2 },
];

/** The shell with changes waiting in the queue; the service never answers, so none is sent. */
function renderShell(queue: typeof queued, width = 1280) {
  window.innerWidth = width;
  saveOfflineQueue('org_1', queue);
  installFakeShell();
  fakeShell().answer('http.request', () => new Promise(() => undefined));
  const queryClient = testQueryClient();
  queryClient.setQueryData(myTasksKey('org_1', 200), [makeTask({ id: 'tv', title: 'Venue' })]);
  const signedOut: string[] = [];
  renderInWindow(
    <MainShell
      token={token}
      onSignOut={(orgId) => {
        signedOut.push(orgId);
        return Promise.resolve();
      }}
      onAuthFailure={() => Promise.resolve()}
    />,
    { shell: false, queryClient },
  );
  return signedOut;
}

const question = '2 change(s) made offline have not been saved yet. Sign out and discard them?';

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
