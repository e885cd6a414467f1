import type { Router } from './http/router.js';
import type { RequestLog } from './request-log.js';
import type { Store } from './store/store.js';
import type { Switches } from './switches.js';

export interface ServiceConfig {
  /** The service's own origin, e.g. "http://localhost:3001": issuer, API and MCP origin at once. */
  origin: string;
  /** The protected resource the tokens are for: the origin followed by "/mcp". */
  resource: string;
  /** Extra open tasks of the signed-in user seeded on top of the usual seed (large-list benches). */
  seedTasks: number;
}

/** Everything a module may reach: configuration, the store, the test switches and the request log. */
export interface App {
  readonly config: ServiceConfig;
  readonly store: Store;
  readonly switches: Switches;
  readonly log: RequestLog;
}

/**
 * A feature of the service: it seeds its part of the store (on start and on every
 * reset, after the modules before it in the list) and registers its routes.
 */
export interface DevModule {
  readonly name: string;
  seed?(app: App): void;
  routes(router: Router, app: App): void;
}

/** The one scope this service knows. */
export const TASKS_SCOPE = 'tasks';
