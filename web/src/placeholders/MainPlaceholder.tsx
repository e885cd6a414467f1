import { useQuery } from '@tanstack/react-query';
import { getVersion } from '../shell/app';

export const APP_VERSION_QUERY_KEY = ['app-version'] as const;

/** The main window's first screen: the product name, the shell's version and the window label. */
export function MainPlaceholder({ label }: { label: string }) {
  const version = useQuery({ queryKey: APP_VERSION_QUERY_KEY, queryFn: getVersion });
  let versionText = '…';
  if (version.isSuccess) versionText = version.data;
  else if (version.isError) versionText = 'unknown';

  return (
    <main className="flex h-screen flex-col items-center justify-center gap-2 bg-white text-slate-900 dark:bg-slate-950 dark:text-slate-100">
      <h1 className="text-2xl">Veltora Tasks</h1>
      <p className="text-sm text-slate-500">
        Version <span data-testid="app-version">{versionText}</span>
      </p>
      <p className="text-xs text-slate-400">
        Window <span data-testid="window-label">{label}</span>
      </p>
    </main>
  );
}
