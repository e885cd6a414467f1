// Row labels and the texts the task list puts in its confirmation dialog.

import { formatShortDate } from '../data/dates';
import type { Task } from '../data/taskModel';
import type { TaskFields } from '../data/local/settings';

export type { TaskFields };

export const defaultTaskFields: Readonly<TaskFields> = Object.freeze({
  project: true,
  priority: true,
  dueDate: true,
  subtasks: true,
  parent: true,
});

export const taskFieldOptions: readonly { key: keyof TaskFields; label: string }[] = [
  { key: 'project', label: 'Project' },
  { key: 'priority', label: 'Priority' },
  { key: 'dueDate', label: 'Due date' },
  { key: 'subtasks', label: 'Subtask count' },
  { key: 'parent', label: 'Parent task' },
];

/** "Today", "Due <date>" (red) for a past date, else the date; it ignores the status. */
export function rowDueLabel(
  task: Pick<Task, 'dueDate'>,
  today: string,
): { text: string; danger: boolean } | null {
  if (!task.dueDate) return null;
  const day = task.dueDate.slice(0, 10);
  if (day === today) return { text: 'Today', danger: false };
  const date = formatShortDate(day, false);
  return day < today ? { text: `Due ${date}`, danger: true } : { text: date, danger: false };
}

const subtasks = (n: number) => `${n} open ${n === 1 ? 'subtask' : 'subtasks'}`;

export function completeConfirmMessage(task: Pick<Task, 'title'>, openSubtasks: number): string {
  return `"${task.title}" still has ${subtasks(openSubtasks)}. Complete it anyway?`;
}

export function deleteConfirmMessage(
  task: Pick<Task, 'title' | 'hasSubtasks' | 'openSubtaskCount'>,
): string {
  const open = task.hasSubtasks ? (task.openSubtaskCount ?? 0) : 0;
  return open > 0
    ? `Delete "${task.title}" and its ${subtasks(open)}? You can restore it from the recycle bin in the web app.`
    : `Delete "${task.title}"? You can restore it from the recycle bin in the web app.`;
}
