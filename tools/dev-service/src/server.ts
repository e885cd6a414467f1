import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { App, DevModule, ServiceConfig } from './app.js';
import { authenticate } from './auth.js';
import { RequestContext, sendHttpError } from './http/context.js';
import { applyCorsHeaders, answerPreflight, isPreflight } from './http/cors.js';
import { apiError, HtmlError, HttpError } from './http/errors.js';
import { errorPage } from './http/html.js';
import { Router } from './http/router.js';
import { devAdminModule } from './modules/dev-admin.js';
import { featureModules } from './modules/index.js';
import { RequestLog } from './request-log.js';
import { Store } from './store/store.js';
import { Switches, testOf, type ErrorRule } from './switches.js';

export const DEFAULT_PORT = 3001;
/** Large enough for attachment uploads. */
const MAX_BODY_BYTES = 50 * 1024 * 1024;
const ADMIN_PREFIX = '/__dev/';

export interface StartOptions {
  /** 0 picks a free port. */
  port?: number;
  /** Addresses to listen on; by default both loopback addresses, so "localhost" works either way. */
  hosts?: string[];
  /** The public origin; "http://localhost:<port>" by default. */
  origin?: string;
  modules?: DevModule[];
  /** Print one line per request to standard output. */
  logRequests?: boolean;
  /** Extra tasks of the signed-in user added to the seed (0 by default). */
  seedTasks?: number;
}

export interface RunningService {
  readonly origin: string;
  readonly port: number;
  /** The addresses actually listened on. */
  readonly addresses: string[];
  readonly app: App;
  reset(): void;
  close(): Promise<void>;
}

export async function startDevService(options: StartOptions = {}): Promise<RunningService> {
  const config: ServiceConfig = { origin: '', resource: '', seedTasks: options.seedTasks ?? 0 };
  const app: App = { config, store: new Store(), switches: new Switches(), log: new RequestLog() };
  const modules = options.modules ?? featureModules;

  const reset = () => {
    app.switches.reset();
    app.log.clear();
    app.store.clear();
    for (const module of modules) module.seed?.(app);
  };

  const router = new Router();
  for (const module of [...modules, devAdminModule(reset)]) module.routes(router, app);

  const handler = (req: IncomingMessage, res: ServerResponse) => {
    handle(app, router, req, res, options.logRequests ?? false).catch((err) => {
      console.error('[dev-service] unhandled failure:', err);
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  };

  const hosts = options.hosts ?? ['127.0.0.1', '::1'];
  const servers: Server[] = [];
  const addresses: string[] = [];
  let port = options.port ?? DEFAULT_PORT;
  for (const [i, host] of hosts.entries()) {
    const server = createServer(handler);
    server.keepAliveTimeout = 5_000;
    try {
      await listen(server, port, host);
    } catch (err) {
      // The first address must work; a missing IPv6 loopback only costs the "::1" side.
      if (i === 0) throw err;
      console.error(`[dev-service] not listening on ${host}: ${(err as Error).message}`);
      continue;
    }
    port = (server.address() as AddressInfo).port;
    servers.push(server);
    addresses.push(host.includes(':') ? `[${host}]:${port}` : `${host}:${port}`);
  }

  config.origin = (options.origin ?? `http://localhost:${port}`).replace(/\/+$/, '');
  config.resource = `${config.origin}/mcp`;
  reset();

  return {
    origin: config.origin,
    port,
    addresses,
    app,
    reset,
    close: async () => {
      await Promise.all(
        servers.map(
          (s) =>
            new Promise<void>((resolve) => {
              s.close(() => resolve());
              s.closeAllConnections();
            }),
        ),
      );
    },
  };
}

function listen(server: Server, port: number, host: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const onError = (err: Error) => reject(err);
    server.once('error', onError);
    server.listen(port, host, () => {
      server.off('error', onError);
      resolve();
    });
  });
}

async function handle(app: App, router: Router, req: IncomingMessage, res: ServerResponse, logRequests: boolean): Promise<void> {
  const started = Date.now();
  const method = (req.method ?? 'GET').toUpperCase();
  let url: URL;
  try {
    url = new URL(req.url ?? '/', 'http://dev-service.invalid');
  } catch {
    res.writeHead(400).end();
    return;
  }
  const path = url.pathname;
  const isAdmin = path.startsWith(ADMIN_PREFIX);

  applyCorsHeaders(req, res);

  const body = await readBody(req, res);
  if (body === null) return;

  if (!isAdmin) {
    const entry = app.log.record(method, path, url.search.replace(/^\?/, ''), req.headers, body);
    res.on('finish', () => {
      entry.status = res.statusCode;
      entry.durationMs = Date.now() - started;
      if (logRequests) console.log(`[dev-service] ${method} ${path} -> ${res.statusCode} (${entry.durationMs} ms)`);
    });
  }

  if (isPreflight(req)) {
    answerPreflight(req, res);
    return;
  }

  if (isAdmin) return route(app, router, req, res, url, body);

  const test = testOf(req.headers);
  const hold = app.switches.hold(method, path, test);
  try {
    if (hold) {
      await hold.waited;
      if (hold.rule.lostIfClientGone && req.socket.destroyed) return;
      if (hold.rule.status !== undefined) {
        const { method: ruleMethod, path: rulePath, status } = hold.rule;
        sendInjected(req, res, { method: ruleMethod, path: rulePath, status }, path, method === 'HEAD');
        return;
      }
    }
    const injected = app.switches.takeError(method, path, test);
    if (injected) {
      sendInjected(req, res, injected, path, method === 'HEAD');
      return;
    }
    await route(app, router, req, res, url, body);
  } finally {
    // Whoever released the hold learns that the request has been dealt with.
    hold?.done();
  }
}

/** Authenticates, routes and answers one request. */
async function route(app: App, router: Router, req: IncomingMessage, res: ServerResponse, url: URL, body: Buffer): Promise<void> {
  const method = (req.method ?? 'GET').toUpperCase();
  const path = url.pathname;
  const ctx = new RequestContext(req, res, url, body);
  try {
    const match = router.match(method, path);
    const needsAuth = match.kind === 'found' ? match.route.auth : path.startsWith('/api/') || path === '/api';
    if (needsAuth) ctx.auth = authenticate(app, ctx);
    if (match.kind === 'not-found') throw apiError(404, 'NOT_FOUND', `No route for ${method} ${path}.`);
    if (match.kind === 'method-not-allowed') {
      throw apiError(405, 'METHOD_NOT_ALLOWED', `${method} is not allowed on ${path}.`, {}, { Allow: match.allowed.join(', ') });
    }
    ctx.params = match.params;
    await match.route.handler(ctx);
  } catch (err) {
    if (res.headersSent) {
      res.end();
      return;
    }
    if (err instanceof HttpError) {
      sendHttpError(res, err, method === 'HEAD');
    } else if (err instanceof HtmlError) {
      ctx.sendHtml(err.status, errorPage(err.title, err.detail));
    } else {
      console.error(`[dev-service] ${method} ${path} failed:`, err);
      sendHttpError(res, apiError(500, 'INTERNAL', 'The development service failed on this request.'), method === 'HEAD');
    }
  }
}

/** Reads the whole body; answers 413 and gives null when it is too large. */
function readBody(req: IncomingMessage, res: ServerResponse): Promise<Buffer | null> {
  return new Promise((resolve) => {
    const chunks: Buffer[] = [];
    let size = 0;
    let done = false;
    req.on('data', (chunk: Buffer) => {
      if (done) return;
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        done = true;
        sendHttpError(res, apiError(413, 'PAYLOAD_TOO_LARGE', 'The request body is too large.'), false);
        req.resume();
        resolve(null);
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => {
      if (!done) {
        done = true;
        resolve(Buffer.concat(chunks));
      }
    });
    req.on('error', () => {
      if (!done) {
        done = true;
        resolve(null);
      }
    });
  });
}

const OAUTH_DEFAULT_ERRORS: Record<number, string> = {
  400: 'invalid_request',
  401: 'invalid_client',
  403: 'access_denied',
  503: 'temporarily_unavailable',
};

function sendInjected(req: IncomingMessage, res: ServerResponse, rule: ErrorRule, path: string, head: boolean): void {
  if (rule.drop) {
    req.socket.destroy();
    return;
  }
  let bytes: Buffer;
  let contentType: string;
  if (rule.rawBody !== undefined) {
    bytes = Buffer.from(rule.rawBody, 'utf8');
    contentType = rule.contentType ?? 'text/plain; charset=utf-8';
  } else {
    let body: unknown;
    if (rule.body !== undefined) {
      body = rule.body;
    } else if (path.startsWith('/oauth/')) {
      // OAuth endpoints speak {error, error_description}.
      body = {
        error: rule.code ?? OAUTH_DEFAULT_ERRORS[rule.status] ?? 'server_error',
        error_description: rule.error ?? `Injected failure (HTTP ${rule.status}).`,
      };
    } else {
      body = {
        error: rule.error ?? `Injected failure (HTTP ${rule.status}).`,
        ...(rule.code !== undefined ? { code: rule.code } : {}),
        ...(rule.remedy !== undefined ? { remedy: rule.remedy } : {}),
      };
    }
    bytes = Buffer.from(JSON.stringify(body), 'utf8');
    contentType = rule.contentType ?? 'application/json; charset=utf-8';
  }
  const noBody = rule.status === 204 || rule.status === 304 || rule.status < 200;
  res.writeHead(rule.status, {
    ...(noBody ? {} : { 'Content-Type': contentType, 'Content-Length': String(bytes.length) }),
    ...rule.headers,
  });
  res.end(noBody || head ? undefined : bytes);
}
