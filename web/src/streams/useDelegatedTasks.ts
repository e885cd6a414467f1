// The tasks the user delegated to agents, polled like my tasks, with what the shell derives from
// them: the overall state, the blocked ones and the active count.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import type { StoredToken } from '../bridge/types';
import { addDaysYmd, localYmd } from '../data/dates';
import { delegatedKey } from '../data/queryKeys';
import { useSessionClient } from '../data/RestClientProvider';
import type { Task } from '../data/taskModel';
import { pollIntervalMs, type TaskHookOptions } from '../data/useMyTasks';
import { activeCount, agentStateOf, blockedTasks, type AgentState } from './agents';

export const DELEGATED_PAGE_SIZE = 100;
/** Done tasks of this many days come along, for the Done filter and the brief. */
export const DELEGATED_DONE_DAYS = 14;

export interface DelegatedTasksState {
  tasks: Task[];
  state: AgentState;
  needsYou: Task[];
  activeCount: number;
  /** The first load is under way. */
  loading: boolean;
  /** The last load failed; `tasks` keeps the last answer. */
  failed: boolean;
}

const none: Task[] = [];

export function useDelegatedTasks(
  token: StoredToken,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
): DelegatedTasksState {
  const client = useSessionClient(token, options.makeClient);
  const query = useQuery({
    queryKey: delegatedKey(token.org_id),
    queryFn: async () =>
      (
        await client.listDelegatedToAgents({
          limit: DELEGATED_PAGE_SIZE,
          // Computed at each fetch, so a run past midnight moves the window along.
          includeDoneSince: addDaysYmd(localYmd(), -DELEGATED_DONE_DAYS),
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
      activeCount: activeCount(tasks),
      loading: query.isLoading,
      failed: query.isError,
    }),
    [tasks, query.isLoading, query.isError],
  );
}
