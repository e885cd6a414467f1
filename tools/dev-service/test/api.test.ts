import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, it } from 'node:test';
import { admin, bearer, json, signIn, startServer, type TestServer } from './helpers.js';

let server: TestServer;
let origin: string;

before(async () => {
  server = await startServer();
  origin = server.origin;
});
after(() => server.stop());
beforeEach(() => admin(origin).reset());

describe('API authentication', () => {
  const cases: [string, () => Promise<Record<string, string>>, number, string][] = [
    ['no token', async () => ({}), 401, 'UNAUTHORIZED'],
    ['an unknown token', async () => bearer('vdt_made_up'), 401, 'UNAUTHORIZED'],
    ['a non-bearer scheme', async () => ({ Authorization: 'Basic ZGFuYTpwdw==' }), 401, 'UNAUTHORIZED'],
    ['an expired token', async () => bearer((await admin(origin).mintToken({ expiresIn: 0 })).access_token), 401, 'OAUTH_TOKEN_EXPIRED'],
    ['a token without the tasks scope', async () => bearer((await admin(origin).mintToken({ scope: 'profile' })).access_token), 403, 'SCOPE_DENIED'],
  ];
  for (const [what, headers, status, code] of cases) {
    it(`answers ${status} ${code} for ${what}`, async () => {
      const res = await fetch(`${origin}/api/organizations/current`, { headers: await headers() });
      assert.equal(res.status, status);
      const body = await json(res);
      assert.equal(body.code, code);
      assert.equal(typeof body.error, 'string');
      assert.ok(body.error.length > 0);
    });
  }

  it('checks the token before saying a route does not exist', async () => {
    assert.equal((await fetch(`${origin}/api/no-such-thing`)).status, 401);
    const res = await fetch(`${origin}/api/no-such-thing`, { headers: bearer((await admin(origin).mintToken()).access_token) });
    assert.equal(res.status, 404);
    assert.equal((await json(res)).code, 'NOT_FOUND');
  });

  it('answers 405 for a known path with another method', async () => {
    const res = await fetch(`${origin}/api/organizations/current`, {
      method: 'DELETE',
      headers: bearer((await admin(origin).mintToken()).access_token),
    });
    assert.equal(res.status, 405);
    assert.equal((await json(res)).code, 'METHOD_NOT_ALLOWED');
  });
});

describe('current organisation', () => {
  it('answers the workspace and the signed-in user for a token from the sign-in flow', async () => {
    const { token } = await signIn(origin);
    const res = await fetch(`${origin}/api/organizations/current`, {
      headers: { ...bearer(token.access_token), 'X-Veltora-Client': 'desktop' },
    });
    assert.equal(res.status, 200);
    const org = await json(res);
    assert.equal(org.id, 'org_veltora_dev');
    assert.equal(org.name, 'Veltora Dev Workspace');
    assert.deepEqual(
      { id: org.currentUser.id, name: org.currentUser.name, email: org.currentUser.email },
      { id: 'usr_dana', name: 'Dana Reyes', email: 'dana@veltora.example' },
    );
    assert.equal(org.logo, `${origin}/api/organizations/org_veltora_dev/logo`);
  });

  it('serves the logo as a PNG to the bearer', async () => {
    const token = (await admin(origin).mintToken()).access_token;
    const org = await json(await fetch(`${origin}/api/organizations/current`, { headers: bearer(token) }));
    const res = await fetch(org.logo, { headers: bearer(token) });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'image/png');
    const bytes = Buffer.from(await res.arrayBuffer());
    assert.deepEqual([...bytes.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
    assert.ok(bytes.length < 524_288);
  });

  it('lists the agent personas of the workspace', async () => {
    const token = (await admin(origin).mintToken()).access_token;
    const { agents } = await json(await fetch(`${origin}/api/organizations/current/agents`, { headers: bearer(token) }));
    assert.ok(agents.length > 0);
    assert.ok(agents.every((a: any) => a.isAgentPersona === true && a.id));
  });

  it('accepts the seeded development token', async () => {
    const res = await fetch(`${origin}/api/organizations/current`, { headers: bearer('vdt_dev_token_dana') });
    assert.equal(res.status, 200);
  });
});
