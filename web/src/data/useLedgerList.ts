// A polled list of tasks fetched apart from My tasks (a project's rows, the agents' list), bound
// to the session's ledger: each fetch tells the ledger when it started and what it saw (a request
// given up on may land after the user's last word), and the rows show what the service has not
// applied yet, or applied after this list's own fetch started.

import { replaceEqualDeep } from '@tanstack/react-query';
import { useMemo, useState, useSyncExternalStore } from 'react';
import { applyOfflineOps } from './offline';
import type { TaskLedger } from './taskLedger';
import type { Task } from './taskModel';

const noSubscription = () => () => undefined;
const noSnapshot = () => null;
const none: Task[] = [];

export interface LedgerList<T extends object> {
  /** The query's function: runs `load`, reporting its start and its answer to the ledger. */
  fetch: (load: () => Promise<T>) => Promise<T>;
  /**
   * The query's structural sharing: an answer equal to the shown one keeps its objects and still
   * counts as fetched anew.
   */
  structuralSharing: (previous: unknown, next: unknown) => unknown;
  /** The tasks to show for the query's answer `data` (see useLedgerTasks). */
  tasksFor: (data: T | undefined) => Task[];
  /** Changes whenever what the ledger shows on top of an answer may have changed. */
  changes: unknown;
}

/**
 * Binds one list query to `ledger` (none: the list shows what it fetched). `tasksOf` reads the
 * tasks out of an answer; give a function that does not change between renders.
 */
export function useLedgerList<T extends object>(
  ledger: TaskLedger | undefined,
  tasksOf: (answer: T) => readonly Task[],
): LedgerList<T> {
  const changes = useSyncExternalStore(
    ledger?.subscribe ?? noSubscription,
    ledger?.getSnapshot ?? noSnapshot,
  );
  // Each answer remembers the ledger's tick when its fetch started.
  const [answerTick] = useState(() => new WeakMap<T, number>());
  const parts = useMemo(
    () => ({
      fetch: async (load: () => Promise<T>) => {
        const tick = ledger?.fetchStarted() ?? 0;
        const answer = await load();
        answerTick.set(answer, tick);
        ledger?.listAnswered(tick, tasksOf(answer));
        return answer;
      },
      structuralSharing: (previous: unknown, next: unknown) => {
        const shared = replaceEqualDeep(previous, next);
        const tick = answerTick.get(next as T);
        if (tick !== undefined) answerTick.set(shared as T, tick);
        return shared;
      },
      tasksFor: (data: T | undefined) =>
        data
          ? applyOfflineOps(tasksOf(data), ledger?.overlay(answerTick.get(data) ?? 0) ?? [])
          : none,
    }),
    [ledger, tasksOf, answerTick],
  );
  return { ...parts, changes };
}

/** The tasks a bound list shows for its query's answer `data`, memoised. */
export function useLedgerTasks<T extends object>(list: LedgerList<T>, data: T | undefined): Task[] {
  const { tasksFor, changes } = list;
  // `changes` is a new object whenever what the ledger overlays may have changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  return useMemo(() => tasksFor(data), [tasksFor, data, changes]);
}
