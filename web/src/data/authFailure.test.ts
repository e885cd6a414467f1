import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { classifyAuthFailure } from './authFailure';
import { createRestClient } from './rest/client';
import { recordingFetch, type FakeReply } from './testSupport';

const ORG = 'org_1';

describe('classifyAuthFailure', () => {
  const rows: [string, unknown, { kind: string; message: string } | null][] = [
    [
      'a 401 without a message',
      { status: 401, code: null, message: '' },
      { kind: 'reauth', message: 'Your session expired. Sign in again to continue.' },
    ],
    [
      'an expired token code on another status',
      { status: 400, code: 'OAUTH_TOKEN_EXPIRED', message: '' },
      { kind: 'reauth', message: 'Your session expired. Sign in again to continue.' },
    ],
    [
      'an idle time-out',
      { status: 403, code: 'IDLE_TIMEOUT', message: 'Signed out after a quiet spell.' },
      { kind: 'reauth', message: 'Signed out after a quiet spell.' },
    ],
    [
      'a revoked membership token',
      { status: 401, code: 'TOKEN_ORG_MEMBERSHIP_REVOKED', message: '' },
      { kind: 'reauth', message: 'Your session expired. Sign in again to continue.' },
    ],
    [
      'SCOPE_DENIED with the service’s own message',
      { status: 403, code: 'SCOPE_DENIED', message: 'This token cannot read tasks.' },
      { kind: 'reauth', message: 'This token cannot read tasks.' },
    ],
    [
      'ORG_SUSPENDED',
      { status: 403, code: 'ORG_SUSPENDED', message: '' },
      { kind: 'suspended', message: 'This workspace is suspended.' },
    ],
    [
      'a 402 without a code',
      { status: 402, code: null, message: 'Payment overdue.' },
      { kind: 'suspended', message: 'Payment overdue.' },
    ],
    [
      'MEMBERSHIP_DEACTIVATED',
      { status: 403, code: 'MEMBERSHIP_DEACTIVATED', message: '' },
      { kind: 'deactivated', message: 'Your access to this workspace has been deactivated.' },
    ],
    [
      'a 410',
      { status: 410, code: null, message: '' },
      { kind: 'gone', message: 'This workspace no longer exists.' },
    ],
    [
      'ORG_DELETED',
      { status: 404, code: 'ORG_DELETED', message: 'Deleted by its owner.' },
      { kind: 'gone', message: 'Deleted by its owner.' },
    ],
    ['a 402 about AI quota', { status: 402, code: 'aiQuotaExceeded', message: 'Out of AI' }, null],
    ['PAT_DENIED', { status: 403, code: 'PAT_DENIED', message: 'No tokens here' }, null],
    ['a plain 403', { status: 403, code: null, message: 'Forbidden' }, null],
    ['a network failure', new TypeError('Failed to fetch'), null],
  ];
  for (const [name, error, expected] of rows) {
    it(`classifies ${name}`, () => {
      expect(classifyAuthFailure(error, ORG)).toEqual(
        expected === null ? null : { ...expected, orgId: ORG },
      );
    });
  }
});

describe('classifyAuthFailure of what the REST client throws', () => {
  beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  async function failureOf(reply: FakeReply) {
    const { fetch } = recordingFetch(() => reply);
    const api = createRestClient({
      baseUrl: 'https://api.example.test/api',
      getToken: () => Promise.resolve('token'),
      fetchImpl: fetch,
    });
    const error: unknown = await api.listMyTasks().then(
      () => null,
      (e: unknown) => e,
    );
    return classifyAuthFailure(error, ORG);
  }

  // A body without a message of its own gives the kind's text, never the client's stand-in.
  const rows: [string, FakeReply, string, string][] = [
    [
      'a 401 without a body',
      { status: 401 },
      'reauth',
      'Your session expired. Sign in again to continue.',
    ],
    ['a 402 without a body', { status: 402 }, 'suspended', 'This workspace is suspended.'],
    ['a 410 without a body', { status: 410 }, 'gone', 'This workspace no longer exists.'],
    [
      'a 410 with a body that is not JSON',
      { status: 410, raw: '<h1>Gone</h1>' },
      'gone',
      'This workspace no longer exists.',
    ],
    [
      'a 402 with a code-less body',
      { status: 402, json: { detail: 'x' } },
      'suspended',
      'This workspace is suspended.',
    ],
    [
      'ORG_SUSPENDED without a message',
      { status: 403, json: { code: 'ORG_SUSPENDED' } },
      'suspended',
      'This workspace is suspended.',
    ],
    [
      'MEMBERSHIP_DEACTIVATED without a message',
      { status: 403, json: { code: 'MEMBERSHIP_DEACTIVATED' } },
      'deactivated',
      'Your access to this workspace has been deactivated.',
    ],
    [
      'a 410 with the service’s message',
      { status: 410, json: { error: 'Deleted on 1 May.' } },
      'gone',
      'Deleted on 1 May.',
    ],
    [
      'a 401 with the service’s message',
      { status: 401, json: { error: 'Token revoked.' } },
      'reauth',
      'Token revoked.',
    ],
    [
      'a 402 with the service’s message',
      { status: 402, json: { error: 'Payment overdue.' } },
      'suspended',
      'Payment overdue.',
    ],
  ];
  for (const [name, reply, kind, message] of rows) {
    it(`reads ${name}`, async () => {
      expect(await failureOf(reply)).toEqual({ kind, orgId: ORG, message });
    });
  }
});
