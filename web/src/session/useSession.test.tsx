import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearToken, saveToken, setActiveOrg } from '../bridge/commands';
import type { StoredToken } from '../bridge/types';
import { defaultProjectKey } from '../data/local/defaultProject';
import { fixClock } from '../test/clock';
import { fakeShell, installFakeShell, type FakeShellOptions } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import type { AuthFailure } from '../data/authFailure';
import type { SignInResult, SignInService } from './signInService';
import { clientIdKeys } from './clientId';
import { useSession } from './useSession';

const NOW = Date.parse('2025-05-01T10:00:00Z');
const MINUTE = 60_000;

function tokenFor(orgId: string, expiresAt: number): StoredToken {
  return {
    access_token: `token-${orgId}`,
    expires_at: expiresAt,
    org_id: orgId,
    org_name: 'Acme',
    user_id: 'usr_1',
    email: 'dana@acme.test',
    client_id: 'client-1',
  };
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** A sign-in service whose flows the test ends; a successful one stores its session like the real one. */
function scriptedService() {
  const flows: Deferred<SignInResult>[] = [];
  const start = () => {
    const flow = deferred<SignInResult>();
    flows.push(flow);
    return flow.promise;
  };
  const service: SignInService = {
    signIn: vi.fn(start),
    signUp: vi.fn(start),
    cancelSignIn: vi.fn(() => Promise.resolve()),
    signOut: (orgId) => clearToken(orgId),
  };
  const succeed = async (index: number, token: StoredToken) => {
    await saveToken(token);
    await setActiveOrg(token.org_id);
    flows[index]!.resolve({ orgId: token.org_id, orgName: token.org_name, email: token.email });
  };
  return { service, flows, succeed };
}

function setup(shell: FakeShellOptions = {}, service?: SignInService) {
  installFakeShell(shell);
  const queryClient = testQueryClient();
  queryClient.setQueryData(['tasks', 'org_1'], ['cached']);
  const wrapper = ({ children }: { children?: ReactNode }) => (
    <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
  );
  const hook = renderHook(() => useSession(service), { wrapper });
  return { ...hook, queryClient };
}

beforeEach(() => {
  fixClock(NOW);
  localStorage.setItem(defaultProjectKey('org_1'), JSON.stringify('prj_1'));
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('useSession: restore', () => {
  it('is signed out without reading a token when no organisation is selected', async () => {
    const { result } = setup();
    expect(result.current.state).toEqual({ status: 'loading' });
    await waitFor(() => expect(result.current.state).toEqual({ status: 'signed-out' }));
    expect(fakeShell().callsOf('load_token')).toEqual([]);
  });

  it('restores a token that still has six minutes', async () => {
    const token = tokenFor('org_1', NOW + 6 * MINUTE);
    const { result } = setup({ activeOrg: 'org_1', tokens: { org_1: token } });
    await waitFor(() => expect(result.current.state).toEqual({ status: 'signed-in', token }));
    expect(localStorage.getItem(defaultProjectKey('org_1'))).not.toBeNull();
  });

  it('does not restore a token with four minutes left, purges the local data, keeps the entries', async () => {
    const token = tokenFor('org_1', NOW + 4 * MINUTE);
    localStorage.setItem(
      'veltora.offlineQueue.org_1',
      '[{"taskId":"t","kind":"status","value":"DONE","at":1}]',
    );
    const { result, queryClient } = setup({ activeOrg: 'org_1', tokens: { org_1: token } });
    await waitFor(() => expect(result.current.state).toEqual({ status: 'signed-out' }));
    expect(localStorage.getItem('veltora.offlineQueue.org_1')).not.toBeNull();
    expect(localStorage.getItem(defaultProjectKey('org_1'))).toBeNull();
    expect(queryClient.getQueryData(['tasks', 'org_1'])).toBeUndefined();
    expect(fakeShell().state.tokens).toEqual({ org_1: token });
    expect(fakeShell().state.activeOrg).toBe('org_1');
  });

  it('treats a selected organisation without a session as signed out', async () => {
    const { result } = setup({ activeOrg: 'org_1' });
    await waitFor(() => expect(result.current.state).toEqual({ status: 'signed-out' }));
    expect(localStorage.getItem(defaultProjectKey('org_1'))).toBeNull();
  });

  it('shows a store failure and logs it', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { result } = setup({
      answers: { get_active_org: { error: 'Could not read the secure store: locked' } },
    });
    await waitFor(() =>
      expect(result.current.state).toEqual({
        status: 'signed-out',
        error: 'Could not read the secure store: locked',
      }),
    );
    expect(logged).toHaveBeenCalledWith(
      '[veltora] session restore failed:',
      'Could not read the secure store: locked',
    );
  });

  it('sets nothing and purges nothing when unmounted before the answers arrive', async () => {
    const held = deferred<unknown>();
    installFakeShell({ activeOrg: 'org_1' });
    fakeShell().answer('load_token', () => held.promise);
    const queryClient = testQueryClient();
    const { result, unmount } = renderHook(() => useSession(), {
      wrapper: ({ children }: { children?: ReactNode }) => (
        <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
      ),
    });
    await waitFor(() => expect(fakeShell().callsOf('load_token')).toHaveLength(1));
    unmount();
    held.resolve(null);
    await act(() => held.promise);
    expect(result.current.state).toEqual({ status: 'loading' });
    expect(localStorage.getItem(defaultProjectKey('org_1'))).not.toBeNull();
  });
});

describe('useSession: signing in', () => {
  it('goes through "signing-in" to "signed-in" with the stored token', async () => {
    const { service, succeed } = scriptedService();
    const { result } = setup({}, service);
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    let done!: Promise<void>;
    act(() => void (done = result.current.signUp()));
    expect(result.current.state).toEqual({ status: 'signing-in' });
    expect(service.signUp).toHaveBeenCalledTimes(1);
    const token = tokenFor('org_1', NOW + 7 * 86_400_000);
    await act(async () => {
      await succeed(0, token);
      await done;
    });
    expect(result.current.state).toEqual({ status: 'signed-in', token });
  });

  it('fails when the saved session cannot be read back', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { service, flows } = scriptedService();
    const { result } = setup({}, service);
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    await act(async () => {
      const done = result.current.signIn();
      flows[0]!.resolve({ orgId: 'org_9', orgName: 'X', email: '' });
      await done;
    });
    expect(result.current.state).toEqual({
      status: 'signed-out',
      error: 'Signed in, but the session could not be saved.',
    });
  });

  it('shows a failure’s text and logs it with the mode', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { service, flows } = scriptedService();
    const { result } = setup({}, service);
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    const failure = new Error('  Sign-in timed out. Please try again. ');
    await act(async () => {
      const done = result.current.signIn();
      flows[0]!.reject(failure);
      await done;
    });
    expect(result.current.state).toEqual({
      status: 'signed-out',
      error: 'Sign-in timed out. Please try again.',
    });
    expect(logged).toHaveBeenCalledWith('[veltora] signin (ui) failed:', failure);
  });

  it('cancels at once, and the wait that ends afterwards changes nothing and logs nothing', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { service, flows } = scriptedService();
    const { result } = setup({}, service);
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    let done!: Promise<void>;
    act(() => void (done = result.current.signIn()));
    await act(() => result.current.cancelSignIn());
    expect(result.current.state).toEqual({ status: 'signed-out' });
    expect(service.cancelSignIn).toHaveBeenCalledTimes(1);
    await act(async () => {
      flows[0]!.reject('SIGN_IN_CANCELLED');
      await done;
    });
    expect(result.current.state).toEqual({ status: 'signed-out' });
    expect(logged).not.toHaveBeenCalled();
  });

  it('keeps a new sign-in on screen when the abandoned one ends', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const { service, flows, succeed } = scriptedService();
    const { result } = setup({}, service);
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    let first!: Promise<void>;
    let second!: Promise<void>;
    act(() => void (first = result.current.signIn()));
    await act(() => result.current.cancelSignIn());
    act(() => void (second = result.current.signIn()));
    await act(async () => {
      flows[0]!.reject(new Error('Sign-in listener failed: reset'));
      await first;
    });
    expect(result.current.state).toEqual({ status: 'signing-in' });
    const token = tokenFor('org_1', NOW + 86_400_000);
    await act(async () => {
      await succeed(1, token);
      await second;
    });
    expect(result.current.state).toEqual({ status: 'signed-in', token });
  });

  it('keeps its operations between renders', async () => {
    const { result, rerender } = setup();
    const before = result.current;
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    rerender();
    for (const name of [
      'signIn',
      'signUp',
      'cancelSignIn',
      'signOut',
      'applyAuthFailure',
    ] as const) {
      expect(result.current[name]).toBe(before[name]);
    }
  });
});

describe('useSession: signing out and failures', () => {
  const token = tokenFor('org_1', NOW + 86_400_000);
  const signedIn = { activeOrg: 'org_1', tokens: { org_1: token } };

  const queued = '[{"taskId":"t1","kind":"status","value":"DONE","at":1}]';

  it('signs out: entries cleared, local data purged', async () => {
    const { result } = setup(signedIn);
    await waitFor(() => expect(result.current.state.status).toBe('signed-in'));
    localStorage.setItem('veltora.offlineQueue.org_1', queued);
    localStorage.setItem('veltora.offlineQueueOwner.org_1', 'u1');
    await act(() => result.current.signOut('org_1'));
    // Signing out on purpose leaves nothing of the user's behind, unsent changes included.
    expect(localStorage.getItem('veltora.offlineQueue.org_1')).toBeNull();
    expect(localStorage.getItem('veltora.offlineQueueOwner.org_1')).toBeNull();
    expect(result.current.state).toEqual({ status: 'signed-out' });
    expect(fakeShell().state.tokens).toEqual({});
    expect(fakeShell().state.activeOrg).toBeNull();
    expect(localStorage.getItem(defaultProjectKey('org_1'))).toBeNull();
  });

  it('stays signed in when the shell cannot clear the session', async () => {
    const { result } = setup({
      ...signedIn,
      answers: { clear_active_org: { error: 'Could not clear the selected organisation: x' } },
    });
    await waitFor(() => expect(result.current.state.status).toBe('signed-in'));
    await act(() =>
      expect(result.current.signOut('org_1')).rejects.toBe(
        'Could not clear the selected organisation: x',
      ),
    );
    expect(result.current.state).toEqual({ status: 'signed-in', token });
    expect(localStorage.getItem(defaultProjectKey('org_1'))).not.toBeNull();
  });

  it('adds a notice for a suspended workspace and keeps the session', async () => {
    const { result } = setup(signedIn);
    await waitFor(() => expect(result.current.state.status).toBe('signed-in'));
    const notice: AuthFailure = {
      kind: 'suspended',
      orgId: 'org_1',
      message: 'This workspace is suspended.',
    };
    await act(() => result.current.applyAuthFailure(notice));
    expect(result.current.state).toEqual({ status: 'signed-in', token, notice });
    expect(fakeShell().state.tokens).toEqual({ org_1: token });
  });

  it('ignores a notice while nobody is signed in', async () => {
    const { result } = setup();
    await waitFor(() => expect(result.current.state.status).toBe('signed-out'));
    await act(() =>
      result.current.applyAuthFailure({ kind: 'deactivated', orgId: 'org_1', message: 'x' }),
    );
    expect(result.current.state).toEqual({ status: 'signed-out' });
  });

  for (const kind of ['gone', 'reauth'] as const) {
    it(`signs out with the failure's message for "${kind}"`, async () => {
      const { result } = setup(signedIn);
      await waitFor(() => expect(result.current.state.status).toBe('signed-in'));
      localStorage.setItem('veltora.offlineQueue.org_1', queued);
      localStorage.setItem('veltora.offlineQueueOwner.org_1', 'u1');
      await act(() =>
        result.current.applyAuthFailure({ kind, orgId: 'org_1', message: 'Workspace message.' }),
      );
      // A lapsed session keeps unsent changes, marked with their owner, for that user's return.
      expect(localStorage.getItem('veltora.offlineQueue.org_1')).toBe(queued);
      expect(localStorage.getItem('veltora.offlineQueueOwner.org_1')).toBe('u1');
      expect(result.current.state).toEqual({ status: 'signed-out', error: 'Workspace message.' });
      expect(fakeShell().state.tokens).toEqual({});
      expect(fakeShell().state.activeOrg).toBeNull();
      expect(localStorage.getItem(defaultProjectKey('org_1'))).toBeNull();
    });
  }

  // The registration is forgotten only when the service refused the token; a deleted workspace
  // and an ordinary sign-out keep it for the next sign-in.
  it.each([
    ['a refused token', 'reauth', null],
    ['a deleted workspace', 'gone', 'client-7'],
    ['signing out', 'signout', 'client-7'],
  ] as const)('after %s the cached client id is %s', async (_name, how, left) => {
    const keys = clientIdKeys('tasks');
    localStorage.setItem(keys.id, 'client-7');
    localStorage.setItem(keys.redirectKind, 'loopback');
    const { result } = setup(signedIn);
    await waitFor(() => expect(result.current.state.status).toBe('signed-in'));
    await act(() =>
      how === 'signout'
        ? result.current.signOut('org_1')
        : result.current.applyAuthFailure({ kind: how, orgId: 'org_1', message: 'x' }),
    );
    expect(result.current.state.status).toBe('signed-out');
    expect(localStorage.getItem(keys.id)).toBe(left);
  });
});
