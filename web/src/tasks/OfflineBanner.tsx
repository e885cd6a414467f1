import { offlineBannerText } from '../data/offline';
import type { MyTasksState } from '../data/useMyTasks';
import { smallButton } from './taskListStyles';

/** Offline: since when, and a way to try again now. */
export function OfflineBanner({
  offlineSince,
  onRetry,
}: {
  offlineSince: MyTasksState['offlineSince'];
  onRetry: () => void;
}) {
  return (
    <div className="mx-4 my-2 flex items-center gap-2 rounded-md bg-slate-100 px-3 py-2 text-xs text-slate-700 dark:bg-slate-800 dark:text-slate-200">
      <span className="flex-1">{offlineBannerText(offlineSince)}</span>
      <button type="button" className={smallButton} onClick={onRetry}>
        Retry
      </button>
    </div>
  );
}
