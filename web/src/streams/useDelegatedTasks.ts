// The tasks the user delegated to agents, polled like my tasks, with what the shell derives from
// them: the overall state, the blocked ones and the active count.

import { replaceEqualDeep, useQuery } from '@tanstack/react-query';
import { useMemo, useState, useSyncExternalStore } from 'react';
import type { StoredToken } from '../bridge/types';
import { addDaysYmd, localYmd } from '../data/dates';
import { applyOfflineOps } from '../data/offline';
import { delegatedKey } from '../data/queryKeys';
import { useSessionClient } from '../data/RestClientProvider';
import type { TaskLedger } from '../data/taskLedger';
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
  /** Tasks not done yet; null until a list was loaded (nothing seen is not none). */
  activeCount: number | null;
  /** The first load is under way. */
  loading: boolean;
  /** The last load failed; `tasks` keeps the last answer. */
  failed: boolean;
}

const none: Task[] = [];
const noSubscription = () => () => undefined;
const noSnapshot = () => null;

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
  const changes = useSyncExternalStore(
    ledger?.subscribe ?? noSubscription,
    ledger?.getSnapshot ?? noSnapshot,
  );
  // Each answer remembers the ledger's tick when its fetch started.
  const [answerTick] = useState(() => new WeakMap<readonly Task[], number>());
  const query = useQuery({
    queryKey: delegatedKey(token.org_id),
    queryFn: async () => {
      const tick = ledger?.fetchStarted() ?? 0;
      const { tasks } = await client.listDelegatedToAgents({
        limit: DELEGATED_PAGE_SIZE,
        // Computed at each fetch, so a run past midnight moves the window along.
        includeDoneSince: addDaysYmd(localYmd(), -DELEGATED_DONE_DAYS),
      });
      answerTick.set(tasks, tick);
      ledger?.listAnswered(tick, tasks);
      return tasks;
    },
    // An answer equal to the shown list keeps its objects; the list then counts as fetched anew.
    structuralSharing: (previous: unknown, next: unknown) => {
      const shared = replaceEqualDeep(previous, next);
      const tick = answerTick.get(next as Task[]);
      if (tick !== undefined) answerTick.set(shared as Task[], tick);
      return shared;
    },
    refetchInterval: pollIntervalMs(pollSeconds),
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: true,
    retry: 1,
  });
  const data = query.data;
  const tick = (data && answerTick.get(data)) ?? 0;
  const loaded = data !== undefined;
  const tasks = useMemo(
    () => (data ? applyOfflineOps(data, ledger?.overlay(tick) ?? []) : none),
    // `changes` is a new object whenever what the ledger overlays may have changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [data, ledger, tick, changes],
  );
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
