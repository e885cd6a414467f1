// Query keys of the task data. Every key begins with the entity name, mostly followed by the
// organisation id, so a view can invalidate exactly what it changed.

export const tasksKey = (orgId: string) => ['tasks', orgId] as const;
export const myTasksKey = (orgId: string, limit: number) => ['tasks', orgId, limit] as const;
export const projectTasksKey = (projectId: string | null | undefined) =>
  ['project-tasks', projectId || 'none'] as const;
export const allProjectTasksKey = ['project-tasks'] as const;
export const projectsKey = (orgId: string) => ['projects', orgId] as const;
export const allSubtasksKey = ['subtasks'] as const;
export const delegatedKey = (orgId: string) => ['delegated', orgId] as const;

/** What a view refreshes after it changed a task. */
export function taskInvalidationKeys({
  isAgent,
  orgId,
}: {
  isAgent: boolean;
  orgId: string;
}): readonly (readonly string[])[] {
  return [isAgent ? delegatedKey(orgId) : ['tasks'], allProjectTasksKey];
}
export const inboxKey = (orgId: string) => ['companion-notifications', orgId] as const;
