import { memo } from 'react';
import type { Task } from '../data/taskModel';
import { useIsSelected, type SelectionStore } from './selectionStore';
import { TaskRow } from './TaskRow';
import type { TaskFields } from './taskRow';
import type { TaskRowActions } from './useTaskRowActions';

/**
 * What every row of the list shares, as one record that changes only when one of its parts does,
 * so memoised rows stay put. The selection is a store each row reads for itself.
 */
export interface RowContext {
  actions: TaskRowActions;
  fields: TaskFields;
  mutatingId: string | null;
  offline: boolean;
  selection: SelectionStore;
  justCompletedId: string | null;
}

/**
 * One row of the list. Just-added rows never show the busy state; completed rows never show the
 * keyboard selection.
 */
export const ListTaskRow = memo(function ListTaskRow({
  task,
  row,
  justAdded = false,
  inCompleted = false,
}: {
  task: Task;
  row: RowContext;
  justAdded?: boolean;
  inCompleted?: boolean;
}) {
  const { actions } = row;
  const selected = useIsSelected(row.selection, task.id);
  return (
    <TaskRow
      task={task}
      mutating={!justAdded && row.mutatingId === task.id}
      fields={row.fields}
      onToggleDone={actions.toggleDone}
      onSnooze={actions.onSnooze}
      onPickDate={actions.onPickDate}
      lastDueDate={actions.lastDueDate}
      onSetPriority={actions.onSetPriority}
      onTogglePin={actions.onTogglePin}
      isPinned={actions.isPinned}
      onCopyLink={actions.onCopyLink}
      onOpenInWeb={actions.onOpenInWeb}
      onDelete={row.offline ? undefined : actions.onDelete}
      onOpenDetail={actions.onOpenDetail}
      onProjectClick={actions.onProjectClick}
      justCompleted={row.justCompletedId === task.id}
      selected={!inCompleted && selected}
    />
  );
});

/** A first guess at a row's height before it is measured (single line, second line, parent). */
export function estimateRowHeight(task: Task, fields: TaskFields): number {
  const second =
    (fields.project ||
      (fields.subtasks && !!task.hasSubtasks && (task.openSubtaskCount ?? 0) > 0) ||
      !!task.isRecurring) &&
    (fields.project || fields.subtasks || fields.priority || fields.dueDate);
  return 32 + (second ? 18 : 0) + (fields.parent && task.parent ? 20 : 0);
}
