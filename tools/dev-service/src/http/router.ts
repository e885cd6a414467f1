import type { RequestContext } from './context.js';

export type Handler = (ctx: RequestContext) => void | Promise<void>;

export interface RouteOptions {
  /**
   * Whether the route needs a valid bearer token. Defaults to true for paths under
   * /api/ and false elsewhere; a module may open a single /api route with `auth: false`.
   */
  auth?: boolean;
}

export interface Route {
  method: string;
  pattern: string;
  auth: boolean;
  handler: Handler;
  segments: Segment[];
}

type Segment = { kind: 'literal'; text: string } | { kind: 'param'; name: string };

export type RouteMatch =
  | { kind: 'found'; route: Route; params: Record<string, string> }
  | { kind: 'method-not-allowed'; allowed: string[] }
  | { kind: 'not-found' };

/**
 * Method + path router. Patterns are literal segments and `:name` parameters,
 * e.g. "/api/tasks/:id/attachments/:attachmentId". Literal segments win over
 * parameters, so "/api/tasks/mine" can live beside "/api/tasks/:id".
 */
export class Router {
  private readonly routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler, options: RouteOptions = {}): this {
    if (!pattern.startsWith('/')) throw new Error(`route pattern must start with "/": ${pattern}`);
    const segments = splitPath(pattern).map<Segment>((part) =>
      part.startsWith(':') ? { kind: 'param', name: part.slice(1) } : { kind: 'literal', text: part },
    );
    const upper = method.toUpperCase();
    if (this.routes.some((r) => r.method === upper && r.pattern === pattern)) {
      throw new Error(`route registered twice: ${upper} ${pattern}`);
    }
    this.routes.push({
      method: upper,
      pattern,
      auth: options.auth ?? pattern.startsWith('/api/'),
      handler,
      segments,
    });
    return this;
  }

  get(pattern: string, handler: Handler, options?: RouteOptions): this {
    return this.add('GET', pattern, handler, options);
  }
  post(pattern: string, handler: Handler, options?: RouteOptions): this {
    return this.add('POST', pattern, handler, options);
  }
  put(pattern: string, handler: Handler, options?: RouteOptions): this {
    return this.add('PUT', pattern, handler, options);
  }
  patch(pattern: string, handler: Handler, options?: RouteOptions): this {
    return this.add('PATCH', pattern, handler, options);
  }
  delete(pattern: string, handler: Handler, options?: RouteOptions): this {
    return this.add('DELETE', pattern, handler, options);
  }
  /** The same handler for every method (used for endpoints that answer any method alike). */
  any(pattern: string, handler: Handler, options?: RouteOptions): this {
    return this.add('*', pattern, handler, options);
  }

  match(method: string, path: string): RouteMatch {
    let parts: string[];
    try {
      parts = splitPath(path).map((p) => decodeURIComponent(p));
    } catch {
      return { kind: 'not-found' };
    }
    const candidates: { route: Route; params: Record<string, string>; score: number }[] = [];
    for (const route of this.routes) {
      const params = matchSegments(route.segments, parts);
      if (!params) continue;
      // Count literal segments so the most specific pattern wins.
      const score = route.segments.filter((s) => s.kind === 'literal').length;
      candidates.push({ route, params, score });
    }
    if (candidates.length === 0) return { kind: 'not-found' };
    candidates.sort((a, b) => b.score - a.score);
    const best = candidates[0]!.score;
    const top = candidates.filter((c) => c.score === best);
    const upper = method.toUpperCase();
    const hit =
      top.find((c) => c.route.method === upper) ??
      (upper === 'HEAD' ? top.find((c) => c.route.method === 'GET') : undefined) ??
      top.find((c) => c.route.method === '*');
    if (hit) return { kind: 'found', route: hit.route, params: hit.params };
    return { kind: 'method-not-allowed', allowed: [...new Set(top.map((c) => c.route.method))] };
  }
}

function splitPath(path: string): string[] {
  return path.split('/').filter((p) => p.length > 0);
}

function matchSegments(segments: Segment[], parts: string[]): Record<string, string> | null {
  if (segments.length !== parts.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < segments.length; i++) {
    const seg = segments[i]!;
    const part = parts[i]!;
    if (seg.kind === 'literal') {
      if (seg.text !== part) return null;
    } else {
      params[seg.name] = part;
    }
  }
  return params;
}

/**
 * Glob used by the test switches and the request-log filter: `*` matches any run of
 * characters (slashes included), `:name` matches one path segment, everything else is
 * literal. "/api/*" matches every API path; "/api/tasks/:id" matches one task.
 */
export function compilePathPattern(pattern: string): RegExp {
  let source = '';
  for (let i = 0; i < pattern.length; ) {
    const ch = pattern[i]!;
    if (ch === '*') {
      source += '.*';
      i++;
    } else if (ch === ':' && /[A-Za-z_]/.test(pattern[i + 1] ?? '')) {
      let j = i + 1;
      while (j < pattern.length && /[A-Za-z0-9_]/.test(pattern[j]!)) j++;
      source += '[^/]+';
      i = j;
    } else {
      source += ch.replace(/[.+?^${}()|[\]\\]/g, '\\$&');
      i++;
    }
  }
  return new RegExp(`^${source}$`);
}
