// The signed-in user's tasks: polling, the cached copy for offline use, the offline change queue
// and every change the task lists make.

import {
  keepPreviousData,
  replaceEqualDeep,
  useMutation,
  useQuery,
  useQueryClient,
} from '@tanstack/react-query';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorMessage } from './apiError';
import { classifyAuthFailure, type AuthFailure } from './authFailure';
import { addDaysYmd, localYmd } from './dates';
import {
  emptyTaskGroups,
  groupTasks,
  justAddedWindowMs,
  openTaskCount,
  type TaskGroups,
} from './grouping';
import {
  applyOfflineOps,
  clearOfflineQueue,
  enqueueOfflineOp,
  gotNoAnswer,
  isRetryableQueueError,
  mergeReplayResult,
  readTaskCache,
  replayOfflineQueue,
  sameOfflineOp,
  writeTaskCache,
  type OfflineOp,
  type OfflineOpKind,
} from './offline';
import {
  beginOfflineSession,
  isOfflineSessionCurrent,
  loadNewestOfflineQueue,
  removeDurableOfflineQueue,
  storeOfflineQueue,
} from './offlineDurable';
import {
  claimOfflineQueue,
  clearOfflineQueueOwner,
  discardOfflineQueue,
  markOfflineQueueOwner,
} from './offlineOwner';
import { useSessionClient } from './RestClientProvider';
import { TaskChangeOrder, type Turn } from './taskChangeOrder';
import { allProjectTasksKey, allSubtasksKey, myTasksKey, tasksKey } from './queryKeys';
import type { CreateTaskInput, TaskPatch } from './rest/tasks';
import type { RestClient } from './rest/client';
import type { StoredToken } from '../bridge/types';
import type { Task, TaskPriority } from './taskModel';
import { useLocalToday } from './useLocalToday';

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
   * Runs a request that changes a task outside these changes (a reassignment, an agent's task)
   * in the task's turn: after every earlier change of the task has been answered.
   */
  inTaskTurn: <T>(taskId: string, send: () => Promise<T>) => Promise<T>;
  setDone: (task: Task, done: boolean) => void;
  snooze: (task: Task, target: SnoozeTarget) => void;
  setPriority: (task: Task, priority: TaskPriority) => void;
  editTask: (taskId: string, patch: TaskPatch) => void;
  deleteTask: (task: Task) => void;
  addTask: (input: AddTaskInput) => Promise<Task>;
  /** Changes stored as queued: what the list shows as waiting. */
  pendingCount: number;
  /**
   * What every row shows on top of the service's state as last fetched: queued changes, and
   * queued changes the service applied after that fetch started. Oldest first.
   */
  pendingOps: readonly OfflineOp[];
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

/** Changes the service does not have yet. */
export interface UnsavedChanges {
  /** Waiting in the queue: signing out drops them. */
  queued: number;
  /** Made, with their request out or waiting for its turn: the service may yet apply them. */
  sending: number;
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

/** One change of a list: its request, and the queued form it takes while offline (if any). */
interface Change {
  taskId: string;
  offline: Omit<OfflineOp, 'taskId' | 'at' | 'seq'> | null;
  /** What of the task it changes: queued changes of these kinds are older and give way to it. */
  kinds: readonly OfflineOpKind[];
  run: (client: RestClient) => Promise<unknown>;
  /** The change removes the task (a delete). */
  removes?: boolean;
}

/** A change as made: when, its place in the order of changes, and its turn among the task's requests. */
interface MadeChange extends Change {
  at: number;
  seq: number;
  turn: Turn;
  /** Resolves once the queue no longer holds what this change supersedes. */
  stored?: Promise<void>;
}

/** A queued change the service has applied, shown until a list fetched after its answer arrives. */
interface SettlingOp {
  op: OfflineOp;
  /** The number of the last fetch started before the answer. */
  after: number;
}

type QueueUpdate = (current: OfflineOp[]) => OfflineOp[];

/** Whether two queues hold the same operations (the same objects, in order). */
function sameQueue(a: readonly OfflineOp[], b: readonly OfflineOp[]): boolean {
  return a.length === b.length && a.every((op, i) => op === b[i]);
}

const offlineKinds: readonly OfflineOpKind[] = ['status', 'dueDate', 'priority'];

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

  const [limit, setLimit] = useState(FIRST_PAGE_SIZE);
  const [authFailure, setAuthFailure] = useState<AuthFailure | null>(null);
  const [mutationError, setMutationError] = useState<string | null>(null);
  const userId = token.user_id || null;
  // The order of this session's changes, which a queue read from storage comes before.
  const [order] = useState(() => new TaskChangeOrder());
  // A queue left by another user of this organisation is not sent: it shows as dropped.
  const [claimed] = useState(() => {
    const found = claimOfflineQueue(orgId, userId);
    return { ...found, queue: order.adopt(found.queue) };
  });
  const [droppedOps, setDroppedOps] = useState<OfflineOp[]>(claimed.dropped);
  const [justAddedIds, setJustAddedIds] = useState<string[]>([]);
  // Created here and not yet in a fetched page: kept for the just-added window at most.
  const [created, setCreated] = useState<CreatedTask[]>([]);
  const owner = `${orgId}\n${userId ?? ''}`;
  const [queue, setQueueState] = useState<OfflineOp[]>(claimed.queue);
  const queueRef = useRef(queue);
  // The session of the queue this hook writes under; begun when the hook starts, and anew when
  // the user discards the queue. Work of an ended session neither sends nor stores.
  const sessionRef = useRef(0);
  // Queue changes made but not yet folded into `queueRef`, oldest first.
  const unfoldedRef = useRef<Array<{ update: QueueUpdate }>>([]);
  // A change just queued because the service failed it: the list is offline until a fetch succeeds.
  const [unreachable, setUnreachable] = useState(false);
  const replayingRef = useRef(false);
  // Changes whose request is out: made, and neither applied nor queued yet.
  const outRef = useRef(0);
  // The queued change whose request the replay has out right now.
  const replaySendingRef = useRef<OfflineOp | null>(null);
  // The changes out, in the order they were made: the last one's task shows as busy.
  const [busy, setBusy] = useState<readonly MadeChange[]>([]);
  // Queued changes the service applied, until a list fetched after that shows them.
  const [settling, setSettling] = useState<readonly SettlingOp[]>([]);
  // Each fetch of the list gets a number when it starts; each answer remembers its fetch's.
  const fetchCountRef = useRef(0);
  const [answerFetch] = useState(() => new WeakMap<readonly Task[], number>());
  const mountedRef = useRef(true);
  // Queue changes are stored one after another, and only once the copy on disk has been read.
  const [loaded] = useState(() => {
    let open = () => {};
    const promise = new Promise<void>((resolve) => (open = resolve));
    return { promise, open };
  });
  const loadStartedRef = useRef(false);
  const loadedRef = useRef(false);
  const storingRef = useRef<Promise<void>>(loaded.promise);
  const justAddedTimers = useRef(new Set<ReturnType<typeof setTimeout>>());

  // A queued change never outlives a later change of the same task and field.
  const fold = useCallback(
    (current: OfflineOp[], update: QueueUpdate) =>
      update(current).filter((op) => !order.isOvertaken(op)),
    [order],
  );

  // A change shows as queued (in the list and its count) once its copy on disk is written.
  const setQueue = useCallback(
    (update: QueueUpdate, session: number = sessionRef.current): Promise<void> => {
      const entry = { update };
      unfoldedRef.current.push(entry);
      const step = storingRef.current.then(async () => {
        const at = unfoldedRef.current.indexOf(entry);
        if (at >= 0) unfoldedRef.current.splice(at, 1);
        if (!isOfflineSessionCurrent(orgId, session)) return;
        const current = queueRef.current;
        const next = fold(current, update);
        if (sameQueue(current, next)) return;
        queueRef.current = next;
        markOfflineQueueOwner(orgId, userId, next.length);
        await storeOfflineQueue(orgId, userId, next, session);
        if (mountedRef.current && isOfflineSessionCurrent(orgId, session)) setQueueState(next);
      });
      storingRef.current = step.catch(() => undefined);
      return step;
    },
    [fold, orgId, userId],
  );

  useEffect(() => {
    if (loadStartedRef.current) return;
    loadStartedRef.current = true;
    // Taking the queue over ends an earlier session's hold on it (a lapsed one still answering).
    const session = beginOfflineSession(orgId);
    sessionRef.current = session;
    void (async () => {
      if (claimed.dropped.length > 0) {
        clearOfflineQueue(orgId);
        clearOfflineQueueOwner(orgId);
        void removeDurableOfflineQueue(orgId, claimed.owner);
      }
      const newest = await loadNewestOfflineQueue(orgId, userId, claimed.queue, session);
      if (newest !== claimed.queue && isOfflineSessionCurrent(orgId, session)) {
        const queue = order.adopt(newest);
        queueRef.current = queue;
        markOfflineQueueOwner(orgId, userId, queue.length);
        if (mountedRef.current) setQueueState(queue);
      }
      loadedRef.current = true;
      loaded.open();
    })();
  }, [claimed, loaded, order, orgId, userId]);

  const replay = useCallback(async () => {
    if (replayingRef.current) return;
    replayingRef.current = true;
    const session = sessionRef.current;
    // A session that ended (signed out, the queue discarded or taken over) sends nothing more.
    const live = () => mountedRef.current && isOfflineSessionCurrent(orgId, session);
    try {
      // What is queued is known once the copy on disk is read and earlier changes are stored.
      await storingRef.current;
      if (!live() || queueRef.current.length === 0) return;
      // Each answer is stored as it arrives: a restart resumes after the last answered change
      // instead of sending applied ones again over newer edits.
      const result = await replayOfflineQueue(queueRef.current, client, {
        // Asked in the task's turn: a change made meanwhile has taken the queued one's place.
        isQueued: (op) =>
          live() && !order.isOvertaken(op) && queueRef.current.some((q) => sameOfflineOp(q, op)),
        inTurn: (op, send) => order.inTurn(op.taskId, send),
        onSend: (op) => {
          replaySendingRef.current = op;
        },
        onAnswered: (step) => {
          replaySendingRef.current = null;
          if (step.done.length > 0 && live()) {
            const after = fetchCountRef.current;
            setSettling((list) => [...list, ...step.done.map((op) => ({ op, after }))]);
          }
          return setQueue((current) => mergeReplayResult(current, step), session);
        },
      });
      if (result.done.length > 0 && live()) {
        // A kept created task has no page to bring the sent change back: apply it to the copy.
        setCreated((list) => applyToCreated(list, result.done));
        try {
          // The project's list too: its rows show the same changes.
          await Promise.all([
            queryClient.invalidateQueries({ queryKey: tasksKey(orgId) }),
            queryClient.invalidateQueries({ queryKey: allProjectTasksKey }),
          ]);
        } catch {
          // The next poll shows the server's state either way.
        }
      }
      await setQueue((current) => mergeReplayResult(current, result), session);
      if (result.dropped.length > 0 && live()) {
        setDroppedOps((ops) => [...ops, ...result.dropped]);
      }
    } finally {
      replaySendingRef.current = null;
      replayingRef.current = false;
    }
  }, [client, order, orgId, queryClient, setQueue]);

  const query = useQuery({
    queryKey: myTasksKey(orgId, limit),
    queryFn: async () => {
      const includeDoneSince = addDaysYmd(localYmd(), -14);
      const fetchNumber = ++fetchCountRef.current;
      let tasks: Task[];
      try {
        ({ tasks } = await client.listMyTasks({ limit, includeDoneSince }));
      } catch (error) {
        // An auth failure replaces an earlier one; any other failure clears it.
        if (mountedRef.current) setAuthFailure(classifyAuthFailure(error, orgId));
        throw error;
      }
      writeTaskCache(orgId, tasks);
      answerFetch.set(tasks, fetchNumber);
      if (mountedRef.current) setUnreachable(false);
      // Decided now, while a replay that caused this fetch (its invalidation) still holds the flag.
      if (!replayingRef.current && (queueRef.current.length > 0 || !loadedRef.current)) {
        queueMicrotask(() => void replay());
      }
      return tasks;
    },
    placeholderData: keepPreviousData,
    // An answer equal to the shown list keeps its objects; the list then counts as fetched anew.
    structuralSharing: (previous: unknown, next: unknown) => {
      const shared = replaceEqualDeep(previous, next);
      const fetchNumber = answerFetch.get(next as Task[]);
      if (fetchNumber !== undefined) answerFetch.set(shared as Task[], fetchNumber);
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
  const cache = useMemo(
    () => (failed || unreachable ? readTaskCache(orgId) : null),
    // Re-read when a new failure arrives: the cache is written on every success.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [failed, unreachable, orgId, query.errorUpdatedAt],
  );
  const offline = (failed || unreachable) && cache !== null;
  const offlineSince = offline ? cache.fetchedAt : null;

  // The service's state as last fetched, plus every change it has not applied yet (queued, online
  // or offline) and every queued change it applied after that fetch started.
  const shownFetch = (query.data && answerFetch.get(query.data)) ?? 0;
  const pendingOps = useMemo(() => {
    const unseen = settling.filter((s) => s.after >= shownFetch).map((s) => s.op);
    return unseen.length > 0 ? [...unseen, ...queue] : queue;
  }, [settling, shownFetch, queue]);
  const shown = useMemo(() => {
    const base = withCreatedTasks(query.data ?? cache?.tasks ?? [], created, owner);
    return pendingOps.length > 0 ? applyOfflineOps(base, pendingOps) : base;
  }, [query.data, cache, created, owner, pendingOps]);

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
  // Applied changes go once a list fetched after their answer is shown (an equal list keeps its
  // objects, so this follows the fetch, not the list).
  const [settledBy, setSettledBy] = useState(shownFetch);
  if (settledBy !== shownFetch) {
    setSettledBy(shownFetch);
    if (settling.some((s) => s.after < shownFetch)) {
      setSettling(settling.filter((s) => s.after >= shownFetch));
    }
  }

  const grouped = useMemo(
    () => (shown.length > 0 ? groupTasks(shown, today) : emptyTaskGroups()),
    [shown, today],
  );

  const invalidateAfterChange = useCallback(async () => {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: tasksKey(orgId) }),
      queryClient.invalidateQueries({ queryKey: allProjectTasksKey }),
      queryClient.invalidateQueries({ queryKey: allSubtasksKey }),
    ]);
  }, [orgId, queryClient]);

  const enqueue = useCallback(
    (change: Pick<MadeChange, 'taskId' | 'offline' | 'at' | 'seq'>) => {
      if (!change.offline) return;
      const op: OfflineOp = {
        taskId: change.taskId,
        at: change.at,
        seq: change.seq,
        ...change.offline,
      };
      // A change of the same task and kind made after this one (queued, on its way or applied)
      // is the user's last word: this older one is not queued over it.
      if (order.isOvertaken(op)) return;
      void setQueue((current) => enqueueOfflineOp(current, op));
    },
    [order, setQueue],
  );

  const mutation = useMutation({
    // Sent once every earlier request of the task has its answer: the service applies requests
    // in the order it gets through them, not in the order they were sent.
    mutationFn: (change: MadeChange) =>
      change.turn(async () => {
        await change.stored;
        return change.run(client);
      }),
    onMutate: (change) => {
      setBusy((list) => [...list, change]);
    },
    // Sent whatever the system says of its network: only the service's answer decides.
    networkMode: 'always',
    onSuccess: (answer, change) => {
      outRef.current -= 1;
      // A kept created task shows what the service answered, or goes with its delete.
      setCreated((list) => {
        if (!list.some((c) => c.task.id === change.taskId)) return list;
        if (change.removes) return list.filter((c) => c.task.id !== change.taskId);
        const task = answer as Task | undefined;
        return task?.id === change.taskId
          ? list.map((c) => (c.task.id === task.id ? { ...c, task } : c))
          : list;
      });
      return invalidateAfterChange();
    },
    onError: (error, change) => {
      try {
        const failure = classifyAuthFailure(error, orgId);
        if (failure) setAuthFailure(failure);
        if (change.offline && isRetryableQueueError(error) === 'retry') {
          // Out of reach: offline from now on, so the queued change shows as made. A service that
          // answered with an error is not offline: the list stays live and the next change is sent.
          if (!failure && gotNoAnswer(error) && mountedRef.current) setUnreachable(true);
          enqueue(change);
          return;
        }
        setMutationError(errorMessage(error, 'save that change'));
      } finally {
        // Queued (or failed for good) by now: it no longer counts as out.
        outRef.current -= 1;
      }
    },
    onSettled: (_answer, _error, change) => {
      setBusy((list) => list.filter((other) => other !== change));
    },
  });
  const mutate = mutation.mutate;

  const apply = useCallback(
    (change: Change) => {
      const seq = order.make(change.taskId, change.kinds);
      if (offline && change.offline) {
        enqueue({ ...change, at: Date.now(), seq });
        return;
      }
      // Its turn is taken now, so the task's requests go in the order they were made.
      const made: MadeChange = { ...change, at: Date.now(), seq, turn: order.turn(change.taskId) };
      // Sent now, the change is newer than anything the queue holds for the same task and kind.
      // Dropped from the stored queue before the change is sent, so no restart sends it after.
      const superseded = (op: OfflineOp) =>
        op.taskId === change.taskId && change.kinds.includes(op.kind);
      const stored =
        change.kinds.length > 0
          ? setQueue((current) =>
              current.some(superseded) ? current.filter((op) => !superseded(op)) : current,
            )
          : undefined;
      outRef.current += 1;
      mutate({ ...made, stored });
    },
    [offline, enqueue, mutate, order, setQueue],
  );

  const setDone = useCallback(
    (task: Task, done: boolean) =>
      apply({
        taskId: task.id,
        offline: { kind: 'status', value: done ? 'DONE' : 'IN_PROGRESS' },
        kinds: ['status'],
        run: (c) => (done ? c.completeTask(task.id) : c.reopenTask(task.id)),
      }),
    [apply],
  );

  const snooze = useCallback(
    (task: Task, target: SnoozeTarget) => {
      const dueDate = snoozeDate(target);
      apply({
        taskId: task.id,
        offline: { kind: 'dueDate', value: dueDate },
        kinds: ['dueDate'],
        run: (c) => c.updateTask(task.id, { dueDate }),
      });
    },
    [apply],
  );

  const setPriority = useCallback(
    (task: Task, priority: TaskPriority) =>
      apply({
        taskId: task.id,
        offline: { kind: 'priority', value: priority },
        kinds: ['priority'],
        run: (c) => c.updateTask(task.id, { priority }),
      }),
    [apply],
  );

  const editTask = useCallback(
    (taskId: string, patch: TaskPatch) => {
      const keys = Object.keys(patch);
      const onlyDueDate = keys.length === 1 && keys[0] === 'dueDate';
      apply({
        taskId,
        offline: onlyDueDate
          ? { kind: 'dueDate', value: (patch.dueDate as string | null | undefined) ?? null }
          : null,
        kinds: offlineKinds.filter((kind) => kind in patch),
        run: (c) => c.updateTask(taskId, patch),
      });
    },
    [apply],
  );

  const deleteTask = useCallback(
    (task: Task) =>
      apply({
        taskId: task.id,
        offline: null,
        kinds: [],
        run: (c) => c.deleteTask(task.id),
        removes: true,
      }),
    [apply],
  );

  const addTask = useCallback(
    async (input: AddTaskInput) => {
      const create: CreateTaskInput = { projectId: input.projectId, title: input.title };
      if (input.description !== undefined) create.description = input.description;
      if (input.dueDate !== undefined) create.dueDate = input.dueDate;
      if (input.priority !== undefined) create.priority = input.priority;
      let task: Task;
      outRef.current += 1;
      try {
        task = await client.createTask(create);
      } finally {
        outRef.current -= 1;
      }
      if (task.id) {
        const id = task.id;
        if (mountedRef.current) {
          setJustAddedIds((ids) => [id, ...ids.filter((other) => other !== id)]);
          setCreated((list) => [{ task, owner }, ...list.filter((c) => c.task.id !== id)]);
        }
        const timer = setTimeout(() => {
          justAddedTimers.current.delete(timer);
          if (!mountedRef.current) return;
          setJustAddedIds((ids) => ids.filter((other) => other !== id));
          setCreated((list) => list.filter((c) => c.task.id !== id));
        }, justAddedWindowMs);
        justAddedTimers.current.add(timer);
        await Promise.all([
          queryClient.invalidateQueries({ queryKey: tasksKey(orgId) }),
          queryClient.invalidateQueries({ queryKey: allProjectTasksKey }),
        ]);
      }
      return task;
    },
    [client, orgId, owner, queryClient],
  );

  useEffect(() => {
    mountedRef.current = true;
    const timers = justAddedTimers.current;
    return () => {
      mountedRef.current = false;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  const { refetch: refetchQuery } = query;
  const refetch = useCallback(() => {
    setAuthFailure(null);
    void refetchQuery();
  }, [refetchQuery]);

  const loadMore = useCallback(
    () => setLimit((current) => Math.min(current + PAGE_STEP, MAX_PAGE_SIZE)),
    [],
  );

  const knownUnsavedChanges = useCallback((): UnsavedChanges => {
    const queued = unfoldedRef.current.reduce(
      (current, { update }) => fold(current, update),
      queueRef.current,
    );
    // A queued change the replay has sent is on its way: signing out no longer holds it back.
    const replaying = replaySendingRef.current;
    const out = replaying && queued.some((op) => sameOfflineOp(op, replaying)) ? 1 : 0;
    return { queued: queued.length - out, sending: outRef.current + out };
  }, [fold]);
  const unsavedChanges = useCallback(
    (): UnsavedChanges | Promise<UnsavedChanges> =>
      loadedRef.current ? knownUnsavedChanges() : loaded.promise.then(knownUnsavedChanges),
    [knownUnsavedChanges, loaded],
  );

  const discardQueuedChanges = useCallback(() => {
    discardOfflineQueue(orgId);
    // Whatever the ended session still has under way is refused; new changes go on in a new one.
    sessionRef.current = beginOfflineSession(orgId);
    unfoldedRef.current = [];
    queueRef.current = [];
    if (mountedRef.current) setQueueState([]);
  }, [orgId]);

  const answered = query.isPlaceholderData ? 0 : (query.data?.length ?? 0);
  const inTaskTurn = useCallback(
    <T>(taskId: string, send: () => Promise<T>) => order.inTurn(taskId, send),
    [order],
  );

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
    mutatingId: busy.length > 0 ? busy[busy.length - 1]!.taskId : null,
    refetch,
    inTaskTurn,
    setDone,
    snooze,
    setPriority,
    editTask,
    deleteTask,
    addTask,
    pendingCount: queue.length,
    pendingOps,
    unsavedChanges,
    knownUnsavedChanges,
    discardQueuedChanges,
    droppedOps,
    dismissDroppedOps: useCallback(() => setDroppedOps([]), []),
    mutationError,
    clearMutationError: useCallback(() => setMutationError(null), []),
    client,
  };
}
