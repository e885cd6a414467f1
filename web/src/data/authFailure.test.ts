import { describe, expect, it } from 'vitest';
import { classifyAuthFailure } from './authFailure';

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
