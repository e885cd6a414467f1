// The page's side of OAuth 2.0 as a public client that registers itself at run time: discovery
// (RFC 9728, then RFC 8414) with a same-origin check of every endpoint, dynamic registration
// (RFC 7591), PKCE with S256 (RFC 7636), the authorization URL with the resource indicator
// (RFC 8707), the sign-up URL, the redirect, the token exchange, expiry and scope. Every request
// goes through the shell's HTTP facility, whose URL scope keeps it on the service's origins.

import { oauthResourceUrl, oauthScope, webAppOrigin } from '../bridge/constants';
import { shellFetch, type FetchFunction, type HttpResponse } from '../bridge/http';

/** The authorization server that discovery found. */
export interface OAuthMetadata {
  issuer: string;
  authorizationEndpoint: string;
  tokenEndpoint: string;
  registrationEndpoint: string | undefined;
}

export interface PkcePair {
  verifier: string;
  challenge: string;
  method: 'S256';
}

export interface RegistrationResult {
  clientId: string;
  raw: Record<string, unknown>;
}

/** The OAuth parameters of a redirect URL; each absent when missing. */
export interface RedirectParams {
  code?: string;
  state?: string;
  error?: string;
  errorDescription?: string;
}

/** What a failed registration or token request throws. */
export class OAuthRequestError extends Error {
  readonly status: number;
  readonly code: string | null;

  constructor(status: number, code: string | null, message: string) {
    super(message);
    this.name = 'OAuthRequestError';
    this.status = status;
    this.code = code;
  }
}

/** What a failed authorization-server metadata request throws: a plain value, not an Error. */
export interface DiscoveryFailure {
  status: number;
  code: null;
  message: string;
}

/** The product label that begins the server-update text. */
export const productLabel = 'The Tasks companion';

/** Shown when the service answers without the "tasks" scope or refuses the workspace. */
export function serverUpdateText(label: string = productLabel): string {
  return `${label} needs a server update on this workspace before it can connect. If it was just updated, sign in again.`;
}

export const noDynamicRegistrationText =
  'The authorization server does not support dynamic registration.';
export const unusableSignUpLinkText =
  'Could not build a sign-up link the web app would accept. Please report this.';

const JSON_ACCEPT = { Accept: 'application/json' };

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A JSON value as text: a text as it is, anything else in its JSON form. */
function asText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

function isOk(response: HttpResponse): boolean {
  return response.status >= 200 && response.status <= 299;
}

// ---------------------------------------------------------------------------------------------
// Discovery

/** The authorization server named by the protected resource, or null; every failure is swallowed. */
async function authorizationServerOf(
  resourceOrigin: string,
  fetchImpl: FetchFunction,
): Promise<string | null> {
  try {
    const response = await fetchImpl(`${resourceOrigin}/.well-known/oauth-protected-resource`, {
      headers: JSON_ACCEPT,
    });
    if (!isOk(response)) return null;
    const body = await response.json();
    if (!isObject(body) || !Array.isArray(body.authorization_servers)) return null;
    const first: unknown = body.authorization_servers[0];
    if (first === undefined || first === null || first === '') return null;
    return asText(first).replace(/\/$/, '');
  } catch {
    // Servers without protected-resource metadata serve the authorization server themselves.
    return null;
  }
}

const endpointLabels = [
  ['issuer', 'the issuer'],
  ['authorizationEndpoint', 'the authorization endpoint'],
  ['tokenEndpoint', 'the token endpoint'],
  ['registrationEndpoint', 'the registration endpoint'],
] as const;

/**
 * Every endpoint must live on the resource's own origin: a metadata document that sends the
 * browser or the code elsewhere is refused before anything else happens.
 */
function checkOrigins(metadata: OAuthMetadata, resourceOrigin: string): void {
  for (const [key, label] of endpointLabels) {
    const value: unknown = metadata[key];
    if (value === undefined || value === null || value === '') continue;
    let origin: string;
    try {
      origin = new URL(asText(value)).origin;
    } catch {
      throw new Error(`Sign-in blocked: the server sent a malformed ${label}.`);
    }
    if (origin !== resourceOrigin) {
      throw new Error(
        `Sign-in blocked: the server pointed ${label} at ${origin}, which is not ${resourceOrigin}.`,
      );
    }
  }
}

/** Finds the authorization server of the resource. Throws on failure (see the module notes). */
export async function discoverOAuth(
  resourceUrl: string,
  fetchImpl: FetchFunction = shellFetch,
): Promise<OAuthMetadata> {
  const resourceOrigin = new URL(resourceUrl).origin;
  const server = (await authorizationServerOf(resourceOrigin, fetchImpl)) ?? resourceOrigin;

  const metadataUrl = `${server}/.well-known/oauth-authorization-server`;
  const response = await fetchImpl(metadataUrl, { headers: JSON_ACCEPT });
  if (!isOk(response)) {
    const failure: DiscoveryFailure = {
      status: response.status,
      code: null,
      message: `Discovery failed (${response.status}) for ${metadataUrl}`,
    };
    throw failure;
  }
  const body = await response.json();
  const answer = isObject(body) ? body : {};
  const metadata: OAuthMetadata = {
    issuer: (answer.issuer as string | undefined) ?? server,
    authorizationEndpoint: answer.authorization_endpoint as string,
    tokenEndpoint: answer.token_endpoint as string,
    registrationEndpoint: answer.registration_endpoint as string | undefined,
  };
  checkOrigins(metadata, resourceOrigin);
  return metadata;
}

// ---------------------------------------------------------------------------------------------
// Random values and PKCE

/** RFC 4648 base64url without padding. */
export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** `count` bytes from the cryptographic random source, base64url-encoded. */
export function randomToken(count: number): string {
  const bytes = new Uint8Array(count);
  crypto.getRandomValues(bytes);
  return base64UrlEncode(bytes);
}

/** A fresh verifier and its S256 challenge (43 characters each). */
export async function createPkcePair(): Promise<PkcePair> {
  const verifier = randomToken(32);
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(verifier));
  return { verifier, challenge: base64UrlEncode(new Uint8Array(digest)), method: 'S256' };
}

// ---------------------------------------------------------------------------------------------
// Errors, registration and the token exchange

/** Reads a failed OAuth answer: {error, error_description} when the body has them. */
export async function readOAuthError(response: HttpResponse): Promise<OAuthRequestError> {
  let body: unknown = null;
  try {
    body = JSON.parse(await response.text()) as unknown;
  } catch {
    body = null;
  }
  const fields = isObject(body) ? body : {};
  const error = typeof fields.error === 'string' ? fields.error : null;
  const description =
    typeof fields.error_description === 'string' ? fields.error_description : null;
  const message = description ?? error ?? (response.statusText || 'Request failed');
  return new OAuthRequestError(response.status, error, message);
}

/** Registers a public client for one loopback redirect URI. */
export async function registerClient(
  registrationEndpoint: string,
  request: { redirectUri: string; clientName: string; scope: string },
  fetchImpl: FetchFunction = shellFetch,
): Promise<RegistrationResult> {
  const response = await fetchImpl(registrationEndpoint, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({
      client_name: request.clientName,
      redirect_uris: [request.redirectUri],
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code'],
      response_types: ['code'],
      scope: request.scope,
    }),
  });
  if (!isOk(response)) throw await readOAuthError(response);
  const body = await response.json();
  const raw = isObject(body) ? body : {};
  return { clientId: asText(raw.client_id), raw };
}

export interface ExchangeRequest {
  tokenEndpoint: string;
  code: string;
  redirectUri: string;
  clientId: string;
  codeVerifier: string;
  resource: string;
}

/** The token answer; the flow reads `access_token`, `expires_in` and `scope`. */
export type TokenAnswer = Record<string, unknown>;

/** Trades the authorization code for a token. */
export async function exchangeCode(
  request: ExchangeRequest,
  fetchImpl: FetchFunction = shellFetch,
): Promise<TokenAnswer> {
  const form = new URLSearchParams();
  form.set('grant_type', 'authorization_code');
  form.set('code', request.code);
  form.set('redirect_uri', request.redirectUri);
  form.set('client_id', request.clientId);
  form.set('code_verifier', request.codeVerifier);
  form.set('resource', request.resource);
  const response = await fetchImpl(request.tokenEndpoint, {
    method: 'POST',
    headers: {
      'Content-Type': 'application/x-www-form-urlencoded',
      Accept: 'application/json',
    },
    body: form.toString(),
  });
  if (!isOk(response)) throw await readOAuthError(response);
  const body = await response.json();
  return isObject(body) ? body : {};
}

const DEFAULT_TOKEN_SECONDS = 7_776_000; // 90 days

/** When the token runs out, in epoch milliseconds; 90 days when the answer does not say. */
export function tokenExpiresAt(answer: TokenAnswer, now: number = Date.now()): number {
  const seconds = typeof answer.expires_in === 'number' ? answer.expires_in : DEFAULT_TOKEN_SECONDS;
  return now + 1000 * seconds;
}

/** Whether a space-separated scope text holds the wanted scope exactly. */
export function hasScope(scope: unknown, wanted: string): boolean {
  const text = typeof scope === 'string' ? scope : '';
  return text
    .split(/\s+/)
    .filter((part) => part !== '')
    .includes(wanted);
}

/**
 * Whether a token answer grants the wanted scope. A server may leave `scope` out when it granted
 * exactly what was asked (RFC 6749, section 5.1); a `scope` it does send must hold the wanted one.
 */
export function tokenGrantsScope(scope: unknown, wanted: string): boolean {
  return scope === undefined || scope === null || hasScope(scope, wanted);
}

// ---------------------------------------------------------------------------------------------
// URLs

export interface AuthorizeRequest {
  authorizationEndpoint: string;
  clientId: string;
  redirectUri: string;
  scope?: string;
  state: string;
  codeChallenge: string;
  resource?: string;
}

/**
 * The authorization URL: the endpoint's own query stays, and each of our parameters replaces one
 * of the same name in its place.
 */
export function buildAuthorizeUrl(request: AuthorizeRequest): string {
  const url = new URL(request.authorizationEndpoint);
  const params: [string, string][] = [
    ['response_type', 'code'],
    ['client_id', request.clientId],
    ['redirect_uri', request.redirectUri],
    ['scope', request.scope ?? oauthScope],
    ['state', request.state],
    ['code_challenge', request.codeChallenge],
    ['code_challenge_method', 'S256'],
    ['resource', request.resource ?? oauthResourceUrl],
  ];
  for (const [name, value] of params) url.searchParams.set(name, value);
  return url.toString();
}

/**
 * The web app's register page, which sends the new user on to its own authorize page with the
 * same parameters. Only a same-site path is accepted there, so anything else is refused here.
 */
export function buildSignUpUrl(request: { authorizeUrl: string; appBaseUrl?: string }): string {
  const at = request.authorizeUrl.indexOf('?');
  const path = '/oauth/authorize' + (at >= 0 ? request.authorizeUrl.slice(at) : '');
  if (
    !path.startsWith('/') ||
    path.startsWith('//') ||
    path.includes('://') ||
    path.includes('\\')
  ) {
    throw new Error(unusableSignUpLinkText);
  }
  const base = (request.appBaseUrl ?? webAppOrigin).replace(/\/$/, '');
  return `${base}/register?redirect=${encodeURIComponent(path)}`;
}

/** The OAuth parameters of the URL the browser came back with. */
export function parseRedirect(url: string): RedirectParams {
  const query = new URL(url).searchParams;
  const out: RedirectParams = {};
  const code = query.get('code');
  const state = query.get('state');
  const error = query.get('error');
  const errorDescription = query.get('error_description');
  if (code !== null) out.code = code;
  if (state !== null) out.state = state;
  if (error !== null) out.error = error;
  if (errorDescription !== null) out.errorDescription = errorDescription;
  return out;
}
