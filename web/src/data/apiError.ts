// What a failed REST call throws, and how any thrown value becomes a sentence for the user.

/** A failed REST call: a plain object, so it survives cloning and reads back through `normalizeApiError`. */
export interface ApiError {
  /** The HTTP status; 0 when there is none (time-out). */
  status: number;
  /** The service's `code`, or a client code (`NO_TOKEN`, `TIMEOUT`). */
  code: string | null;
  message: string;
  /** The parsed error body, or null when it was empty or not JSON; absent on client codes. */
  data?: unknown;
}

export interface NormalizedError {
  status: number;
  code: string | null;
  message: string | null;
}

/** The service's account and organisation codes. */
export const authErrorCodes = [
  'OAUTH_TOKEN_EXPIRED',
  'IDLE_TIMEOUT',
  'TOKEN_ORG_MEMBERSHIP_REVOKED',
  'SCOPE_DENIED',
  'PAT_DENIED',
  'ORG_SUSPENDED',
  'ORG_DELETED',
  'MEMBERSHIP_DEACTIVATED',
] as const;

export const NO_TOKEN = 'NO_TOKEN';
export const TIMEOUT = 'TIMEOUT';
export const AI_QUOTA_EXCEEDED = 'aiQuotaExceeded';

export const noTokenText = 'Not signed in.';
export const timeoutText = 'The request timed out. Please check your connection and try again.';

export function noTokenError(): ApiError {
  return { status: 401, code: NO_TOKEN, message: noTokenText };
}

export function timeoutError(): ApiError {
  return { status: 0, code: TIMEOUT, message: timeoutText };
}

export function requestFailedText(status: number): string {
  return `Request failed (HTTP ${status})`;
}

export function isApiError(value: unknown): value is ApiError {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as ApiError).status === 'number' &&
    typeof (value as ApiError).message === 'string'
  );
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** A field's text: the value when it is a non-empty text, else null. */
function textOf(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null;
}

function objectOr(value: unknown): Record<string, unknown> {
  return isObject(value) ? value : {};
}

/**
 * Reads any thrown value as {status, code, message}: an `ApiError`, an error of an HTTP library
 * that carries a `response`, an RPC-style `{error: {message, data}}`, a plain `Error` or a bare value.
 */
export function normalizeApiError(value: unknown): NormalizedError {
  if (!isObject(value)) {
    return { status: 0, code: null, message: textOf(value) };
  }
  if (isObject(value.response)) {
    const response = value.response;
    const data = objectOr(response.data);
    return {
      status: typeof response.status === 'number' ? response.status : 0,
      code: textOf(data.code),
      message: textOf(data.error) ?? textOf(data.message),
    };
  }
  if (isObject(value.error) && 'message' in value.error) {
    const inner = value.error;
    return {
      status: 0,
      code: textOf(objectOr(inner.data).code),
      message: textOf(inner.message),
    };
  }
  const data = objectOr(value.data);
  return {
    status: typeof value.status === 'number' ? value.status : 0,
    code: textOf(value.code) ?? textOf(data.code),
    message: textOf(data.error) ?? textOf(data.message) ?? textOf(value.message),
  };
}

/**
 * Whether a failed request got no answer at all (no connection, a reset, a time-out): the only
 * sign that the service is out of reach. An error status, even 500 or 429, is an answer.
 */
export function gotNoAnswer(error: unknown): boolean {
  if (!isObject(error)) return true;
  if (error.code === TIMEOUT) return true;
  return typeof error.status !== 'number' || error.status <= 0;
}

const sessionExpiredCodes = new Set([
  'OAUTH_TOKEN_EXPIRED',
  'IDLE_TIMEOUT',
  'TOKEN_ORG_MEMBERSHIP_REVOKED',
]);

export function isSessionExpired(error: unknown): boolean {
  const { status, code } = normalizeApiError(error);
  return status === 401 || (code !== null && sessionExpiredCodes.has(code));
}

export const connectionErrorText = 'Connection error. Please check your network and try again.';
export const sessionExpiredText = 'Your session expired. Sign in again to continue.';
export const serverErrorText = 'Something went wrong on the server. Please try again in a moment.';
export const notFoundText = 'That item was not found. It may have been deleted or moved.';
export const planUpgradeText = 'This feature requires a plan upgrade.';
export const uploadFailedText = 'That file could not be uploaded.';

/** The user's sentence for a failure of `action` ("save that change", "load your inbox" …). */
export function errorMessage(error: unknown, action: string): string {
  const { status, code, message } = normalizeApiError(error);
  if (status === 0 && code === null) return connectionErrorText;
  if (status === 401 || code === 'OAUTH_TOKEN_EXPIRED') return sessionExpiredText;
  if (code === 'SCOPE_DENIED' || code === 'PAT_DENIED') {
    return message ?? `This app is not allowed to ${action}.`;
  }
  if (status === 403) return message ?? `You do not have permission to ${action}.`;
  if (status === 402) {
    return code === AI_QUOTA_EXCEEDED && message !== null ? message : planUpgradeText;
  }
  if (status === 404) return notFoundText;
  if (status === 409) return message ?? `Could not ${action}. A conflicting item already exists.`;
  if (status === 413 || status === 415) return message ?? uploadFailedText;
  if (status === 400)
    return message ?? `Could not ${action}. Please check your input and try again.`;
  if (status >= 500) return serverErrorText;
  return message ?? `Failed to ${action}. Please try again.`;
}
