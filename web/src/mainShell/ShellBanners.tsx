import type { AuthFailure } from '../data/authFailure';

export interface ShellBannersProps {
  /** Why the session was renewed or ended, from the sign-in layer. */
  notice?: AuthFailure;
  signOutError: string | null;
  linkNotice: string | null;
  onDismissLinkNotice: () => void;
}

/** The lines above the tab content: the session notice, a failed sign-out, a link's notice. */
export function ShellBanners({
  notice,
  signOutError,
  linkNotice,
  onDismissLinkNotice,
}: ShellBannersProps) {
  return (
    <>
      {notice ? (
        <div className="border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
          {notice.message}
        </div>
      ) : null}
      {signOutError ? (
        <p role="alert" className="px-4 py-2 text-sm text-red-700 dark:text-red-300">
          {signOutError}
        </p>
      ) : null}
      {linkNotice ? (
        <div
          role="status"
          className="flex items-start gap-3 border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
        >
          <span className="min-w-0 flex-1">{linkNotice}</span>
          <button type="button" onClick={onDismissLinkNotice} className="shrink-0 underline">
            Dismiss
          </button>
        </div>
      ) : null}
    </>
  );
}
