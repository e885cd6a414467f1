// The command palette's entries: navigation, a few actions, then every pickable project and every
// one of the user's tasks, in that order (the palette keeps the order for a blank query).

import type { TaskGroups } from '../data/grouping';
import type { Project } from '../data/taskModel';
import type { TabId } from './navigation';

export interface PaletteCommand {
  id: string;
  label: string;
  hint?: string;
  run: () => void;
}

export interface PaletteActions {
  selectTab: (tab: TabId) => void;
  quickAdd: () => void;
  openSettings: () => void;
  openShortcuts: () => void;
  refresh: () => void;
  showProject: (projectId: string) => void;
  openTask: (taskId: string) => void;
}

/** The order tasks are listed in: the open buckets by due date, then the completed ones. */
const taskOrder = ['overdue', 'today', 'thisWeek', 'later', 'noDate', 'completed'] as const;

export function buildPaletteCommands(
  grouped: TaskGroups,
  projects: readonly Pick<Project, 'id' | 'name'>[],
  actions: PaletteActions,
): PaletteCommand[] {
  const commands: PaletteCommand[] = [
    { id: 'nav-tasks', label: 'Go to My tasks', run: () => actions.selectTab('tasks') },
    { id: 'nav-agents', label: 'Go to Agents', run: () => actions.selectTab('agents') },
    { id: 'nav-issues', label: 'Go to Issues', run: () => actions.selectTab('issues') },
    { id: 'nav-inbox', label: 'Go to Inbox', run: () => actions.selectTab('inbox') },
    { id: 'act-quickadd', label: 'Quick add a task', run: actions.quickAdd },
    { id: 'act-settings', label: 'Open Settings', run: actions.openSettings },
    { id: 'act-shortcuts', label: 'Keyboard shortcuts', hint: '?', run: actions.openShortcuts },
    { id: 'act-refresh', label: 'Refresh tasks', run: actions.refresh },
  ];
  for (const project of projects) {
    commands.push({
      id: `proj-${project.id}`,
      label: project.name,
      hint: 'Project',
      run: () => actions.showProject(project.id),
    });
  }
  for (const bucket of taskOrder) {
    for (const task of grouped[bucket]) {
      const command: PaletteCommand = {
        id: `task-${task.id}`,
        label: task.title,
        run: () => actions.openTask(task.id),
      };
      if (task.project.name) command.hint = task.project.name;
      commands.push(command);
    }
  }
  return commands;
}
