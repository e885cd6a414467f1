// The companion inbox of the signed-in user, polled like my tasks, with read marks that show at
// once and reach the service afterwards.

import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import type { StoredToken } from '../bridge/types';
import { errorMessage } from '../data/apiError';
import type { CompanionNotification, CompanionNotificationList } from '../data/inboxModel';
import { inboxKey } from '../data/queryKeys';
import { useSessionClient } from '../data/RestClientProvider';
import { pollIntervalMs, type TaskHookOptions } from '../data/useMyTasks';

export { inboxKey };

export interface InboxState {
  notifications: CompanionNotification[];
  /** Null until the inbox was loaded: nothing seen is not "all read". */
  unread: number | null;
  unreadCapped: boolean;
  /** The first load is under way. */
  loading: boolean;
  /** The last load failed; the last answer is still what `notifications` holds. */
  failed: boolean;
  error: string | null;
  markAllRead: () => void;
  markOneRead: (item: Pick<CompanionNotification, 'id' | 'read'>) => void;
}

const none: CompanionNotification[] = [];

type Key = ReturnType<typeof inboxKey>;

/** Every item read, nothing unread; null when there is nothing to change. */
export function allReadAnswer(answer: CompanionNotificationList | undefined) {
  if (!answer || answer.unread <= 0) return null;
  return {
    notifications: answer.notifications.map((n) => (n.read ? n : { ...n, read: true })),
    unread: 0,
    unreadCapped: false,
  };
}

/** The answer with one item read; null when the item is already read there. */
export function oneReadAnswer(
  answer: CompanionNotificationList,
  id: string,
): CompanionNotificationList | null {
  if (answer.notifications.some((n) => n.id === id && n.read)) return null;
  return {
    ...answer,
    notifications: answer.notifications.map((n) => (n.id === id ? { ...n, read: true } : n)),
    unread: Math.max(0, answer.unread - 1),
  };
}

function cached(queryClient: QueryClient, key: Key) {
  return queryClient.getQueryData<CompanionNotificationList>(key);
}

export function useInbox(
  token: StoredToken,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
): InboxState {
  const client = useSessionClient(token, options.makeClient);
  const queryClient = useQueryClient();
  const orgId = token.org_id;
  const query = useQuery({
    queryKey: inboxKey(orgId),
    queryFn: () => client.listCompanionNotifications(),
    refetchInterval: pollIntervalMs(pollSeconds),
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: true,
    retry: 1,
  });

  const markAllRead = useCallback(() => {
    const key = inboxKey(orgId);
    const next = allReadAnswer(cached(queryClient, key));
    if (!next) return;
    queryClient.setQueryData(key, next);
    // The service's own state comes back with the next answer.
    client
      .markCompanionNotificationsRead({ all: true })
      .catch(() => queryClient.invalidateQueries({ queryKey: key }));
  }, [client, orgId, queryClient]);

  const markOneRead = useCallback(
    (item: Pick<CompanionNotification, 'id' | 'read'>) => {
      if (item.read) return;
      const key = inboxKey(orgId);
      const answer = cached(queryClient, key);
      if (answer) {
        const next = oneReadAnswer(answer, item.id);
        // Already marked (a second click before the list re-rendered): count it once.
        if (!next) return;
        queryClient.setQueryData(key, next);
      }
      // A failure is left to the next poll, which corrects the cache.
      client.markCompanionNotificationsRead({ ids: [item.id] }).catch(() => undefined);
    },
    [client, orgId, queryClient],
  );

  const data = query.data;
  const failed = query.isError;
  const error = failed ? errorMessage(query.error, 'load your inbox') : null;
  return useMemo(
    () => ({
      notifications: data?.notifications ?? none,
      unread: data ? data.unread : null,
      unreadCapped: data?.unreadCapped ?? false,
      loading: query.isLoading,
      failed,
      error,
      markAllRead,
      markOneRead,
    }),
    [data, query.isLoading, failed, error, markAllRead, markOneRead],
  );
}
