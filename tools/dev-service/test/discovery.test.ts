import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { json, startServer, type TestServer } from './helpers.js';

describe('discovery', () => {
  let server: TestServer;
  let origin: string;
  before(async () => {
    server = await startServer();
    origin = server.origin;
  });
  after(() => server.stop());

  for (const path of ['/.well-known/oauth-protected-resource/mcp', '/.well-known/oauth-protected-resource']) {
    it(`serves protected-resource metadata at ${path}`, async () => {
      const res = await fetch(`${origin}${path}`, { headers: { Accept: 'application/json' } });
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type')!, /^application\/json/);
      const doc = await json(res);
      assert.equal(doc.resource, `${origin}/mcp`);
      assert.deepEqual(doc.authorization_servers, [origin]);
      assert.deepEqual(doc.scopes_supported, ['tasks']);
    });
  }

  it('serves authorization-server metadata whose endpoints all live on the same origin', async () => {
    const doc = await json(await fetch(`${origin}/.well-known/oauth-authorization-server`));
    assert.equal(doc.issuer, origin);
    assert.equal(doc.authorization_endpoint, `${origin}/oauth/authorize`);
    assert.equal(doc.token_endpoint, `${origin}/oauth/token`);
    assert.equal(doc.registration_endpoint, `${origin}/oauth/register`);
    assert.deepEqual(doc.code_challenge_methods_supported, ['S256']);
    assert.deepEqual(doc.response_types_supported, ['code']);
    assert.deepEqual(doc.grant_types_supported, ['authorization_code']);
    assert.deepEqual(doc.token_endpoint_auth_methods_supported, ['none']);
    assert.deepEqual(doc.scopes_supported, ['tasks']);
  });

  it('points an unauthenticated MCP caller at the resource metadata', async () => {
    const res = await fetch(`${origin}/mcp`, { method: 'POST' });
    assert.equal(res.status, 401);
    assert.match(res.headers.get('www-authenticate')!, /resource_metadata="[^"]+\/\.well-known\/oauth-protected-resource\/mcp"/);
  });
});

describe('configured origin', () => {
  it('uses --origin in discovery documents and API links', async () => {
    const server = await startServer(['--origin', 'http://dev.localhost:3001']);
    try {
      assert.equal(server.origin, 'http://dev.localhost:3001');
      const resource = await json(await fetch(`${server.base}/.well-known/oauth-protected-resource`));
      assert.equal(resource.resource, 'http://dev.localhost:3001/mcp');
      assert.deepEqual(resource.authorization_servers, ['http://dev.localhost:3001']);
      const as = await json(await fetch(`${server.base}/.well-known/oauth-authorization-server`));
      assert.equal(as.token_endpoint, 'http://dev.localhost:3001/oauth/token');
    } finally {
      await server.stop();
    }
  });
});
