import type { IncomingHttpHeaders } from 'node:http';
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
  /** Filled in when the answer is sent; null when the connection was dropped. */
  status: number | null;
  durationMs: number | null;
}

const MAX_ENTRIES = 2000;
const SECRET_HEADERS = new Set(['authorization', 'proxy-authorization', 'cookie']);

/** Every request the service saw (except the admin surface), newest last. */
export class RequestLog {
  private entries: LoggedRequest[] = [];
  private seq = 0;

  record(method: string, path: string, query: string, headers: IncomingHttpHeaders, bodySize: number): LoggedRequest {
    const entry: LoggedRequest = {
      seq: ++this.seq,
      at: new Date().toISOString(),
      method,
      path,
      query,
      headers: redactHeaders(headers),
      bodySize,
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
