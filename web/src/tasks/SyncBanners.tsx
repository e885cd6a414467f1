import type { MyTasksState } from '../data/useMyTasks';
import { droppedChangesText, pendingChangesText } from '../data/offline';

type SyncState = Pick<
  MyTasksState,
  | 'pendingCount'
  | 'offline'
  | 'droppedOps'
  | 'dismissDroppedOps'
  | 'mutationError'
  | 'clearMutationError'
>;

/**
 * The lines about changes: waiting to be sent (offline, or online after the service failed them),
 * dropped by the service, or a failed change.
 */
export function SyncBanners({ tasks }: { tasks: SyncState }) {
  return (
    <>
      {tasks.pendingCount > 0 ? (
        <p
          role="status"
          className="mx-4 my-1 rounded-md bg-amber-50 px-3 py-1.5 text-xs text-amber-800 dark:bg-amber-500/10 dark:text-amber-200"
        >
          {pendingChangesText(tasks.pendingCount, tasks.offline)}
        </p>
      ) : null}
      {tasks.droppedOps.length > 0 ? (
        <div
          role="alert"
          className="mx-4 my-1 flex items-start gap-2 rounded-md bg-red-50 px-3 py-1.5 text-xs text-red-800 dark:bg-red-500/10 dark:text-red-200"
        >
          <span className="flex-1">{droppedChangesText(tasks.droppedOps.length)}</span>
          <button type="button" onClick={tasks.dismissDroppedOps} className="underline">
            Dismiss
          </button>
        </div>
      ) : null}
      {tasks.mutationError ? (
        <div
          role="alert"
          className="mx-4 my-1 flex items-start gap-2 rounded-md bg-red-50 px-3 py-1.5 text-xs text-red-800 dark:bg-red-500/10 dark:text-red-200"
        >
          <span className="flex-1">{tasks.mutationError}</span>
          <button
            type="button"
            aria-label="Dismiss error"
            onClick={tasks.clearMutationError}
            className="underline"
          >
            Dismiss
          </button>
        </div>
      ) : null}
    </>
  );
}
