import { createHash } from 'node:crypto';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fixClock } from '../test/clock';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { clientIdCache, clientIdKeys } from './clientId';
import {
  createSignInService,
  isSignInCancelled,
  isTokenFresh,
  sessionErrorText,
  signInConfig,
  signInTexts,
  type SignInService,
} from './signInService';
import { fakeAuthServer, json, TEST_ACCESS_TOKEN, type FakeAuthServer } from './testSupport';

const NOW = Date.parse('2025-05-01T10:00:00Z');
const SERVER_UPDATE = /^The Tasks companion needs a server update on this workspace/;
const keys = clientIdKeys('tasks');

let server: FakeAuthServer;
let service: SignInService;

beforeEach(() => {
  installFakeShell();
  server = fakeAuthServer();
  service = createSignInService(
    {
      ...signInConfig,
      oauthResource: `${server.origin}/mcp`,
      restBaseUrl: `${server.origin}/api`,
      appBaseUrl: 'https://app.test',
    },
    { fetchImpl: server.fetch },
  );
  vi.spyOn(console, 'debug').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.restoreAllMocks();
});

const commands = () => fakeShell().calls.map((c) => c.cmd);

/** The URL the flow sent the browser to, once it waits for the redirect. */
async function openedUrl(): Promise<URL> {
  await vi.waitFor(() => expect(fakeShell().waitingSignIns()).toHaveLength(1));
  return new URL(fakeShell().state.openedUrls.at(-1)!);
}

/** Plays the browser: comes back to the listener with these parameters (default: a good code). */
async function browserReturns(params?: (authorize: URL) => Record<string, string>) {
  returnTo(await openedUrl(), params);
}

function returnTo(authorize: URL, params?: (authorize: URL) => Record<string, string>) {
  const redirect = new URL(authorize.searchParams.get('redirect_uri')!);
  const query = params?.(authorize) ?? {
    code: 'code-1',
    state: authorize.searchParams.get('state')!,
  };
  for (const [name, value] of Object.entries(query)) redirect.searchParams.set(name, value);
  redirect.searchParams.set('iss', server.origin);
  fakeShell().completeSignIn(redirect.href);
}

async function signInWith(params?: (authorize: URL) => Record<string, string>) {
  const pending = service.signIn();
  pending.catch(() => undefined);
  await browserReturns(params);
  return pending;
}

describe('signIn', () => {
  it('runs the browser sign-in and stores the session and the organisation', async () => {
    const pending = service.signIn();
    const opened = await openedUrl();
    fixClock(NOW);
    returnTo(opened);
    await expect(pending).resolves.toEqual({
      orgId: 'org_1',
      orgName: 'Acme',
      email: 'dana@acme.test',
    });
    expect(fakeShell().state.tokens).toEqual({
      org_1: {
        access_token: TEST_ACCESS_TOKEN,
        expires_at: NOW + 3_600_000,
        org_id: 'org_1',
        org_name: 'Acme',
        user_id: 'usr_1',
        email: 'dana@acme.test',
        client_id: 'client-1',
      },
    });
    expect(fakeShell().state.activeOrg).toBe('org_1');
    expect(commands()).toEqual([
      'start_oauth_listener',
      'opener.open_url',
      'await_oauth_redirect',
      'save_token',
      'set_active_org',
    ]);

    // The code goes back with the verifier of the challenge the browser was given, to the same
    // redirect URI; the workspace is asked for with the new token alone.
    const authorize = new URL(fakeShell().state.openedUrls[0]!);
    expect(authorize.origin + authorize.pathname).toBe(`${server.origin}/oauth/authorize`);
    const form = new URLSearchParams(server.requestsTo('/oauth/token')[0]!.body!);
    expect(createHash('sha256').update(form.get('code_verifier')!).digest('base64url')).toBe(
      authorize.searchParams.get('code_challenge'),
    );
    expect(form.get('redirect_uri')).toBe(authorize.searchParams.get('redirect_uri'));
    expect(form.get('redirect_uri')).toBe('http://127.0.0.1:50100/oauth/callback');
    expect(form.get('resource')).toBe(`${server.origin}/mcp`);
    expect(server.requestsTo('/api/organizations/current')[0]!.headers).toEqual({
      authorization: `Bearer ${TEST_ACCESS_TOKEN}`,
    });
  });

  it('logs each step and never the token, the code or the verifier', async () => {
    await signInWith();
    const lines = vi.mocked(console.debug).mock.calls;
    expect(lines.map((args) => String(args[0]))).toEqual([
      '[veltora] oauth 1/7: discovering',
      '[veltora] oauth 1/7: discovery ok',
      '[veltora] oauth 2/7: loopback listening',
      '[veltora] oauth 3/7: client registered',
      '[veltora] oauth 4/7: browser opened (signin), awaiting redirect on',
      '[veltora] oauth 5/7: redirect received',
      '[veltora] oauth 6/7: token received',
      '[veltora] oauth 7/7: workspace resolved',
    ]);
    const verifier = new URLSearchParams(server.requestsTo('/oauth/token')[0]!.body!).get(
      'code_verifier',
    )!;
    const logged = JSON.stringify(lines);
    for (const secret of [TEST_ACCESS_TOKEN, verifier, 'code-1']) {
      expect(logged).not.toContain(secret);
    }
  });

  it('opens the web app’s register page for a sign-up', async () => {
    const pending = service.signUp();
    const opened = await openedUrl();
    expect(opened.origin + opened.pathname).toBe('https://app.test/register');
    const next = new URL(opened.searchParams.get('redirect')!, server.origin);
    expect(next.pathname).toBe('/oauth/authorize');
    expect(next.searchParams.get('client_id')).toBe('client-1');
    const redirect = new URL(next.searchParams.get('redirect_uri')!);
    redirect.searchParams.set('code', 'code-1');
    redirect.searchParams.set('state', next.searchParams.get('state')!);
    fakeShell().completeSignIn(redirect.href);
    await expect(pending).resolves.toMatchObject({ orgId: 'org_1' });
    expect(vi.mocked(console.debug).mock.calls.map((a) => String(a[0]))).toContain(
      '[veltora] oauth 4/7: browser opened (signup), awaiting redirect on',
    );
  });

  it('refuses a second sign-in while one runs, and the first goes on', async () => {
    const first = service.signIn();
    await openedUrl();
    await expect(service.signIn()).rejects.toThrow(signInTexts.inProgress);
    await expect(service.signUp()).rejects.toThrow(signInTexts.inProgress);
    await browserReturns();
    await expect(first).resolves.toMatchObject({ orgId: 'org_1' });
    // Finished: the next one may start.
    await expect(signInWith()).resolves.toMatchObject({ orgId: 'org_1' });
  });

  const badRedirects: [string, (authorize: URL) => Record<string, string>, string][] = [
    [
      'an OAuth error with a description',
      (a) => ({
        error: 'access_denied',
        error_description: 'You said no.',
        state: a.searchParams.get('state')!,
      }),
      'You said no.',
    ],
    ['an OAuth error alone', () => ({ error: 'access_denied' }), 'access_denied'],
    ['another state', () => ({ code: 'code-1', state: 'forged' }), signInTexts.stateMismatch],
    ['no state', () => ({ code: 'code-1' }), signInTexts.stateMismatch],
    ['no code', (a) => ({ state: a.searchParams.get('state')! }), signInTexts.noCode],
  ];
  for (const [name, params, text] of badRedirects) {
    it(`fails on a redirect with ${name} and closes the listener`, async () => {
      await expect(signInWith(params)).rejects.toThrow(text);
      expect(commands().at(-1)).toBe('cancel_oauth_listener');
      expect(server.requestsTo('/oauth/token')).toEqual([]);
      expect(fakeShell().state.tokens).toEqual({});
    });
  }

  it('fails with the server-update text and drops the client id when the token lacks the scope', async () => {
    for (const scope of ['profile', 'tasks:read', '']) {
      server.route('POST /oauth/token', () => json(200, { access_token: 'x', scope }));
      await expect(signInWith()).rejects.toThrow(SERVER_UPDATE);
      expect(localStorage.getItem(keys.id)).toBeNull();
      expect(fakeShell().state.tokens).toEqual({});
    }
  });

  // A server may leave `scope` out when it granted what was asked.
  it('takes a token answer without scope as granting the scope asked for', async () => {
    for (const answer of [{ access_token: 'x' }, { access_token: 'x', scope: null }]) {
      server.route('POST /oauth/token', () => json(200, answer));
      await expect(signInWith()).resolves.toMatchObject({ orgId: 'org_1' });
      expect(fakeShell().state.tokens.org_1).toMatchObject({ access_token: 'x' });
    }
  });

  it('keeps a token without expires_in for 90 days', async () => {
    server.route('POST /oauth/token', () => json(200, { access_token: 'x', scope: 'tasks' }));
    const pending = service.signIn();
    const opened = await openedUrl();
    fixClock(NOW);
    returnTo(opened);
    await pending;
    expect((fakeShell().state.tokens.org_1 as { expires_at: number }).expires_at).toBe(
      NOW + 90 * 86_400_000,
    );
  });

  const workspaceFailures: [string, () => Response, string | RegExp][] = [
    [
      'cannot be reached',
      () => {
        throw new TypeError('network down');
      },
      signInTexts.unreachable,
    ],
    [
      'answers 403',
      () => json(403, { error: 'Scope denied', code: 'SCOPE_DENIED' }),
      SERVER_UPDATE,
    ],
    ['answers 500', () => json(500, { error: 'boom' }), signInTexts.noWorkspace],
    ['answers 401', () => json(401, { error: 'no' }), signInTexts.noWorkspace],
    ['names no id', () => json(200, { name: 'Acme' }), signInTexts.unidentified],
  ];
  for (const [name, route, text] of workspaceFailures) {
    it(`fails when the workspace ${name}, leaving nothing stored`, async () => {
      server.route('GET /api/organizations/current', route);
      await expect(signInWith()).rejects.toThrow(text);
      expect(fakeShell().state.tokens).toEqual({});
      expect(fakeShell().state.activeOrg).toBeNull();
    });
  }

  it('passes on the JSON reader’s error for a workspace body that is not JSON', async () => {
    server.route('GET /api/organizations/current', () => new Response('<html>', { status: 200 }));
    await expect(signInWith()).rejects.toThrow(SyntaxError);
  });

  it('fills a workspace without a name or a user with the defaults', async () => {
    server.route('GET /api/organizations/current', () => json(200, { id: 42 }));
    await expect(signInWith()).resolves.toEqual({ orgId: '42', orgName: 'Veltora', email: '' });
    expect(fakeShell().state.tokens['42']).toMatchObject({
      org_id: '42',
      org_name: 'Veltora',
      user_id: '',
      email: '',
    });
  });

  it('hands discovery and listener failures straight back, without the failure path', async () => {
    server.route(
      'GET /.well-known/oauth-authorization-server',
      () => new Response('', { status: 500 }),
    );
    await expect(service.signIn()).rejects.toMatchObject({
      status: 500,
      message: `Discovery failed (500) for ${server.origin}/.well-known/oauth-authorization-server`,
    });
    expect(commands()).toEqual([]);

    server.route('GET /.well-known/oauth-authorization-server', () =>
      json(200, { token_endpoint: 'https://evil.test/token' }),
    );
    await expect(service.signIn()).rejects.toThrow(
      'Sign-in blocked: the server pointed the token endpoint at https://evil.test, which is not https://mcp.test.',
    );
    expect(commands()).toEqual([]);
  });

  it('refuses a listener that answers no redirect URI', async () => {
    fakeShell().answer('start_oauth_listener', { result: { redirectUri: '', port: 0 } });
    await expect(service.signIn()).rejects.toThrow(signInTexts.badListener);
    fakeShell().answer('start_oauth_listener', {
      error: 'Could not start the sign-in listener: no',
    });
    await expect(service.signIn()).rejects.toBe('Could not start the sign-in listener: no');
    expect(commands()).not.toContain('cancel_oauth_listener');
  });

  it('passes on a refused browser open and closes the listener', async () => {
    fakeShell().answer('opener.open_url', { error: 'Could not open the link' });
    await expect(service.signIn()).rejects.toBe('Could not open the link');
    expect(commands()).toEqual([
      'start_oauth_listener',
      'opener.open_url',
      'cancel_oauth_listener',
    ]);
  });
});

describe('the cached client id across failed sign-ins', () => {
  beforeEach(async () => {
    await clientIdCache.setCachedClientId('cached-client', 'http://127.0.0.1:1/oauth/callback');
  });
  const forged = () => ({ code: 'code-1', state: 'forged' });

  it('survives one unexplained failure and is dropped at the second in a row', async () => {
    await expect(signInWith(forged)).rejects.toThrow(signInTexts.stateMismatch);
    expect(server.requestsTo('/oauth/register')).toEqual([]);
    expect(localStorage.getItem(keys.failCount)).toBe('1');
    expect(localStorage.getItem(keys.id)).toBe('cached-client');
    await expect(signInWith(forged)).rejects.toThrow(signInTexts.stateMismatch);
    expect(localStorage.getItem(keys.id)).toBeNull();
    expect(localStorage.getItem(keys.failCount)).toBeNull();
  });

  it('is dropped at once when the token endpoint names the client invalid', async () => {
    server.route('POST /oauth/token', () =>
      json(401, { error: 'invalid_client', error_description: 'Unknown client "cached-client".' }),
    );
    await expect(signInWith()).rejects.toThrow('Unknown client "cached-client".');
    expect(localStorage.getItem(keys.id)).toBeNull();
  });

  // A server that no longer knows the id shows its own error page and never redirects: the user's
  // way out is Cancel, so two cancels after the browser opened drop the id like two time-outs.
  it('counts a sign-in cancelled after the browser opened, and drops the id at the second', async () => {
    const cancelAfterBrowser = async (how: 'user' | 'shell') => {
      const pending = service.signIn();
      pending.catch(() => undefined);
      await openedUrl();
      if (how === 'user') await service.cancelSignIn();
      else fakeShell().failSignIn('SIGN_IN_CANCELLED');
      await expect(pending).rejects.toBe('SIGN_IN_CANCELLED');
    };
    await cancelAfterBrowser('user');
    expect(localStorage.getItem(keys.failCount)).toBe('1');
    expect(localStorage.getItem(keys.id)).toBe('cached-client');
    await cancelAfterBrowser('shell');
    expect(localStorage.getItem(keys.id)).toBeNull();
    expect(localStorage.getItem(keys.failCount)).toBeNull();
    // The next sign-in registers afresh.
    await expect(signInWith()).resolves.toMatchObject({ orgId: 'org_1' });
    expect(server.requestsTo('/oauth/register')).toHaveLength(1);
  });

  it('counts nothing for a sign-in cancelled before the browser opened', async () => {
    localStorage.setItem(keys.failCount, '1');
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    server.route('GET /.well-known/oauth-authorization-server', async () => {
      await held;
      return json(200, {
        authorization_endpoint: `${server.origin}/oauth/authorize`,
        token_endpoint: `${server.origin}/oauth/token`,
        registration_endpoint: `${server.origin}/oauth/register`,
      });
    });
    const pending = service.signIn();
    pending.catch(() => undefined);
    await vi.waitFor(() =>
      expect(server.requestsTo('/.well-known/oauth-authorization-server')).toHaveLength(1),
    );
    await service.cancelSignIn();
    release();
    await expect(pending).rejects.toThrow('SIGN_IN_CANCELLED');
    expect(localStorage.getItem(keys.failCount)).toBe('1');
    expect(localStorage.getItem(keys.id)).toBe('cached-client');
  });

  it('has its failure count cleared by a successful sign-in', async () => {
    localStorage.setItem(keys.failCount, '1');
    await expect(signInWith()).resolves.toMatchObject({ orgId: 'org_1' });
    expect(fakeShell().state.tokens.org_1).toMatchObject({ client_id: 'cached-client' });
    expect(localStorage.getItem(keys.failCount)).toBeNull();
  });
});

describe('cancelSignIn', () => {
  it('ends the wait with SIGN_IN_CANCELLED and frees the next sign-in at once', async () => {
    const pending = service.signIn();
    pending.catch(() => undefined);
    await openedUrl();
    await service.cancelSignIn();
    await expect(pending).rejects.toBe('SIGN_IN_CANCELLED');
    expect(fakeShell().state.signIn.cancels).toBe(1);
  });

  it('lets a new sign-in run undisturbed by the one it replaced', async () => {
    const first = service.signIn();
    first.catch(() => undefined);
    await openedUrl();
    // The new flow starts before the abandoned one has seen its cancel.
    const cancelled = service.cancelSignIn();
    const second = service.signIn();
    await cancelled;
    await expect(first).rejects.toBe('SIGN_IN_CANCELLED');
    // The abandoned flow does not cancel again: that would end the new flow's wait.
    expect(fakeShell().state.signIn.cancels).toBe(1);
    await browserReturns();
    await expect(second).resolves.toMatchObject({ orgId: 'org_1' });
  });

  it('stops a flow cancelled during discovery before the browser opens', async () => {
    let release = () => undefined as void;
    const held = new Promise<void>((resolve) => (release = resolve));
    server.route('GET /.well-known/oauth-authorization-server', async () => {
      await held;
      return json(200, {
        authorization_endpoint: `${server.origin}/oauth/authorize`,
        token_endpoint: `${server.origin}/oauth/token`,
        registration_endpoint: `${server.origin}/oauth/register`,
      });
    });
    const pending = service.signIn();
    pending.catch(() => undefined);
    await vi.waitFor(() =>
      expect(server.requestsTo('/.well-known/oauth-authorization-server')).toHaveLength(1),
    );
    await service.cancelSignIn();
    release();
    await expect(pending).rejects.toThrow('SIGN_IN_CANCELLED');
    expect(commands()).toEqual(['cancel_oauth_listener']);
    expect(fakeShell().state.openedUrls).toEqual([]);
  });

  it('never throws, even when the shell refuses', async () => {
    fakeShell().answer('cancel_oauth_listener', { error: 'nope' });
    await expect(service.cancelSignIn()).resolves.toBeUndefined();
  });
});

describe('signOut', () => {
  it('clears the organisation’s session and passes on the shell’s failure', async () => {
    installFakeShell({ tokens: { org_1: { org_id: 'org_1' }, org_2: { org_id: 'org_2' } } });
    await service.signOut('org_1');
    expect(Object.keys(fakeShell().state.tokens)).toEqual(['org_2']);
    fakeShell().answer('clear_token', { error: 'Could not clear the session: locked' });
    await expect(service.signOut('org_2')).rejects.toBe('Could not clear the session: locked');
  });
});

describe('small helpers', () => {
  it('counts a token as fresh only with more than five minutes left', () => {
    const now = 1_000_000_000;
    expect(isTokenFresh({ expires_at: now + 300_001 }, now)).toBe(true);
    expect(isTokenFresh({ expires_at: now + 300_000 }, now)).toBe(false);
    expect(isTokenFresh({ expires_at: now - 1 }, now)).toBe(false);
    expect(isTokenFresh(null, now)).toBe(false);
  });

  it('recognises a cancel in any form and words every failure', () => {
    expect(isSignInCancelled('SIGN_IN_CANCELLED')).toBe(true);
    expect(isSignInCancelled(new Error('wait ended: SIGN_IN_CANCELLED'))).toBe(true);
    expect(isSignInCancelled(new Error('Sign-in timed out. Please try again.'))).toBe(false);
    expect(sessionErrorText('  Could not save.  ')).toBe('Could not save.');
    expect(sessionErrorText({ status: 500, message: 'Discovery failed' })).toBe('Discovery failed');
    expect(sessionErrorText(new Error(''))).toBe('Something went wrong. Please try again.');
  });
});
