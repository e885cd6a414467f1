// Reading who the session belongs to, repairing a session that lacks the user's id, inlining the
// organisation's logo and the analytics tracker. None of these throw.

import { record } from './normalize';
import type { FetchImpl } from './restClient';

export interface OrgIdentity {
  orgId?: string;
  orgName?: string;
  userId?: string;
  email?: string;
}

function textField(value: unknown): string | undefined {
  return typeof value === 'string' ? value : undefined;
}

/** The current organisation and user; an empty identity on any failure. */
export async function fetchOrgIdentity(options: {
  baseUrl: string;
  accessToken: string;
  fetchImpl: FetchImpl;
}): Promise<OrgIdentity> {
  try {
    const url = `${options.baseUrl.replace(/\/+$/, '')}/organizations/current`;
    const res = await options.fetchImpl(url, {
      method: 'GET',
      headers: { Authorization: `Bearer ${options.accessToken}` },
    });
    if (res.status < 200 || res.status > 299) return {};
    const org = record(JSON.parse(await res.text()) as unknown);
    const user = record(org.currentUser);
    const identity: OrgIdentity = {};
    const orgId = textField(org.id);
    const orgName = textField(org.name);
    const userId = textField(user.id);
    const email = textField(user.email);
    if (orgId !== undefined) identity.orgId = orgId;
    if (orgName !== undefined) identity.orgName = orgName;
    if (userId !== undefined) identity.userId = userId;
    if (email !== undefined) identity.email = email;
    return identity;
  } catch {
    return {};
  }
}

export interface UserIdRecord {
  userId?: string | null;
  accessToken: string;
}

export interface UserIdRepairerDeps {
  read: () => Promise<UserIdRecord | null | undefined>;
  fetchIdentity: (accessToken: string) => Promise<OrgIdentity>;
  persist: (update: { userId: string; orgId?: string; underAccessToken: string }) => Promise<void>;
}

export interface UserIdRepairer {
  getUserId(): Promise<string | undefined>;
}

/**
 * Answers the session's user id, looking it up once per access token when the stored session
 * lacks it (a finished lookup is kept, also one that found nothing, until the token changes).
 */
export function createUserIdRepairer(deps: UserIdRepairerDeps): UserIdRepairer {
  let lookup: { accessToken: string; result: Promise<string | undefined> } | null = null;

  const startLookup = (accessToken: string) => {
    const result = (async () => {
      let identity: OrgIdentity;
      try {
        identity = await deps.fetchIdentity(accessToken);
      } catch {
        return undefined;
      }
      const userId = identity.userId;
      if (!userId) return undefined;
      try {
        const update: { userId: string; orgId?: string; underAccessToken: string } = {
          userId,
          underAccessToken: accessToken,
        };
        if (identity.orgId !== undefined) update.orgId = identity.orgId;
        deps.persist(update).catch(() => undefined);
      } catch {
        // Persisting is a courtesy for the next start; the id is known either way.
      }
      return userId;
    })();
    lookup = { accessToken, result };
    return result;
  };

  return {
    async getUserId() {
      let current: UserIdRecord | null | undefined;
      try {
        current = await deps.read();
      } catch {
        return undefined;
      }
      if (!current) return undefined;
      if (current.userId) return current.userId;
      if (!lookup || lookup.accessToken !== current.accessToken) {
        return startLookup(current.accessToken);
      }
      return lookup.result;
    },
  };
}

// ---- Organisation logo

export const DEFAULT_IMAGE_MAX_BYTES = 512 * 1024;

export interface ImageFetchOptions {
  apiOrigin: string;
  accessToken: string;
  fetchImpl: FetchImpl;
  maxBytes?: number;
  onSkip?: (reason: string) => void;
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

/**
 * Fetches an image and answers it as a data URL (the page's policy does not load images from the
 * service). The bearer token goes only to the API origin. Refusals call `onSkip` and answer null.
 */
export async function fetchImageAsDataUrl(
  url: string,
  options: ImageFetchOptions,
): Promise<string | null> {
  const maxBytes = options.maxBytes ?? DEFAULT_IMAGE_MAX_BYTES;
  const apiOrigin = options.apiOrigin.replace(/\/+$/, '');
  const skip = (reason: string) => {
    try {
      options.onSkip?.(reason);
    } catch {
      // A failing reporter must not turn a refusal into a throw.
    }
    return null;
  };
  try {
    const absolute = url.startsWith('/') ? apiOrigin + url : url;
    let parsed: URL;
    try {
      parsed = new URL(absolute);
    } catch {
      return skip('invalid URL');
    }
    const headers: Record<string, string> = {};
    if (parsed.origin === apiOrigin) headers.Authorization = `Bearer ${options.accessToken}`;
    const res = await options.fetchImpl(parsed.href, { method: 'GET', headers });
    if (res.status < 200 || res.status > 299) return skip(`HTTP ${res.status}`);
    const contentType = res.headers.get('content-type');
    if (!contentType || !contentType.startsWith('image/')) {
      return skip(`content-type ${contentType ?? 'missing'}`);
    }
    const bytes = new Uint8Array(await res.arrayBuffer());
    if (bytes.length === 0) return skip('empty body');
    if (bytes.length > maxBytes) {
      return skip(
        `${Math.round(bytes.length / 1024)}KB, over the ${Math.round(maxBytes / 1024)}KB cap`,
      );
    }
    return `data:${contentType};base64,${bytesToBase64(bytes)}`;
  } catch (error) {
    return skip(error instanceof Error ? error.message : String(error));
  }
}

// ---- Analytics

export interface TrackEvent {
  event: string;
  props: Record<string, unknown>;
  ts: number;
}

export type Track = (event: string, props?: Record<string, unknown>) => void;

export function createTracker(sink: (event: TrackEvent) => void): Track {
  return (event, props) => {
    try {
      sink({ event, props: props ?? {}, ts: Date.now() });
    } catch {
      // Analytics never breaks a view.
    }
  };
}

// ---- Organisation display (name and logo)

export interface OrgDisplay {
  name: string;
  logoDataUrl: string | null;
}

/** The origin of a base URL, or "" when it does not parse. */
export function originOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).origin;
  } catch {
    return '';
  }
}

/**
 * The organisation's name and inlined logo. A refused answer gives the session's name without a
 * logo; a failed request or an unreadable body throws (the caller then keeps the session's name).
 */
export async function loadOrgDisplay(options: {
  baseUrl: string;
  accessToken: string;
  fallbackName: string;
  fetchImpl: FetchImpl;
  onLogoSkip?: (reason: string) => void;
}): Promise<OrgDisplay> {
  const url = `${options.baseUrl.replace(/\/+$/, '')}/organizations/current`;
  const res = await options.fetchImpl(url, {
    method: 'GET',
    headers: { Authorization: `Bearer ${options.accessToken}` },
  });
  if (res.status < 200 || res.status > 299) {
    return { name: options.fallbackName, logoDataUrl: null };
  }
  const body = record(JSON.parse(await res.text()) as unknown);
  const name = typeof body.name === 'string' && body.name !== '' ? body.name : options.fallbackName;
  let logoDataUrl: string | null = null;
  if (typeof body.logo === 'string' && body.logo !== '') {
    const imageOptions: ImageFetchOptions = {
      apiOrigin: originOf(options.baseUrl),
      accessToken: options.accessToken,
      fetchImpl: options.fetchImpl,
    };
    if (options.onLogoSkip) imageOptions.onSkip = options.onLogoSkip;
    logoDataUrl = await fetchImageAsDataUrl(body.logo, imageOptions);
  }
  return { name, logoDataUrl };
}
