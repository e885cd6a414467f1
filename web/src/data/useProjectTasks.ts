// The tasks of the project the task list is filtered to: one page of 200, polled while visible.

import { useQuery } from '@tanstack/react-query';
import { useMemo } from 'react';
import { groupTasks, type TaskGroups } from './grouping';
import { useSessionClient } from './RestClientProvider';
import { projectTasksKey } from './queryKeys';
import type { TaskList } from './rest/tasks';
import type { StoredToken } from '../bridge/types';
import type { TaskLedger } from './taskLedger';
import type { Task } from './taskModel';
import { useLedgerList, useLedgerTasks } from './useLedgerList';
import { useLocalToday } from './useLocalToday';
import type { TaskHookOptions } from './useMyTasks';

export const PROJECT_PAGE_SIZE = 200;
export const PROJECT_TASKS_STALE_MS = 15_000;

export interface ProjectTasksState {
  /** Null while there is no answer. */
  grouped: TaskGroups | null;
  tasks: Task[];
  total: number;
  /** The project holds more tasks than the one page held here. */
  truncated: boolean;
  /** Only while a project is chosen. */
  loading: boolean;
  failed: boolean;
}

const tasksOfList = (list: TaskList) => list.tasks;

export function useProjectTasks(
  token: StoredToken,
  projectId: string | null | undefined,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
  /**
   * The session's changes: the rows show what the service has not applied yet, and what it
   * applied after this list's own fetch started (the list is fetched apart from My tasks).
   */
  ledger?: TaskLedger,
): ProjectTasksState {
  // The session's shared client, or one per token object; a new token gets a new one.
  const client = useSessionClient(token, options.makeClient);
  const today = useLocalToday();
  const ledgerList = useLedgerList(ledger, tasksOfList);
  const query = useQuery<TaskList>({
    queryKey: projectTasksKey(projectId),
    queryFn: () =>
      ledgerList.fetch(() => client.listProjectTasks(projectId!, { limit: PROJECT_PAGE_SIZE })),
    structuralSharing: (previous, next) => ledgerList.structuralSharing(previous, next),
    enabled: !!projectId,
    staleTime: PROJECT_TASKS_STALE_MS,
    refetchInterval:
      typeof pollSeconds === 'number' && pollSeconds > 0 ? pollSeconds * 1000 : false,
    refetchIntervalInBackground: false,
  });
  const data = query.data;
  const tasks = useLedgerTasks(ledgerList, data);
  const grouped = useMemo(() => (data ? groupTasks(tasks, today) : null), [data, tasks, today]);
  const total = data?.total ?? 0;
  return {
    grouped,
    tasks,
    total,
    truncated: total > tasks.length,
    loading: !!projectId && query.isLoading,
    failed: query.isError,
  };
}
