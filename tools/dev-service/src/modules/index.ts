import type { DevModule } from '../app.js';
import { seedWork } from '../store/work-seed.js';
import { commentsModule } from './comments.js';
import { discoveryModule } from './discovery.js';
import { ideasModule } from './ideas.js';
import { inboxModule } from './inbox.js';
import { issuesModule } from './issues.js';
import { oauthModule } from './oauth.js';
import { organizationsModule } from './organizations.js';
import { projectsModule } from './projects.js';
import { tasksModule } from './tasks.js';

/** Seeds the work API's records (projects, tasks, issues, ideas, inbox) after the organisation. */
const workSeedModule: DevModule = {
  name: 'work-seed',
  seed: seedWork,
  routes() {},
};

/**
 * The service's features, in seeding order: a module may build on records the
 * modules before it seeded.
 */
export const featureModules: DevModule[] = [
  organizationsModule,
  workSeedModule,
  discoveryModule,
  oauthModule,
  projectsModule,
  tasksModule,
  commentsModule,
  issuesModule,
  ideasModule,
  inboxModule,
];
