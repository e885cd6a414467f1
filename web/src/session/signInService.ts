// The browser sign-in, end to end: discovery, the shell's loopback listener, the client id, the
// browser, the redirect, the token, the workspace, and the session stored in the secure store.

import { clearToken, saveToken, setActiveOrg } from '../bridge/commands';
import {
  apiBaseUrl,
  oauthClientName,
  oauthResourceUrl,
  oauthScope,
  webAppOrigin,
} from '../bridge/constants';
import { logDebug, logFailure } from '../bridge/log';
import type { StoredToken } from '../bridge/types';
import { shellFetch, type FetchFunction } from '../bridge/http';
import {
  awaitOAuthRedirect,
  cancelOAuthListener,
  startOAuthListener,
} from '../bridge/oauthListener';
import { openUrl } from '../bridge/opener';
import {
  CLIENT_FAILURE_THRESHOLD,
  clientFailureAction,
  clientIdCache,
  resolveClientId,
  type ClientIdCache,
  type ClientIdMarker,
} from './clientId';
import {
  buildAuthorizeUrl,
  buildSignUpUrl,
  createPkcePair,
  discoverOAuth,
  exchangeCode,
  OAuthRequestError,
  parseRedirect,
  productLabel,
  randomToken,
  serverUpdateText,
  tokenExpiresAt,
  tokenGrantsScope,
  type OAuthMetadata,
} from './oauth';

export interface SignInConfig {
  oauthResource: string;
  clientName: string;
  scope: string;
  restBaseUrl: string;
  appBaseUrl: string;
  productLabel: string;
  registration: ClientIdCache;
}

/** The workspace a sign-in ended in. */
export interface SignInResult {
  orgId: string;
  orgName: string;
  email: string;
}

export interface SignInService {
  signIn: () => Promise<SignInResult>;
  signUp: () => Promise<SignInResult>;
  /** Abandons the running sign-in; never throws. */
  cancelSignIn: () => Promise<void>;
  /** Removes the organisation's stored session; the shell's failure reaches the caller. */
  signOut: (orgId: string) => Promise<void>;
}

export const SIGN_IN_CANCELLED = 'SIGN_IN_CANCELLED';
export const TOKEN_FRESH_MARGIN_MS = 300_000;

export const signInTexts = {
  inProgress:
    'A sign-in is already in progress. Finish it in your browser, or cancel it, then try again.',
  badListener: 'Sign-in could not start its local listener correctly. Please report this.',
  stateMismatch: 'Sign-in failed a security check (state mismatch).',
  noCode: 'Sign-in did not return an authorization code.',
  unreachable:
    'Signed in, but could not reach Veltora to finish setting up. Check your connection and try again.',
  noWorkspace: 'Signed in, but Veltora did not return your workspace. Please try again.',
  unidentified: 'Signed in, but Veltora did not identify the workspace. Please try again.',
  notSaved: 'Signed in, but the session could not be saved.',
  fallback: 'Something went wrong. Please try again.',
} as const;

/** A token counts while it has more than five minutes left; no token is not fresh. */
export function isTokenFresh(
  token: Pick<StoredToken, 'expires_at'> | null | undefined,
  now: number = Date.now(),
): boolean {
  if (!token) return false;
  return token.expires_at - TOKEN_FRESH_MARGIN_MS > now;
}

function errorText(error: unknown): string {
  if (typeof error === 'object' && error !== null && 'message' in error) {
    return String(error.message);
  }
  return String(error);
}

/** Whether the failure is a cancelled sign-in (the shell's "SIGN_IN_CANCELLED"). */
export function isSignInCancelled(error: unknown): boolean {
  return errorText(error).includes(SIGN_IN_CANCELLED);
}

/** The text the sign-in screen shows for a failure. */
export function sessionErrorText(error: unknown): string {
  return errorText(error).trim() || signInTexts.fallback;
}

// The server names a client it no longer knows either in the text or, for an OAuth error answer
// whose description says something else, in its error code.
function serverRejectedClient(error: unknown): boolean {
  const text = errorText(error).toLowerCase();
  if (text.includes('invalid_client') || text.includes('unauthorized_client')) return true;
  return (
    error instanceof OAuthRequestError &&
    (error.code === 'invalid_client' || error.code === 'unauthorized_client')
  );
}

const ignore = () => undefined;

type Mode = 'signin' | 'signup';

function textField(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return null;
}

export function createSignInService(
  config: SignInConfig,
  { fetchImpl = shellFetch }: { fetchImpl?: FetchFunction } = {},
): SignInService {
  const cache = config.registration;
  // The flow that holds the in-progress mark, by number. A cancel clears it at once, so that a new
  // flow may start while the abandoned one is still winding down; the abandoned flow then stops
  // at its next step and leaves the mark, the listener and the cache of the new one alone.
  let current: number | null = null;
  let started = 0;

  async function resolveWorkspace(accessToken: string) {
    let response;
    try {
      response = await fetchImpl(`${config.restBaseUrl}/organizations/current`, {
        headers: { Authorization: `Bearer ${accessToken}` },
      });
    } catch {
      throw new Error(signInTexts.unreachable);
    }
    if (response.status === 403) throw new Error(serverUpdateText(config.productLabel));
    if (response.status < 200 || response.status > 299) throw new Error(signInTexts.noWorkspace);
    const body = await response.json();
    const org = typeof body === 'object' && body !== null ? (body as Record<string, unknown>) : {};
    const orgId = textField(org.id);
    if (orgId === null || orgId === '') throw new Error(signInTexts.unidentified);
    const user =
      typeof org.currentUser === 'object' && org.currentUser !== null
        ? (org.currentUser as Record<string, unknown>)
        : {};
    return {
      orgId,
      orgName: typeof org.name === 'string' ? org.name : 'Veltora',
      userId: textField(user.id) ?? '',
      email: typeof user.email === 'string' ? user.email : '',
    };
  }

  async function run(mode: Mode): Promise<SignInResult> {
    if (current !== null) throw new Error(signInTexts.inProgress);
    const id = ++started;
    current = id;
    const stopIfAbandoned = () => {
      if (current !== id) throw new Error(SIGN_IN_CANCELLED);
    };
    try {
      // 1-2: failures here reach the caller directly.
      logDebug('oauth 1/7: discovering', config.oauthResource);
      const metadata = await discoverOAuth(config.oauthResource, fetchImpl);
      logDebug('oauth 1/7: discovery ok', {
        authorize: metadata.authorizationEndpoint,
        token: metadata.tokenEndpoint,
        register: metadata.registrationEndpoint,
      });
      stopIfAbandoned();
      const info = await startOAuthListener();
      const redirectUri = info?.redirectUri ?? '';
      logDebug('oauth 2/7: loopback listening', { redirectUri, port: info?.port });
      if (!redirectUri) throw new Error(signInTexts.badListener);
      stopIfAbandoned();

      const marker: ClientIdMarker = {};
      let browserOpened = false;
      try {
        return await finish(mode, metadata, redirectUri, marker, () => {
          browserOpened = true;
        });
      } catch (error) {
        await failurePath(error, current === id, marker.fromCache === true && browserOpened);
        throw error;
      }
    } finally {
      if (current === id) current = null;
    }

    async function finish(
      flowMode: Mode,
      metadata: OAuthMetadata,
      redirectUri: string,
      marker: ClientIdMarker,
      noteBrowserOpened: () => void,
    ): Promise<SignInResult> {
      // 3
      const clientId = await resolveClientId(metadata.registrationEndpoint, redirectUri, marker, {
        cache,
        fetchImpl,
        clientName: config.clientName,
        scope: config.scope,
      });
      logDebug('oauth 3/7: client registered', { clientId });

      // 4
      const pkce = await createPkcePair();
      const state = randomToken(16);
      const authorizeUrl = buildAuthorizeUrl({
        authorizationEndpoint: metadata.authorizationEndpoint,
        clientId,
        redirectUri,
        scope: config.scope,
        state,
        codeChallenge: pkce.challenge,
        resource: config.oauthResource,
      });
      const url =
        flowMode === 'signup'
          ? buildSignUpUrl({ authorizeUrl, appBaseUrl: config.appBaseUrl })
          : authorizeUrl;
      stopIfAbandoned();
      noteBrowserOpened();
      await openUrl(url);
      logDebug(`oauth 4/7: browser opened (${flowMode}), awaiting redirect on`, redirectUri);

      // 5
      stopIfAbandoned();
      const redirect = await awaitOAuthRedirect();
      logDebug('oauth 5/7: redirect received');
      const params = parseRedirect(redirect);
      if (params.error !== undefined) throw new Error(params.errorDescription ?? params.error);
      if (params.state !== state) throw new Error(signInTexts.stateMismatch);
      if (!params.code) throw new Error(signInTexts.noCode);
      stopIfAbandoned();

      // 6
      const answer = await exchangeCode(
        {
          tokenEndpoint: metadata.tokenEndpoint,
          code: params.code,
          redirectUri,
          clientId,
          codeVerifier: pkce.verifier,
          resource: config.oauthResource,
        },
        fetchImpl,
      );
      logDebug('oauth 6/7: token received', { scope: answer.scope });
      if (!tokenGrantsScope(answer.scope, config.scope)) {
        await cache.clearCachedClientId();
        throw new Error(serverUpdateText(config.productLabel));
      }
      const accessToken = answer.access_token as string;

      // 7
      const workspace = await resolveWorkspace(accessToken);
      logDebug('oauth 7/7: workspace resolved', {
        orgId: workspace.orgId,
        orgName: workspace.orgName,
      });

      // 8: a flow the user abandoned never stores a session.
      stopIfAbandoned();
      const token: StoredToken = {
        access_token: accessToken,
        expires_at: tokenExpiresAt(answer),
        org_id: workspace.orgId,
        org_name: workspace.orgName,
        user_id: workspace.userId,
        email: workspace.email,
        client_id: clientId,
      };
      await saveToken(token);
      await setActiveOrg(workspace.orgId);
      await cache.clearClientFailures();
      return { orgId: workspace.orgId, orgName: workspace.orgName, email: workspace.email };
    }
  }

  async function failurePath(error: unknown, stillCurrent: boolean, usedCachedClient: boolean) {
    logFailure('sign-in', error);
    // Closes a parked listener and ends a wait still running. An abandoned flow's listener went
    // with the cancel; cancelling again could end the wait of a newer sign-in.
    if (stillCurrent) await cancelOAuthListener().catch(ignore);
    try {
      const action = clientFailureAction({
        usedCachedClient,
        serverRejectedClient: serverRejectedClient(error),
        priorFailures: await cache.getClientFailures(),
        threshold: CLIENT_FAILURE_THRESHOLD,
      });
      if (action === 'purge') await cache.clearCachedClientId();
      else if (action === 'count') await cache.recordClientFailure();
    } catch (storageError) {
      // The sign-in's own failure is what the user needs to see.
      logFailure('client id bookkeeping', storageError);
    }
  }

  return {
    signIn: () => run('signin'),
    signUp: () => run('signup'),
    cancelSignIn: async () => {
      current = null;
      await cancelOAuthListener().catch(ignore);
    },
    signOut: (orgId) => clearToken(orgId),
  };
}

export const signInConfig: SignInConfig = {
  oauthResource: oauthResourceUrl,
  clientName: oauthClientName,
  scope: oauthScope,
  restBaseUrl: apiBaseUrl,
  appBaseUrl: webAppOrigin,
  productLabel,
  registration: clientIdCache,
};

/** The page's one sign-in service. */
export const signInService = createSignInService(signInConfig);
