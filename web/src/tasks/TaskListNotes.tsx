import { smallButton } from './taskListStyles';

/** A filtered project has more tasks than one load brings. */
export function TruncatedNote({ shown, total }: { shown: number; total: number }) {
  return (
    <p className="px-4 py-2 text-xs text-slate-500">
      {`Showing the first ${shown} of ${total} tasks. Open the project in Veltora for the rest.`}
    </p>
  );
}

/** The next page of my tasks. */
export function LoadMoreButton({ busy, onLoad }: { busy: boolean; onLoad: () => void }) {
  return (
    <div className="px-4 py-2">
      <button type="button" className={smallButton} disabled={busy} onClick={onLoad}>
        {busy ? 'Loading more…' : 'Load more tasks'}
      </button>
    </div>
  );
}

export function ProjectTasksFailedNote() {
  return (
    <p className="px-4 py-2 text-xs text-amber-700 dark:text-amber-300">
      Could not load this project&apos;s tasks. It will retry.
    </p>
  );
}

/** Loading failed: said plainly, so it is never mistaken for an empty list. */
export function LoadFailedCard({ onRetry }: { onRetry: () => void }) {
  return (
    <div className="mx-4 my-4 rounded-lg border border-red-200 p-4 text-center text-sm dark:border-red-900">
      <p aria-hidden="true">⚠</p>
      <p className="font-semibold">Could not load your tasks</p>
      <p className="text-slate-500">This is not an empty list. We could not reach Veltora.</p>
      <button type="button" className={`${smallButton} mt-2`} onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

export function AllCaughtUp() {
  return (
    <div className="px-4 py-8 text-center text-sm">
      <p aria-hidden="true">✓</p>
      <p className="font-semibold">You&apos;re all caught up</p>
      <p className="text-slate-500">Add a task above, or enjoy the quiet.</p>
    </div>
  );
}

/** A search that matched nothing; with more tasks to load, a way to search those too. */
export function NoSearchMatch({
  search,
  hasMore,
  loadingMore,
  onLoadMore,
  onClear,
}: {
  search: string;
  hasMore: boolean;
  loadingMore: boolean;
  onLoadMore: () => void;
  onClear: () => void;
}) {
  return (
    <div className="px-4 py-4 text-center text-sm">
      <p>{`No tasks match "${search}".`}</p>
      {hasMore ? (
        <>
          <p className="text-xs text-slate-500">Only the tasks loaded so far were searched.</p>
          <button
            type="button"
            className={`${smallButton} mt-2`}
            disabled={loadingMore}
            onClick={onLoadMore}
          >
            {loadingMore ? 'Loading more…' : 'Load more and search again'}
          </button>
        </>
      ) : null}
      <button type="button" className={`${smallButton} ml-2 mt-2`} onClick={onClear}>
        Clear search
      </button>
    </div>
  );
}

/** A filtered project without open tasks of mine or anyone's. */
export function NoOpenInProject({ name, onShowAll }: { name: string; onShowAll: () => void }) {
  return (
    <div className="px-4 py-4 text-center text-sm">
      <p>{`No open tasks in ${name}.`}</p>
      <button type="button" className={`${smallButton} mt-2`} onClick={onShowAll}>
        Show all projects
      </button>
    </div>
  );
}
