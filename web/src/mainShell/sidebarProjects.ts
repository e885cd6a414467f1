// Which projects the sidebar lists and in what order: those of the chosen statuses, the ones with
// most of the user's open tasks first, then by name; narrowed by the name filter box once the
// list is long enough to need one.

import { filterProjectsByStatus } from '../data/filters';
import { openBuckets, type TaskGroups } from '../data/grouping';
import type { Project } from '../data/taskModel';

/** From this many listed projects on, the sidebar offers a name filter. */
export const sidebarFilterThreshold = 7;

/** The user's open tasks per project id. */
export function openTasksByProject(grouped: TaskGroups): Map<string, number> {
  const counts = new Map<string, number>();
  for (const bucket of openBuckets) {
    for (const task of grouped[bucket]) {
      const id = task.project.id;
      if (!id) continue;
      counts.set(id, (counts.get(id) ?? 0) + 1);
    }
  }
  return counts;
}

export function listedSidebarProjects<T extends Pick<Project, 'id' | 'name' | 'status'>>(
  projects: readonly T[],
  statusFilter: readonly string[],
  counts: ReadonlyMap<string, number>,
): T[] {
  return filterProjectsByStatus(projects, statusFilter)
    .map((project, index) => ({ project, index, count: counts.get(project.id) ?? 0 }))
    .sort(
      (a, b) =>
        b.count - a.count || a.project.name.localeCompare(b.project.name) || a.index - b.index,
    )
    .map((entry) => entry.project);
}

export interface SidebarProjectView<T> {
  /** The name filter box is offered. */
  showFilterBox: boolean;
  shown: T[];
  /** "No projects match." under the box. */
  boxNote: string | null;
  /** The note that replaces an empty list, and whether it offers "Reset". */
  emptyNote: string | null;
  offerReset: boolean;
}

/** What the projects section shows for the listed projects and the filter box's text. */
export function sidebarProjectView<T extends Pick<Project, 'name'>>(
  listed: readonly T[],
  filterText: string,
): SidebarProjectView<T> {
  const showFilterBox = listed.length >= sidebarFilterThreshold;
  // Without the box its text cannot narrow anything (a longer list may have left it behind).
  const needle = showFilterBox ? filterText.trim().toLowerCase() : '';
  const shown = needle ? listed.filter((p) => p.name.toLowerCase().includes(needle)) : [...listed];
  const none = shown.length === 0;
  return {
    showFilterBox,
    shown,
    boxNote: showFilterBox && none ? 'No projects match.' : null,
    emptyNote: none
      ? needle
        ? 'No projects match that.'
        : 'No projects with these statuses.'
      : null,
    offerReset: none && !needle,
  };
}

/** The tooltip of a project's open-task count. */
export function openTaskCountTitle(count: number): string {
  return `${count} of your open task${count === 1 ? '' : 's'}`;
}
