import { useCallback, useState } from 'react';
import { track } from '../bridge/log';
import { errorMessage } from '../data/apiError';
import { localYmd } from '../data/dates';
import type { TaskListViewProps } from './taskListProps';

interface BriefState {
  brief: string | null;
  loading: boolean;
  error: string | null;
  usedAi: boolean;
  remainingToday: number | null;
}
const noBrief: BriefState = {
  brief: null,
  loading: false,
  error: null,
  usedAi: false,
  remainingToday: null,
};

/**
 * The focus brief card's state. The brief belongs to one scope: a new project filter clears it and
 * brings a dismissed card back; an answer for an old scope is dropped.
 */
export function useFocusBrief(
  latest: { readonly current: TaskListViewProps },
  filterProjectId: string | null,
) {
  const [brief, setBrief] = useState<BriefState>(noBrief);
  const [dismissed, setDismissed] = useState(false);
  const [briefScope, setBriefScope] = useState(filterProjectId);
  if (briefScope !== filterProjectId) {
    setBriefScope(filterProjectId);
    setBrief(noBrief);
    setDismissed(false);
  }

  const ask = useCallback(() => {
    const { tasks: t, filterProjectId: scope } = latest.current;
    setBrief((b) => ({ ...b, loading: true, error: null }));
    t.client.focusBrief({ today: localYmd(), projectId: scope }).then(
      (answer) => {
        if (latest.current.filterProjectId !== scope) return;
        setBrief({
          brief: answer.brief,
          loading: false,
          error: null,
          usedAi: answer.usedAi,
          remainingToday: answer.remainingToday,
        });
        track('focus_brief_asked');
      },
      (error: unknown) => {
        if (latest.current.filterProjectId !== scope) return;
        setBrief((b) => ({
          ...b,
          loading: false,
          error: errorMessage(error, 'build your focus brief'),
        }));
      },
    );
  }, [latest]);

  return { brief, ask, dismissed, dismiss: () => setDismissed(true) };
}
