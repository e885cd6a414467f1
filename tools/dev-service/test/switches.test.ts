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
  signIn,
  startServer,
  type TestServer,
} from './helpers.js';

let server: TestServer;
let origin: string;
let dev: ReturnType<typeof admin>;
const DEV_TOKEN = 'vdt_dev_token_dana';

before(async () => {
  server = await startServer();
  origin = server.origin;
  dev = admin(origin);
});
after(() => server.stop());
beforeEach(() => dev.reset());

const current = () => fetch(`${origin}/api/organizations/current`, { headers: bearer(DEV_TOKEN) });

describe('error switch', () => {
  it('answers the configured status, code and text on the matching route only', async () => {
    await dev.switches({
      errors: [{ method: 'GET', path: '/api/organizations/*', status: 402, code: 'ORG_SUSPENDED', error: 'This workspace is suspended.' }],
    });
    const res = await current();
    assert.equal(res.status, 402);
    assert.deepEqual(await json(res), { error: 'This workspace is suspended.', code: 'ORG_SUSPENDED' });
    // Another method on the same path is left alone.
    assert.equal((await fetch(`${origin}/api/organizations/current`, { method: 'POST', headers: bearer(DEV_TOKEN) })).status, 405);
  });

  it('stops after `times` requests', async () => {
    await dev.post('/__dev/switches/errors', { path: '/api/organizations/current', status: 500, times: 1 });
    assert.equal((await current()).status, 500);
    assert.equal((await current()).status, 200);
  });

  it('answers OAuth endpoints in the OAuth error shape', async () => {
    await dev.switches({ errors: [{ method: 'POST', path: '/oauth/token', status: 400, code: 'invalid_client', error: 'client revoked' }] });
    const res = await fetch(`${origin}/oauth/token`, { method: 'POST', body: new URLSearchParams({ grant_type: 'authorization_code' }) });
    assert.equal(res.status, 400);
    assert.deepEqual(await json(res), { error: 'invalid_client', error_description: 'client revoked' });
  });

  it('can send an empty body and no code', async () => {
    await dev.switches({ errors: [{ path: '/api/*', status: 400, rawBody: '' }] });
    const res = await current();
    assert.equal(res.status, 400);
    assert.equal(await res.text(), '');
  });

  it('can drop the connection like a network failure', async () => {
    await dev.switches({ errors: [{ path: '/api/organizations/current', drop: true, times: 1 }] });
    await assert.rejects(current());
    assert.equal((await current()).status, 200);
  });

  it('applies to routes that do not exist and before authentication', async () => {
    await dev.switches({ errors: [{ path: '/api/tasks/:id', status: 503, code: 'MAINTENANCE', error: 'Down for maintenance.' }] });
    const res = await fetch(`${origin}/api/tasks/t1`);
    assert.equal(res.status, 503);
    assert.equal((await json(res)).code, 'MAINTENANCE');
    assert.equal((await fetch(`${origin}/api/tasks/t1/comments`)).status, 401);
  });

  const badDocs: [string, unknown][] = [
    ['an unknown section', { boom: true }],
    ['a rule without a path', { errors: [{ status: 500 }] }],
    ['a status out of range', { errors: [{ path: '/api/*', status: 99 }] }],
    ['a negative delay', { delays: [{ path: '/api/*', ms: -1 }] }],
    ['an unknown token switch', { token: { refresh: true } }],
  ];
  for (const [what, doc] of badDocs) {
    it(`refuses ${what} and changes nothing`, async () => {
      const res = await dev.post('/__dev/switches', doc);
      assert.equal(res.status, 400);
      assert.equal((await json(res)).code, 'BAD_SWITCH');
      assert.equal((await current()).status, 200);
    });
  }
});

describe('delay switch', () => {
  it('holds the matching request for the given time', async () => {
    await dev.switches({ delays: [{ method: 'GET', path: '/api/organizations/current', ms: 300 }] });
    const started = Date.now();
    assert.equal((await current()).status, 200);
    assert.ok(Date.now() - started >= 290, `took ${Date.now() - started} ms`);
    const quick = Date.now();
    await fetch(`${origin}/.well-known/oauth-authorization-server`);
    assert.ok(Date.now() - quick < 250);
  });

  it('with a status fails the request it held, not a later one to the same path answered first', async () => {
    const put = (priority: string) =>
      fetch(`${origin}/api/tasks/tsk_invoice`, {
        method: 'PUT',
        headers: { ...bearer(DEV_TOKEN), 'Content-Type': 'application/json' },
        body: JSON.stringify({ priority }),
      });
    await dev.switches({ delays: [{ method: 'PUT', path: '/api/tasks/:id', ms: 400, times: 1, status: 503 }] });
    const held = put('CRITICAL');
    while ((await dev.requests('?method=PUT')).length === 0) await new Promise((r) => setTimeout(r, 20));
    const later = await put('LOW');
    assert.equal(later.status, 200);
    const failed = await held;
    assert.equal(failed.status, 503);
    assert.match((await json(failed)).error, /503/);
    const task = (await json(await fetch(`${origin}/api/tasks/tsk_invoice`, { headers: bearer(DEV_TOKEN) }))) as { priority: string };
    assert.equal(task.priority, 'LOW');
  });
});

describe('a delayed request whose client is gone', () => {
  const get = (path: string) => fetch(`${origin}${path}`, { headers: bearer(DEV_TOKEN) });

  // Starts a delayed priority change and abandons it while the service holds it.
  async function abandonedChange(lostIfClientGone: boolean): Promise<unknown> {
    await fetch(`${origin}/__dev/requests`, { method: 'DELETE' });
    await dev.switches({
      delays: [{ method: 'PUT', path: '/api/tasks/:id', ms: 400, times: 1, ...(lostIfClientGone ? { lostIfClientGone } : {}) }],
    });
    const before = (await (await get('/api/tasks/tsk_invoice')).json()) as { priority: string };
    const abort = new AbortController();
    const sent = fetch(`${origin}/api/tasks/tsk_invoice`, {
      method: 'PUT',
      signal: abort.signal,
      headers: { ...bearer(DEV_TOKEN), 'Content-Type': 'application/json' },
      body: JSON.stringify({ priority: before.priority === 'LOW' ? 'HIGH' : 'LOW' }),
    }).catch(() => null);
    // Aborted once the service has the request, while it still waits.
    while ((await dev.requests('?method=PUT')).length === 0) await new Promise((r) => setTimeout(r, 20));
    abort.abort();
    await sent;
    // A read held as long, sent after it, ends its wait after the change's wait has ended.
    await dev.switches({ delays: [{ method: 'GET', path: '/api/tasks/:id', ms: 400, times: 1 }] });
    const after = (await (await get('/api/tasks/tsk_invoice')).json()) as { priority: string };
    return { changed: after.priority !== before.priority, log: (await dev.requests('?method=PUT'))[0]?.status };
  }

  it('is handled anyway by default, and not at all when the rule says it is lost', async () => {
    assert.deepEqual(await abandonedChange(false), { changed: true, log: null });
    await dev.reset();
    assert.deepEqual(await abandonedChange(true), { changed: false, log: null });
  });
});

describe('named rules', () => {
  const task = async () =>
    (await json(await fetch(`${origin}/api/tasks/tsk_invoice`, { headers: bearer(DEV_TOKEN) }))) as { priority: string };
  const put = (priority: string, signal?: AbortSignal) =>
    fetch(`${origin}/api/tasks/tsk_invoice`, {
      method: 'PUT',
      signal,
      headers: { ...bearer(DEV_TOKEN), 'Content-Type': 'application/json' },
      body: JSON.stringify({ priority }),
    });
  const release = async (name: string, headers: Record<string, string> = {}) => {
    const res = await fetch(`${origin}/__dev/switches/release`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', ...headers },
      body: JSON.stringify({ name }),
    });
    assert.equal(res.status, 200);
    return json(res);
  };

  it('hold a request until released, also after its client left; the release answers once it was handled', async () => {
    await dev.post('/__dev/switches/delays', { method: 'PUT', path: '/api/tasks/:id', ms: 60_000, name: 'held' });
    const abort = new AbortController();
    const sent = put('CRITICAL', abort.signal).catch(() => null);
    while ((await dev.requests('?method=PUT')).length === 0) await new Promise((r) => setTimeout(r, 20));
    abort.abort();
    await sent;
    assert.equal((await task()).priority, 'HIGH');

    assert.deepEqual(await release('held'), { released: 1 });
    assert.equal((await task()).priority, 'CRITICAL');
    // The rule went with the release: the next change is not held.
    const started = Date.now();
    assert.equal((await put('LOW')).status, 200);
    assert.ok(Date.now() - started < 5_000);
    assert.deepEqual(await release('held'), { released: 0 });
  });

  it('are removed by name and scope only', async () => {
    const path = '/api/organizations/current';
    await dev.post('/__dev/switches/errors', { path, status: 503, name: 'out' });
    await fetch(`${origin}/__dev/switches/errors`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Dev-Test': 'a' },
      body: JSON.stringify({ path, status: 402, name: 'out' }),
    });
    const statusAs = async (test: string | null) =>
      (await fetch(`${origin}${path}`, { headers: { ...bearer(DEV_TOKEN), ...(test ? { 'X-Dev-Test': test } : {}) } })).status;
    assert.deepEqual([await statusAs(null), await statusAs(null), await statusAs('a')], [503, 503, 402]);

    await release('other');
    assert.equal(await statusAs(null), 503);
    assert.deepEqual(await release('out'), { released: 0 });
    assert.deepEqual([await statusAs(null), await statusAs('a')], [200, 402]);
    await release('out', { 'X-Dev-Test': 'a' });
    assert.equal(await statusAs('a'), 200);
  });

  it('refuses a release without a name', async () => {
    const res = await dev.post('/__dev/switches/release', {});
    assert.equal(res.status, 400);
    assert.equal((await json(res)).code, 'BAD_SWITCH');
  });
});

describe('OAuth answer switches', () => {
  it('puts a wrong scope into the token answer', async () => {
    await dev.switches({ token: { scope: 'read' } });
    const { token } = await signIn(origin);
    assert.equal(token.scope, 'read');
  });

  it('leaves scope and expires_in out of the token answer when set to null', async () => {
    await dev.switches({ token: { scope: null, expiresIn: null } });
    const { token } = await signIn(origin);
    assert.equal('scope' in token, false);
    assert.equal('expires_in' in token, false);
    assert.equal(token.token_type, 'Bearer');
  });

  it('shortens the token lifetime', async () => {
    await dev.switches({ token: { expiresIn: 240 } });
    const { token } = await signIn(origin);
    assert.equal(token.expires_in, 240);
  });

  it('changes the scope of the registration answer', async () => {
    await dev.switches({ registration: { scope: 'profile' } });
    const { raw } = await registerClient(origin);
    assert.equal(raw.scope, 'profile');
  });

  it('sends an authorization error or a foreign state back to the app', async () => {
    const { clientId, redirectUri } = await registerClient(origin);
    await dev.switches({ authorize: { error: 'access_denied', errorDescription: 'The user said no.' } });
    let back = await authorize(origin, { clientId, redirectUri, challenge: pkcePair().challenge, state: 'mine' });
    assert.equal(back.searchParams.get('error'), 'access_denied');
    assert.equal(back.searchParams.get('error_description'), 'The user said no.');
    assert.equal(back.searchParams.get('state'), 'mine');

    await dev.switches({ authorize: { state: 'theirs' } });
    back = await authorize(origin, { clientId, redirectUri, challenge: pkcePair().challenge, state: 'mine' });
    assert.equal(back.searchParams.get('state'), 'theirs');
    assert.ok(back.searchParams.get('code'));
  });

  it('approves at once without auto=1 when autoApprove is on', async () => {
    const { clientId, redirectUri } = await registerClient(origin);
    await dev.switches({ authorize: { autoApprove: true } });
    const { verifier, challenge } = pkcePair();
    const url = new URL(`${origin}/oauth/authorize`);
    for (const [k, v] of Object.entries({
      response_type: 'code', client_id: clientId, redirect_uri: redirectUri, scope: 'tasks', state: 's',
      code_challenge: challenge, code_challenge_method: 'S256', resource: `${origin}/mcp`,
    })) url.searchParams.set(k, v);
    const res = await fetch(url, { redirect: 'manual' });
    assert.equal(res.status, 302);
    const code = new URL(res.headers.get('location')!).searchParams.get('code')!;
    assert.equal((await exchange(origin, { code, redirectUri, clientId, verifier })).status, 200);
  });
});

describe('switches of one test', () => {
  const as = (test: string) => ({ 'X-Dev-Test': test });
  const set = async (test: string, path: string, body: unknown, method = 'POST') => {
    const res = await fetch(`${origin}${path}`, {
      method,
      headers: { ...as(test), 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    assert.equal(res.status, 200, await res.clone().text());
    return json(res);
  };
  const currentAs = (test: string | null) =>
    fetch(`${origin}/api/organizations/current`, { headers: { ...bearer(DEV_TOKEN), ...(test ? as(test) : {}) } });

  it('apply only to requests with the same X-Dev-Test header, and others cannot use them up', async () => {
    await set('a', '/__dev/switches/errors', { path: '/api/organizations/current', status: 503, times: 1 });
    await set('b', '/__dev/switches/delays', { path: '/api/organizations/current', ms: 400 });
    await set('b', '/__dev/switches', { errors: [{ path: '/api/organizations/current', status: 402 }] });
    // Requests of no test and of another test pass untouched, however many there are.
    for (const test of [null, 'c', null]) assert.equal((await currentAs(test)).status, 200);
    const started = Date.now();
    assert.equal((await currentAs('b')).status, 402);
    assert.ok(Date.now() - started >= 400);
    // Test a's one-time rule is still there for test a, and used up by it.
    assert.equal((await currentAs('a')).status, 503);
    assert.equal((await currentAs('a')).status, 200);
    assert.deepEqual((await set('b', '/__dev/switches', undefined, 'GET')).errors, [
      { method: '*', path: '/api/organizations/current', status: 402 },
    ]);
    assert.deepEqual((await json(await fetch(`${origin}/__dev/switches`))).errors, []);
  });

  it('sit on top of the shared switches, and clearing them leaves the others', async () => {
    await dev.switches({ errors: [{ method: 'GET', path: '/api/organizations/current', status: 500 }] });
    await set('a', '/__dev/switches', { errors: [{ method: 'GET', path: '/api/organizations/current', status: 402 }] });
    await set('b', '/__dev/switches', { errors: [{ method: 'GET', path: '/api/organizations/current', status: 409 }] });
    assert.deepEqual(
      await Promise.all([null, 'a', 'b', 'c'].map(async (t) => (await currentAs(t)).status)),
      [500, 402, 409, 500],
    );
    await set('a', '/__dev/switches', undefined, 'DELETE');
    await dev.post('/__dev/switches', { errors: null });
    assert.deepEqual(
      await Promise.all([null, 'a', 'b'].map(async (t) => (await currentAs(t)).status)),
      [200, 200, 409],
    );
  });

  it('scope the OAuth answer switches too', async () => {
    const { clientId, redirectUri } = await registerClient(origin);
    await set('a', '/__dev/switches', { authorize: { state: 'theirs' }, registration: { scope: 'profile' } });
    const challenge = pkcePair().challenge;
    const plain = await authorize(origin, { clientId, redirectUri, challenge, state: 'mine' });
    assert.equal(plain.searchParams.get('state'), 'mine');
    assert.equal((await registerClient(origin)).raw.scope, 'tasks');
    const res = await fetch(authorizeUrl(origin, { clientId, redirectUri, challenge, state: 'mine' }), {
      redirect: 'manual',
      headers: as('a'),
    });
    assert.equal(new URL(res.headers.get('location')!).searchParams.get('state'), 'theirs');
  });
});

describe('request log', () => {
  it('records method, path, headers with the credential redacted, and body size', async () => {
    await fetch(`${origin}/api/organizations/current?x=1`, { headers: { ...bearer(DEV_TOKEN), 'X-Veltora-Client': 'desktop' } });
    await fetch(`${origin}/oauth/register`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"a":1}' });
    const [get, post] = await dev.requests();
    assert.equal(get.method, 'GET');
    assert.equal(get.path, '/api/organizations/current');
    assert.equal(get.query, 'x=1');
    assert.equal(get.headers.authorization, 'Bearer [redacted]');
    assert.equal(get.headers['x-veltora-client'], 'desktop');
    assert.equal(get.status, 200);
    assert.equal(get.bodySize, 0);
    assert.equal(post.method, 'POST');
    assert.equal(post.bodySize, 7);
    assert.equal(post.status, 400);
    assert.ok(!JSON.stringify(await dev.requests()).includes(DEV_TOKEN));
  });

  it('keeps the JSON an API request carried, and no other body', async () => {
    const task = await json(
      await fetch(`${origin}/api/tasks`, {
        method: 'POST',
        headers: { ...bearer(DEV_TOKEN), 'Content-Type': 'application/json' },
        body: JSON.stringify({ projectId: 'prj_website', title: 'Logged' }),
      }),
    );
    const put = (body: string, type = 'application/json; charset=utf-8') =>
      fetch(`${origin}/api/tasks/${task.id}`, { method: 'PUT', headers: { ...bearer(DEV_TOKEN), 'Content-Type': type }, body });
    await put('{"dueDate":"2027-01-15"}');
    await put('{"dueDate":null}');
    await put('{"dueDate":', 'application/json');
    await put('dueDate=2027-01-15', 'application/x-www-form-urlencoded');
    await put(JSON.stringify({ description: 'x'.repeat(17 * 1024) }));
    await fetch(`${origin}/oauth/register`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{"a":1}' });
    const bodies = (await dev.requests()).map((r) => [r.method, r.path.replace(task.id, ':id'), r.body]);
    assert.deepEqual(bodies, [
      ['POST', '/api/tasks', { projectId: 'prj_website', title: 'Logged' }],
      ['PUT', '/api/tasks/:id', { dueDate: '2027-01-15' }],
      ['PUT', '/api/tasks/:id', { dueDate: null }],
      ['PUT', '/api/tasks/:id', null],
      ['PUT', '/api/tasks/:id', null],
      ['PUT', '/api/tasks/:id', null],
      ['POST', '/oauth/register', null],
    ]);
  });

  it('leaves out the admin surface and filters by method and path', async () => {
    await current();
    await fetch(`${origin}/.well-known/oauth-authorization-server`);
    await dev.switches({});
    const all = await dev.requests();
    assert.deepEqual(all.map((r) => r.path), ['/api/organizations/current', '/.well-known/oauth-authorization-server']);
    const filtered = await dev.requests('?method=get&path=/api/*');
    assert.deepEqual(filtered.map((r) => r.path), ['/api/organizations/current']);
  });
});

describe('reset', () => {
  it('clears switches, the log and registered clients', async () => {
    const { clientId, redirectUri } = await registerClient(origin);
    await dev.switches({ errors: [{ path: '/api/*', status: 500 }] });
    await dev.reset();
    assert.equal((await current()).status, 200);
    assert.deepEqual((await dev.requests()).map((r) => r.path), ['/api/organizations/current']);
    const res = await fetch(
      `${origin}/oauth/authorize?response_type=code&client_id=${clientId}&redirect_uri=${encodeURIComponent(redirectUri)}&auto=1`,
      { redirect: 'manual' },
    );
    assert.equal(res.status, 400);
  });
});

describe('CORS', () => {
  it('grants a preflight from a page on another localhost port', async () => {
    const res = await fetch(`${origin}/api/organizations/current`, {
      method: 'OPTIONS',
      headers: {
        Origin: 'http://localhost:5181',
        'Access-Control-Request-Method': 'GET',
        'Access-Control-Request-Headers': 'authorization,x-veltora-client',
      },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'http://localhost:5181');
    assert.match(res.headers.get('access-control-allow-headers')!, /authorization/);
    assert.match(res.headers.get('access-control-allow-methods')!, /PUT/);
  });

  it('does not let an error switch break the preflight', async () => {
    await dev.switches({ errors: [{ path: '/api/*', status: 500 }] });
    const res = await fetch(`${origin}/api/organizations/current`, {
      method: 'OPTIONS',
      headers: { Origin: 'http://127.0.0.1:9000', 'Access-Control-Request-Method': 'GET' },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get('access-control-allow-origin'), 'http://127.0.0.1:9000');
  });

  it('marks real answers for local origins, and grants nothing to other origins', async () => {
    const local = await fetch(`${origin}/api/organizations/current`, { headers: { ...bearer(DEV_TOKEN), Origin: 'http://localhost:5181' } });
    assert.equal(local.headers.get('access-control-allow-origin'), 'http://localhost:5181');
    const foreign = await fetch(`${origin}/api/organizations/current`, {
      method: 'OPTIONS',
      headers: { Origin: 'https://evil.example', 'Access-Control-Request-Method': 'GET' },
    });
    assert.equal(foreign.headers.get('access-control-allow-origin'), null);
  });
});
