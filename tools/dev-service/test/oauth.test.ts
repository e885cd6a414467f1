import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import {
  admin,
  authorize,
  authorizeUrl,
  bearer,
  exchange,
  json,
  pkcePair,
  registerClient,
  startServer,
  type TestServer,
} from './helpers.js';

let server: TestServer;
let origin: string;

before(async () => {
  server = await startServer();
  origin = server.origin;
});
after(() => server.stop());
beforeEach(() => admin(origin).reset());

function register(body: unknown, contentType = 'application/json'): Promise<Response> {
  return fetch(`${origin}/oauth/register`, {
    method: 'POST',
    headers: { 'Content-Type': contentType },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });
}

describe('client registration', () => {
  it('registers a public client and echoes its metadata', async () => {
    const { raw } = await registerClient(origin, 'http://127.0.0.1:45123/oauth/callback');
    assert.match(raw.client_id, /^\S{16,}$/);
    assert.equal(raw.client_name, 'Veltora Tasks (Windows)');
    assert.deepEqual(raw.redirect_uris, ['http://127.0.0.1:45123/oauth/callback']);
    assert.equal(raw.token_endpoint_auth_method, 'none');
    assert.deepEqual(raw.grant_types, ['authorization_code']);
    assert.deepEqual(raw.response_types, ['code']);
    assert.equal(raw.scope, 'tasks');
    assert.equal(typeof raw.client_id_issued_at, 'number');
  });

  it('gives every registration its own client id', async () => {
    const a = await registerClient(origin);
    const b = await registerClient(origin);
    assert.notEqual(a.clientId, b.clientId);
  });

  for (const uri of [
    'http://127.0.0.1:51000/oauth/callback',
    'http://[::1]:51000/oauth/callback',
    'https://app.example.com/oauth/callback',
    'veltora-tasks://oauth/callback',
  ]) {
    it(`accepts the redirect URI ${uri}`, async () => {
      const res = await register({ redirect_uris: [uri], token_endpoint_auth_method: 'none' });
      assert.equal(res.status, 201);
    });
  }

  const rejected: [string, unknown, string][] = [
    ['plain http to a remote host', { redirect_uris: ['http://example.com/cb'] }, 'invalid_redirect_uri'],
    ['a fragment', { redirect_uris: ['http://127.0.0.1:5000/cb#x'] }, 'invalid_redirect_uri'],
    ['a script URI', { redirect_uris: ['javascript:alert(1)'] }, 'invalid_redirect_uri'],
    ['a relative URI', { redirect_uris: ['/oauth/callback'] }, 'invalid_redirect_uri'],
    ['no redirect URIs', { redirect_uris: [] }, 'invalid_redirect_uri'],
    ['a missing redirect_uris', { client_name: 'x' }, 'invalid_redirect_uri'],
    [
      'a confidential client',
      { redirect_uris: ['http://127.0.0.1:5000/cb'], token_endpoint_auth_method: 'client_secret_basic' },
      'invalid_client_metadata',
    ],
    ['an unknown scope', { redirect_uris: ['http://127.0.0.1:5000/cb'], scope: 'tasks admin' }, 'invalid_client_metadata'],
    ['an implicit grant', { redirect_uris: ['http://127.0.0.1:5000/cb'], grant_types: ['implicit'] }, 'invalid_client_metadata'],
    ['a token response type', { redirect_uris: ['http://127.0.0.1:5000/cb'], response_types: ['token'] }, 'invalid_client_metadata'],
    ['a JSON array body', ['http://127.0.0.1:5000/cb'], 'invalid_client_metadata'],
  ];
  for (const [what, body, error] of rejected) {
    it(`rejects ${what} with ${error}`, async () => {
      const res = await register(body);
      assert.equal(res.status, 400);
      const answer = await json(res);
      assert.equal(answer.error, error);
      assert.equal(typeof answer.error_description, 'string');
    });
  }

  it('rejects a body that is not JSON', async () => {
    const res = await register('redirect_uris=http://127.0.0.1:5000/cb', 'application/x-www-form-urlencoded');
    assert.equal(res.status, 400);
    assert.equal((await json(res)).error, 'invalid_client_metadata');
  });
});

describe('authorization and token exchange', () => {
  it('signs in end to end: register, authorize on another loopback port, exchange, call the API', async () => {
    const { clientId } = await registerClient(origin, 'http://127.0.0.1:45123/oauth/callback');
    // Every sign-in listens on a new port; the registration stays valid for all of them.
    const redirectUri = 'http://127.0.0.1:61999/oauth/callback';
    const { verifier, challenge } = pkcePair();
    const back = await authorize(origin, { clientId, redirectUri, challenge, state: 'abc_DEF-123' });
    assert.equal(`${back.origin}${back.pathname}`, redirectUri);
    assert.equal(back.searchParams.get('state'), 'abc_DEF-123');
    assert.equal(back.searchParams.get('iss'), origin);
    const code = back.searchParams.get('code');
    assert.ok(code);

    const res = await exchange(origin, { code, redirectUri, clientId, verifier });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('cache-control'), 'no-store');
    const token = await json(res);
    assert.equal(token.token_type, 'Bearer');
    assert.equal(token.scope, 'tasks');
    assert.equal(typeof token.access_token, 'string');
    assert.ok(token.expires_in > 300, 'token outlives the five-minute freshness margin');

    const org = await fetch(`${origin}/api/organizations/current`, { headers: bearer(token.access_token) });
    assert.equal(org.status, 200);
    assert.equal((await json(org)).currentUser.email, 'dana@veltora.example');
  });

  it('shows a consent page whose Allow button redirects with code and state', async () => {
    const { clientId, redirectUri } = await registerClient(origin);
    const { verifier, challenge } = pkcePair();
    const pageRes = await fetch(authorizeUrl(origin, { clientId, redirectUri, challenge, state: 's1', auto: false }));
    assert.equal(pageRes.status, 200);
    const html = await pageRes.text();
    assert.match(html, />Allow</);
    assert.match(html, /Veltora Tasks \(Windows\)/);
    const requestId = /name="request_id" value="([^"]+)"/.exec(html)![1]!;

    const decision = await fetch(`${origin}/oauth/authorize/decision`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ request_id: requestId, decision: 'allow' }),
      redirect: 'manual',
    });
    assert.equal(decision.status, 303);
    const back = new URL(decision.headers.get('location')!);
    assert.equal(back.searchParams.get('state'), 's1');
    const res = await exchange(origin, { code: back.searchParams.get('code')!, redirectUri, clientId, verifier });
    assert.equal(res.status, 200);

    // The consent request is spent once used.
    const again = await fetch(`${origin}/oauth/authorize/decision`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ request_id: requestId }),
      redirect: 'manual',
    });
    assert.equal(again.status, 400);
  });

  describe('authorize errors before the redirect URI is trusted', () => {
    const cases: [string, (clientId: string) => Record<string, string>][] = [
      ['an unknown client', () => ({ client_id: 'nope' })],
      ['a redirect path that was not registered', () => ({ redirect_uri: 'http://127.0.0.1:45123/elsewhere' })],
      ['localhost instead of the registered 127.0.0.1', () => ({ redirect_uri: 'http://localhost:45123/oauth/callback' })],
      ['a remote redirect', () => ({ redirect_uri: 'https://attacker.example/cb' })],
      ['no redirect URI', () => ({ redirect_uri: '' })],
    ];
    for (const [what, change] of cases) {
      it(`shows an error page and does not redirect for ${what}`, async () => {
        const { clientId, redirectUri } = await registerClient(origin);
        const url = new URL(authorizeUrl(origin, { clientId, redirectUri, challenge: pkcePair().challenge }));
        for (const [k, v] of Object.entries(change(clientId))) {
          if (v === '') url.searchParams.delete(k);
          else url.searchParams.set(k, v);
        }
        const res = await fetch(url, { redirect: 'manual' });
        assert.equal(res.status, 400);
        assert.equal(res.headers.get('location'), null);
        assert.match(res.headers.get('content-type')!, /^text\/html/);
      });
    }
  });

  describe('authorize errors sent back to the app', () => {
    const cases: [string, Record<string, string | null>, string][] = [
      ['no code challenge', { code_challenge: null }, 'invalid_request'],
      ['a plain challenge method', { code_challenge_method: 'plain' }, 'invalid_request'],
      ['no challenge method', { code_challenge_method: null }, 'invalid_request'],
      ['a malformed challenge', { code_challenge: 'short' }, 'invalid_request'],
      ['the implicit response type', { response_type: 'token' }, 'unsupported_response_type'],
      ['a scope the client did not register', { scope: 'tasks admin' }, 'invalid_scope'],
      ['a foreign resource', { resource: 'https://elsewhere.example/mcp' }, 'invalid_target'],
      ['no state', { state: null }, 'invalid_request'],
    ];
    for (const [what, change, error] of cases) {
      it(`redirects ${what} as ${error}`, async () => {
        const { clientId, redirectUri } = await registerClient(origin);
        const url = new URL(authorizeUrl(origin, { clientId, redirectUri, challenge: pkcePair().challenge, state: 'st' }));
        for (const [k, v] of Object.entries(change)) {
          if (v === null) url.searchParams.delete(k);
          else url.searchParams.set(k, v);
        }
        const res = await fetch(url, { redirect: 'manual' });
        assert.equal(res.status, 302);
        const back = new URL(res.headers.get('location')!);
        assert.equal(`${back.origin}${back.pathname}`, redirectUri);
        assert.equal(back.searchParams.get('error'), error);
        assert.ok(back.searchParams.get('error_description'));
        assert.equal(back.searchParams.get('code'), null);
        assert.equal(back.searchParams.get('state'), change.state === null ? null : 'st');
      });
    }
  });

  describe('token errors', () => {
    async function codeFor(port = 45123) {
      const redirectUri = `http://127.0.0.1:${port}/oauth/callback`;
      const { clientId } = await registerClient(origin, redirectUri);
      const pair = pkcePair();
      const back = await authorize(origin, { clientId, redirectUri, challenge: pair.challenge });
      return { clientId, redirectUri, verifier: pair.verifier, code: back.searchParams.get('code')! };
    }

    it('rejects a verifier that does not match the challenge', async () => {
      const c = await codeFor();
      const res = await exchange(origin, { ...c, verifier: pkcePair().verifier });
      assert.equal(res.status, 400);
      assert.equal((await json(res)).error, 'invalid_grant');
    });

    it('rejects a code used twice and withdraws the token it bought', async () => {
      const c = await codeFor();
      const first = await exchange(origin, c);
      assert.equal(first.status, 200);
      const { access_token } = await json(first);
      const second = await exchange(origin, c);
      assert.equal(second.status, 400);
      assert.equal((await json(second)).error, 'invalid_grant');
      const api = await fetch(`${origin}/api/organizations/current`, { headers: bearer(access_token) });
      assert.equal(api.status, 401);
    });

    it('rejects a redirect URI other than the one authorized (another port)', async () => {
      const c = await codeFor(45123);
      const res = await exchange(origin, { ...c, redirectUri: 'http://127.0.0.1:45124/oauth/callback' });
      assert.equal(res.status, 400);
      assert.equal((await json(res)).error, 'invalid_grant');
    });

    it('rejects a code presented by another client', async () => {
      const c = await codeFor();
      const other = await registerClient(origin);
      const res = await exchange(origin, { ...c, clientId: other.clientId });
      assert.equal(res.status, 400);
      assert.equal((await json(res)).error, 'invalid_grant');
    });

    it('rejects an expired code', async () => {
      await admin(origin).switches({ codeTtlMs: 1 });
      const c = await codeFor();
      await new Promise((r) => setTimeout(r, 20));
      const res = await exchange(origin, c);
      assert.equal(res.status, 400);
      assert.equal((await json(res)).error, 'invalid_grant');
    });

    const fieldCases: [string, (c: Awaited<ReturnType<typeof codeFor>>) => Record<string, string>, number, string][] = [
      ['an unknown client', (c) => ({ ...c, clientId: 'vdc_unknown' }), 401, 'invalid_client'],
      ['an unknown code', (c) => ({ ...c, code: 'not-a-code' }), 400, 'invalid_grant'],
      ['another grant type', (c) => ({ ...c, grant_type: 'client_credentials' }), 400, 'unsupported_grant_type'],
      ['a resource that was not authorized', (c) => ({ ...c, resource: 'https://elsewhere.example/mcp' }), 400, 'invalid_target'],
      ['a malformed verifier', (c) => ({ ...c, verifier: 'too-short' }), 400, 'invalid_request'],
    ];
    for (const [what, change, status, error] of fieldCases) {
      it(`answers ${status} ${error} for ${what}`, async () => {
        const c = await codeFor();
        const res = await exchange(origin, change(c) as Parameters<typeof exchange>[1]);
        assert.equal(res.status, status);
        const body = await json(res);
        assert.equal(body.error, error);
        assert.equal(typeof body.error_description, 'string');
      });
    }

    it('rejects a JSON token request', async () => {
      const c = await codeFor();
      const res = await fetch(`${origin}/oauth/token`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ grant_type: 'authorization_code', code: c.code }),
      });
      assert.equal(res.status, 400);
      assert.equal((await json(res)).error, 'invalid_request');
    });
  });
});

describe('sign-up page', () => {
  it('sends a new user on to the authorize page it was given', async () => {
    const { clientId, redirectUri } = await registerClient(origin);
    const authorizeUrlText = authorizeUrl(origin, { clientId, redirectUri, challenge: pkcePair().challenge, auto: false });
    const path = `/oauth/authorize${authorizeUrlText.slice(authorizeUrlText.indexOf('?'))}`;
    const signUp = `${origin}/register?redirect=${encodeURIComponent(path)}`;

    const pageRes = await fetch(signUp);
    assert.equal(pageRes.status, 200);
    assert.ok((await pageRes.text()).includes('href="/oauth/authorize?'));

    const hop = await fetch(`${signUp}&auto=1`, { redirect: 'manual' });
    assert.equal(hop.status, 302);
    const next = await fetch(new URL(hop.headers.get('location')!, origin), { redirect: 'manual' });
    assert.equal(next.status, 302);
    assert.ok(new URL(next.headers.get('location')!).searchParams.get('code'));
  });

  for (const redirect of ['//evil.example/x', 'https://evil.example/', '/\\evil']) {
    it(`refuses the redirect ${redirect}`, async () => {
      const res = await fetch(`${origin}/register?redirect=${encodeURIComponent(redirect)}&auto=1`, { redirect: 'manual' });
      assert.equal(res.status, 400);
    });
  }
});
