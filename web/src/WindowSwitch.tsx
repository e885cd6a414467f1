import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { CompanionHostProvider, desktopHost, type CompanionHost } from './bridge/companionHost';
import { ErrorBoundary } from './diagnostics/ErrorBoundary';
import { QuickAddWindow } from './quickadd/QuickAddWindow';
import { AppRoot } from './mainShell/AppRoot';
import type { WindowLabel } from './bridge/windowLabel';

/**
 * The page's component tree below the strict-mode wrapper: the error boundary (compact in the
 * quick-add window), the host adapter, then the window's own interface. Only the main window gets
 * the query cache.
 */
export function WindowSwitch({
  label,
  queryClient,
  host = desktopHost,
}: {
  label: WindowLabel;
  queryClient: QueryClient;
  host?: CompanionHost;
}) {
  const quickAdd = label === 'quickadd';
  return (
    <ErrorBoundary compact={quickAdd}>
      <CompanionHostProvider host={host}>
        {quickAdd ? (
          <QuickAddWindow />
        ) : (
          <QueryClientProvider client={queryClient}>
            <AppRoot />
          </QueryClientProvider>
        )}
      </CompanionHostProvider>
    </ErrorBoundary>
  );
}
