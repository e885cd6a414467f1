import { useEffect, useState } from 'react';
import { localYmd } from './dates';
import { subscribeTicker } from './sharedTicker';

/**
 * Today's local date as state: checked every minute and whenever the page is shown or hidden, and
 * changed only when the date text changes, so lists regroup at local midnight.
 */
export function useLocalToday(intervalMs = 60_000): string {
  const [today, setToday] = useState(() => localYmd());
  useEffect(() => subscribeTicker(intervalMs, () => setToday(localYmd())), [intervalMs]);
  return today;
}
