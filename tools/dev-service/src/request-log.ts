import type { IncomingHttpHeaders } from 'node:http';
import type { JsonValue } from './http/errors.js';
import { compilePathPattern } from './http/router.js';

export interface LoggedRequest {
  seq: number;
  at: string;
  method: string;
  path: string;
  /** The query string without "?", "" when none. */
  query: string;
  headers: Record<string, string>;
  bodySize: number;
  /**
   * The JSON an API request carried (up to `MAX_LOGGED_JSON` bytes), so a test can tell which
   * change a request sent; null for no body, another kind of body, or a larger one.
   */
  body: JsonValue;
  /** Filled in when the answer is sent; null when the connection was dropped. */
  status: number | null;
  durationMs: number | null;
}

const MAX_ENTRIES = 2000;
const MAX_LOGGED_JSON = 16 * 1024;
const SECRET_HEADERS = new Set(['authorization', 'proxy-authorization', 'cookie']);

/** Every request the service saw (except the admin surface), newest last. */
export class RequestLog {
  private entries: LoggedRequest[] = [];
  private seq = 0;

  record(method: string, path: string, query: string, headers: IncomingHttpHeaders, body: Buffer): LoggedRequest {
    const entry: LoggedRequest = {
      seq: ++this.seq,
      at: new Date().toISOString(),
      method,
      path,
      query,
      headers: redactHeaders(headers),
      bodySize: body.length,
      body: path.startsWith('/api/') ? loggedJson(headers, body) : null,
      status: null,
      durationMs: null,
    };
    this.entries.push(entry);
    if (this.entries.length > MAX_ENTRIES) this.entries.splice(0, this.entries.length - MAX_ENTRIES);
    return entry;
  }

  list(filter: { method?: string | null; path?: string | null; since?: number | null } = {}): LoggedRequest[] {
    const regex = filter.path ? compilePathPattern(filter.path) : null;
    const method = filter.method ? filter.method.toUpperCase() : null;
    return this.entries.filter(
      (e) =>
        (!method || e.method === method) &&
        (!regex || regex.test(e.path)) &&
        (filter.since == null || e.seq > filter.since),
    );
  }

  clear(): void {
    this.entries = [];
  }
}

/** A JSON body as parsed; null when the request says it is something else, or it is too large or unreadable. */
function loggedJson(headers: IncomingHttpHeaders, body: Buffer): JsonValue {
  const type = (headers['content-type'] ?? '').split(';')[0]!.trim().toLowerCase();
  if (type !== 'application/json' || body.length === 0 || body.length > MAX_LOGGED_JSON) return null;
  try {
    return JSON.parse(body.toString('utf8')) as JsonValue;
  } catch {
    return null;
  }
}

/** Header names lower-cased; credentials keep only their scheme ("Bearer [redacted]"). */
export function redactHeaders(headers: IncomingHttpHeaders): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, raw] of Object.entries(headers)) {
    if (raw === undefined) continue;
    const value = Array.isArray(raw) ? raw.join(', ') : raw;
    if (SECRET_HEADERS.has(name)) {
      const scheme = name === 'cookie' ? '' : value.trim().split(/\s+/)[0] ?? '';
      out[name] = scheme && value.trim().includes(' ') ? `${scheme} [redacted]` : '[redacted]';
    } else {
      out[name] = value;
    }
  }
  return out;
}
