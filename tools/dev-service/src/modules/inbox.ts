// The companion inbox (mentions, comments, assignments, overdue notices) and feedback from the
// desktop program.

import type { DevModule } from '../app.js';
import { FEEDBACK_TYPES, work } from '../store/work.js';
import { callerOrg } from './organizations.js';
import { invalid, notificationJson, nowIso, optionalEnum, optionalText, requiredText } from './work-shared.js';

/** The service stops counting unread items here and says so. */
export const UNREAD_CAP = 20;
const PAGE = 50;

export const inboxModule: DevModule = {
  name: 'inbox',

  routes(router, app) {
    const notifications = () => work(app).notifications;
    const mine = (orgId: string, userId: string) =>
      notifications().list((n) => n.orgId === orgId && n.userId === userId);

    router.get('/api/notifications/companion', (ctx) => {
      const org = callerOrg(app, ctx);
      const all = mine(org.id, ctx.caller.userId).sort((a, b) =>
        a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0,
      );
      const unread = all.filter((n) => !n.read).length;
      ctx.sendJson(200, {
        notifications: all.slice(0, PAGE).map((n) => notificationJson(app, n)),
        unread: Math.min(unread, UNREAD_CAP),
        unreadCapped: unread > UNREAD_CAP,
      });
    });

    router.post('/api/notifications/companion/read', (ctx) => {
      const body = ctx.jsonObject();
      const org = callerOrg(app, ctx);
      let targets = mine(org.id, ctx.caller.userId).filter((n) => !n.read);
      if (body.all !== true) {
        if (body.ids === undefined) targets = [];
        else if (!Array.isArray(body.ids) || !body.ids.every((id) => typeof id === 'string')) {
          invalid('ids must be a list of notification ids.', 'ids');
        } else {
          const ids = new Set(body.ids as string[]);
          targets = targets.filter((n) => ids.has(n.id));
        }
      }
      for (const n of targets) notifications().update(n.id, { read: true });
      ctx.sendJson(200, { updated: targets.length });
    });

    router.post('/api/feedback/companion', (ctx) => {
      const body = ctx.jsonObject();
      const type = optionalEnum(body, 'type', FEEDBACK_TYPES);
      if (type === undefined) invalid(`type must be one of ${FEEDBACK_TYPES.join(', ')}.`, 'type');
      const created = work(app).feedback.insert({
        orgId: callerOrg(app, ctx).id,
        userId: ctx.caller.userId,
        type,
        title: requiredText(body, 'title', 200),
        description: requiredText(body, 'description', 5000),
        page: optionalText(body, 'page', 500) ?? null,
        app: optionalText(body, 'app', 40) ?? null,
        appVersion: optionalText(body, 'appVersion', 40) ?? null,
        platform: optionalText(body, 'platform', 120) ?? null,
        client: ctx.header('x-veltora-client') ?? null,
        createdAt: nowIso(),
      });
      ctx.sendJson(201, { id: created.id });
    });
  },
};
