// Discovery documents: the protected resource (the MCP endpoint) names this server as
// its authorization server, and the authorization server describes its endpoints.

import { TASKS_SCOPE, type App, type DevModule } from '../app.js';
import { bearerToken } from '../auth.js';
import type { RequestContext } from '../http/context.js';
import { apiError } from '../http/errors.js';

export function protectedResourceMetadata(app: App): Record<string, unknown> {
  return {
    resource: app.config.resource,
    authorization_servers: [app.config.origin],
    scopes_supported: [TASKS_SCOPE],
    bearer_methods_supported: ['header'],
    resource_name: 'Veltora Tasks (development)',
  };
}

export function authorizationServerMetadata(app: App): Record<string, unknown> {
  const origin = app.config.origin;
  return {
    issuer: origin,
    authorization_endpoint: `${origin}/oauth/authorize`,
    token_endpoint: `${origin}/oauth/token`,
    registration_endpoint: `${origin}/oauth/register`,
    scopes_supported: [TASKS_SCOPE],
    response_types_supported: ['code'],
    response_modes_supported: ['query'],
    grant_types_supported: ['authorization_code'],
    token_endpoint_auth_methods_supported: ['none'],
    code_challenge_methods_supported: ['S256'],
    authorization_response_iss_parameter_supported: true,
  };
}

const DISCOVERY_HEADERS = { 'Cache-Control': 'no-store' };

export const discoveryModule: DevModule = {
  name: 'discovery',

  routes(router, app) {
    const resource = (ctx: RequestContext) =>
      ctx.sendJson(200, protectedResourceMetadata(app), DISCOVERY_HEADERS);
    router.get('/.well-known/oauth-protected-resource', resource);
    router.get('/.well-known/oauth-protected-resource/mcp', resource);
    router.get('/.well-known/oauth-authorization-server', (ctx) =>
      ctx.sendJson(200, authorizationServerMetadata(app), DISCOVERY_HEADERS),
    );

    // The MCP endpoint itself is not served here; it only points unauthenticated
    // callers at its metadata, which is how a client finds the authorization server.
    router.any(
      '/mcp',
      (ctx) => {
        const token = bearerToken(ctx);
        const record = token ? app.store.oauth.tokens.get(token) : undefined;
        if (!record || record.revoked || record.expiresAt <= Date.now()) {
          throw apiError(401, 'UNAUTHORIZED', 'Authentication required.', {}, {
            'WWW-Authenticate': `Bearer resource_metadata="${app.config.origin}/.well-known/oauth-protected-resource/mcp"`,
          });
        }
        throw apiError(501, 'NOT_IMPLEMENTED', 'The development service does not serve MCP.');
      },
      { auth: false },
    );
  },
};
