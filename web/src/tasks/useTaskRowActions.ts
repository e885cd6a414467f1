import { useCallback, useMemo, useState } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { artifactUrl } from '../data/ranking';
import type { Task, TaskPriority } from '../data/taskModel';
import { useTimeouts } from '../lib/useTimeouts';
import type { ConfirmRequest } from './ConfirmDialog';
import type { TaskListViewProps } from './taskListProps';
import type { OpenDetailOptions, SnoozeWord } from './TaskRow';
import { completeConfirmMessage, deleteConfirmMessage } from './taskRow';

const justCompletedMs = 350;

/**
 * What a task row can do, as stable callbacks (so memoised rows stay put); each reads the view's
 * current props through `latest`. `justCompletedId` is the row that plays its completion.
 */
export function useTaskRowActions(
  latest: { readonly current: TaskListViewProps },
  confirm: (request: ConfirmRequest) => void,
  onProjectClick: (projectId: string) => void,
) {
  const host = useCompanionHost();
  const [justCompletedId, setJustCompletedId] = useState<string | null>(null);
  // Cleared when the list goes, so the end of a completion never sets state on a gone list.
  const schedule = useTimeouts();

  const toggleDone = useCallback(
    (task: Task, done: boolean) => {
      const { tasks: t, onSettingsChange: save } = latest.current;
      if (!done) {
        t.setDone(task, false);
        return;
      }
      const complete = () => {
        setJustCompletedId(task.id);
        schedule(() => setJustCompletedId((id) => (id === task.id ? null : id)), justCompletedMs);
        save({ ratingCompletedCount: latest.current.settings.ratingCompletedCount + 1 });
        latest.current.tasks.setDone(task, true);
      };
      const open = task.openSubtaskCount ?? 0;
      if (task.hasSubtasks && open > 0) {
        confirm({
          message: completeConfirmMessage(task, open),
          confirmLabel: 'Complete anyway',
          variant: 'primary',
          onOk: complete,
        });
      } else {
        complete();
      }
    },
    [confirm, latest, schedule],
  );
  const onSnooze = useCallback(
    (task: Task, when: SnoozeWord) => latest.current.tasks.snooze(task, when),
    [latest],
  );
  const onPickDate = useCallback(
    (task: Task, date: string | null) =>
      latest.current.tasks.editTask(task.id, { dueDate: date }, task),
    [latest],
  );
  // A due date picked while the task's last change of it is unanswered compares with that change.
  const lastDueDate = useCallback(
    (task: Task) => {
      const pending = latest.current.tasks.ledger.pendingValue(task.id, 'dueDate');
      return pending !== undefined ? pending : (task.dueDate ?? null);
    },
    [latest],
  );
  const onSetPriority = useCallback(
    (task: Task, priority: TaskPriority) => latest.current.tasks.setPriority(task, priority),
    [latest],
  );
  const onTogglePin = useCallback((task: Task) => latest.current.onTogglePin(task.id), [latest]);
  const isPinned = useCallback(
    (task: Task) => latest.current.myDayPins.includes(task.id),
    [latest],
  );
  const taskUrl = useCallback(
    (task: Task) =>
      artifactUrl(
        { kind: 'task', projectId: task.project.id, taskId: task.id },
        { absolute: true, origin: host.appBaseUrl },
      ),
    [host],
  );
  const onCopyLink = useCallback(
    (task: Task) => {
      // The page's own clipboard first; where the web view refuses it, the shell's clipboard.
      // No confirmation and no error either way.
      const url = taskUrl(task);
      const viaShell = () => host.copyText(url).catch(() => undefined);
      const page = navigator.clipboard?.writeText.bind(navigator.clipboard);
      if (!page) {
        void viaShell();
        return;
      }
      page(url).catch(viaShell);
    },
    [host, taskUrl],
  );
  const onOpenInWeb = useCallback(
    (task: Task) => host.openExternal(taskUrl(task)),
    [host, taskUrl],
  );
  const onDelete = useCallback(
    (task: Task) =>
      confirm({
        message: deleteConfirmMessage(task),
        confirmLabel: 'Delete',
        variant: 'danger',
        onOk: () => latest.current.tasks.deleteTask(task),
      }),
    [confirm, latest],
  );
  const onOpenDetail = useCallback(
    (task: Task, options?: OpenDetailOptions) => latest.current.onOpenDetail(task, options),
    [latest],
  );

  // One record while none of its parts changes, so the rows that take it stay put.
  return useMemo(
    () => ({
      justCompletedId,
      toggleDone,
      onSnooze,
      onPickDate,
      lastDueDate,
      onSetPriority,
      onTogglePin,
      isPinned,
      onCopyLink,
      onOpenInWeb,
      onDelete,
      onOpenDetail,
      onProjectClick,
    }),
    [
      justCompletedId,
      toggleDone,
      onSnooze,
      onPickDate,
      lastDueDate,
      onSetPriority,
      onTogglePin,
      isPinned,
      onCopyLink,
      onOpenInWeb,
      onDelete,
      onOpenDetail,
      onProjectClick,
    ],
  );
}

export type TaskRowActions = ReturnType<typeof useTaskRowActions>;
