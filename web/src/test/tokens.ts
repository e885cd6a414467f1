import type { StoredToken } from '../bridge/types';

/** The dev back end's signed-in user, with a token fresh for a day from the call. */
export function signedInToken(overrides: Partial<StoredToken> = {}): StoredToken {
  return {
    access_token: 'token-1',
    expires_at: Date.now() + 86_400_000,
    org_id: 'org_1',
    org_name: 'Veltora Dev Workspace',
    user_id: 'usr_1',
    email: 'dana@veltora.example',
    client_id: 'client-1',
    ...overrides,
  };
}
