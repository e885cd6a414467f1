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

// When each query was last asked again here. The list is also fetched between its polls (the
// window focused, a change invalidated it): those answers ask only what was not asked within half
// a poll, so an endpoint that keeps failing costs about one request a poll whatever the user does,
// while each poll asks however late its answer comes (an answer takes at most the 12 s time-out).
const lastAsked = new WeakMap<Query, number>();

/**
 * A poll of the list that started at `startedAt` was answered: every query on screen whose last
 * load failed before then is asked once more. One a screen asks on its own at least as often as
 * the list polls (`pollMs`) is left to its own poll, one already being asked is not asked twice,
 * and one asked here within half a poll waits for the next.
 */
export function askFailedQueriesAgain(
  queryClient: QueryClient,
  startedAt: number,
  pollMs: number,
): Promise<void> {
  const now = Date.now();
  const due = queryClient.getQueryCache().findAll({
    type: 'active',
    predicate: (query) =>
      query.state.status === 'error' &&
      query.state.fetchStatus === 'idle' &&
      query.state.errorUpdatedAt <= startedAt &&
      ownPollMs(query) > pollMs &&
      now - (lastAsked.get(query) ?? -Infinity) >= pollMs / 2,
  });
  for (const query of due) lastAsked.set(query, now);
  return queryClient.refetchQueries(
    { type: 'active', predicate: (query) => due.includes(query) },
    { cancelRefetch: false },
  );
}
