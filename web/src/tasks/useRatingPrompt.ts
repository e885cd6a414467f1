import { useEffect, useRef, useState } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { platformTexts } from '../bridge/platformTexts';
import type { Settings } from '../data/local/settings';
import { markRatingAsked, shouldAskForRating, type RatingState } from './engagement';
import type { TaskListViewProps } from './taskListProps';

function ratingStateOf(settings: Settings): RatingState {
  return {
    firstRunAt: settings.ratingFirstRunAt,
    completedCount: settings.ratingCompletedCount,
    lastAskedAt: settings.ratingLastAskedAt,
    askCount: settings.ratingAskCount,
    optedOut: settings.ratingOptedOut,
  };
}

/**
 * The rating card: whether it is due (decided once, when the list mounts), its bookkeeping in the
 * settings, and its answers.
 */
export function useRatingPrompt(
  latest: { readonly current: TaskListViewProps },
  settings: Settings,
) {
  const host = useCompanionHost();
  const [dismissed, setDismissed] = useState(false);
  const [due] = useState(() => shouldAskForRating(ratingStateOf(settings), Date.now()));

  // Once per mount (a ref survives the development double mount).
  const booked = useRef(false);
  useEffect(() => {
    if (booked.current) return;
    booked.current = true;
    const s = latest.current.settings;
    const now = Date.now();
    const patch: Partial<Settings> = {};
    if (s.ratingFirstRunAt === null) patch.ratingFirstRunAt = now;
    if (due) {
      const asked = markRatingAsked(ratingStateOf(s), now);
      patch.ratingLastAskedAt = asked.lastAskedAt;
      patch.ratingAskCount = asked.askCount;
    }
    if (Object.keys(patch).length > 0) latest.current.onSettingsChange(patch);
  }, [due, latest]);

  const optOut = () => {
    latest.current.onSettingsChange({ ratingOptedOut: true });
    setDismissed(true);
  };
  return {
    shown: due && !dismissed,
    rate: () => {
      const url = platformTexts.reviewUrl;
      if (url) host.openExternal(url);
      optOut();
    },
    feedback: () => {
      latest.current.onSendFeedback();
      setDismissed(true);
    },
    decline: optOut,
    dismiss: () => setDismissed(true),
  };
}
