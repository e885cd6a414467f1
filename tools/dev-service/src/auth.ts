import { randomBytes } from 'node:crypto';
import { TASKS_SCOPE, type App } from './app.js';
import type { AuthInfo, RequestContext } from './http/context.js';
import { apiError } from './http/errors.js';
import type { AccessToken } from './store/store.js';

/** Default lifetime of an access token: a week, so a dev session outlives a working day. */
export const DEFAULT_TOKEN_TTL_SECONDS = 7 * 24 * 3600;

export function randomToken(bytes: number): string {
  return randomBytes(bytes).toString('base64url');
}

export function hasScope(scope: string, wanted: string): boolean {
  return scope.split(/\s+/).filter(Boolean).includes(wanted);
}

export function issueAccessToken(
  app: App,
  grant: { clientId: string | null; userId: string; orgId: string; scope: string; resource: string; ttlSeconds?: number },
  token = `vdt_${randomToken(32)}`,
): AccessToken {
  const record: AccessToken = {
    token,
    clientId: grant.clientId,
    userId: grant.userId,
    orgId: grant.orgId,
    scope: grant.scope,
    resource: grant.resource,
    expiresAt: Date.now() + (grant.ttlSeconds ?? DEFAULT_TOKEN_TTL_SECONDS) * 1000,
    revoked: false,
  };
  app.store.oauth.tokens.set(token, record);
  return record;
}

/** The token of an "Authorization: Bearer …" header, or null. */
export function bearerToken(ctx: RequestContext): string | null {
  const header = ctx.header('authorization');
  if (!header) return null;
  const match = /^Bearer\s+(\S+)\s*$/i.exec(header);
  return match ? match[1]! : null;
}

/** Checks the bearer token of an API request; throws the API's 401/403 answers. */
export function authenticate(app: App, ctx: RequestContext): AuthInfo {
  const challenge = (error?: string) => ({
    'WWW-Authenticate':
      `Bearer resource_metadata="${app.config.origin}/.well-known/oauth-protected-resource"` +
      (error ? `, error="${error}"` : ''),
  });
  const token = bearerToken(ctx);
  if (!token) {
    throw apiError(401, 'UNAUTHORIZED', 'Authentication required.', {}, challenge());
  }
  const record = app.store.oauth.tokens.get(token);
  if (!record || record.revoked) {
    throw apiError(401, 'UNAUTHORIZED', 'The access token is not valid.', {}, challenge('invalid_token'));
  }
  if (record.expiresAt <= Date.now()) {
    throw apiError(401, 'OAUTH_TOKEN_EXPIRED', 'Your session expired. Sign in again to continue.', {}, challenge('invalid_token'));
  }
  const org = app.store.organizations.get(record.orgId);
  if (!org || !org.members.some((m) => m.userId === record.userId)) {
    throw apiError(
      401,
      'TOKEN_ORG_MEMBERSHIP_REVOKED',
      'You are no longer a member of this workspace.',
      {},
      challenge('invalid_token'),
    );
  }
  if (!hasScope(record.scope, TASKS_SCOPE)) {
    throw apiError(403, 'SCOPE_DENIED', 'This app is not allowed to use the tasks API.');
  }
  return { token, userId: record.userId, orgId: record.orgId, scope: record.scope, clientId: record.clientId };
}
