// Fixed time for unit tests. Test files run with TZ=UTC (see vite.config.ts); a test that needs
// another zone or a fixed "now" uses these, and the shared setup undoes both after each test.
import { vi } from 'vitest';

interface NodeProcess {
  env: Record<string, string | undefined>;
}
const nodeProcess = (globalThis as { process?: NodeProcess }).process;
const originalTimeZone = nodeProcess?.env.TZ;

/** Runs the rest of the test in the IANA time zone (Node re-reads TZ when it changes). */
export function useTimeZone(timeZone: string): void {
  if (!nodeProcess) throw new Error('useTimeZone needs Node');
  nodeProcess.env.TZ = timeZone;
}

/** Restores the time zone of the test run. */
export function restoreTimeZone(): void {
  if (!nodeProcess) return;
  if (originalTimeZone === undefined) delete nodeProcess.env.TZ;
  else nodeProcess.env.TZ = originalTimeZone;
}

/**
 * Fixes "now". With `timers` the timers are faked too (advance them with vi.advanceTimersByTime);
 * otherwise only Date is, so promises and timeouts behave as usual.
 */
export function fixClock(at: string | number | Date, { timers = false } = {}): void {
  const now = at instanceof Date ? at : new Date(at);
  vi.useFakeTimers(timers ? { now } : { now, toFake: ['Date'] });
}
