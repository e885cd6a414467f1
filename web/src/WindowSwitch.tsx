import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { MainPlaceholder } from './placeholders/MainPlaceholder';
import { QuickAddPlaceholder } from './placeholders/QuickAddPlaceholder';
import type { WindowLabel } from './windowLabel';

/** Picks the window's user interface; only the main window gets the query cache. */
export function WindowSwitch({
  label,
  queryClient,
}: {
  label: WindowLabel;
  queryClient: QueryClient;
}) {
  if (label === 'quickadd') return <QuickAddPlaceholder label={label} />;
  return (
    <QueryClientProvider client={queryClient}>
      <MainPlaceholder label={label} />
    </QueryClientProvider>
  );
}
