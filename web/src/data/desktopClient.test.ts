import { apiOrigin } from 'virtual:veltora-config';
import { describe, expect, it, vi } from 'vitest';
import type { StoredToken } from '../bridge/types';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { apiBaseUrl, createDesktopClient } from './desktopClient';
import { recordingFetch } from './testSupport';

let n = 0;
function token(fields: Partial<StoredToken> = {}): StoredToken {
  n++;
  return {
    access_token: `access-${n}`,
    expires_at: Date.now() + 3_600_000,
    org_id: `org-${n}`,
    org_name: 'Org',
    user_id: '',
    email: 'dana@example.test',
    client_id: 'client',
    ...fields,
  };
}

describe('createDesktopClient', () => {
  it('talks to the API base with the session token as the desktop client', async () => {
    const rec = recordingFetch();
    const session = token({ user_id: 'u1' });
    await createDesktopClient(session, { fetchImpl: rec.fetch }).listMyTasks();
    expect(apiBaseUrl).toBe(`${apiOrigin}/api`);
    expect(rec.last().url).toBe(`${apiOrigin}/api/tasks/mine?limit=50`);
    expect(rec.last().headers).toEqual({
      Authorization: `Bearer ${session.access_token}`,
      'X-Veltora-Client': 'desktop',
    });
  });

  it('assigns new tasks to the stored user without asking who that is', async () => {
    const rec = recordingFetch(() => ({ json: { id: 't1' } }));
    await createDesktopClient(token({ user_id: 'u-stored' }), { fetchImpl: rec.fetch }).createTask({
      projectId: 'p',
      title: 'T',
    });
    expect(rec.requests.map((r) => r.url)).toEqual([`${apiOrigin}/api/tasks`]);
    expect(rec.last().json).toMatchObject({ assigneeId: 'u-stored' });
  });

  it('repairs a session without a user id once and saves it for the next start', async () => {
    const session = token();
    const stored = { ...session };
    // The identity lookup travels through the shell's HTTP facility, which the fake serves
    // with the environment's fetch.
    const identityFetch = vi.fn(() =>
      Promise.resolve(
        new Response(JSON.stringify({ id: session.org_id, currentUser: { id: 'u-looked-up' } }), {
          status: 200,
          headers: { 'content-type': 'application/json' },
        }),
      ),
    );
    vi.stubGlobal('fetch', identityFetch);
    try {
      installFakeShell({ tokens: { [session.org_id]: stored }, httpScope: [apiOrigin] });
      const rec = recordingFetch(() => ({ json: { id: 'new' } }));
      const api = createDesktopClient(session, { fetchImpl: rec.fetch });
      await Promise.all([
        api.createTask({ projectId: 'p', title: 'A' }),
        api.createTask({ projectId: 'p', title: 'B' }),
      ]);
      await api.createTask({ projectId: 'p', title: 'C' });
      expect(identityFetch).toHaveBeenCalledTimes(1);
      expect(String((identityFetch.mock.calls[0] as unknown[])[0])).toBe(
        `${apiOrigin}/api/organizations/current`,
      );
      expect(rec.requests.map((r) => (r.json as { assigneeId?: string }).assigneeId)).toEqual([
        'u-looked-up',
        'u-looked-up',
        'u-looked-up',
      ]);
      await vi.waitFor(() => expect(fakeShell().callsOf('save_token')).toHaveLength(1));
      expect(fakeShell().callsOf('save_token')[0]?.args).toEqual({
        token: { ...stored, user_id: 'u-looked-up' },
      });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('does not overwrite a session that another sign-in replaced meanwhile', async () => {
    const session = token();
    vi.stubGlobal('fetch', () =>
      Promise.resolve(
        new Response(JSON.stringify({ currentUser: { id: 'u-x' } }), { status: 200 }),
      ),
    );
    try {
      installFakeShell({
        tokens: { [session.org_id]: { ...session, access_token: 'newer' } },
        httpScope: [apiOrigin],
      });
      const rec = recordingFetch(() => ({ json: {} }));
      await createDesktopClient(session, { fetchImpl: rec.fetch }).createTask({
        projectId: 'p',
        title: 'A',
      });
      await vi.waitFor(() => expect(fakeShell().callsOf('load_token')).toHaveLength(1));
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(fakeShell().callsOf('save_token')).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('downloads attachments through the native byte download', async () => {
    const session = token();
    installFakeShell();
    fakeShell().answer('fetch_bytes', () => new Uint8Array([1, 2, 3]).buffer);
    const bytes = await createDesktopClient(session).downloadTaskAttachment('t 1', 'a1');
    expect(Array.from(bytes)).toEqual([1, 2, 3]);
    expect(fakeShell().callsOf('fetch_bytes')).toEqual([
      {
        cmd: 'fetch_bytes',
        args: {
          url: `${apiOrigin}/api/tasks/t%201/attachments/a1/download`,
          authorization: `Bearer ${session.access_token}`,
        },
      },
    ]);
  });
});
