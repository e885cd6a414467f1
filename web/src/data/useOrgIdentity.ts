// The signed-in organisation's name and logo for the sidebar and the compact header.

import { useQuery } from '@tanstack/react-query';
import { apiBaseUrl } from '../bridge/constants';
import type { StoredToken } from '../bridge/types';
import { shellFetch } from '../bridge/http';
import { loadOrgDisplay, type OrgDisplay } from './rest/org';
import type { FetchImpl } from './rest/core';

export const ORG_IDENTITY_STALE_MS = 600_000;

export const orgIdentityKey = (orgId: string) => ['org-identity', orgId] as const;

/** Until the service answers, and whenever it cannot, the session's own name without a logo. */
export function useOrgIdentity(
  token: StoredToken,
  options: { fetchImpl?: FetchImpl; baseUrl?: string } = {},
): OrgDisplay {
  const query = useQuery({
    queryKey: orgIdentityKey(token.org_id),
    queryFn: () =>
      loadOrgDisplay({
        baseUrl: options.baseUrl ?? apiBaseUrl,
        accessToken: token.access_token,
        fallbackName: token.org_name,
        fetchImpl: options.fetchImpl ?? shellFetch,
        onLogoSkip: (reason) => console.warn(`[org-logo] not rendered: ${reason}`),
      }),
    staleTime: ORG_IDENTITY_STALE_MS,
    refetchOnWindowFocus: true,
    // Its loader answers the fallback when the service cannot be reached, so the answer looks
    // fresh: asked again whenever the service answers after a spell without answers.
    refetchOnReconnect: 'always',
    retry: false,
  });
  return query.data ?? { name: token.org_name, logoDataUrl: null };
}
