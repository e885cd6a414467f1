import { useCallback, useState } from 'react';
import { sessionErrorText } from '../session/signInService';

/**
 * Signing out of the organisation. A sign-out that fails leaves the user signed in, so it says why
 * (`signOutError`) instead of doing nothing.
 */
export function useSignOut(orgId: string, onSignOut: (orgId: string) => Promise<void>) {
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const signOut = useCallback(() => {
    setSignOutError(null);
    onSignOut(orgId).catch((error: unknown) => setSignOutError(sessionErrorText(error)));
  }, [onSignOut, orgId]);
  return { signOut, signOutError };
}
