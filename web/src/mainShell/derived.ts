// Values the main window derives from its data hooks.

import { openBuckets, type TaskGroups } from '../data/grouping';
import { mergeById, type Member, type Task } from '../data/taskModel';

/** A task of the groups by id, open or completed. */
export function findTaskInGroups(groups: TaskGroups | null | undefined, id: string): Task | null {
  if (!groups) return null;
  for (const bucket of [...openBuckets, 'completed'] as const) {
    const found = groups[bucket].find((task) => task.id === id);
    if (found) return found;
  }
  return null;
}

/** The task the detail pane shows: my tasks, then the filtered project's, then the extra task. */
export function findShellTask(
  id: string | null,
  mine: TaskGroups,
  project: TaskGroups | null,
  extra: Task | null,
): Task | null {
  if (!id) return null;
  return (
    findTaskInGroups(mine, id) ??
    findTaskInGroups(project, id) ??
    (extra && extra.id === id ? extra : null)
  );
}

/**
 * Who a task can be delegated to: the organisation's agents, then every other assignee of the
 * delegated tasks (the first task naming one wins).
 */
export function delegationAgents(
  orgAgents: readonly Member[],
  delegated: readonly Task[],
): Member[] {
  const assignees: Member[] = [];
  const seen = new Set<string>();
  for (const task of delegated) {
    const a = task.assignee;
    if (!a || !a.id || seen.has(a.id)) continue;
    seen.add(a.id);
    assignees.push({ id: a.id, name: a.name, email: '', isAgentPersona: true });
  }
  return mergeById(orgAgents, assignees);
}
