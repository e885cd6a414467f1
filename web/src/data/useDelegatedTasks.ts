// The tasks the user delegated to agents, polled like my tasks.
// Minimal for now: the main window needs the counts and the alert; the Agents tab's issue
// completes this hook (filters, brief) without changing what it returns here.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { addDaysYmd, localYmd } from './dates';
import { createDesktopClient } from './desktopClient';
import { delegatedKey } from './queryKeys';
import type { AgentState, StoredToken } from '../bridge/types';
import type { Task } from './taskModel';
import { pollIntervalMs, type TaskHookOptions } from './useMyTasks';

export const DELEGATED_PAGE_SIZE = 100;

export function agentStateOf(tasks: readonly Pick<Task, 'status'>[]): AgentState {
  if (tasks.some((t) => t.status === 'BLOCKED')) return 'needs-you';
  if (tasks.some((t) => t.status === 'IN_PROGRESS' || t.status === 'REVIEW' || t.status === 'TODO'))
    return 'working';
  return 'idle';
}

export function blockedTasks<T extends Pick<Task, 'status'>>(tasks: readonly T[]): T[] {
  return tasks.filter((t) => t.status === 'BLOCKED');
}

export interface DelegatedTasksState {
  tasks: Task[];
  state: AgentState;
  needsYou: Task[];
  activeCount: number;
  loading: boolean;
  failed: boolean;
}

const none: Task[] = [];

export function useDelegatedTasks(
  token: StoredToken,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
): DelegatedTasksState {
  const makeClient = options.makeClient ?? createDesktopClient;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const client = useMemo(() => makeClient(token), [token]);
  const query = useQuery({
    queryKey: delegatedKey(token.org_id),
    queryFn: async () =>
      (
        await client.listDelegatedToAgents({
          limit: DELEGATED_PAGE_SIZE,
          includeDoneSince: addDaysYmd(localYmd(), -14),
        })
      ).tasks,
    refetchInterval: pollIntervalMs(pollSeconds),
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: true,
    retry: 1,
  });
  const tasks = query.data ?? none;
  return useMemo(
    () => ({
      tasks,
      state: agentStateOf(tasks),
      needsYou: blockedTasks(tasks),
      activeCount: tasks.filter((t) => t.status !== 'DONE').length,
      loading: query.isLoading,
      failed: query.isError,
    }),
    [tasks, query.isLoading, query.isError],
  );
}
