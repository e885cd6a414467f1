import { describe, expect, it } from 'vitest';
import {
  clientFailureAction,
  clientIdCache,
  clientIdKeys,
  createClientIdCache,
  resolveClientId,
  type ClientFailureFacts,
  type ClientIdMarker,
} from './clientId';
import { fakeAuthServer, json } from './testSupport';

const LOOPBACK = 'http://127.0.0.1:5000/oauth/callback';
const keys = clientIdKeys('tasks');

function stored(): Record<string, string | null> {
  return {
    id: localStorage.getItem(keys.id),
    failCount: localStorage.getItem(keys.failCount),
    redirectKind: localStorage.getItem(keys.redirectKind),
  };
}

describe('the client-id cache', () => {
  it('uses the three keys of the scope', () => {
    expect(keys).toEqual({
      id: 'veltora.clientId.tasks',
      failCount: 'veltora.clientId.tasks.failCount',
      redirectKind: 'veltora.clientId.tasks.redirectKind',
    });
  });

  it('stores the id with the kind of its redirect URI', async () => {
    const cases: [string | undefined, string | null][] = [
      [LOOPBACK, 'loopback'],
      ['HTTPS://example.test/cb', 'loopback'],
      ['veltora-tasks://oauth', 'scheme'],
      [undefined, null],
    ];
    for (const [uri, kind] of cases) {
      localStorage.clear();
      await clientIdCache.setCachedClientId('client-1', uri);
      expect(stored()).toEqual({ id: 'client-1', failCount: null, redirectKind: kind });
    }
  });

  it('gives the id for any loopback port, and for no URI at all', async () => {
    expect(await clientIdCache.getCachedClientId(LOOPBACK)).toBeNull();
    await clientIdCache.setCachedClientId('client-1', LOOPBACK);
    expect(await clientIdCache.getCachedClientId('http://127.0.0.1:6000/oauth/callback')).toBe(
      'client-1',
    );
    expect(await clientIdCache.getCachedClientId()).toBe('client-1');
  });

  it('counts an id stored without a kind as loopback', async () => {
    localStorage.setItem(keys.id, 'old-client');
    expect(await clientIdCache.getCachedClientId(LOOPBACK)).toBe('old-client');
  });

  it('drops all three keys when the id was registered for a scheme redirect', async () => {
    await clientIdCache.setCachedClientId('scheme-client', 'veltora-tasks://oauth');
    localStorage.setItem(keys.failCount, '1');
    expect(await clientIdCache.getCachedClientId(LOOPBACK)).toBeNull();
    expect(stored()).toEqual({ id: null, failCount: null, redirectKind: null });
  });

  it('counts failures in decimal text and tolerates a corrupt count', async () => {
    expect(await clientIdCache.getClientFailures()).toBe(0);
    expect(await clientIdCache.recordClientFailure()).toBe(1);
    expect(await clientIdCache.recordClientFailure()).toBe(2);
    expect(localStorage.getItem(keys.failCount)).toBe('2');
    localStorage.setItem(keys.failCount, 'lots');
    expect(await clientIdCache.getClientFailures()).toBe(0);
    expect(await clientIdCache.recordClientFailure()).toBe(1);
  });

  it('clears the count alone, or everything', async () => {
    await clientIdCache.setCachedClientId('client-1', LOOPBACK);
    await clientIdCache.recordClientFailure();
    await clientIdCache.clearClientFailures();
    expect(stored()).toEqual({ id: 'client-1', failCount: null, redirectKind: 'loopback' });
    await clientIdCache.recordClientFailure();
    await clientIdCache.clearCachedClientId();
    expect(stored()).toEqual({ id: null, failCount: null, redirectKind: null });
  });

  it('keeps each scope apart', async () => {
    await createClientIdCache('other').setCachedClientId('other-client', LOOPBACK);
    expect(await clientIdCache.getCachedClientId(LOOPBACK)).toBeNull();
    expect(localStorage.getItem('veltora.clientId.other')).toBe('other-client');
  });
});

describe('resolveClientId', () => {
  it('uses a cached id without registering and marks it as cached', async () => {
    const server = fakeAuthServer();
    await clientIdCache.setCachedClientId('cached-client', 'http://127.0.0.1:1234/oauth/callback');
    const marker: ClientIdMarker = {};
    const id = await resolveClientId(`${server.origin}/oauth/register`, LOOPBACK, marker, {
      fetchImpl: server.fetch,
    });
    expect(id).toBe('cached-client');
    expect(marker.fromCache).toBe(true);
    expect(server.requests).toEqual([]);
  });

  it('registers and caches a new id for a loopback redirect', async () => {
    const server = fakeAuthServer();
    const marker: ClientIdMarker = {};
    const id = await resolveClientId(`${server.origin}/oauth/register`, LOOPBACK, marker, {
      fetchImpl: server.fetch,
    });
    expect(id).toBe('client-1');
    expect(marker.fromCache).toBeUndefined();
    expect(stored()).toEqual({ id: 'client-1', failCount: null, redirectKind: 'loopback' });
  });

  it('refuses a server without dynamic registration', async () => {
    await expect(resolveClientId(undefined, LOOPBACK, {})).rejects.toThrow(
      'The authorization server does not support dynamic registration.',
    );
  });

  it('caches nothing when the registration lacks the tasks scope', async () => {
    const server = fakeAuthServer();
    server.route('POST /oauth/register', () => json(201, { client_id: 'c', scope: 'profile' }));
    await expect(
      resolveClientId(`${server.origin}/oauth/register`, LOOPBACK, {}, { fetchImpl: server.fetch }),
    ).rejects.toThrow(/^The Tasks companion needs a server update on this workspace/);
    expect(stored().id).toBeNull();
  });
});

describe('clientFailureAction', () => {
  const base: ClientFailureFacts = {
    usedCachedClient: true,
    serverRejectedClient: false,
    priorFailures: 0,
    threshold: 2,
  };
  const rows: [string, Partial<ClientFailureFacts>, string][] = [
    ['a first failure with the cached id', {}, 'count'],
    ['a second failure in a row', { priorFailures: 1 }, 'purge'],
    ['the server rejecting the client', { serverRejectedClient: true }, 'purge'],
    [
      'the server rejecting a fresh client',
      { serverRejectedClient: true, usedCachedClient: false },
      'purge',
    ],
    ['a fresh registration', { usedCachedClient: false, priorFailures: 5 }, 'ignore'],
  ];
  for (const [name, facts, action] of rows) {
    it(`${action}s on ${name}`, () => {
      expect(clientFailureAction({ ...base, ...facts })).toBe(action);
    });
  }
});
