import { useQuery } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { getVersion } from '../shell/app';
import { TitleBar } from '../ui/TitleBar';

export const APP_VERSION_QUERY_KEY = ['app-version'] as const;

/** The main window's frame: the title bar above a region that holds every screen. */
export function WindowFrame({ children }: { children?: ReactNode }) {
  return (
    <div className="flex h-full flex-col">
      <TitleBar />
      <div className="relative min-h-0 flex-1 overflow-hidden">{children}</div>
    </div>
  );
}

/**
 * The top of the main window. For now it shows the product, the shell's version and the window
 * label; the session and the main shell take this place.
 */
export function AppRoot() {
  const version = useQuery({ queryKey: APP_VERSION_QUERY_KEY, queryFn: getVersion });
  let versionText = '…';
  if (version.isSuccess) versionText = version.data;
  else if (version.isError) versionText = 'unknown';

  return (
    <WindowFrame>
      <main className="flex h-full flex-col items-center justify-center gap-2">
        <h1 className="text-2xl">Veltora Tasks</h1>
        <p className="text-sm text-slate-500">
          Version <span data-testid="app-version">{versionText}</span>
        </p>
        <p className="text-xs text-slate-400">
          Window <span data-testid="window-label">main</span>
        </p>
      </main>
    </WindowFrame>
  );
}
