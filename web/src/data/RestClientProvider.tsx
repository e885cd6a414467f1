// One REST client per signed-in session, shared by every view and hook below the provider.

import { createContext, useContext, useMemo, type ReactNode } from 'react';
import type { StoredToken } from '../bridge/types';
import { createDesktopClient } from './desktopClient';
import type { RestClient } from './rest/client';

interface SessionClient {
  token: StoredToken;
  client: RestClient;
}

const RestClientContext = createContext<SessionClient | null>(null);

export interface RestClientProviderProps {
  token: StoredToken;
  /** Builds the session's client; `createDesktopClient` by default. */
  makeClient?: (token: StoredToken) => RestClient;
  children?: ReactNode;
}

export function RestClientProvider({ token, makeClient, children }: RestClientProviderProps) {
  const build = makeClient ?? createDesktopClient;
  // A new token object (sign-in, refresh) gets a new client.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const value = useMemo(() => ({ token, client: build(token) }), [token]);
  return <RestClientContext.Provider value={value}>{children}</RestClientContext.Provider>;
}

/** The signed-in session's client; only below a `RestClientProvider`. */
export function useRestClient(): RestClient {
  const provided = useContext(RestClientContext);
  if (!provided) throw new Error('useRestClient needs a RestClientProvider above it');
  return provided.client;
}

/**
 * The client a data hook uses for `token`: the one its options build, else the provider's when it
 * belongs to the same token, else one of its own (hooks used outside a signed-in tree).
 */
export function useSessionClient(
  token: StoredToken,
  makeClient?: (token: StoredToken) => RestClient,
): RestClient {
  const provided = useContext(RestClientContext);
  const shared = !makeClient && provided?.token === token ? provided.client : null;
  return useMemo(
    () => shared ?? (makeClient ?? createDesktopClient)(token),
    // One client per token object, as with the provider.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [token, shared],
  );
}
