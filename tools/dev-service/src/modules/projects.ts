// Projects of the caller's organisation, with their members.

import type { DevModule } from '../app.js';
import { work } from '../store/work.js';
import { callerOrg } from './organizations.js';
import { findProject, projectJson } from './work-shared.js';

export const projectsModule: DevModule = {
  name: 'projects',

  routes(router, app) {
    router.get('/api/projects', (ctx) => {
      const org = callerOrg(app, ctx);
      const list = work(app).projects.list((p) => p.orgId === org.id);
      ctx.sendJson(200, { data: list.map((p) => projectJson(app, p)), total: list.length });
    });

    router.get('/api/projects/:id', (ctx) => {
      ctx.sendJson(200, projectJson(app, findProject(app, ctx, ctx.params.id!)));
    });
  },
};
