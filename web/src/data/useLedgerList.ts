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
   * The query's structural sharing: an answer equal to the shown one keeps its rows' objects and
   * still counts as fetched anew (its own tick).
   */
  structuralSharing: (previous: unknown, next: unknown) => unknown;
  /** The tasks to show for the query's answer `data` (see useLedgerTasks). */
  tasksFor: (data: T | undefined) => Task[];
  /** Changes whenever what the ledger shows on top of an answer may have changed. */
  changes: unknown;
}

/** A new container holding the same parts: the same rows under a new identity. */
function containerOf<T extends object>(data: T): T {
  return (Array.isArray(data) ? [...(data as unknown[])] : { ...data }) as T;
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
  // Each answer remembers the ledger's tick when its fetch started. An answer object's tick never
  // changes once set, so what the rows show follows the query's data alone.
  const [answerTick] = useState(() => new WeakMap<T, number>());
  const parts = useMemo(
    () => ({
      fetch: async (load: () => Promise<T>) => {
        const tick = ledger?.fetchStarted() ?? 0;
        const loaded = await load();
        // A loader that hands back an object it answered before gets it under a new identity:
        // the tick is this fetch's, and an object's tick is never changed.
        const known = answerTick.get(loaded);
        const answer = known === undefined || known === tick ? loaded : containerOf(loaded);
        answerTick.set(answer, tick);
        ledger?.listAnswered(tick, tasksOf(answer));
        return answer;
      },
      structuralSharing: (previous: unknown, next: unknown) => {
        let shared = replaceEqualDeep(previous, next) as T;
        const tick = answerTick.get(next as T);
        if (tick === undefined) return shared;
        // An answer equal to the shown one, fetched after a change, must still drop that change
        // from the rows (the service no longer holds it: another device put the value back).
        // Kept as it was, the data would not change, and neither the query nor the rows would
        // notice the newer tick: the answer gets a container of its own around the same rows.
        if (shared === previous && answerTick.get(shared) !== tick) shared = containerOf(shared);
        answerTick.set(shared, tick);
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
