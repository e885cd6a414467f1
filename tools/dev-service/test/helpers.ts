// Shared test helpers: start the real service as a child process on a free port and
// talk to it over HTTP, as the app and the browser tests do.

import { spawn, type ChildProcess } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const MAIN = resolve(dirname(fileURLToPath(import.meta.url)), '../src/main.js');

export interface TestServer {
  /** The public origin the service announces (discovery, redirects). */
  origin: string;
  /** Where it actually listens: http://127.0.0.1:<port>. */
  base: string;
  stop(): Promise<void>;
}

export async function startServer(extraArgs: string[] = []): Promise<TestServer> {
  const child: ChildProcess = spawn(process.execPath, [MAIN, '--port', '0', '--quiet', ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr!.on('data', (d: Buffer) => (stderr += d.toString()));
  const [origin, base] = await new Promise<[string, string]>((resolveOrigin, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`service did not start: ${stderr}`)), 10_000);
    child.stdout!.on('data', (d: Buffer) => {
      out += d.toString();
      const m = /listening on (\S+) \(127\.0\.0\.1:(\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolveOrigin([m[1]!, `http://127.0.0.1:${m[2]}`]);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`service exited with ${code}: ${stderr}`));
    });
  });
  return {
    origin,
    base,
    stop: () =>
      new Promise<void>((done) => {
        if (child.exitCode !== null) return done();
        child.once('exit', () => done());
        child.kill('SIGTERM');
      }),
  };
}

export async function json<T = any>(res: Response): Promise<T> {
  const text = await res.text();
  try {
    return JSON.parse(text) as T;
  } catch {
    throw new Error(`expected JSON from ${res.url} (HTTP ${res.status}), got: ${text.slice(0, 200)}`);
  }
}

/** The admin surface. */
export function admin(origin: string) {
  const post = (path: string, body?: unknown) =>
    fetch(`${origin}${path}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  return {
    reset: async () => {
      const res = await post('/__dev/reset');
      if (res.status !== 200) throw new Error(`reset failed: ${res.status}`);
    },
    switches: async (doc: unknown) => {
      const res = await post('/__dev/switches', doc);
      if (res.status !== 200) throw new Error(`switches failed: ${res.status} ${await res.text()}`);
      return json(res);
    },
    post,
    requests: async (query = '') => (await json(await fetch(`${origin}/__dev/requests${query}`))).requests as any[],
    mintToken: async (body: unknown = {}) => json(await post('/__dev/tokens', body)),
  };
}

export function pkcePair(): { verifier: string; challenge: string } {
  const verifier = randomBytes(32).toString('base64url');
  const challenge = createHash('sha256').update(verifier).digest('base64url');
  return { verifier, challenge };
}

export async function registerClient(
  origin: string,
  redirectUri = 'http://127.0.0.1:45123/oauth/callback',
): Promise<{ clientId: string; raw: any; redirectUri: string }> {
  const res = await fetch(`${origin}/oauth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
    body: JSON.stringify({
      client_name: 'Veltora Tasks (Windows)',
      redirect_uris: [redirectUri],
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code'],
      response_types: ['code'],
      scope: 'tasks',
    }),
  });
  if (res.status !== 201) throw new Error(`registration failed: ${res.status} ${await res.text()}`);
  const raw = await json(res);
  return { clientId: raw.client_id, raw, redirectUri };
}

export interface AuthorizeInput {
  clientId: string;
  redirectUri: string;
  challenge: string;
  state?: string;
  resource?: string;
  extra?: Record<string, string>;
  auto?: boolean;
}

/** The authorization URL the app builds, with `auto=1` unless told otherwise. */
export function authorizeUrl(origin: string, input: AuthorizeInput): string {
  const url = new URL(`${origin}/oauth/authorize`);
  const p = url.searchParams;
  p.set('response_type', 'code');
  p.set('client_id', input.clientId);
  p.set('redirect_uri', input.redirectUri);
  p.set('scope', 'tasks');
  p.set('state', input.state ?? 'state-123');
  p.set('code_challenge', input.challenge);
  p.set('code_challenge_method', 'S256');
  p.set('resource', input.resource ?? `${origin}/mcp`);
  for (const [k, v] of Object.entries(input.extra ?? {})) p.set(k, v);
  if (input.auto !== false) p.set('auto', '1');
  return url.toString();
}

/** Follows the authorize step (auto) and answers the redirect it sends the browser to. */
export async function authorize(origin: string, input: AuthorizeInput): Promise<URL> {
  const res = await fetch(authorizeUrl(origin, input), { redirect: 'manual' });
  if (res.status !== 302) throw new Error(`authorize answered ${res.status}: ${await res.text()}`);
  return new URL(res.headers.get('location')!);
}

export function exchange(
  origin: string,
  fields: { code: string; redirectUri: string; clientId: string; verifier: string; resource?: string } & Record<string, string>,
): Promise<Response> {
  const body = new URLSearchParams();
  body.set('grant_type', fields.grant_type ?? 'authorization_code');
  body.set('code', fields.code);
  body.set('redirect_uri', fields.redirectUri);
  body.set('client_id', fields.clientId);
  body.set('code_verifier', fields.verifier);
  body.set('resource', fields.resource ?? `${origin}/mcp`);
  return fetch(`${origin}/oauth/token`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/x-www-form-urlencoded', Accept: 'application/json' },
    body,
  });
}

/** Register, authorize and exchange: the whole sign-in, answering the token response. */
export async function signIn(origin: string, port = 50111): Promise<{ token: any; clientId: string }> {
  const { clientId } = await registerClient(origin, `http://127.0.0.1:${port}/oauth/callback`);
  const redirectUri = `http://127.0.0.1:${port}/oauth/callback`;
  const { verifier, challenge } = pkcePair();
  const back = await authorize(origin, { clientId, redirectUri, challenge });
  const res = await exchange(origin, { code: back.searchParams.get('code')!, redirectUri, clientId, verifier });
  if (res.status !== 200) throw new Error(`token exchange failed: ${res.status} ${await res.text()}`);
  return { token: await json(res), clientId };
}

export function bearer(token: string): Record<string, string> {
  return { Authorization: `Bearer ${token}` };
}
