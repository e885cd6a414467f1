// The tasks the user delegated to agents, polled like my tasks, with what the shell derives from
// them: the overall state, the blocked ones and the active count.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import type { StoredToken } from '../bridge/types';
import { addDaysYmd, localYmd } from '../data/dates';
import { delegatedKey } from '../data/queryKeys';
import { useSessionClient } from '../data/RestClientProvider';
import type { TaskLedger } from '../data/taskLedger';
import type { Task } from '../data/taskModel';
import { useLedgerList, useLedgerTasks } from '../data/useLedgerList';
import { pollIntervalMs, type TaskHookOptions } from '../data/useMyTasks';
import { activeCount, agentStateOf, blockedTasks, type AgentState } from './agents';

export const DELEGATED_PAGE_SIZE = 100;
/** Done tasks of this many days come along, for the Done filter and the brief. */
export const DELEGATED_DONE_DAYS = 14;

export interface DelegatedTasksState {
  tasks: Task[];
  state: AgentState;
  needsYou: Task[];
  /** Tasks not done yet; null until a list was loaded (nothing seen is not none). */
  activeCount: number | null;
  /** The first load is under way. */
  loading: boolean;
  /** The last load failed; `tasks` keeps the last answer. */
  failed: boolean;
}

const tasksOfList = (tasks: Task[]) => tasks;

export function useDelegatedTasks(
  token: StoredToken,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
  /**
   * The session's changes: an agent's task is changed from its detail through the same ledger,
   * so this list tells it what each fetch saw (a request given up on may land after the user's
   * last word) and shows what the service has not applied yet, like the other lists.
   */
  ledger?: TaskLedger,
): DelegatedTasksState {
  const client = useSessionClient(token, options.makeClient);
  const ledgerList = useLedgerList(ledger, tasksOfList);
  const query = useQuery({
    queryKey: delegatedKey(token.org_id),
    queryFn: () =>
      ledgerList.fetch(
        async () =>
          (
            await client.listDelegatedToAgents({
              limit: DELEGATED_PAGE_SIZE,
              // Computed at each fetch, so a run past midnight moves the window along.
              includeDoneSince: addDaysYmd(localYmd(), -DELEGATED_DONE_DAYS),
            })
          ).tasks,
      ),
    structuralSharing: (previous, next) => ledgerList.structuralSharing(previous, next),
    refetchInterval: pollIntervalMs(pollSeconds),
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: true,
    retry: 1,
  });
  const data = query.data;
  const loaded = data !== undefined;
  const tasks = useLedgerTasks(ledgerList, data);
  return useMemo(
    () => ({
      tasks,
      state: agentStateOf(tasks),
      needsYou: blockedTasks(tasks),
      activeCount: loaded ? activeCount(tasks) : null,
      loading: query.isLoading,
      failed: query.isError,
    }),
    [tasks, loaded, query.isLoading, query.isError],
  );
}
