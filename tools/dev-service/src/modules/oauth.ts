// The authorization server: dynamic registration of public clients, the authorize
// page (consent or immediate redirect), the code-for-token exchange with PKCE, and
// the web app's sign-up page that leads on to the authorize page.

import { createHash } from 'node:crypto';
import { TASKS_SCOPE, type App, type DevModule } from '../app.js';
import { issueAccessToken, randomToken } from '../auth.js';
import type { RequestContext } from '../http/context.js';
import { HtmlError, oauthError } from '../http/errors.js';
import { escapeHtml, page } from '../http/html.js';
import { SEED } from '../store/seed.js';
import { testOf, type Overrides } from '../switches.js';
import type { OAuthClient, PendingAuthorization } from '../store/store.js';

export const DEFAULT_CODE_TTL_MS = 60_000;
const PENDING_TTL_MS = 10 * 60_000;
const SUPPORTED_SCOPES = [TASKS_SCOPE];
const LOOPBACK_HOSTS = new Set(['127.0.0.1', '[::1]', 'localhost']);
const FORBIDDEN_SCHEMES = new Set(['javascript:', 'data:', 'file:', 'vbscript:', 'about:', 'blob:', 'ws:', 'wss:', 'ftp:']);
const NO_STORE = { 'Cache-Control': 'no-store', Pragma: 'no-cache' };

// ---------------------------------------------------------------------------
// Redirect URIs (native apps: loopback, claimed https, private-use schemes)

type RedirectCheck = { ok: true; loopback: boolean } | { ok: false; reason: string };

export function checkRedirectUri(uri: string): RedirectCheck {
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return { ok: false, reason: 'it is not an absolute URI' };
  }
  if (uri.includes('#')) return { ok: false, reason: 'it must not contain a fragment' };
  if (url.username || url.password) return { ok: false, reason: 'it must not carry user information' };
  if (url.protocol === 'http:') {
    if (!LOOPBACK_HOSTS.has(url.hostname)) {
      return { ok: false, reason: 'plain http is only allowed for loopback addresses such as http://127.0.0.1' };
    }
    return { ok: true, loopback: true };
  }
  if (url.protocol === 'https:') return { ok: true, loopback: false };
  if (FORBIDDEN_SCHEMES.has(url.protocol)) return { ok: false, reason: `the scheme "${url.protocol}" is not allowed` };
  return { ok: true, loopback: false }; // a private-use scheme of a native app
}

/**
 * Whether a requested redirect URI matches a registered one: exactly, or, for a
 * loopback registration, on everything but the port (native apps pick a free port
 * for every sign-in).
 */
export function redirectUriMatches(registered: string, requested: string): boolean {
  if (registered === requested) return true;
  let a: URL;
  let b: URL;
  try {
    a = new URL(registered);
    b = new URL(requested);
  } catch {
    return false;
  }
  if (a.protocol !== 'http:' || !LOOPBACK_HOSTS.has(a.hostname)) return false;
  if (requested.includes('#') || b.username || b.password) return false;
  return b.protocol === a.protocol && b.hostname === a.hostname && b.pathname === a.pathname && b.search === a.search;
}

// ---------------------------------------------------------------------------
// PKCE

export function s256(verifier: string): string {
  return createHash('sha256').update(verifier, 'ascii').digest('base64url');
}

const VERIFIER_RE = /^[A-Za-z0-9\-._~]{43,128}$/;
const S256_CHALLENGE_RE = /^[A-Za-z0-9_-]{43}$/;

function scopeTokens(scope: string): string[] {
  return scope.split(/\s+/).filter(Boolean);
}

// ---------------------------------------------------------------------------
// Registration

function register(app: App, ctx: RequestContext): void {
  const invalid = (error: string, description: string) => oauthError(400, error, description);
  if (ctx.contentType !== 'application/json') {
    throw invalid('invalid_client_metadata', 'Send the client metadata as JSON (Content-Type: application/json).');
  }
  let meta: unknown;
  try {
    meta = JSON.parse(ctx.body.toString('utf8'));
  } catch {
    throw invalid('invalid_client_metadata', 'The request body is not valid JSON.');
  }
  if (meta === null || typeof meta !== 'object' || Array.isArray(meta)) {
    throw invalid('invalid_client_metadata', 'The client metadata must be a JSON object.');
  }
  const m = meta as Record<string, unknown>;

  const uris = m.redirect_uris;
  if (!Array.isArray(uris) || uris.length === 0 || !uris.every((u) => typeof u === 'string')) {
    throw invalid('invalid_redirect_uri', 'redirect_uris must be a non-empty array of URIs.');
  }
  for (const uri of uris as string[]) {
    const check = checkRedirectUri(uri);
    if (!check.ok) throw invalid('invalid_redirect_uri', `The redirect URI "${uri}" is not accepted: ${check.reason}.`);
  }

  if (m.token_endpoint_auth_method !== undefined && m.token_endpoint_auth_method !== 'none') {
    throw invalid(
      'invalid_client_metadata',
      'Only public clients can register here: token_endpoint_auth_method must be "none".',
    );
  }

  const grantTypes = stringList(m.grant_types, 'grant_types') ?? ['authorization_code'];
  if (!grantTypes.includes('authorization_code')) {
    throw invalid('invalid_client_metadata', 'grant_types must include "authorization_code".');
  }
  // A refresh_token request is tolerated but not granted; the answer lists what we issue.
  const unsupportedGrant = grantTypes.find((g) => g !== 'authorization_code' && g !== 'refresh_token');
  if (unsupportedGrant) throw invalid('invalid_client_metadata', `The grant type "${unsupportedGrant}" is not supported.`);

  const responseTypes = stringList(m.response_types, 'response_types') ?? ['code'];
  const unsupportedResponse = responseTypes.find((r) => r !== 'code');
  if (unsupportedResponse) {
    throw invalid('invalid_client_metadata', `The response type "${unsupportedResponse}" is not supported.`);
  }

  if (m.client_name !== undefined && typeof m.client_name !== 'string') {
    throw invalid('invalid_client_metadata', 'client_name must be a string.');
  }
  if (m.scope !== undefined && typeof m.scope !== 'string') {
    throw invalid('invalid_client_metadata', 'scope must be a space-separated string.');
  }
  const requested = m.scope === undefined ? [TASKS_SCOPE] : scopeTokens(m.scope as string);
  const unknownScope = requested.find((s) => !SUPPORTED_SCOPES.includes(s));
  if (unknownScope) {
    throw invalid('invalid_client_metadata', `Unknown scope "${unknownScope}"; this server offers: ${SUPPORTED_SCOPES.join(' ')}.`);
  }

  const client: OAuthClient = {
    clientId: `vdc_${randomToken(16)}`,
    clientName: (m.client_name as string | undefined) ?? null,
    redirectUris: [...(uris as string[])],
    grantTypes: ['authorization_code'],
    responseTypes: ['code'],
    scope: requested.length > 0 ? [...new Set(requested)].join(' ') : TASKS_SCOPE,
    issuedAt: Math.floor(Date.now() / 1000),
  };
  app.store.oauth.clients.set(client.clientId, client);

  const answer: Record<string, unknown> = {
    client_id: client.clientId,
    client_id_issued_at: client.issuedAt,
    ...(client.clientName !== null ? { client_name: client.clientName } : {}),
    redirect_uris: client.redirectUris,
    token_endpoint_auth_method: 'none',
    grant_types: client.grantTypes,
    response_types: client.responseTypes,
    scope: client.scope,
  };
  const override = app.switches.overrides(testOf(ctx.req.headers)).registration;
  if ('scope' in override) {
    if (override.scope === null || override.scope === undefined) delete answer.scope;
    else answer.scope = override.scope;
  }
  ctx.sendJson(201, answer, NO_STORE);
}

function stringList(value: unknown, name: string): string[] | null {
  if (value === undefined) return null;
  if (!Array.isArray(value) || !value.every((v) => typeof v === 'string')) {
    throw oauthError(400, 'invalid_client_metadata', `${name} must be an array of strings.`);
  }
  return value as string[];
}

// ---------------------------------------------------------------------------
// Authorization

/** Thrown once the redirect URI is trusted: the error travels back to the client. */
class RedirectError extends Error {
  constructor(
    readonly error: string,
    readonly description: string,
  ) {
    super(description);
  }
}

function authorize(app: App, ctx: RequestContext): void {
  const q = ctx.query;
  const single = (name: string) => q.getAll(name).length > 1;

  // Until client and redirect URI are known good, errors go to the browser, never to the URI.
  if (single('client_id') || single('redirect_uri')) {
    throw new HtmlError(400, 'Invalid sign-in request', 'client_id and redirect_uri may be given only once.');
  }
  const clientId = q.get('client_id');
  if (!clientId) throw new HtmlError(400, 'Invalid sign-in request', 'The request has no client_id.');
  const client = app.store.oauth.clients.get(clientId);
  if (!client) {
    throw new HtmlError(400, 'Unknown app', `No app is registered with the client_id "${clientId}". Try signing in again from the app.`);
  }
  const redirectUri = q.get('redirect_uri');
  if (!redirectUri) throw new HtmlError(400, 'Invalid sign-in request', 'The request has no redirect_uri.');
  if (!client.redirectUris.some((registered) => redirectUriMatches(registered, redirectUri))) {
    throw new HtmlError(400, 'Invalid sign-in request', `The redirect URI "${redirectUri}" is not registered for this app.`);
  }

  const state = q.get('state');
  try {
    const pending = validateAuthorization(app, ctx, client, redirectUri);
    const forced = app.switches.overrides(testOf(ctx.req.headers));
    const auto = q.get('auto') === '1' || q.get('auto') === 'true' || forced.authorize.autoApprove === true;
    if (auto) {
      ctx.redirect(approve(app, pending, forced));
    } else {
      app.store.oauth.pending.set(pending.id, pending);
      ctx.sendHtml(200, consentPage(app, client, pending));
    }
  } catch (err) {
    if (!(err instanceof RedirectError)) throw err;
    ctx.redirect(redirectWith(app, redirectUri, { error: err.error, error_description: err.description, state }));
  }
}

function validateAuthorization(app: App, ctx: RequestContext, client: OAuthClient, redirectUri: string): PendingAuthorization {
  const q = ctx.query;
  for (const name of ['response_type', 'state', 'scope', 'code_challenge', 'code_challenge_method']) {
    if (q.getAll(name).length > 1) throw new RedirectError('invalid_request', `The parameter ${name} was given more than once.`);
  }
  const responseType = q.get('response_type');
  if (!responseType) throw new RedirectError('invalid_request', 'response_type is required.');
  if (responseType !== 'code') {
    throw new RedirectError('unsupported_response_type', `The response type "${responseType}" is not supported; use "code".`);
  }
  const challenge = q.get('code_challenge');
  if (!challenge) throw new RedirectError('invalid_request', 'code_challenge is required (PKCE).');
  const method = q.get('code_challenge_method');
  if (method !== 'S256') {
    throw new RedirectError('invalid_request', 'code_challenge_method must be S256; plain challenges are not accepted.');
  }
  if (!S256_CHALLENGE_RE.test(challenge)) {
    throw new RedirectError('invalid_request', 'code_challenge must be the base64url SHA-256 of the verifier (43 characters).');
  }
  const state = q.get('state');
  if (!state) throw new RedirectError('invalid_request', 'state is required.');

  const requestedScope = q.get('scope');
  const scopes = requestedScope === null ? scopeTokens(client.scope) : scopeTokens(requestedScope);
  const allowed = scopeTokens(client.scope);
  const notAllowed = scopes.find((s) => !allowed.includes(s));
  if (notAllowed) throw new RedirectError('invalid_scope', `The scope "${notAllowed}" is not available to this app.`);
  if (scopes.length === 0) throw new RedirectError('invalid_scope', 'The scope is empty.');

  const resources = q.getAll('resource');
  for (const resource of resources) {
    if (!isAbsoluteUriWithoutFragment(resource)) {
      throw new RedirectError('invalid_target', `The resource "${resource}" is not an absolute URI without a fragment.`);
    }
    if (resource !== app.config.resource) {
      throw new RedirectError('invalid_target', `The resource "${resource}" is not served here; use ${app.config.resource}.`);
    }
  }

  const session = app.store.browserSession;
  if (!session) throw new RedirectError('access_denied', 'Nobody is signed in to the development service.');
  return {
    id: randomToken(16),
    clientId: client.clientId,
    redirectUri,
    state,
    scope: [...new Set(scopes)].join(' '),
    resources: resources.length > 0 ? [...new Set(resources)] : [app.config.resource],
    codeChallenge: challenge,
    userId: session.userId,
    orgId: session.orgId,
    expiresAt: Date.now() + PENDING_TTL_MS,
  };
}

function isAbsoluteUriWithoutFragment(value: string): boolean {
  try {
    new URL(value);
  } catch {
    return false;
  }
  return !value.includes('#');
}

/** Issues a code for an approved request and answers the URL to send the browser to. */
function approve(app: App, pending: PendingAuthorization, overrides: Overrides): string {
  const forced = overrides.authorize;
  const state = forced.state ?? pending.state;
  if (forced.error) {
    return redirectWith(app, pending.redirectUri, {
      error: forced.error,
      error_description: forced.errorDescription ?? null,
      state,
    });
  }
  const code = randomToken(32);
  app.store.oauth.codes.set(code, {
    code,
    clientId: pending.clientId,
    redirectUri: pending.redirectUri,
    codeChallenge: pending.codeChallenge,
    scope: pending.scope,
    resources: pending.resources,
    userId: pending.userId,
    orgId: pending.orgId,
    expiresAt: Date.now() + (overrides.codeTtlMs ?? DEFAULT_CODE_TTL_MS),
    usedAt: null,
    issuedTokens: [],
  });
  return redirectWith(app, pending.redirectUri, { code, state });
}

function redirectWith(app: App, redirectUri: string, params: Record<string, string | null>): string {
  const url = new URL(redirectUri);
  for (const [name, value] of Object.entries(params)) if (value !== null) url.searchParams.set(name, value);
  url.searchParams.set('iss', app.config.origin);
  return url.toString();
}

function consentPage(app: App, client: OAuthClient, pending: PendingAuthorization): string {
  const user = app.store.users.get(pending.userId);
  const org = app.store.organizations.get(pending.orgId);
  const appName = client.clientName ?? 'An app';
  return page(
    'Allow access',
    `<h1>Allow ${escapeHtml(appName)} to use your workspace?</h1>
<p><strong>${escapeHtml(appName)}</strong> asks to read and change tasks in
<strong>${escapeHtml(org?.name ?? pending.orgId)}</strong>, signed in as ${escapeHtml(user?.email ?? pending.userId)}.</p>
<p class="muted">Scope: <code>${escapeHtml(pending.scope)}</code> &middot; redirect: <code>${escapeHtml(pending.redirectUri)}</code></p>
<form method="post" action="/oauth/authorize/decision">
<input type="hidden" name="request_id" value="${escapeHtml(pending.id)}">
<button type="submit" name="decision" value="allow">Allow</button>
</form>`,
  );
}

function decide(app: App, ctx: RequestContext): void {
  const requestId = ctx.contentType === 'application/x-www-form-urlencoded' ? ctx.form().get('request_id') : null;
  const pending = requestId ? app.store.oauth.pending.get(requestId) : undefined;
  if (!pending || pending.expiresAt <= Date.now()) {
    if (pending) app.store.oauth.pending.delete(pending.id);
    throw new HtmlError(400, 'Sign-in request expired', 'This sign-in request is no longer valid. Start again from the app.');
  }
  app.store.oauth.pending.delete(pending.id);
  ctx.redirect(approve(app, pending, app.switches.overrides(testOf(ctx.req.headers))), 303);
}

// ---------------------------------------------------------------------------
// Token exchange

function token(app: App, ctx: RequestContext): void {
  const invalidRequest = (description: string) => oauthError(400, 'invalid_request', description);
  const invalidGrant = (description: string) => oauthError(400, 'invalid_grant', description);

  if (ctx.contentType !== 'application/x-www-form-urlencoded') {
    throw invalidRequest('Send the token request form-encoded (Content-Type: application/x-www-form-urlencoded).');
  }
  const form = ctx.form();
  const seen = new Set<string>();
  for (const name of form.keys()) {
    if (seen.has(name) && name !== 'resource') throw invalidRequest(`The parameter ${name} was given more than once.`);
    seen.add(name);
  }

  const grantType = form.get('grant_type');
  if (!grantType) throw invalidRequest('grant_type is required.');
  if (grantType !== 'authorization_code') {
    throw oauthError(400, 'unsupported_grant_type', `The grant type "${grantType}" is not supported.`);
  }
  const clientId = form.get('client_id');
  if (!clientId) throw oauthError(401, 'invalid_client', 'client_id is required.');
  if (!app.store.oauth.clients.has(clientId)) throw oauthError(401, 'invalid_client', `Unknown client "${clientId}".`);

  const code = form.get('code');
  if (!code) throw invalidRequest('code is required.');
  const record = app.store.oauth.codes.get(code);
  if (!record) throw invalidGrant('The authorization code is not valid.');
  if (record.clientId !== clientId) throw invalidGrant('The authorization code was issued to another client.');
  if (record.usedAt !== null) {
    // A code presented twice may have been stolen: withdraw what it bought.
    for (const t of record.issuedTokens) {
      const issued = app.store.oauth.tokens.get(t);
      if (issued) issued.revoked = true;
    }
    throw invalidGrant('The authorization code was already used.');
  }
  // One attempt per code, successful or not.
  record.usedAt = Date.now();
  if (record.expiresAt <= Date.now()) throw invalidGrant('The authorization code expired.');

  const redirectUri = form.get('redirect_uri');
  if (!redirectUri) throw invalidRequest('redirect_uri is required.');
  if (redirectUri !== record.redirectUri) {
    throw invalidGrant('redirect_uri does not match the one of the authorization request.');
  }
  const verifier = form.get('code_verifier');
  if (!verifier) throw invalidRequest('code_verifier is required (PKCE).');
  if (!VERIFIER_RE.test(verifier)) throw invalidRequest('code_verifier must be 43 to 128 unreserved characters.');
  if (s256(verifier) !== record.codeChallenge) throw invalidGrant('The code_verifier does not match the code_challenge.');

  const resources = form.getAll('resource');
  const unknown = resources.find((r) => !record.resources.includes(r));
  if (unknown) throw oauthError(400, 'invalid_target', `The resource "${unknown}" was not part of the authorization.`);

  const overrides = app.switches.overrides(testOf(ctx.req.headers)).token;
  const issued = issueAccessToken(app, {
    clientId,
    userId: record.userId,
    orgId: record.orgId,
    scope: record.scope,
    resource: resources[0] ?? record.resources[0]!,
    ...(typeof overrides.expiresIn === 'number' ? { ttlSeconds: overrides.expiresIn } : {}),
  });
  record.issuedTokens.push(issued.token);

  const answer: Record<string, unknown> = {
    access_token: issued.token,
    token_type: 'Bearer',
    expires_in: Math.max(0, Math.round((issued.expiresAt - Date.now()) / 1000)),
    scope: issued.scope,
  };
  if ('expiresIn' in overrides && overrides.expiresIn === null) delete answer.expires_in;
  if ('scope' in overrides) {
    if (overrides.scope === null || overrides.scope === undefined) delete answer.scope;
    else answer.scope = overrides.scope;
  }
  ctx.sendJson(200, answer, NO_STORE);
}

// ---------------------------------------------------------------------------
// The web app's sign-up page: "creates" the account and sends the user on to the
// authorize page given in `redirect`.

function signUpTarget(redirect: string | null): string {
  if (!redirect || !redirect.startsWith('/') || redirect.startsWith('//') || redirect.includes('://') || redirect.includes('\\')) {
    throw new HtmlError(400, 'Invalid sign-up link', 'The sign-up link must carry a same-site path in "redirect".');
  }
  return redirect;
}

function signUp(app: App, ctx: RequestContext): void {
  let target = signUpTarget(ctx.query.get('redirect'));
  const auto = ctx.query.get('auto') === '1' || ctx.query.get('auto') === 'true';
  if (auto || app.switches.overrides(testOf(ctx.req.headers)).authorize.autoApprove) {
    if (auto) target += (target.includes('?') ? '&' : '?') + 'auto=1';
    ctx.redirect(target);
    return;
  }
  ctx.sendHtml(
    200,
    page(
      'Create your account',
      `<h1>Create your Veltora account</h1>
<p>The development service signs you up as the seeded user, then continues to the sign-in.</p>
<p><a class="button" href="${escapeHtml(target)}">Create account</a></p>`,
    ),
  );
}

// ---------------------------------------------------------------------------

export const oauthModule: DevModule = {
  name: 'oauth',

  seed(app) {
    // A long-lived token for the seeded user, for tests that start signed in.
    issueAccessToken(
      app,
      { clientId: null, userId: SEED.userId, orgId: SEED.orgId, scope: TASKS_SCOPE, resource: app.config.resource, ttlSeconds: 365 * 86_400 },
      SEED.devToken,
    );
  },

  routes(router, app) {
    router.post('/oauth/register', (ctx) => register(app, ctx));
    router.get('/oauth/authorize', (ctx) => authorize(app, ctx));
    router.post('/oauth/authorize/decision', (ctx) => decide(app, ctx));
    router.post('/oauth/token', (ctx) => token(app, ctx));
    router.get('/register', (ctx) => signUp(app, ctx));
  },
};

