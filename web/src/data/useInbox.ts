// The companion inbox of the signed-in user, polled like my tasks.
// Minimal for now: the main window needs the unread count; the Inbox tab's issue completes this
// hook (read marks shown at once, pings) without changing what it returns here.

import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useMemo } from 'react';
import { errorMessage } from './apiError';
import { createDesktopClient } from './desktopClient';
import type { StoredToken } from '../bridge/types';
import type { CompanionNotification } from './inboxModel';
import { pollIntervalMs, type TaskHookOptions } from './useMyTasks';

export const inboxKey = (orgId: string) => ['companion-notifications', orgId] as const;

export interface InboxState {
  notifications: CompanionNotification[];
  unread: number;
  unreadCapped: boolean;
  loading: boolean;
  failed: boolean;
  error: string | null;
  markAllRead: () => void;
  markOneRead: (id: string) => void;
}

const none: CompanionNotification[] = [];

export function useInbox(
  token: StoredToken,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
): InboxState {
  const makeClient = options.makeClient ?? createDesktopClient;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const client = useMemo(() => makeClient(token), [token]);
  const queryClient = useQueryClient();
  const key = inboxKey(token.org_id);
  const query = useQuery({
    queryKey: key,
    queryFn: () => client.listCompanionNotifications(),
    refetchInterval: pollIntervalMs(pollSeconds),
    refetchIntervalInBackground: true,
  });
  const orgId = token.org_id;
  const mark = useCallback(
    (input: { all?: boolean; ids?: string[] }) => {
      client
        .markCompanionNotificationsRead(input)
        .catch(() => undefined)
        .finally(() => void queryClient.invalidateQueries({ queryKey: inboxKey(orgId) }));
    },
    [client, orgId, queryClient],
  );
  const data = query.data;
  return {
    notifications: data?.notifications ?? none,
    unread: data?.unread ?? 0,
    unreadCapped: data?.unreadCapped ?? false,
    loading: query.isLoading,
    failed: query.isError,
    error: query.isError ? errorMessage(query.error, 'load your inbox') : null,
    markAllRead: useCallback(() => mark({ all: true }), [mark]),
    markOneRead: useCallback((id: string) => mark({ ids: [id] }), [mark]),
  };
}

/** The unread count as a badge: "" for none, "20+" once the service stopped counting. */
export function unreadBadge(count: number, capped: boolean): string {
  if (count <= 0) return '';
  return capped ? `${count}+` : String(count);
}
