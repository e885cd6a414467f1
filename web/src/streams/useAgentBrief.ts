// The agent brief as the main window keeps it: counted from the last dismissal, or from a day
// before this sign-in, and shown again only after the user has been away a while.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { Task } from '../data/taskModel';
import { agentBrief, agentBriefSince, shouldShowAgentBrief, type AgentBrief } from './agents';
import { useTicker } from './alertsHooks';

export interface AgentBriefState {
  brief: AgentBrief;
  /** The card is to be shown (the caller also hides it while offline). */
  visible: boolean;
  /** Hides the card by handing the current time to `onSeen`, which stores it. */
  dismiss: () => void;
}

// Only the clock's side of the rule: has the user been away long enough since the last dismissal?
const awayLongEnough = (now: number, lastSeenMs: number | null) =>
  shouldShowAgentBrief({ brief: { hasActivity: true }, lastSeenMs, now });

export function useAgentBrief({
  tasks,
  lastSeenMs,
  onSeen,
}: {
  tasks: readonly Task[];
  lastSeenMs: number | null;
  onSeen: (now: number) => void;
}): AgentBriefState {
  const [mountMs] = useState(() => Date.now());
  const [now, setNow] = useState(mountMs);
  // The "away for a while" rule depends on the clock, so the check repeats even without new data;
  // `now` moves only when that changes the answer, so the shell does not re-render every minute.
  const seen = useRef(lastSeenMs);
  useEffect(() => {
    seen.current = lastSeenMs;
  });
  useTicker(
    useCallback(() => {
      const at = Date.now();
      setNow((prev) =>
        awayLongEnough(prev, seen.current) === awayLongEnough(at, seen.current) ? prev : at,
      );
    }, []),
  );
  const brief = useMemo(
    () => agentBrief(tasks, { sinceMs: agentBriefSince(lastSeenMs, mountMs) }),
    [tasks, lastSeenMs, mountMs],
  );
  const visible = shouldShowAgentBrief({ brief, lastSeenMs, now });
  const dismiss = useCallback(() => {
    const at = Date.now();
    setNow(at);
    onSeen(at);
  }, [onSeen]);
  return { brief, visible, dismiss };
}
