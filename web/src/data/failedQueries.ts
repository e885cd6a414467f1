// Loads that failed with an answer of the service (an error status) are not brought back by the
// service answering again: it never stopped answering. The list's poll is their second chance.

import type { Query, QueryClient } from '@tanstack/react-query';

/** How often a query asks on its own, in ms; Infinity when it does not poll. */
function ownPollMs(query: Query): number {
  let shortest = Infinity;
  for (const observer of query.observers) {
    const option: unknown = observer.options.refetchInterval;
    const interval =
      typeof option === 'function' ? (option as (q: Query) => unknown)(query) : option;
    if (typeof interval === 'number' && interval > 0) shortest = Math.min(shortest, interval);
  }
  return shortest;
}

/**
 * A poll of the list that started at `startedAt` was answered: every query on screen whose last
 * load failed before then is asked once more. One a screen asks on its own at least as often as
 * the list polls (`pollMs`) is left to its own poll, and one already being asked is not asked
 * twice, so an endpoint that keeps failing costs one request a poll.
 */
export function askFailedQueriesAgain(
  queryClient: QueryClient,
  startedAt: number,
  pollMs: number,
): Promise<void> {
  return queryClient.refetchQueries(
    {
      type: 'active',
      predicate: (query) =>
        query.state.status === 'error' &&
        query.state.fetchStatus === 'idle' &&
        query.state.errorUpdatedAt <= startedAt &&
        ownPollMs(query) > pollMs,
    },
    { cancelRefetch: false },
  );
}
