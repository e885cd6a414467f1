// A small authorization server and workspace API as a fetch function, for the unit tests of the
// OAuth client and the sign-in flow. Each route can be replaced; every request is recorded.

import type { FetchFunction } from '../bridge/http';

export interface RecordedRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body: string | null;
}

/** Answers one request; throwing makes the fetch fail like a network error. */
export type Route = (request: RecordedRequest) => Response | Promise<Response>;

export const json = (status: number, body: unknown, statusText = ''): Response =>
  new Response(JSON.stringify(body), {
    status,
    statusText,
    headers: { 'content-type': 'application/json' },
  });

export interface FakeAuthServer {
  origin: string;
  fetch: FetchFunction;
  requests: RecordedRequest[];
  /** Replaces the route of "METHOD /path" (the query is not part of the key). */
  route(key: string, route: Route): void;
  requestsTo(path: string): RecordedRequest[];
}

export const TEST_ACCESS_TOKEN = 'at-secret-123';

export function fakeAuthServer(origin = 'https://mcp.test'): FakeAuthServer {
  const requests: RecordedRequest[] = [];
  const routes = new Map<string, Route>([
    [
      'GET /.well-known/oauth-protected-resource',
      () => json(200, { authorization_servers: [origin] }),
    ],
    [
      'GET /.well-known/oauth-authorization-server',
      () =>
        json(200, {
          issuer: origin,
          authorization_endpoint: `${origin}/oauth/authorize`,
          token_endpoint: `${origin}/oauth/token`,
          registration_endpoint: `${origin}/oauth/register`,
        }),
    ],
    ['POST /oauth/register', () => json(201, { client_id: 'client-1', scope: 'tasks' })],
    [
      'POST /oauth/token',
      () =>
        json(200, {
          access_token: TEST_ACCESS_TOKEN,
          token_type: 'Bearer',
          expires_in: 3600,
          scope: 'tasks',
        }),
    ],
    [
      'GET /api/organizations/current',
      () =>
        json(200, {
          id: 'org_1',
          name: 'Acme',
          currentUser: { id: 'usr_1', email: 'dana@acme.test' },
        }),
    ],
  ]);

  const fetchImpl: FetchFunction = async (input, init = {}) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const headers: Record<string, string> = {};
    new Headers(init.headers).forEach((value, name) => (headers[name] = value));
    const request: RecordedRequest = {
      method: (init.method ?? 'GET').toUpperCase(),
      url,
      headers,
      body: typeof init.body === 'string' ? init.body : null,
    };
    requests.push(request);
    const parsed = new URL(url);
    const route =
      parsed.origin === origin ? routes.get(`${request.method} ${parsed.pathname}`) : undefined;
    if (!route) return new Response('not found', { status: 404, statusText: 'Not Found' });
    return route(request);
  };

  return {
    origin,
    fetch: fetchImpl,
    requests,
    route: (key, route) => void routes.set(key, route),
    requestsTo: (path) => requests.filter((r) => new URL(r.url).pathname === path),
  };
}
