import { useEffect, useState } from 'react';
import { localYmd } from './dates';

/**
 * Today's local date as state: checked every minute and whenever the page is shown or hidden, and
 * changed only when the date text changes, so lists regroup at local midnight.
 */
export function useLocalToday(intervalMs = 60_000): string {
  const [today, setToday] = useState(() => localYmd());
  useEffect(() => {
    const check = () => setToday(localYmd());
    const timer = setInterval(check, intervalMs);
    document.addEventListener('visibilitychange', check);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', check);
    };
  }, [intervalMs]);
  return today;
}
