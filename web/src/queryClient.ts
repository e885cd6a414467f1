import { onlineManager, QueryClient } from '@tanstack/react-query';
import { onServiceReachChange, serviceAnswers } from './data/serviceReach';

/**
 * The query cache's online state follows the service's answers, not the system's network flag:
 * when the service answers again after a spell without answers, every query that failed (and so
 * counts as stale) fetches again at once, its refetch on reconnect.
 */
export function followServiceReach(): void {
  onlineManager.setEventListener((setOnline) => {
    setOnline(serviceAnswers());
    return onServiceReachChange(setOnline);
  });
}

/**
 * The main window's query client: queries opt in to retries and focus refetches themselves.
 * Queries and changes always run, whatever the online state says: a request is how the page learns
 * that the service answers again, and a query held back would show neither data nor a failure.
 */
export function createQueryClient(): QueryClient {
  followServiceReach();
  return new QueryClient({
    defaultOptions: {
      queries: {
        retry: false,
        refetchOnWindowFocus: false,
        refetchOnReconnect: true,
        networkMode: 'always',
      },
      mutations: { networkMode: 'always' },
    },
  });
}
