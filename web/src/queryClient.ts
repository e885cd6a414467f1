import { QueryClient } from '@tanstack/react-query';

/** The main window's query client: queries opt in to retries and focus refetches themselves. */
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { retry: false, refetchOnWindowFocus: false },
    },
  });
}
