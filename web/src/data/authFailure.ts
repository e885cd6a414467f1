// How a failed request ends or marks the session: the task views classify what they saw, the
// session hook (`applyAuthFailure`) reacts.

import { isApiError, isSessionExpired, normalizeApiError, requestFailedText } from './apiError';

export type AuthFailureKind = 'reauth' | 'suspended' | 'deactivated' | 'gone';

export interface AuthFailure {
  kind: AuthFailureKind;
  orgId: string;
  message: string;
}

/** What the user reads when the service sent no message of its own. */
export const authFailureTexts: Record<AuthFailureKind, string> = {
  reauth: 'Your session expired. Sign in again to continue.',
  suspended: 'This workspace is suspended.',
  deactivated: 'Your access to this workspace has been deactivated.',
  gone: 'This workspace no longer exists.',
};

/**
 * The session consequence of a failed request for an organisation, first match wins: an expired
 * or refused session (401, the expiry and revocation codes, SCOPE_DENIED) needs a new sign-in; a
 * suspended workspace (ORG_SUSPENDED, or 402 without a code) or a deactivated membership keeps the
 * window with a notice; a deleted workspace (ORG_DELETED, 410) ends the session. Anything else
 * (PAT_DENIED, a 402 about AI quota) is not a session matter: null.
 */
export function classifyAuthFailure(error: unknown, orgId: string): AuthFailure | null {
  const { status, code, message } = normalizeApiError(error);
  let kind: AuthFailureKind | null = null;
  if (isSessionExpired(error) || code === 'SCOPE_DENIED') kind = 'reauth';
  else if (code === 'ORG_SUSPENDED' || (status === 402 && code === null)) kind = 'suspended';
  else if (code === 'MEMBERSHIP_DEACTIVATED') kind = 'deactivated';
  else if (code === 'ORG_DELETED' || status === 410) kind = 'gone';
  if (kind === null) return null;
  return { kind, orgId, message: serviceMessage(error, message) ?? authFailureTexts[kind] };
}

/**
 * The service's own message, or null. The client's stand-in for a body without one ("Request
 * failed (HTTP 410)") says nothing to the user, so the kind's text replaces it.
 */
function serviceMessage(error: unknown, message: string | null): string | null {
  if (message === null) return null;
  if (isApiError(error) && message === requestFailedText(error.status)) return null;
  return message;
}
