import type { IncomingMessage, ServerResponse } from 'node:http';
import { apiError, HttpError, type JsonValue } from './errors.js';

/** Who is calling, once the bearer token was checked. */
export interface AuthInfo {
  token: string;
  userId: string;
  orgId: string;
  scope: string;
  clientId: string | null;
}

/**
 * One request as a handler sees it: the parsed URL, the whole body (already read),
 * route parameters, the caller (on authenticated routes) and answer helpers.
 */
export class RequestContext {
  readonly method: string;
  readonly path: string;
  readonly query: URLSearchParams;
  params: Record<string, string> = {};
  auth: AuthInfo | null = null;

  constructor(
    readonly req: IncomingMessage,
    readonly res: ServerResponse,
    readonly url: URL,
    readonly body: Buffer,
  ) {
    this.method = (req.method ?? 'GET').toUpperCase();
    this.path = url.pathname;
    this.query = url.searchParams;
  }

  header(name: string): string | undefined {
    const value = this.req.headers[name.toLowerCase()];
    return Array.isArray(value) ? value.join(', ') : value;
  }

  /** The media type of the body without parameters, lower-cased ("" when absent). */
  get contentType(): string {
    return (this.header('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
  }

  /** The caller; throws when called on a route that does not authenticate. */
  get caller(): AuthInfo {
    if (!this.auth) throw new Error(`route ${this.method} ${this.path} read the caller without auth`);
    return this.auth;
  }

  /** The body parsed as JSON; an empty body reads as `undefined`. Answers 400 on bad JSON. */
  json<T = unknown>(): T | undefined {
    if (this.body.length === 0) return undefined;
    try {
      return JSON.parse(this.body.toString('utf8')) as T;
    } catch {
      throw apiError(400, 'BAD_JSON', 'The request body is not valid JSON.');
    }
  }

  /** A JSON object body, or a 400 answer. */
  jsonObject(): Record<string, unknown> {
    const value = this.json();
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      throw apiError(400, 'BAD_REQUEST', 'The request body must be a JSON object.');
    }
    return value as Record<string, unknown>;
  }

  /** The body as form fields (application/x-www-form-urlencoded). */
  form(): URLSearchParams {
    return new URLSearchParams(this.body.toString('utf8'));
  }

  send(status: number, body: string | Buffer, headers: Record<string, string> = {}): void {
    const bytes = typeof body === 'string' ? Buffer.from(body, 'utf8') : body;
    this.res.writeHead(status, { ...headers, 'Content-Length': String(bytes.length) });
    this.res.end(this.method === 'HEAD' ? undefined : bytes);
  }

  sendJson(status: number, value: JsonValue | object, headers: Record<string, string> = {}): void {
    this.send(status, JSON.stringify(value), {
      'Content-Type': 'application/json; charset=utf-8',
      ...headers,
    });
  }

  sendHtml(status: number, html: string, headers: Record<string, string> = {}): void {
    this.send(status, html, {
      'Content-Type': 'text/html; charset=utf-8',
      'Cache-Control': 'no-store',
      ...headers,
    });
  }

  noContent(): void {
    this.res.writeHead(204);
    this.res.end();
  }

  redirect(location: string, status = 302): void {
    this.res.writeHead(status, { Location: location, 'Cache-Control': 'no-store', 'Content-Length': '0' });
    this.res.end();
  }
}

export function sendHttpError(res: ServerResponse, err: HttpError, head: boolean): void {
  const isText = typeof err.body === 'string';
  const bytes = Buffer.from(isText ? (err.body as string) : JSON.stringify(err.body), 'utf8');
  res.writeHead(err.status, {
    'Content-Type': isText ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    ...err.headers,
    'Content-Length': String(bytes.length),
  });
  res.end(head ? undefined : bytes);
}
