// My Day: the user's overdue work, today's work and what they pinned for today. Pins belong to one
// local calendar day and are ignored from the next day on.

import { openBuckets, type TaskGroups } from './grouping';
import type { Task } from './taskModel';

export interface MyDayPins {
  /** The local date (YMD) the pins belong to. */
  date: string;
  /** Task ids in the order pinned. */
  ids: string[];
}

export type MyDayReason = 'overdue' | 'today' | 'pinned';

export interface MyDayEntry {
  task: Task;
  reason: MyDayReason;
}

export interface MyDayOptions {
  todayYMD: string;
  pinnedIds: readonly string[];
}

/** The due day of a task (the first ten characters of its due date), or null. */
export function dueYmdOf(task: Pick<Task, 'dueDate'>): string | null {
  return task.dueDate ? task.dueDate.slice(0, 10) : null;
}

export function myDaySelection(tasks: readonly Task[], options: MyDayOptions): MyDayEntry[] {
  const { todayYMD, pinnedIds } = options;
  const open = tasks.filter((task) => task.status !== 'DONE');
  const taken = new Set<Task>();
  const entries: MyDayEntry[] = [];
  const pass = (reason: MyDayReason, test: (task: Task) => boolean) => {
    for (const task of open) {
      if (taken.has(task) || !test(task)) continue;
      taken.add(task);
      entries.push({ task, reason });
    }
  };
  const pins = new Set(pinnedIds);
  pass('overdue', (task) => {
    const due = dueYmdOf(task);
    return due !== null && due < todayYMD;
  });
  pass('today', (task) => dueYmdOf(task) === todayYMD);
  pass('pinned', (task) => pins.has(task.id));
  return entries;
}

export function myDayCount(groups: TaskGroups, options: MyDayOptions): number {
  return myDaySelection(
    openBuckets.flatMap((bucket) => groups[bucket]),
    options,
  ).length;
}

/** Today's pins from a stored record (JSON text or parsed); anything unusable gives none. */
export function parseMyDayPins(stored: unknown, today: string): string[] {
  let value = stored;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value) as unknown;
    } catch {
      return [];
    }
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return [];
  const { date, ids } = value as { date?: unknown; ids?: unknown };
  if (date !== today || !Array.isArray(ids)) return [];
  return ids.filter((id): id is string => typeof id === 'string');
}

export function makeMyDayPins(date: string, ids: readonly string[]): MyDayPins {
  return { date, ids: [...ids] };
}

export function togglePinnedId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((other) => other !== id) : [...ids, id];
}
