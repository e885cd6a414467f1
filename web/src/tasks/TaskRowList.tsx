import type { Task } from '../data/taskModel';
import { TaskRow } from './TaskRow';
import type { TaskFields } from './taskRow';
import type { TaskRowActions } from './useTaskRowActions';

/** What every row of the list shares. `fields` is one record, so memoised rows stay put. */
export interface RowContext {
  actions: TaskRowActions;
  fields: TaskFields;
  mutatingId: string | null;
  offline: boolean;
  selectedId: string | null;
  justCompletedId: string | null;
}

/**
 * The rows of one section. Just-added rows never show the busy state; completed rows never show
 * the keyboard selection.
 */
export function TaskRowList({
  tasks,
  row,
  justAdded = false,
  inCompleted = false,
}: {
  tasks: readonly Task[];
  row: RowContext;
  justAdded?: boolean;
  inCompleted?: boolean;
}) {
  const { actions } = row;
  return (
    <div className="px-2">
      {tasks.map((task) => (
        <TaskRow
          key={task.id}
          task={task}
          mutating={!justAdded && row.mutatingId === task.id}
          fields={row.fields}
          onToggleDone={actions.toggleDone}
          onSnooze={actions.onSnooze}
          onPickDate={actions.onPickDate}
          onSetPriority={actions.onSetPriority}
          onTogglePin={actions.onTogglePin}
          isPinned={actions.isPinned}
          onCopyLink={actions.onCopyLink}
          onOpenInWeb={actions.onOpenInWeb}
          onDelete={row.offline ? undefined : actions.onDelete}
          onOpenDetail={actions.onOpenDetail}
          onProjectClick={actions.onProjectClick}
          justCompleted={row.justCompletedId === task.id}
          selected={!inCompleted && row.selectedId === task.id}
        />
      ))}
    </div>
  );
}
