// Which tasks the list shows, in which sections, and the order the j/k keys walk.

import {
  filterTaskGroups,
  openBuckets,
  separateJustAdded,
  type DueBucket,
  type TaskGroups,
} from '../data/grouping';
import type { Task } from '../data/taskModel';

export const taskSections: readonly { key: DueBucket; heading: string }[] = [
  { key: 'overdue', heading: 'Overdue' },
  { key: 'today', heading: 'Today' },
  { key: 'thisWeek', heading: 'This week' },
  { key: 'later', heading: 'Later' },
  { key: 'noDate', heading: 'No date' },
];

export interface VisibleListInput {
  grouped: TaskGroups;
  projectGrouped: TaskGroups | null;
  filterProjectId: string | null;
  myDayOn: boolean;
  /** Ids of the My Day set. */
  myDayIds: ReadonlySet<string>;
  search: string;
  justAddedIds: readonly string[];
}

export interface VisibleList {
  projectMode: boolean;
  /** Newest first; shown above the sections. */
  justAdded: Task[];
  /** The sections without the just-added tasks. */
  groups: TaskGroups;
  /** Open tasks in section order, taken before the just-added ones move to the top. */
  navOrder: Task[];
  /** Open tasks shown, just-added ones included. */
  openCount: number;
}

export function visibleTaskList(input: VisibleListInput): VisibleList {
  const { grouped, projectGrouped, filterProjectId, myDayOn, myDayIds, search } = input;
  const projectMode = !!projectGrouped && !!filterProjectId && !myDayOn;
  let lists: TaskGroups;
  if (projectMode && projectGrouped) {
    const withNew = withJustAddedOf(
      projectGrouped,
      grouped,
      input.justAddedIds,
      filterProjectId ?? '',
    );
    lists = filterTaskGroups(withNew, search);
  } else if (!filterProjectId && !myDayOn) {
    lists = filterTaskGroups(grouped, search);
  } else {
    const inProject = (task: Task) => !filterProjectId || task.project.id === filterProjectId;
    const keep = (task: Task) => inProject(task) && (!myDayOn || myDayIds.has(task.id));
    const narrowed: TaskGroups = { ...grouped, completed: grouped.completed.filter(inProject) };
    for (const bucket of openBuckets) narrowed[bucket] = grouped[bucket].filter(keep);
    lists = filterTaskGroups(narrowed, search);
  }
  const navOrder = openBuckets.flatMap((bucket) => lists[bucket]);
  const { justAdded, rest } = separateJustAdded(lists, input.justAddedIds);
  return { projectMode, justAdded, groups: rest, navOrder, openCount: navOrder.length };
}

/**
 * The project's list plus the open tasks just added to that project that its one loaded page
 * does not hold (my tasks keep them from the service's answer), each in its own bucket.
 */
function withJustAddedOf(
  project: TaskGroups,
  mine: TaskGroups,
  ids: readonly string[],
  projectId: string,
): TaskGroups {
  if (ids.length === 0) return project;
  const wanted = new Set(ids);
  for (const bucket of openBuckets) for (const task of project[bucket]) wanted.delete(task.id);
  for (const task of project.completed) wanted.delete(task.id);
  if (wanted.size === 0) return project;
  let lists = project;
  for (const bucket of openBuckets) {
    const extra = mine[bucket].filter((t) => wanted.has(t.id) && t.project.id === projectId);
    if (extra.length > 0) lists = { ...lists, [bucket]: [...lists[bucket], ...extra] };
  }
  return lists;
}

/** The next selection for "j" (+1) or "k" (-1); nothing selected (or gone) selects the first. */
export function stepSelection(
  order: readonly Pick<Task, 'id'>[],
  selectedId: string | null,
  step: 1 | -1,
): string | null {
  if (order.length === 0) return null;
  const at = selectedId === null ? -1 : order.findIndex((t) => t.id === selectedId);
  if (at < 0) return order[0]?.id ?? null;
  const next = Math.max(0, Math.min(order.length - 1, at + step));
  return order[next]?.id ?? null;
}

/** Keys typed here belong to the field, not to the list. */
export function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT';
}
