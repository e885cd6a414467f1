// The REST client of a signed-in session, bound to the program's service and transport.

import { loadToken, saveToken, shellFetchBinary } from '../bridge/commands';
import { apiBaseUrl } from '../bridge/constants';
import { shellFetch } from '../bridge/http';
import type { StoredToken } from '../bridge/types';
import { fetchOrgIdentity, createUserIdRepairer, type UserIdRepairer } from './rest/org';
import { createRestClient, type RestClient } from './rest/client';
import type { RestClientOptions } from './rest/core';

export { apiBaseUrl };

const repairers = new Map<string, { accessToken: string; repairer: UserIdRepairer }>();

/** One repairer per organisation, replaced when the organisation's access token changes. */
export function userIdRepairerFor(token: StoredToken): UserIdRepairer {
  const kept = repairers.get(token.org_id);
  if (kept && kept.accessToken === token.access_token) return kept.repairer;
  const repairer = createUserIdRepairer({
    read: () =>
      Promise.resolve({ userId: token.user_id || undefined, accessToken: token.access_token }),
    fetchIdentity: (accessToken) =>
      fetchOrgIdentity({ baseUrl: apiBaseUrl, accessToken, fetchImpl: shellFetch }),
    persist: async ({ userId, underAccessToken }) => {
      const stored = await loadToken(token.org_id);
      // Another sign-in may have replaced the session meanwhile; leave that one alone.
      if (!stored || stored.access_token !== underAccessToken) return;
      await saveToken({ ...stored, user_id: userId });
    },
  });
  repairers.set(token.org_id, { accessToken: token.access_token, repairer });
  return repairer;
}

/**
 * A client for the session `token`. `overrides` replace the transport (tests, and the
 * end-to-end runs that talk to the development back end directly).
 */
export function createDesktopClient(
  token: StoredToken,
  overrides: Partial<Pick<RestClientOptions, 'fetchImpl' | 'fetchBinary' | 'baseUrl'>> = {},
): RestClient {
  const repairer = userIdRepairerFor(token);
  return createRestClient({
    baseUrl: overrides.baseUrl ?? apiBaseUrl,
    getToken: () => Promise.resolve(token.access_token),
    fetchImpl: overrides.fetchImpl ?? shellFetch,
    clientName: 'desktop',
    getUserId: () => repairer.getUserId(),
    fetchBinary: overrides.fetchBinary ?? shellFetchBinary,
  });
}
