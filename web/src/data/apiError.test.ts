import { describe, expect, it } from 'vitest';
import {
  errorMessage,
  isSessionExpired,
  noTokenError,
  normalizeApiError,
  timeoutError,
} from './apiError';

describe('normalizeApiError', () => {
  it.each<[string, unknown, ReturnType<typeof normalizeApiError>]>([
    ['a text', 'boom', { status: 0, code: null, message: 'boom' }],
    ['null', null, { status: 0, code: null, message: null }],
    ['a number', 42, { status: 0, code: null, message: null }],
    [
      'an error with a response',
      { response: { status: 409, data: { code: 'DUP', error: 'Already there' } } },
      { status: 409, code: 'DUP', message: 'Already there' },
    ],
    [
      'a response whose data has only a message',
      { response: { status: '500', data: { message: 'inner' } } },
      { status: 0, code: null, message: 'inner' },
    ],
    [
      'a response without data',
      { response: { status: 502 }, message: 'ignored' },
      { status: 502, code: null, message: null },
    ],
    [
      'an RPC error',
      { error: { message: 'nope', data: { code: 'X' } } },
      { status: 0, code: 'X', message: 'nope' },
    ],
    [
      'an ApiError',
      {
        status: 403,
        code: 'PAT_DENIED',
        message: 'Denied',
        data: { error: 'Denied', code: 'PAT_DENIED' },
      },
      { status: 403, code: 'PAT_DENIED', message: 'Denied' },
    ],
    [
      'an ApiError with an empty body',
      { status: 400, code: null, message: 'Request failed (HTTP 400)', data: null },
      { status: 400, code: null, message: 'Request failed (HTTP 400)' },
    ],
    [
      'a code only in the data',
      { status: 402, data: { code: 'aiQuotaExceeded', message: 'Out' } },
      { status: 402, code: 'aiQuotaExceeded', message: 'Out' },
    ],
    [
      'a plain Error',
      new Error('socket hang up'),
      { status: 0, code: null, message: 'socket hang up' },
    ],
    ['an empty message', { status: 500, message: '' }, { status: 500, code: null, message: null }],
  ])('reads %s', (_name, value, expected) => {
    expect(normalizeApiError(value)).toEqual(expected);
  });

  it('reads the client codes back as themselves', () => {
    expect(normalizeApiError(noTokenError())).toEqual({
      status: 401,
      code: 'NO_TOKEN',
      message: 'Not signed in.',
    });
    expect(normalizeApiError(timeoutError())).toEqual({
      status: 0,
      code: 'TIMEOUT',
      message: 'The request timed out. Please check your connection and try again.',
    });
  });
});

describe('isSessionExpired', () => {
  it.each<[unknown, boolean]>([
    [{ status: 401 }, true],
    [{ status: 400, code: 'OAUTH_TOKEN_EXPIRED' }, true],
    [{ status: 403, code: 'IDLE_TIMEOUT' }, true],
    [{ status: 403, code: 'TOKEN_ORG_MEMBERSHIP_REVOKED' }, true],
    [{ status: 403, code: 'SCOPE_DENIED' }, false],
    [{ status: 500 }, false],
    [new Error('offline'), false],
  ])('%o -> %s', (value, expected) => {
    expect(isSessionExpired(value)).toBe(expected);
  });
});

describe('errorMessage', () => {
  const action = 'save that change';
  // Rows in order; each case is the first row that matches.
  it.each<[string, unknown, string]>([
    [
      '1: no status, no code',
      new Error('fetch failed'),
      'Connection error. Please check your network and try again.',
    ],
    ['1: a thrown text', 'weird', 'Connection error. Please check your network and try again.'],
    [
      '2: status 401 ignores the message',
      { status: 401, message: 'Token gone' },
      'Your session expired. Sign in again to continue.',
    ],
    [
      '2: the expired code',
      { status: 400, code: 'OAUTH_TOKEN_EXPIRED', message: 'x' },
      'Your session expired. Sign in again to continue.',
    ],
    ['2: NO_TOKEN', noTokenError(), 'Your session expired. Sign in again to continue.'],
    [
      '3: scope denied without message',
      { status: 0, code: 'SCOPE_DENIED' },
      'This app is not allowed to save that change.',
    ],
    [
      '3: PAT denied with message',
      { status: 403, code: 'PAT_DENIED', message: 'Tokens may not do that.' },
      'Tokens may not do that.',
    ],
    [
      '3: a 403 ApiError with the scope code shows its message',
      { status: 403, code: 'SCOPE_DENIED', message: 'Scope missing: tasks' },
      'Scope missing: tasks',
    ],
    ['4: 403 without message', { status: 403 }, 'You do not have permission to save that change.'],
    ['4: 403 with message', { status: 403, message: 'Owners only.' }, 'Owners only.'],
    [
      '5: 402 quota with message',
      { status: 402, code: 'aiQuotaExceeded', message: 'No tokens left.' },
      'No tokens left.',
    ],
    [
      '5: 402 quota without message',
      { status: 402, code: 'aiQuotaExceeded' },
      'This feature requires a plan upgrade.',
    ],
    [
      '5: 402 other',
      { status: 402, code: 'ORG_SUSPENDED', message: 'Suspended' },
      'This feature requires a plan upgrade.',
    ],
    [
      '6: 404 ignores the message',
      { status: 404, message: 'Task not found.' },
      'That item was not found. It may have been deleted or moved.',
    ],
    [
      '7: 409 without message',
      { status: 409 },
      'Could not save that change. A conflicting item already exists.',
    ],
    [
      '7: 409 with message',
      { status: 409, message: 'Someone else changed it.' },
      'Someone else changed it.',
    ],
    ['8: 413 without message', { status: 413 }, 'That file could not be uploaded.'],
    ['8: 415 with message', { status: 415, message: 'Not a file.' }, 'Not a file.'],
    [
      '9: 400 without message',
      { status: 400 },
      'Could not save that change. Please check your input and try again.',
    ],
    [
      '9: 400 ApiError with an empty body',
      { status: 400, code: null, message: 'Request failed (HTTP 400)', data: null },
      'Request failed (HTTP 400)',
    ],
    [
      '10: 500 ignores code and message',
      {
        status: 500,
        code: 'INTERNAL',
        message: 'db down',
        data: { code: 'INTERNAL', error: 'db down' },
      },
      'Something went wrong on the server. Please try again in a moment.',
    ],
    [
      '10: 503',
      { status: 503 },
      'Something went wrong on the server. Please try again in a moment.',
    ],
    [
      '11: TIMEOUT shows its own sentence',
      timeoutError(),
      'The request timed out. Please check your connection and try again.',
    ],
    ['11: 422 without message', { status: 422 }, 'Failed to save that change. Please try again.'],
    ['11: 429 with message', { status: 429, message: 'Slow down.' }, 'Slow down.'],
  ])('row %s', (_name, error, expected) => {
    expect(errorMessage(error, action)).toBe(expected);
  });
});
