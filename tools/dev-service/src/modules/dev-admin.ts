// The admin surface the tests use: switches, the request log, reset and token minting.
// Requests to it are neither logged nor subject to the switches.

import { TASKS_SCOPE, type DevModule } from '../app.js';
import { issueAccessToken } from '../auth.js';
import type { RequestContext } from '../http/context.js';
import { apiError } from '../http/errors.js';
import { work } from '../store/work.js';
import { parseName, testOf } from '../switches.js';

export function devAdminModule(resetAll: () => void): DevModule {
  return {
    name: 'dev-admin',

    routes(router, app) {
      const open = { auth: false };

      router.get('/__dev/health', (ctx) => ctx.sendJson(200, { ok: true, origin: app.config.origin, resource: app.config.resource }), open);

      router.post(
        '/__dev/reset',
        (ctx) => {
          resetAll();
          ctx.sendJson(200, { ok: true });
        },
        open,
      );

      // Each call acts on the switches of the test its X-Dev-Test header names, or on the shared ones.
      const test = (ctx: RequestContext) => testOf(ctx.req.headers);
      router.get('/__dev/switches', (ctx) => ctx.sendJson(200, app.switches.state(test(ctx))), open);
      router.post(
        '/__dev/switches',
        (ctx) => {
          app.switches.apply(ctx.json() ?? {}, test(ctx));
          ctx.sendJson(200, app.switches.state(test(ctx)));
        },
        open,
      );
      router.delete(
        '/__dev/switches',
        (ctx) => {
          app.switches.clear(test(ctx));
          ctx.sendJson(200, app.switches.state(test(ctx)));
        },
        open,
      );
      router.post(
        '/__dev/switches/errors',
        (ctx) => {
          app.switches.addError(ctx.json(), test(ctx));
          ctx.sendJson(200, app.switches.state(test(ctx)));
        },
        open,
      );
      router.post(
        '/__dev/switches/delays',
        (ctx) => {
          app.switches.addDelay(ctx.json(), test(ctx));
          ctx.sendJson(200, app.switches.state(test(ctx)));
        },
        open,
      );
      // Answers once every request the named rules held has been handled.
      router.post(
        '/__dev/switches/release',
        async (ctx) => {
          const body = ctx.json<Record<string, unknown>>();
          const name = parseName(body && typeof body === 'object' ? body.name : undefined);
          ctx.sendJson(200, { released: await app.switches.release(name, test(ctx)) });
        },
        open,
      );

      router.get(
        '/__dev/requests',
        (ctx) => {
          const since = ctx.query.get('since');
          const requests = app.log.list({
            method: ctx.query.get('method'),
            path: ctx.query.get('path'),
            since: since !== null && /^\d+$/.test(since) ? Number(since) : null,
          });
          ctx.sendJson(200, { requests });
        },
        open,
      );
      router.delete(
        '/__dev/requests',
        (ctx) => {
          app.log.clear();
          ctx.noContent();
        },
        open,
      );

      // What the desktop program sent through the feedback form, newest last.
      router.get('/__dev/feedback', (ctx) => ctx.sendJson(200, { feedback: work(app).feedback.list() }), open);

      // Mints a token without the browser dance, for tests that start signed in.
      router.post(
        '/__dev/tokens',
        (ctx) => {
          const body = ctx.json<Record<string, unknown>>() ?? {};
          const session = app.store.browserSession;
          const userId = typeof body.userId === 'string' ? body.userId : session?.userId;
          const orgId = typeof body.orgId === 'string' ? body.orgId : session?.orgId;
          if (!userId || !app.store.users.has(userId)) throw apiError(400, 'BAD_REQUEST', 'Unknown userId.');
          if (!orgId || !app.store.organizations.has(orgId)) throw apiError(400, 'BAD_REQUEST', 'Unknown orgId.');
          const expiresIn = body.expiresIn;
          if (expiresIn !== undefined && (typeof expiresIn !== 'number' || !Number.isInteger(expiresIn) || expiresIn < 0)) {
            throw apiError(400, 'BAD_REQUEST', 'expiresIn must be a whole number of seconds.');
          }
          const scope = typeof body.scope === 'string' ? body.scope : TASKS_SCOPE;
          const issued = issueAccessToken(app, {
            clientId: null,
            userId,
            orgId,
            scope,
            resource: app.config.resource,
            ...(typeof expiresIn === 'number' ? { ttlSeconds: expiresIn } : {}),
          });
          ctx.sendJson(201, {
            access_token: issued.token,
            token_type: 'Bearer',
            expires_in: typeof expiresIn === 'number' ? expiresIn : Math.round((issued.expiresAt - Date.now()) / 1000),
            expires_at: issued.expiresAt,
            scope: issued.scope,
            user_id: userId,
            org_id: orgId,
          });
        },
        open,
      );
    },
  };
}
