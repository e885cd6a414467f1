// The registered client id, cached in local storage so that one registration serves every
// sign-in (any loopback port), and the policy that drops a cached id once it stops working.

import { oauthClientName, oauthScope, redirectKind } from '../bridge/constants';
import { shellFetch, type FetchFunction } from '../bridge/http';
import { hasScope, noDynamicRegistrationText, registerClient, serverUpdateText } from './oauth';

export interface ClientIdCache {
  getCachedClientId: (redirectUri?: string) => Promise<string | null>;
  setCachedClientId: (clientId: string, redirectUri?: string) => Promise<void>;
  clearCachedClientId: () => Promise<void>;
  /** Counts one more failed sign-in with the cached id; answers the new count. */
  recordClientFailure: () => Promise<number>;
  clearClientFailures: () => Promise<void>;
  getClientFailures: () => Promise<number>;
}

/** The local-storage keys of the cache for one scope. */
export function clientIdKeys(scope: string) {
  const id = `veltora.clientId.${scope}`;
  return { id, failCount: `${id}.failCount`, redirectKind: `${id}.redirectKind` };
}

function countOf(text: string | null): number {
  if (text === null) return 0;
  const n = Number.parseInt(text, 10);
  return Number.isFinite(n) ? n : 0;
}

/** Runs a storage step as a promise: its failure becomes a rejection. */
function settle<T>(step: () => T): Promise<T> {
  try {
    return Promise.resolve(step());
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * The cache for one scope. Storage errors are not caught: the sign-in flow decides what a
 * failing cache means.
 */
export function createClientIdCache(scope: string): ClientIdCache {
  const keys = clientIdKeys(scope);
  const storage = () => window.localStorage;
  const clear = () => {
    storage().removeItem(keys.id);
    storage().removeItem(keys.failCount);
    storage().removeItem(keys.redirectKind);
  };
  return {
    getCachedClientId: (redirectUri) =>
      settle(() => {
        const id = storage().getItem(keys.id);
        if (id === null) return null;
        if (redirectUri === undefined) return id;
        const storedKind = storage().getItem(keys.redirectKind) ?? 'loopback';
        if (storedKind === redirectKind(redirectUri)) return id;
        // Registered for another kind of redirect: useless for this one.
        clear();
        return null;
      }),
    setCachedClientId: (clientId, redirectUri) =>
      settle(() => {
        storage().setItem(keys.id, clientId);
        if (redirectUri !== undefined) {
          storage().setItem(keys.redirectKind, redirectKind(redirectUri));
        }
      }),
    clearCachedClientId: () => settle(clear),
    recordClientFailure: () =>
      settle(() => {
        const count = countOf(storage().getItem(keys.failCount)) + 1;
        storage().setItem(keys.failCount, String(count));
        return count;
      }),
    clearClientFailures: () => settle(() => storage().removeItem(keys.failCount)),
    getClientFailures: () => settle(() => countOf(storage().getItem(keys.failCount))),
  };
}

export const clientIdCache = createClientIdCache(oauthScope);

/** Set by `resolveClientId` when the id came from the cache. */
export interface ClientIdMarker {
  fromCache?: boolean;
}

/** The cached client id, or a newly registered one (which is then cached). */
export async function resolveClientId(
  registrationEndpoint: string | undefined,
  redirectUri: string,
  marker: ClientIdMarker,
  {
    cache = clientIdCache,
    fetchImpl = shellFetch,
    clientName = oauthClientName,
    scope = oauthScope,
  }: { cache?: ClientIdCache; fetchImpl?: FetchFunction; clientName?: string; scope?: string } = {},
): Promise<string> {
  const cached = await cache.getCachedClientId(redirectUri);
  if (cached) {
    marker.fromCache = true;
    return cached;
  }
  if (!registrationEndpoint) throw new Error(noDynamicRegistrationText);
  const registered = await registerClient(
    registrationEndpoint,
    { redirectUri, clientName, scope },
    fetchImpl,
  );
  if (!hasScope(registered.raw.scope, scope)) throw new Error(serverUpdateText());
  await cache.setCachedClientId(registered.clientId, redirectUri);
  return registered.clientId;
}

export type ClientFailureAction = 'purge' | 'count' | 'ignore';

export interface ClientFailureFacts {
  /** The cached id was used and the browser was opened with it. */
  usedCachedClient: boolean;
  serverRejectedClient: boolean;
  priorFailures: number;
  threshold: number;
}

/**
 * What a failed sign-in means for the cached id: dropped at once when the server names the client
 * invalid, kept after one unexplained failure and dropped at the second in a row. A cancel after
 * the browser was opened counts like a time-out: a server that no longer knows the id shows its
 * error page in the browser and never redirects, and the user's way out is Cancel.
 */
export function clientFailureAction(facts: ClientFailureFacts): ClientFailureAction {
  if (facts.serverRejectedClient) return 'purge';
  if (!facts.usedCachedClient) return 'ignore';
  if (facts.priorFailures + 1 >= facts.threshold) return 'purge';
  return 'count';
}

/** Failures in a row after which a cached client id is dropped. */
export const CLIENT_FAILURE_THRESHOLD = 2;
