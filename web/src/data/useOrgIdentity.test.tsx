import { renderHook, waitFor } from '@testing-library/react';
import { onlineManager, QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { testQueryClient } from '../test/render';
import { loadOrgDisplay, originOf } from './rest/org';
import { recordingFetch } from './testSupport';
import { useOrgIdentity } from './useOrgIdentity';

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47]);
const base = {
  baseUrl: 'https://api.example.test/api',
  accessToken: 'tok',
  fallbackName: 'From session',
};

describe('loadOrgDisplay', () => {
  it('asks with the bearer token only and inlines a logo of the API origin', async () => {
    const rec = recordingFetch((req) =>
      req.url.endsWith('/organizations/current')
        ? { json: { name: 'Acme', logo: '/api/organizations/o1/logo' } }
        : { bytes: PNG, headers: { 'content-type': 'image/png' } },
    );
    const display = await loadOrgDisplay({ ...base, fetchImpl: rec.fetch });
    expect(display).toEqual({ name: 'Acme', logoDataUrl: 'data:image/png;base64,iVBORw==' });
    expect(rec.requests[0]).toMatchObject({
      url: 'https://api.example.test/api/organizations/current',
      method: 'GET',
      headers: { Authorization: 'Bearer tok' },
    });
    expect(Object.keys(rec.requests[0]!.headers)).toEqual(['Authorization']);
    expect(rec.requests[1]!.url).toBe('https://api.example.test/api/organizations/o1/logo');
  });

  it.each([
    ['a refusal', { status: 403, json: { error: 'no' } }],
    ['an empty name and no logo', { json: { name: '', logo: '' } }],
  ])('falls back to the session name on %s', async (_name, reply) => {
    const rec = recordingFetch(() => reply);
    expect(await loadOrgDisplay({ ...base, fetchImpl: rec.fetch })).toEqual({
      name: 'From session',
      logoDataUrl: null,
    });
    expect(rec.requests).toHaveLength(1);
  });

  it('reports a logo it will not render and shows none', async () => {
    const onLogoSkip = vi.fn();
    const rec = recordingFetch((req) =>
      req.url.endsWith('/current')
        ? { json: { name: 'Acme', logo: 'https://cdn.example.test/logo.png' } }
        : { status: 404 },
    );
    const display = await loadOrgDisplay({ ...base, fetchImpl: rec.fetch, onLogoSkip });
    expect(display).toEqual({ name: 'Acme', logoDataUrl: null });
    expect(onLogoSkip).toHaveBeenCalledWith('HTTP 404');
    // The token never leaves for another origin.
    expect(rec.requests[1]!.headers).toEqual({});
  });

  it('throws on a body that is not JSON', async () => {
    const rec = recordingFetch(() => ({ raw: '<html>' }));
    await expect(loadOrgDisplay({ ...base, fetchImpl: rec.fetch })).rejects.toThrow();
  });

  it.each([
    ['https://api.example.test/api', 'https://api.example.test'],
    ['not a url', ''],
  ])('the origin of %s', (url, origin) => expect(originOf(url)).toBe(origin));
});

describe('useOrgIdentity', () => {
  const token = { org_id: 'o1', org_name: 'From session', access_token: 'tok' } as StoredToken;
  const wrapper = ({ children }: { children?: ReactNode }) => (
    <QueryClientProvider client={testQueryClient()}>{children}</QueryClientProvider>
  );

  it('shows the session name while loading and after a failed request', async () => {
    const fetchImpl = vi.fn(() => Promise.reject(new Error('offline')));
    const { result } = renderHook(
      () => useOrgIdentity(token, { fetchImpl, baseUrl: base.baseUrl }),
      { wrapper },
    );
    expect(result.current).toEqual({ name: 'From session', logoDataUrl: null });
    await waitFor(() => expect(fetchImpl).toHaveBeenCalledTimes(1));
    expect(result.current).toEqual({ name: 'From session', logoDataUrl: null });
  });

  it('shows the service name once it answers', async () => {
    const rec = recordingFetch(() => ({ json: { name: 'Acme' } }));
    const { result } = renderHook(
      () => useOrgIdentity(token, { fetchImpl: rec.fetch, baseUrl: base.baseUrl }),
      { wrapper },
    );
    await waitFor(() => expect(result.current.name).toBe('Acme'));
  });

  it('asks again when the service answers after a start without answers', async () => {
    let reachable = false;
    const rec = recordingFetch(() => ({ json: { name: 'Acme' } }));
    const fetchImpl = vi.fn((url: string, init: Parameters<typeof rec.fetch>[1]) =>
      reachable ? rec.fetch(url, init) : Promise.reject(new Error('offline')),
    );
    const { result } = renderHook(
      () => useOrgIdentity(token, { fetchImpl, baseUrl: base.baseUrl }),
      {
        wrapper,
      },
    );
    await waitFor(() => expect(fetchImpl).toHaveBeenCalledTimes(1));
    expect(result.current.name).toBe('From session');
    reachable = true;
    onlineManager.setOnline(false);
    onlineManager.setOnline(true);
    await waitFor(() => expect(result.current.name).toBe('Acme'));
  });
});
