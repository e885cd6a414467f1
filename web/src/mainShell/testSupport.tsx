import type { QueryClient } from '@tanstack/react-query';
import { renderInWindow } from '../test/render';
import { signedInToken } from '../test/tokens';
import { MainShell } from './MainShell';

/**
 * The signed-in main shell over `queryClient`'s data, with the fake shell the test installed
 * itself; `onSignOut` sees the organisation signed out of.
 */
export function renderMainShell(
  queryClient: QueryClient,
  onSignOut: (orgId: string) => Promise<void> = () => Promise.resolve(),
) {
  return renderInWindow(
    <MainShell
      token={signedInToken()}
      onSignOut={onSignOut}
      onAuthFailure={() => Promise.resolve()}
    />,
    { shell: false, queryClient },
  );
}
