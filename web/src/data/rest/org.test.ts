import { describe, expect, it, vi } from 'vitest';
import {
  createTracker,
  createUserIdRepairer,
  fetchImageAsDataUrl,
  fetchOrgIdentity,
  type OrgIdentity,
} from './org';
import { recordingFetch, type Responder } from '../testSupport';

describe('fetchOrgIdentity', () => {
  it('reads the organisation and user with the bearer header only', async () => {
    const rec = recordingFetch(() => ({
      json: {
        id: 'o1',
        name: 'Org',
        currentUser: { id: 'u1', email: 'a@b.c', name: 'Ann' },
        logo: 'x',
      },
    }));
    const identity = await fetchOrgIdentity({
      baseUrl: 'https://api.test/api/',
      accessToken: 'tok',
      fetchImpl: rec.fetch,
    });
    expect(identity).toEqual({ orgId: 'o1', orgName: 'Org', userId: 'u1', email: 'a@b.c' });
    expect(rec.last()).toMatchObject({
      url: 'https://api.test/api/organizations/current',
      method: 'GET',
      headers: { Authorization: 'Bearer tok' },
      signal: undefined,
    });
  });

  it.each<[string, Responder, OrgIdentity]>([
    ['a non-2xx answer', () => ({ status: 401, json: { id: 'o1' } }), {}],
    ['a network failure', () => Promise.reject(new TypeError('down')), {}],
    ['a body that is not JSON', () => ({ raw: 'nope' }), {}],
    [
      'fields that are not texts',
      () => ({ json: { id: 5, name: 'Org', currentUser: { id: 7 } } }),
      { orgName: 'Org' },
    ],
  ])('never throws on %s', async (_name, responder, expected) => {
    const rec = recordingFetch(responder);
    await expect(
      fetchOrgIdentity({ baseUrl: 'https://a', accessToken: 't', fetchImpl: rec.fetch }),
    ).resolves.toEqual(expected);
  });
});

describe('createUserIdRepairer', () => {
  function setup(
    record: { userId?: string; accessToken: string } | null,
    identity: OrgIdentity = { userId: 'u-found', orgId: 'o1' },
  ) {
    let current = record;
    const fetchIdentity = vi.fn(() => Promise.resolve(identity));
    const persist = vi.fn(() => Promise.resolve());
    const repairer = createUserIdRepairer({
      read: () => Promise.resolve(current),
      fetchIdentity,
      persist,
    });
    return { repairer, fetchIdentity, persist, set: (next: typeof record) => (current = next) };
  }

  it('answers a stored id without asking the service', async () => {
    const { repairer, fetchIdentity } = setup({ userId: 'u1', accessToken: 'a' });
    await expect(repairer.getUserId()).resolves.toBe('u1');
    expect(fetchIdentity).not.toHaveBeenCalled();
  });

  it('answers nothing without a session', async () => {
    const { repairer, fetchIdentity } = setup(null);
    await expect(repairer.getUserId()).resolves.toBeUndefined();
    expect(fetchIdentity).not.toHaveBeenCalled();
  });

  it('looks the id up once per access token, shared by concurrent callers, and persists it', async () => {
    const { repairer, fetchIdentity, persist, set } = setup({ userId: '', accessToken: 'a' });
    const answers = await Promise.all([
      repairer.getUserId(),
      repairer.getUserId(),
      repairer.getUserId(),
    ]);
    expect(answers).toEqual(['u-found', 'u-found', 'u-found']);
    await repairer.getUserId();
    expect(fetchIdentity).toHaveBeenCalledTimes(1);
    expect(fetchIdentity).toHaveBeenCalledWith('a');
    expect(persist).toHaveBeenCalledWith({ userId: 'u-found', orgId: 'o1', underAccessToken: 'a' });
    set({ accessToken: 'b' });
    await repairer.getUserId();
    expect(fetchIdentity).toHaveBeenCalledTimes(2);
    expect(fetchIdentity).toHaveBeenLastCalledWith('b');
  });

  it('keeps a lookup that found nothing until the token changes', async () => {
    const { repairer, fetchIdentity, persist } = setup({ accessToken: 'a' }, {});
    await expect(repairer.getUserId()).resolves.toBeUndefined();
    await expect(repairer.getUserId()).resolves.toBeUndefined();
    expect(fetchIdentity).toHaveBeenCalledTimes(1);
    expect(persist).not.toHaveBeenCalled();
  });

  it('ignores a failing persist and a failing read', async () => {
    const repairer = createUserIdRepairer({
      read: () => Promise.resolve({ accessToken: 'a' }),
      fetchIdentity: () => Promise.resolve({ userId: 'u9' }),
      persist: () => Promise.reject(new Error('secure store unavailable')),
    });
    await expect(repairer.getUserId()).resolves.toBe('u9');
    const broken = createUserIdRepairer({
      read: () => Promise.reject(new Error('x')),
      fetchIdentity: () => Promise.resolve({}),
      persist: () => Promise.resolve(),
    });
    await expect(broken.getUserId()).resolves.toBeUndefined();
  });
});

describe('fetchImageAsDataUrl', () => {
  const API = 'https://api.test';

  async function fetchImage(url: string, responder: Responder, maxBytes?: number) {
    const rec = recordingFetch(responder);
    const onSkip = vi.fn();
    const result = await fetchImageAsDataUrl(url, {
      apiOrigin: API,
      accessToken: 'tok',
      fetchImpl: rec.fetch,
      onSkip,
      ...(maxBytes ? { maxBytes } : {}),
    });
    return { result, onSkip, rec };
  }

  const png = (size: number) => ({
    bytes: new Uint8Array(size).fill(1),
    headers: { 'Content-Type': 'image/png' },
  });

  it('inlines an image of exactly 512 KiB and sends the token to the API origin only', async () => {
    const { result, onSkip, rec } = await fetchImage('/api/organizations/o1/logo', () =>
      png(524_288),
    );
    expect(result?.startsWith('data:image/png;base64,AQEB')).toBe(true);
    expect(result).toHaveLength('data:image/png;base64,'.length + 4 * Math.ceil(524_288 / 3));
    expect(onSkip).not.toHaveBeenCalled();
    expect(rec.last().url).toBe('https://api.test/api/organizations/o1/logo');
    expect(rec.last().headers).toEqual({ Authorization: 'Bearer tok' });

    const other = await fetchImage('https://cdn.test/logo.png', () => png(3));
    expect(other.result).toBe('data:image/png;base64,AQEB');
    expect(other.rec.last().headers).toEqual({});
  });

  it.each<[string, string, Responder, string]>([
    ['one byte over the cap', '/logo', () => png(524_289), '512KB, over the 512KB cap'],
    ['an unreadable URL', 'http://[oops', () => png(1), 'invalid URL'],
    ['a non-2xx answer', '/logo', () => ({ status: 404, raw: '' }), 'HTTP 404'],
    [
      'another content type',
      '/logo',
      () => ({ raw: '<svg/>', headers: { 'content-type': 'text/html' } }),
      'content-type text/html',
    ],
    ['no content type', '/logo', () => ({ raw: 'x' }), 'content-type missing'],
    [
      'an empty body',
      '/logo',
      () => ({ bytes: new Uint8Array(), headers: { 'content-type': 'image/png' } }),
      'empty body',
    ],
    [
      'a failed request',
      '/logo',
      () => Promise.reject(new TypeError('Failed to fetch')),
      'Failed to fetch',
    ],
  ])('refuses %s', async (_name, url, responder, reason) => {
    const { result, onSkip } = await fetchImage(url, responder);
    expect(result).toBeNull();
    expect(onSkip).toHaveBeenCalledWith(reason);
  });

  it('rounds the size against a custom cap', async () => {
    const { onSkip } = await fetchImage('/logo', () => png(3_000), 2_048);
    expect(onSkip).toHaveBeenCalledWith('3KB, over the 2KB cap');
  });
});

describe('createTracker', () => {
  it('hands the sink the event, its properties and the time, and swallows sink failures', () => {
    vi.useFakeTimers({ now: 1_700_000_000_000 });
    const sink = vi.fn();
    createTracker(sink)('task_completed', { from: 'list' });
    createTracker(sink)('opened');
    expect(sink.mock.calls).toEqual([
      [{ event: 'task_completed', props: { from: 'list' }, ts: 1_700_000_000_000 }],
      [{ event: 'opened', props: {}, ts: 1_700_000_000_000 }],
    ]);
    const track = createTracker(() => {
      throw new Error('sink broke');
    });
    expect(() => track('x')).not.toThrow();
    vi.useRealTimers();
  });
});
