// The caller's organisation: who they are, the workspace's name and logo, its agents.

import type { App, DevModule } from '../app.js';
import type { RequestContext } from '../http/context.js';
import { apiError } from '../http/errors.js';
import { logoPng } from '../png.js';
import { seedCore } from '../store/seed.js';
import type { Organization, User } from '../store/store.js';

/** A person as the API shows them wherever a member appears (assignees, authors, agents). */
export function userJson(user: User): { id: string; name: string; email: string; avatar: string | null; isAgentPersona: boolean } {
  return { id: user.id, name: user.name, email: user.email, avatar: user.avatar, isAgentPersona: user.isAgentPersona };
}

/** The caller's organisation; a token always names one that exists (auth checked it). */
export function callerOrg(app: App, ctx: RequestContext): Organization {
  const org = app.store.organizations.get(ctx.caller.orgId);
  if (!org) throw apiError(410, 'ORG_DELETED', 'This workspace no longer exists.');
  return org;
}

export const organizationsModule: DevModule = {
  name: 'organizations',

  seed(app) {
    seedCore(app.store);
  },

  routes(router, app) {
    router.get('/api/organizations/current', (ctx) => {
      const org = callerOrg(app, ctx);
      const user = app.store.users.get(ctx.caller.userId);
      const role = org.members.find((m) => m.userId === ctx.caller.userId)?.role ?? 'MEMBER';
      ctx.sendJson(200, {
        id: org.id,
        name: org.name,
        slug: org.slug,
        logo: org.logoColor ? `${app.config.origin}/api/organizations/${encodeURIComponent(org.id)}/logo` : null,
        role,
        currentUser: user ? { id: user.id, name: user.name, email: user.email, avatar: user.avatar } : null,
      });
    });

    router.get('/api/organizations/current/agents', (ctx) => {
      const org = callerOrg(app, ctx);
      const agents = app.store.membersOf(org.id).filter((u) => u.isAgentPersona).map(userJson);
      ctx.sendJson(200, { agents });
    });

    router.get('/api/organizations/current/members', (ctx) => {
      const org = callerOrg(app, ctx);
      ctx.sendJson(200, { members: app.store.membersOf(org.id).map(userJson) });
    });

    router.get('/api/organizations/:orgId/logo', (ctx) => {
      const org = callerOrg(app, ctx);
      if (ctx.params.orgId !== org.id || !org.logoColor) {
        throw apiError(404, 'NOT_FOUND', 'No logo here.');
      }
      ctx.send(200, logoPng(org.logoColor), { 'Content-Type': 'image/png', 'Cache-Control': 'private, max-age=300' });
    });
  },
};
