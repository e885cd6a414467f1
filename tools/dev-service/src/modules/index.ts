import type { DevModule } from '../app.js';
import { discoveryModule } from './discovery.js';
import { oauthModule } from './oauth.js';
import { organizationsModule } from './organizations.js';

/**
 * The service's features, in seeding order: a module may build on records the
 * modules before it seeded. New REST areas (tasks, projects, comments …) go here.
 */
export const featureModules: DevModule[] = [organizationsModule, discoveryModule, oauthModule];
