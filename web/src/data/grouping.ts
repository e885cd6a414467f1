// The split of a task list into due buckets, the list searches and the strip of just-added tasks.

import { addDaysYmd, localYmd } from './dates';
import type { Task } from './taskModel';

export interface TaskGroups {
  overdue: Task[];
  today: Task[];
  thisWeek: Task[];
  later: Task[];
  noDate: Task[];
  completed: Task[];
}

export type DueBucket = 'overdue' | 'today' | 'thisWeek' | 'later' | 'noDate';

/** The five buckets of open work, in display order. */
export const openBuckets: readonly DueBucket[] = [
  'overdue',
  'today',
  'thisWeek',
  'later',
  'noDate',
];

/** How long a newly created task stays in the strip of just-added tasks. */
export const justAddedWindowMs = 300_000;

const priorityRanks: Record<string, number> = { CRITICAL: 0, HIGH: 1, MEDIUM: 2, LOW: 3 };

/** CRITICAL 0 … LOW 3; lower sorts first. */
export function priorityRank(priority: string): number {
  return priorityRanks[priority] ?? 2;
}

export function emptyTaskGroups(): TaskGroups {
  return { overdue: [], today: [], thisWeek: [], later: [], noDate: [], completed: [] };
}

export function dueBucket(task: Pick<Task, 'dueDate'>, today: string = localYmd()): DueBucket {
  if (!task.dueDate) return 'noDate';
  const due = task.dueDate.slice(0, 10);
  if (due < today) return 'overdue';
  if (due === today) return 'today';
  if (due <= addDaysYmd(today, 7)) return 'thisWeek';
  return 'later';
}

export function compareByDueThenPriority(a: Task, b: Task): number {
  const dueA = a.dueDate ? a.dueDate.slice(0, 10) : null;
  const dueB = b.dueDate ? b.dueDate.slice(0, 10) : null;
  if (dueA && dueB && dueA !== dueB) return dueA < dueB ? -1 : 1;
  if (dueA && !dueB) return -1;
  if (!dueA && dueB) return 1;
  return priorityRank(a.priority) - priorityRank(b.priority);
}

function compareCompletedNewestFirst(a: Task, b: Task): number {
  const x = a.completedAt ?? '';
  const y = b.completedAt ?? '';
  return x === y ? 0 : x < y ? 1 : -1;
}

/**
 * A bucket's tasks with their sort keys worked out once, not again in every comparison; the keys
 * sit in plain arrays so a large list sorts without an object per task.
 */
class Bucket {
  readonly tasks: Task[] = [];
  readonly dues: (string | null)[] = [];
  readonly ranks: number[] = [];

  add(task: Task, due: string | null, rank: number): void {
    this.tasks.push(task);
    this.dues.push(due);
    this.ranks.push(rank);
  }

  /** The tasks by due date (undated last), then priority; stable. */
  sorted(): Task[] {
    const { tasks, dues, ranks } = this;
    const order = Array.from(tasks, (_, i) => i);
    order.sort((i, j) => {
      const dueA = dues[i]!;
      const dueB = dues[j]!;
      if (dueA && dueB && dueA !== dueB) return dueA < dueB ? -1 : 1;
      if (dueA && !dueB) return -1;
      if (!dueA && dueB) return 1;
      return ranks[i]! - ranks[j]!;
    });
    return order.map((i) => tasks[i]!);
  }
}

/** DONE tasks go to `completed` whatever their date; the rest to their due bucket. Sorts are stable. */
export function groupTasks(tasks: readonly Task[], today: string = localYmd()): TaskGroups {
  const weekEnd = addDaysYmd(today, 7);
  const overdue = new Bucket();
  const dueToday = new Bucket();
  const thisWeek = new Bucket();
  const later = new Bucket();
  const noDate = new Bucket();
  const completed: Task[] = [];
  for (const task of tasks) {
    if (task.status === 'DONE') {
      completed.push(task);
      continue;
    }
    const rank = priorityRank(task.priority);
    if (!task.dueDate) {
      noDate.add(task, null, rank);
      continue;
    }
    const due = task.dueDate.slice(0, 10);
    if (due < today) overdue.add(task, due, rank);
    else if (due === today) dueToday.add(task, due, rank);
    else if (due <= weekEnd) thisWeek.add(task, due, rank);
    else later.add(task, due, rank);
  }
  completed.sort(compareCompletedNewestFirst);
  return {
    overdue: overdue.sorted(),
    today: dueToday.sorted(),
    thisWeek: thisWeek.sorted(),
    later: later.sorted(),
    noDate: noDate.sorted(),
    completed,
  };
}

export function openTaskCount(groups: TaskGroups): number {
  return (
    groups.overdue.length +
    groups.today.length +
    groups.thisWeek.length +
    groups.later.length +
    groups.noDate.length
  );
}

/** Title, project name, parent title and assignee name, lower-cased. */
export function taskSearchText(task: Task): string {
  return [task.title, task.project.name, task.parent?.title, task.assignee?.name]
    .filter((part): part is string => typeof part === 'string' && part !== '')
    .join(' ')
    .toLowerCase();
}

export function filterTaskGroups(groups: TaskGroups, query: string): TaskGroups {
  const q = query.trim().toLowerCase();
  if (q === '') return groups;
  const keep = (tasks: Task[]) => tasks.filter((task) => taskSearchText(task).includes(q));
  return {
    overdue: keep(groups.overdue),
    today: keep(groups.today),
    thisWeek: keep(groups.thisWeek),
    later: keep(groups.later),
    noDate: keep(groups.noDate),
    completed: keep(groups.completed),
  };
}

/** Takes the just-added tasks out of the open buckets, in the order of `ids`. */
export function separateJustAdded(
  groups: TaskGroups,
  ids: readonly string[],
): { justAdded: Task[]; rest: TaskGroups } {
  if (ids.length === 0) return { justAdded: [], rest: groups };
  const wanted = new Set(ids);
  const found = new Map<string, Task>();
  const rest: TaskGroups = { ...groups };
  for (const bucket of openBuckets) {
    rest[bucket] = groups[bucket].filter((task) => {
      if (!wanted.has(task.id)) return true;
      found.set(task.id, task);
      return false;
    });
  }
  const justAdded = ids.map((id) => found.get(id)).filter((t): t is Task => t !== undefined);
  return { justAdded, rest };
}
