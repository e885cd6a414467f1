// How a failed request ends or marks the session. The session layer owns the reaction; the task
// hooks only classify what they saw.

import { isSessionExpired, normalizeApiError } from './apiError';

export type AuthFailureKind = 'reauth' | 'suspended' | 'deactivated' | 'gone';

export interface AuthFailure {
  kind: AuthFailureKind;
  orgId: string;
  message: string;
}

const fixedTexts: Record<AuthFailureKind, string> = {
  reauth: 'Your session expired. Sign in again to continue.',
  suspended: 'This workspace is suspended.',
  deactivated: 'Your access to this workspace has been deactivated.',
  gone: 'This workspace no longer exists.',
};

export function classifyAuthFailure(error: unknown, orgId: string): AuthFailure | null {
  const { status, code, message } = normalizeApiError(error);
  let kind: AuthFailureKind | null = null;
  if (isSessionExpired(error) || code === 'SCOPE_DENIED') kind = 'reauth';
  else if (code === 'ORG_SUSPENDED' || (status === 402 && code === null)) kind = 'suspended';
  else if (code === 'MEMBERSHIP_DEACTIVATED') kind = 'deactivated';
  else if (code === 'ORG_DELETED' || status === 410) kind = 'gone';
  if (kind === null) return null;
  return { kind, orgId, message: message ?? fixedTexts[kind] };
}
