// The signed-in user's tasks: polling, paging and the cached copy for offline use, bound to the
// session's ledger of changes (taskLedger.ts), through which every change of a task goes.

import {
  keepPreviousData,
  replaceEqualDeep,
  useQuery,
  useQueryClient,
} from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useState, useSyncExternalStore } from 'react';
import { classifyAuthFailure, type AuthFailure } from './authFailure';
import { addDaysYmd, localYmd } from './dates';
import {
  emptyTaskGroups,
  groupTasks,
  justAddedWindowMs,
  openTaskCount,
  type TaskGroups,
} from './grouping';
import { askFailedQueriesAgain } from './failedQueries';
import { applyOfflineOps, readTaskCache, writeTaskCache, type OfflineOp } from './offline';
import { useSessionClient } from './RestClientProvider';
import { onServiceReachChange } from './serviceReach';
import { allProjectTasksKey, allSubtasksKey, myTasksKey, tasksKey } from './queryKeys';
import type { CreateTaskInput, TaskPatch } from './rest/tasks';
import type { RestClient } from './rest/client';
import type { StoredToken } from '../bridge/types';
import {
  fieldsOfPatch,
  TaskLedger,
  type ChangeRequest,
  type FieldValue,
  type UnsavedChanges,
} from './taskLedger';
import type { Task, TaskPriority } from './taskModel';
import { useLocalToday } from './useLocalToday';

export type { UnsavedChanges } from './taskLedger';

export const FIRST_PAGE_SIZE = 200;
export const PAGE_STEP = 200;
export const MAX_PAGE_SIZE = 1000;
export const DEFAULT_POLL_MS = 60_000;
export const RETRY_DELAY_MS = 400;

/** "today", "tomorrow", "nextWeek" (any other word counts as next week) or a given date. */
export type SnoozeTarget = string | { date: string };

export interface AddTaskInput {
  projectId: string;
  title: string;
  description?: string | null;
  dueDate?: string | null;
  priority?: string | null;
}

export interface MyTasksState {
  grouped: TaskGroups;
  openTotal: number;
  loading: boolean;
  hasMore: boolean;
  loadingMore: boolean;
  loadMore: () => void;
  justAddedIds: string[];
  offline: boolean;
  offlineSince: number | null;
  failed: boolean;
  authFailure: AuthFailure | null;
  mutatingId: string | null;
  refetch: () => void;
  /**
   * A change of a task made outside the list's own (the detail's edits of an agent's task, a
   * reassignment), through the same ledger: numbered, in the task's turn, newer than anything
   * queued for the fields it sets. Answers the service's answer; a failure goes to the caller.
   */
  changeTask: <T>(
    taskId: string,
    sets: readonly FieldValue[],
    send: (client: RestClient) => Promise<T>,
  ) => Promise<T>;
  setDone: (task: Task, done: boolean) => void;
  snooze: (task: Task, target: SnoozeTarget) => void;
  setPriority: (task: Task, priority: TaskPriority) => void;
  /** `shown`: the task as the screen shows it (what its fields held before the change). */
  editTask: (taskId: string, patch: TaskPatch, shown?: Task) => void;
  deleteTask: (task: Task) => void;
  addTask: (input: AddTaskInput) => Promise<Task>;
  /** Changes stored as queued: what the list shows as waiting. */
  pendingCount: number;
  /** The session's changes: what every list shows on top of what it fetched. */
  ledger: TaskLedger;
  /**
   * The changes not saved yet: those queued right now (counting those still being stored), and
   * those whose request is still out. At start it answers once the copy on disk has been read.
   */
  unsavedChanges: () => UnsavedChanges | Promise<UnsavedChanges>;
  /** The same without waiting for the copy on disk: what memory and local storage hold. */
  knownUnsavedChanges: () => UnsavedChanges;
  /** Drops every queued change for good; nothing of them is sent or stored afterwards. */
  discardQueuedChanges: () => void;
  droppedOps: OfflineOp[];
  dismissDroppedOps: () => void;
  mutationError: string | null;
  clearMutationError: () => void;
  client: RestClient;
}

export interface TaskHookOptions {
  /** Builds the session's client; `createDesktopClient` by default. */
  makeClient?: (token: StoredToken) => RestClient;
}

/** The poll interval: `pollSeconds` when above 0, else a minute. */
export function pollIntervalMs(pollSeconds: number | null | undefined): number {
  return typeof pollSeconds === 'number' && pollSeconds > 0 ? pollSeconds * 1000 : DEFAULT_POLL_MS;
}

/** The due date a snooze moves a task to, from today's local date. */
export function snoozeDate(target: SnoozeTarget, today: string = localYmd()): string {
  if (typeof target === 'object') return target.date;
  if (target === 'today') return today;
  if (target === 'tomorrow') return addDaysYmd(today, 1);
  return addDaysYmd(today, 7);
}

/** A task created here as the service answered it, and the session (org, user) it belongs to. */
interface CreatedTask {
  task: Task;
  owner: string;
}

/**
 * The fetched tasks plus the session's created tasks that no fetched page holds: a new task that
 * sorts past the loaded page (an undated one behind 200 dated ones) still shows, counted, and once
 * a page holds it that copy is the one shown.
 */
function withCreatedTasks(
  fetched: readonly Task[],
  created: readonly CreatedTask[],
  owner: string,
): readonly Task[] {
  const mine = created.filter((c) => c.owner === owner);
  if (mine.length === 0) return fetched;
  const held = new Set(fetched.map((t) => t.id));
  const missing = mine.filter((c) => !held.has(c.task.id)).map((c) => c.task);
  return missing.length === 0 ? fetched : [...fetched, ...missing];
}

/** The kept created tasks with changes the service has taken applied to them. */
function applyToCreated(list: CreatedTask[], ops: readonly OfflineOp[]): CreatedTask[] {
  if (!list.some((c) => ops.some((op) => op.taskId === c.task.id))) return list;
  return list.map((c) => ({ ...c, task: applyOfflineOps([c.task], ops)[0] ?? c.task }));
}

export function useMyTasks(
  token: StoredToken,
  pollSeconds?: number | null,
  options: TaskHookOptions = {},
): MyTasksState {
  const queryClient = useQueryClient();
  const orgId = token.org_id;
  // The session's shared client, or one per token object; a new token gets a new one.
  const client = useSessionClient(token, options.makeClient);
  const today = useLocalToday();
  const intervalMs = pollIntervalMs(pollSeconds);
  const userId = token.user_id || null;

  const [limit, setLimit] = useState(FIRST_PAGE_SIZE);
  const [authFailure, setAuthFailure] = useState<AuthFailure | null>(null);
  const [ledger] = useState(() => new TaskLedger({ orgId, userId, client }));
  const changes = useSyncExternalStore(ledger.subscribe, ledger.getSnapshot);
  const [justAddedIds, setJustAddedIds] = useState<string[]>([]);
  // Created here and not yet in a fetched page: kept for the just-added window at most.
  const [created, setCreated] = useState<CreatedTask[]>([]);
  const owner = `${orgId}\n${userId ?? ''}`;
  const [justAddedTimers] = useState(() => new Set<ReturnType<typeof setTimeout>>());
  useEffect(
    () => () => {
      for (const timer of justAddedTimers) clearTimeout(timer);
      justAddedTimers.clear();
    },
    [justAddedTimers],
  );
  // Each answer remembers the ledger's tick when its fetch started.
  const [answerTick] = useState(() => new WeakMap<readonly Task[], number>());

  useEffect(() => {
    ledger.bind(client, {
      authFailure: setAuthFailure,
      applied: async (ops, by) => {
        // A kept created task has no page to bring a replayed change back: apply it to the copy.
        // (A change made here updates the copy from its answer.)
        if (by === 'replay') setCreated((list) => applyToCreated(list, ops));
        await Promise.all([
          queryClient.invalidateQueries({ queryKey: tasksKey(orgId) }),
          // The project's list too: its rows show the same changes.
          queryClient.invalidateQueries({ queryKey: allProjectTasksKey }),
          ...(by === 'change' ? [queryClient.invalidateQueries({ queryKey: allSubtasksKey })] : []),
        ]);
      },
    });
  }, [client, ledger, orgId, queryClient]);
  useEffect(() => ledger.attach(), [ledger]);
  // Any answer of the service ends the spell a change without an answer began.
  useEffect(() => onServiceReachChange((answers) => answers && ledger.reached()), [ledger]);

  const query = useQuery({
    queryKey: myTasksKey(orgId, limit),
    queryFn: async () => {
      const includeDoneSince = addDaysYmd(localYmd(), -14);
      const startedAt = Date.now();
      const tick = ledger.fetchStarted();
      let tasks: Task[];
      try {
        ({ tasks } = await client.listMyTasks({ limit, includeDoneSince }));
      } catch (error) {
        // An auth failure replaces an earlier one; any other failure clears it.
        setAuthFailure(classifyAuthFailure(error, orgId));
        throw error;
      }
      writeTaskCache(orgId, tasks);
      answerTick.set(tasks, tick);
      ledger.reached();
      ledger.listAnswered(tick, tasks);
      // Decided now, while a replay that caused this fetch (its invalidation) still runs.
      if (ledger.wantsReplay()) queueMicrotask(() => void ledger.replay());
      // The service answers the list: what failed to load before this fetch asks again.
      void askFailedQueriesAgain(queryClient, startedAt, intervalMs);
      return tasks;
    },
    placeholderData: keepPreviousData,
    // An answer equal to the shown list keeps its objects; the list then counts as fetched anew.
    structuralSharing: (previous: unknown, next: unknown) => {
      const shared = replaceEqualDeep(previous, next);
      const tick = answerTick.get(next as Task[]);
      if (tick !== undefined) answerTick.set(shared as Task[], tick);
      return shared;
    },
    // Fetched whatever the system says of its network: a failed fetch, not the system, says offline.
    networkMode: 'always',
    staleTime: 0,
    refetchInterval: intervalMs,
    refetchIntervalInBackground: true,
    refetchOnWindowFocus: 'always',
    retry: (failureCount, error) => failureCount < 1 && classifyAuthFailure(error, orgId) === null,
    retryDelay: RETRY_DELAY_MS,
  });

  const failed = query.isError;
  const unreachable = changes.unreachable;
  const cache = useMemo(
    () => (failed || unreachable ? readTaskCache(orgId) : null),
    // Re-read when a new failure arrives: the cache is written on every success.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [failed, unreachable, orgId, query.errorUpdatedAt],
  );
  const offline = (failed || unreachable) && cache !== null;
  const offlineSince = offline ? cache.fetchedAt : null;

  // The service's state as fetched, plus what it has not applied yet or applied since.
  const shownTick = (query.data && answerTick.get(query.data)) ?? 0;
  const shown = useMemo(() => {
    const base = withCreatedTasks(query.data ?? cache?.tasks ?? [], created, owner);
    const ops = ledger.overlay(query.data ? shownTick : 0);
    return ops.length > 0 ? applyOfflineOps(base, ops) : base;
    // `changes` is a new object whenever what the ledger overlays may have changed.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [query.data, cache, created, owner, ledger, shownTick, changes]);

  // Once a fetched page holds a created task, the kept copy is dropped for good: from then on the
  // pages say whether it is still there (deleted, done long ago, moved to someone else).
  const fetched = query.data;
  const [prunedBy, setPrunedBy] = useState(fetched);
  if (prunedBy !== fetched) {
    setPrunedBy(fetched);
    const held = new Set((fetched ?? []).map((t) => t.id));
    if (created.some((c) => held.has(c.task.id))) {
      setCreated(created.filter((c) => !held.has(c.task.id)));
    }
  }

  const grouped = useMemo(
    () => (shown.length > 0 ? groupTasks(shown, today) : emptyTaskGroups()),
    [shown, today],
  );

  // A change of the list: queued only while offline; its failure is the list's error line.
  const apply = useCallback(
    (request: ChangeRequest) =>
      void ledger.change({ ...request, queueOnly: offline }).then((result) => {
        if (result.outcome !== 'applied') return;
        // A kept created task shows what the service answered, or goes with its delete.
        setCreated((list) => {
          if (!list.some((c) => c.task.id === request.taskId)) return list;
          if (request.removes) return list.filter((c) => c.task.id !== request.taskId);
          const task = result.answer as Task | undefined;
          return task?.id === request.taskId
            ? list.map((c) => (c.task.id === task.id ? { ...c, task } : c))
            : list;
        });
      }),
    [ledger, offline],
  );

  const setDone = useCallback(
    (task: Task, done: boolean) =>
      apply({
        taskId: task.id,
        sets: [{ kind: 'status', value: done ? 'DONE' : 'IN_PROGRESS' }],
        queueable: true,
        send: (c) => (done ? c.completeTask(task.id) : c.reopenTask(task.id)),
        shown: task,
      }),
    [apply],
  );

  const snooze = useCallback(
    (task: Task, target: SnoozeTarget) => {
      const dueDate = snoozeDate(target);
      apply({
        taskId: task.id,
        sets: [{ kind: 'dueDate', value: dueDate }],
        queueable: true,
        send: (c) => c.updateTask(task.id, { dueDate }),
        shown: task,
      });
    },
    [apply],
  );

  const setPriority = useCallback(
    (task: Task, priority: TaskPriority) =>
      apply({
        taskId: task.id,
        sets: [{ kind: 'priority', value: priority }],
        queueable: true,
        send: (c) => c.updateTask(task.id, { priority }),
        shown: task,
      }),
    [apply],
  );

  const editTask = useCallback(
    (taskId: string, patch: TaskPatch, shown?: Task) => {
      const keys = Object.keys(patch);
      apply({
        taskId,
        sets: fieldsOfPatch(patch),
        // Only a change of the due date alone may wait in the queue.
        queueable: keys.length === 1 && keys[0] === 'dueDate',
        send: (c) => c.updateTask(taskId, patch),
        ...(shown?.id === taskId ? { shown } : {}),
      });
    },
    [apply],
  );

  const deleteTask = useCallback(
    (task: Task) =>
      apply({ taskId: task.id, sets: [], send: (c) => c.deleteTask(task.id), removes: true }),
    [apply],
  );

  const addTask = useCallback(
    async (input: AddTaskInput) => {
      const create: CreateTaskInput = { projectId: input.projectId, title: input.title };
      if (input.description !== undefined) create.description = input.description;
      if (input.dueDate !== undefined) create.dueDate = input.dueDate;
      if (input.priority !== undefined) create.priority = input.priority;
      const task = await ledger.track(client.createTask(create));
      if (task.id) {
        const id = task.id;
        setJustAddedIds((ids) => [id, ...ids.filter((other) => other !== id)]);
        setCreated((list) => [{ task, owner }, ...list.filter((c) => c.task.id !== id)]);
        const timer = setTimeout(() => {
          justAddedTimers.delete(timer);
          setJustAddedIds((ids) => ids.filter((other) => other !== id));
          setCreated((list) => list.filter((c) => c.task.id !== id));
        }, justAddedWindowMs);
        justAddedTimers.add(timer);
        await Promise.all([
          queryClient.invalidateQueries({ queryKey: tasksKey(orgId) }),
          queryClient.invalidateQueries({ queryKey: allProjectTasksKey }),
        ]);
      }
      return task;
    },
    [client, justAddedTimers, ledger, orgId, owner, queryClient],
  );

  const { refetch: refetchQuery } = query;
  const refetch = useCallback(() => {
    setAuthFailure(null);
    void refetchQuery();
  }, [refetchQuery]);

  const loadMore = useCallback(
    () => setLimit((current) => Math.min(current + PAGE_STEP, MAX_PAGE_SIZE)),
    [],
  );

  const answered = query.isPlaceholderData ? 0 : (query.data?.length ?? 0);

  return {
    grouped,
    openTotal: openTaskCount(grouped),
    loading: query.isLoading,
    hasMore: answered >= limit && limit < MAX_PAGE_SIZE,
    loadingMore: query.isPlaceholderData && query.isFetching,
    loadMore,
    justAddedIds,
    offline,
    offlineSince,
    failed,
    authFailure,
    mutatingId: changes.busyTaskId,
    refetch,
    changeTask: ledger.changeTask,
    setDone,
    snooze,
    setPriority,
    editTask,
    deleteTask,
    addTask,
    pendingCount: changes.queue.length,
    ledger,
    unsavedChanges: ledger.unsavedChanges,
    knownUnsavedChanges: ledger.knownUnsavedChanges,
    discardQueuedChanges: ledger.discardQueuedChanges,
    droppedOps: changes.dropped as OfflineOp[],
    dismissDroppedOps: useCallback(() => ledger.dismissDropped(), [ledger]),
    mutationError: changes.mutationError,
    clearMutationError: useCallback(() => ledger.clearMutationError(), [ledger]),
    client,
  };
}
