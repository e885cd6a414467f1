import { useState } from 'react';
import type { StoredToken } from '../bridge/types';
import { RestClientProvider } from '../data/RestClientProvider';
import type { AuthFailure } from '../data/authFailure';
import { sessionErrorText } from '../session/signInService';

export interface MainShellProps {
  token: StoredToken;
  notice?: AuthFailure;
  onSignOut: (orgId: string) => Promise<void>;
  onAuthFailure: (failure: AuthFailure) => Promise<void>;
}

/**
 * What a signed-in user sees below the title bar. For now: the workspace, who is signed in and
 * the way out; the tabs, lists and panes take this place.
 */
export function MainShell({ token, notice, onSignOut }: MainShellProps) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const signOut = () => {
    setBusy(true);
    setError(null);
    onSignOut(token.org_id).catch((err: unknown) => {
      setError(sessionErrorText(err));
      setBusy(false);
    });
  };

  return (
    <RestClientProvider token={token}>
      <div className="flex h-full flex-col">
        {notice ? (
          <div
            role="status"
            className="border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
          >
            {notice.message}
          </div>
        ) : null}
        <div className="flex items-center gap-3 border-b border-slate-200 px-4 py-3 dark:border-slate-800">
          <div className="min-w-0 flex-1">
            <p
              data-testid="org-name"
              className="select-text truncate text-sm text-slate-900 dark:text-slate-100"
            >
              {token.org_name}
            </p>
            <p className="select-text truncate text-xs text-slate-500 dark:text-slate-400">
              {token.email}
            </p>
          </div>
          <button
            type="button"
            onClick={signOut}
            disabled={busy}
            className="rounded-md border border-slate-300 px-3 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-60 dark:border-slate-700 dark:text-slate-200 dark:hover:bg-slate-800"
          >
            Sign out
          </button>
        </div>
        {error ? (
          <p role="alert" className="px-4 py-2 text-sm text-red-700 dark:text-red-300">
            {error}
          </p>
        ) : null}
      </div>
    </RestClientProvider>
  );
}
