import { createHash } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { oauthResourceUrl } from '../bridge/constants';
import {
  base64UrlEncode,
  buildAuthorizeUrl,
  buildSignUpUrl,
  createPkcePair,
  discoverOAuth,
  exchangeCode,
  hasScope,
  OAuthRequestError,
  parseRedirect,
  randomToken,
  readOAuthError,
  registerClient,
  serverUpdateText,
  tokenExpiresAt,
} from './oauth';
import { fakeAuthServer, json } from './testSupport';

const RESOURCE = 'https://mcp.test/mcp';
const AS_META = '/.well-known/oauth-authorization-server';
const URL_ALPHABET = /^[A-Za-z0-9_-]+$/;

describe('discoverOAuth', () => {
  it('finds the endpoints through the protected resource and asks for JSON', async () => {
    const server = fakeAuthServer();
    await expect(discoverOAuth(RESOURCE, server.fetch)).resolves.toEqual({
      issuer: 'https://mcp.test',
      authorizationEndpoint: 'https://mcp.test/oauth/authorize',
      tokenEndpoint: 'https://mcp.test/oauth/token',
      registrationEndpoint: 'https://mcp.test/oauth/register',
    });
    expect(server.requests.map((r) => [r.method, r.url, r.headers.accept])).toEqual([
      ['GET', 'https://mcp.test/.well-known/oauth-protected-resource', 'application/json'],
      ['GET', `https://mcp.test${AS_META}`, 'application/json'],
    ]);
  });

  // Whatever goes wrong with the protected-resource metadata, the resource's origin serves.
  const unusableResourceMetadata: [string, () => Response][] = [
    [
      'unreachable',
      () => {
        throw new TypeError('connection refused');
      },
    ],
    ['404', () => new Response('no', { status: 404 })],
    ['not JSON', () => new Response('{oops', { status: 200 })],
    ['without authorization_servers', () => json(200, { resource: RESOURCE })],
    ['with an empty first server', () => json(200, { authorization_servers: [''] })],
  ];
  for (const [name, route] of unusableResourceMetadata) {
    it(`uses the resource origin when the resource metadata is ${name}`, async () => {
      const server = fakeAuthServer();
      server.route('GET /.well-known/oauth-protected-resource', route);
      const metadata = await discoverOAuth(RESOURCE, server.fetch);
      expect(metadata.tokenEndpoint).toBe('https://mcp.test/oauth/token');
      expect(server.requests.at(-1)!.url).toBe(`https://mcp.test${AS_META}`);
    });
  }

  it('drops one trailing slash of the named server, so no double slash is requested', async () => {
    const server = fakeAuthServer();
    server.route('GET /.well-known/oauth-protected-resource', () =>
      json(200, { authorization_servers: ['https://mcp.test/'] }),
    );
    await discoverOAuth(RESOURCE, server.fetch);
    expect(server.requests.at(-1)!.url).toBe(`https://mcp.test${AS_META}`);
  });

  it('takes the server as the issuer when the metadata names none', async () => {
    const server = fakeAuthServer();
    server.route(`GET ${AS_META}`, () =>
      json(200, {
        authorization_endpoint: 'https://mcp.test/authorize',
        token_endpoint: 'https://mcp.test/token',
      }),
    );
    await expect(discoverOAuth(RESOURCE, server.fetch)).resolves.toEqual({
      issuer: 'https://mcp.test',
      authorizationEndpoint: 'https://mcp.test/authorize',
      tokenEndpoint: 'https://mcp.test/token',
      registrationEndpoint: undefined,
    });
  });

  it('throws a plain value naming the status and URL when the metadata fails', async () => {
    const server = fakeAuthServer();
    server.route(`GET ${AS_META}`, () => new Response('down', { status: 503 }));
    const thrown: unknown = await discoverOAuth(RESOURCE, server.fetch).catch((e: unknown) => e);
    expect(thrown).not.toBeInstanceOf(Error);
    expect(thrown).toEqual({
      status: 503,
      code: null,
      message: `Discovery failed (503) for https://mcp.test${AS_META}`,
    });
  });

  const blocked: [string, Record<string, unknown>, string][] = [
    [
      'a token endpoint on another origin',
      { token_endpoint: 'https://evil.test:8443/token' },
      'Sign-in blocked: the server pointed the token endpoint at https://evil.test:8443, which is not https://mcp.test.',
    ],
    [
      'an issuer on another origin (checked first)',
      { issuer: 'https://other.test', token_endpoint: 'https://evil.test/token' },
      'Sign-in blocked: the server pointed the issuer at https://other.test, which is not https://mcp.test.',
    ],
    [
      'a relative authorization endpoint',
      { authorization_endpoint: '/oauth/authorize' },
      'Sign-in blocked: the server sent a malformed the authorization endpoint.',
    ],
    [
      'a registration endpoint over plain http',
      { registration_endpoint: 'http://mcp.test/register' },
      'Sign-in blocked: the server pointed the registration endpoint at http://mcp.test, which is not https://mcp.test.',
    ],
  ];
  for (const [name, override, text] of blocked) {
    it(`refuses ${name}`, async () => {
      const server = fakeAuthServer();
      server.route(`GET ${AS_META}`, () =>
        json(200, {
          issuer: 'https://mcp.test',
          authorization_endpoint: 'https://mcp.test/oauth/authorize',
          token_endpoint: 'https://mcp.test/oauth/token',
          ...override,
        }),
      );
      await expect(discoverOAuth(RESOURCE, server.fetch)).rejects.toThrow(text);
    });
  }
});

describe('random values and PKCE', () => {
  it('encodes base64url without padding', () => {
    const cases: [number[], string][] = [
      [[], ''],
      [[0xff], '_w'],
      [[0xfb, 0xff], '-_8'],
      [[0xff, 0xff, 0xff], '____'],
      [[0x66, 0x6f, 0x6f, 0x62], 'Zm9vYg'],
    ];
    for (const [bytes, text] of cases) expect(base64UrlEncode(Uint8Array.from(bytes))).toBe(text);
  });

  it('makes a 43-character verifier whose S256 challenge is 43 characters', async () => {
    const pair = await createPkcePair();
    expect(pair.method).toBe('S256');
    expect(pair.verifier).toHaveLength(43);
    expect(pair.challenge).toHaveLength(43);
    expect(pair.verifier).toMatch(URL_ALPHABET);
    expect(pair.challenge).toMatch(URL_ALPHABET);
    expect(pair.challenge).toBe(createHash('sha256').update(pair.verifier).digest('base64url'));
    expect((await createPkcePair()).verifier).not.toBe(pair.verifier);
  });

  it('makes a 22-character state from 16 random bytes', () => {
    const states = new Set(Array.from({ length: 50 }, () => randomToken(16)));
    expect(states.size).toBe(50);
    for (const state of states) expect(state).toMatch(/^[A-Za-z0-9_-]{22}$/);
  });
});

describe('registerClient', () => {
  it('posts the client metadata with its keys in order and answers the id as text', async () => {
    const server = fakeAuthServer();
    server.route('POST /oauth/register', () => json(201, { client_id: 42, scope: 'tasks' }));
    const result = await registerClient(
      'https://mcp.test/oauth/register',
      {
        redirectUri: 'http://127.0.0.1:5000/oauth/callback',
        clientName: 'Veltora Tasks (Windows)',
        scope: 'tasks',
      },
      server.fetch,
    );
    expect(result).toEqual({ clientId: '42', raw: { client_id: 42, scope: 'tasks' } });
    const [request] = server.requestsTo('/oauth/register');
    expect(request!.headers).toMatchObject({
      'content-type': 'application/json',
      accept: 'application/json',
    });
    expect(request!.body).toBe(
      JSON.stringify({
        client_name: 'Veltora Tasks (Windows)',
        redirect_uris: ['http://127.0.0.1:5000/oauth/callback'],
        token_endpoint_auth_method: 'none',
        grant_types: ['authorization_code'],
        response_types: ['code'],
        scope: 'tasks',
      }),
    );
  });

  it('throws the server’s OAuth error', async () => {
    const server = fakeAuthServer();
    server.route('POST /oauth/register', () =>
      json(400, { error: 'invalid_redirect_uri', error_description: 'Not that one.' }),
    );
    const thrown = await registerClient(
      'https://mcp.test/oauth/register',
      { redirectUri: 'http://x', clientName: 'n', scope: 'tasks' },
      server.fetch,
    ).catch((e: unknown) => e);
    expect(thrown).toBeInstanceOf(OAuthRequestError);
    expect(thrown).toMatchObject({
      status: 400,
      code: 'invalid_redirect_uri',
      message: 'Not that one.',
    });
  });
});

describe('readOAuthError', () => {
  const cases: [string, Response, { status: number; code: string | null; message: string }][] = [
    [
      'error and description',
      json(401, { error: 'invalid_client', error_description: 'Unknown client.' }),
      { status: 401, code: 'invalid_client', message: 'Unknown client.' },
    ],
    [
      'error only',
      json(400, { error: 'invalid_grant' }),
      { status: 400, code: 'invalid_grant', message: 'invalid_grant' },
    ],
    [
      'a body that is not JSON',
      new Response('<html>', { status: 502, statusText: 'Bad Gateway' }),
      { status: 502, code: null, message: 'Bad Gateway' },
    ],
    [
      'fields that are not texts',
      json(400, { error: 7, error_description: ['x'] }, 'Bad Request'),
      { status: 400, code: null, message: 'Bad Request' },
    ],
    [
      'nothing at all',
      new Response('', { status: 500 }),
      { status: 500, code: null, message: 'Request failed' },
    ],
  ];
  for (const [name, response, expected] of cases) {
    it(`reads ${name}`, async () => {
      const error = await readOAuthError(response);
      expect({ status: error.status, code: error.code, message: error.message }).toEqual(expected);
    });
  }
});

describe('buildAuthorizeUrl', () => {
  const request = {
    clientId: 'client-1',
    redirectUri: 'http://127.0.0.1:5000/oauth/callback',
    state: 'state-1',
    codeChallenge: 'challenge-1',
  };

  it('sets the parameters in order with the resource indicator', () => {
    const url = new URL(
      buildAuthorizeUrl({ ...request, authorizationEndpoint: 'https://mcp.test/oauth/authorize' }),
    );
    expect(url.origin + url.pathname).toBe('https://mcp.test/oauth/authorize');
    expect([...url.searchParams]).toEqual([
      ['response_type', 'code'],
      ['client_id', 'client-1'],
      ['redirect_uri', 'http://127.0.0.1:5000/oauth/callback'],
      ['scope', 'tasks'],
      ['state', 'state-1'],
      ['code_challenge', 'challenge-1'],
      ['code_challenge_method', 'S256'],
      ['resource', oauthResourceUrl],
    ]);
  });

  it('keeps the endpoint’s own parameters and replaces a scope in its place', () => {
    const url = new URL(
      buildAuthorizeUrl({
        ...request,
        authorizationEndpoint: 'https://mcp.test/oauth/authorize?scope=read+write&tenant=a',
        resource: RESOURCE,
      }),
    );
    expect([...url.searchParams.keys()]).toEqual([
      'scope',
      'tenant',
      'response_type',
      'client_id',
      'redirect_uri',
      'state',
      'code_challenge',
      'code_challenge_method',
      'resource',
    ]);
    expect(url.searchParams.getAll('scope')).toEqual(['tasks']);
    expect(url.searchParams.get('tenant')).toBe('a');
    expect(url.searchParams.get('resource')).toBe(RESOURCE);
  });
});

describe('buildSignUpUrl', () => {
  it('sends the authorize query through the web app’s register page', () => {
    const authorizeUrl =
      'https://mcp.test/oauth/authorize?client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Foauth%2Fcallback';
    const url = buildSignUpUrl({ authorizeUrl, appBaseUrl: 'https://app.test/' });
    expect(url).toBe(
      'https://app.test/register?redirect=' +
        encodeURIComponent(
          '/oauth/authorize?client_id=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Foauth%2Fcallback',
        ),
    );
    expect(new URL(url).searchParams.get('redirect')).toMatch(/^\/oauth\/authorize\?client_id=c&/);
  });

  it('refuses a path the web app would not accept', () => {
    for (const authorizeUrl of [
      'https://mcp.test/oauth/authorize?next=https://elsewhere.test/',
      'https://mcp.test/oauth/authorize?next=a\\b',
    ]) {
      expect(() => buildSignUpUrl({ authorizeUrl, appBaseUrl: 'https://app.test' })).toThrow(
        'Could not build a sign-up link the web app would accept. Please report this.',
      );
    }
  });
});

describe('parseRedirect', () => {
  it('reads the four OAuth parameters, leaving missing ones out', () => {
    expect(
      parseRedirect(
        'http://127.0.0.1:5000/oauth/callback?code=c1&state=s1&error=access_denied&error_description=No+thanks',
      ),
    ).toEqual({ code: 'c1', state: 's1', error: 'access_denied', errorDescription: 'No thanks' });
    expect(parseRedirect('http://127.0.0.1:5000/oauth/callback?iss=x')).toEqual({});
  });
});

describe('exchangeCode', () => {
  const request = {
    tokenEndpoint: 'https://mcp.test/oauth/token',
    code: 'code-1',
    redirectUri: 'http://127.0.0.1:5000/oauth/callback',
    clientId: 'client-1',
    codeVerifier: 'verifier-1',
    resource: RESOURCE,
  };

  it('posts the form fields in order and answers the token JSON', async () => {
    const server = fakeAuthServer();
    const answer = await exchangeCode(request, server.fetch);
    expect(answer).toMatchObject({ token_type: 'Bearer', scope: 'tasks' });
    const [sent] = server.requestsTo('/oauth/token');
    expect(sent!.headers).toMatchObject({
      'content-type': 'application/x-www-form-urlencoded',
      accept: 'application/json',
    });
    expect([...new URLSearchParams(sent!.body!)]).toEqual([
      ['grant_type', 'authorization_code'],
      ['code', 'code-1'],
      ['redirect_uri', 'http://127.0.0.1:5000/oauth/callback'],
      ['client_id', 'client-1'],
      ['code_verifier', 'verifier-1'],
      ['resource', RESOURCE],
    ]);
  });

  it('throws the token endpoint’s error', async () => {
    const server = fakeAuthServer();
    server.route('POST /oauth/token', () =>
      json(400, { error: 'invalid_grant', error_description: 'The code expired.' }),
    );
    await expect(exchangeCode(request, server.fetch)).rejects.toMatchObject({
      status: 400,
      code: 'invalid_grant',
      message: 'The code expired.',
    });
  });
});

describe('expiry, scope and the server-update text', () => {
  it('counts expires_in in seconds and defaults to 90 days', () => {
    const now = 1_700_000_000_000;
    expect(tokenExpiresAt({ expires_in: 3600 }, now)).toBe(now + 3_600_000);
    expect(tokenExpiresAt({}, now)).toBe(now + 90 * 86_400_000);
    expect(tokenExpiresAt({ expires_in: '3600' }, now)).toBe(now + 90 * 86_400_000);
  });

  it('matches whole scope words only', () => {
    const cases: [unknown, boolean][] = [
      ['tasks', true],
      ['read tasks', true],
      ['  read\ttasks\n', true],
      ['tasks:read', false],
      ['taskss', false],
      ['', false],
      [undefined, false],
      [['tasks'], false],
    ];
    for (const [scope, expected] of cases) expect(hasScope(scope, 'tasks')).toBe(expected);
  });

  it('words the server-update text with the product label', () => {
    expect(serverUpdateText()).toBe(
      'The Tasks companion needs a server update on this workspace before it can connect. If it was just updated, sign in again.',
    );
  });
});
