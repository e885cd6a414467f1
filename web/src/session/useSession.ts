import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { clearActiveOrg, clearToken, getActiveOrg, loadToken } from '../bridge/commands';
import { logFailure } from '../bridge/log';
import type { StoredToken } from '../bridge/types';
import { purgeOrgData } from '../data/local/purgeOrgData';
import type { AuthFailure } from '../data/authFailure';
import { clientIdCache, type ClientIdCache } from './clientId';
import {
  isSignInCancelled,
  isTokenFresh,
  sessionErrorText,
  signInService,
  signInTexts,
  type SignInService,
} from './signInService';

/** Where the user stands, as the main window's root shows it. */
export type SessionState =
  | { status: 'loading' }
  | { status: 'signed-out'; error?: string }
  | { status: 'signing-in' }
  | { status: 'signed-in'; token: StoredToken; notice?: AuthFailure };

export interface Session {
  state: SessionState;
  signIn: () => Promise<void>;
  signUp: () => Promise<void>;
  cancelSignIn: () => Promise<void>;
  signOut: (orgId: string) => Promise<void>;
  applyAuthFailure: (failure: AuthFailure) => Promise<void>;
}

type Mode = 'signin' | 'signup';

/**
 * The session of the main window: restores the stored session of the selected organisation at
 * start, and runs sign-in, sign-up, cancel, sign-out and the reaction to a failed request.
 */
export function useSession(
  service: SignInService = signInService,
  registration: Pick<ClientIdCache, 'clearCachedClientId'> = clientIdCache,
): Session {
  const queryClient = useQueryClient();
  const [state, setState] = useState<SessionState>({ status: 'loading' });
  // Each browser sign-in gets a number; only the latest one (not cancelled) may set the state.
  const latestRun = useRef(0);

  useEffect(() => {
    let mounted = true;
    const restore = async () => {
      try {
        const orgId = await getActiveOrg();
        if (!orgId) {
          if (mounted) setState({ status: 'signed-out' });
          return;
        }
        const token = await loadToken(orgId);
        if (!mounted) return;
        if (!isTokenFresh(token)) {
          // The stored entries stay: signing in again replaces them.
          purgeOrgData(orgId, queryClient, { keepOfflineQueue: true });
          setState({ status: 'signed-out' });
          return;
        }
        setState({ status: 'signed-in', token: token! });
      } catch (error) {
        logFailure('session restore', error);
        if (mounted) setState({ status: 'signed-out', error: sessionErrorText(error) });
      }
    };
    void restore();
    return () => {
      mounted = false;
    };
  }, [queryClient]);

  const start = useCallback(
    async (mode: Mode) => {
      const run = ++latestRun.current;
      setState({ status: 'signing-in' });
      try {
        const result = await (mode === 'signup' ? service.signUp() : service.signIn());
        const token = await loadToken(result.orgId);
        if (!token) throw new Error(signInTexts.notSaved);
        if (latestRun.current === run) setState({ status: 'signed-in', token });
      } catch (error) {
        if (latestRun.current !== run) return;
        if (isSignInCancelled(error)) {
          setState({ status: 'signed-out' });
          return;
        }
        logFailure(`${mode} (ui)`, error);
        setState({ status: 'signed-out', error: sessionErrorText(error) });
      }
    },
    [service],
  );

  const signIn = useCallback(() => start('signin'), [start]);
  const signUp = useCallback(() => start('signup'), [start]);

  const cancelSignIn = useCallback(async () => {
    latestRun.current += 1;
    setState({ status: 'signed-out' });
    await service.cancelSignIn();
  }, [service]);

  const signOut = useCallback(
    async (orgId: string) => {
      await service.signOut(orgId);
      await clearActiveOrg();
      purgeOrgData(orgId, queryClient);
      setState({ status: 'signed-out' });
    },
    [queryClient, service],
  );

  const applyAuthFailure = useCallback(
    async (failure: AuthFailure) => {
      if (failure.kind === 'reauth' || failure.kind === 'gone') {
        // A service that refused the token may have forgotten the program too (its registration
        // dropped): the next sign-in registers afresh instead of offering an id it no longer knows.
        // An ordinary sign-out keeps the registration.
        if (failure.kind === 'reauth') {
          await registration
            .clearCachedClientId()
            .catch((error: unknown) => logFailure('forget the registered client', error));
        }
        await clearToken(failure.orgId);
        await clearActiveOrg();
        purgeOrgData(failure.orgId, queryClient, { keepOfflineQueue: true });
        setState({ status: 'signed-out', error: failure.message });
        return;
      }
      // Suspended or deactivated: the window stays, with the notice.
      setState((prev) => (prev.status === 'signed-in' ? { ...prev, notice: failure } : prev));
    },
    [queryClient, registration],
  );

  return useMemo(
    () => ({ state, signIn, signUp, cancelSignIn, signOut, applyAuthFailure }),
    [state, signIn, signUp, cancelSignIn, signOut, applyAuthFailure],
  );
}
