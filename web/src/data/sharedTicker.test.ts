import { afterEach, describe, expect, it, vi } from 'vitest';
import { fixClock } from '../test/clock';
import { subscribeTicker } from './sharedTicker';

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, value: state });
  document.dispatchEvent(new Event('visibilitychange'));
}

const unsubscribes: (() => void)[] = [];
const subscribe = (ms: number, fn: () => void) => {
  const off = subscribeTicker(ms, fn);
  unsubscribes.push(off);
  return off;
};
afterEach(() => {
  for (const off of unsubscribes.splice(0)) off();
  vi.restoreAllMocks();
});

describe('subscribeTicker', () => {
  it('keeps one timer per interval however many subscribe, and stops it with the last', () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const calls: string[] = [];
    const offA = subscribe(60_000, () => calls.push('a'));
    subscribe(60_000, () => calls.push('b'));
    subscribe(60_000, () => calls.push('c'));
    subscribe(10_000, () => calls.push('fast'));
    expect(vi.getTimerCount()).toBe(2);

    vi.advanceTimersByTime(60_000);
    expect(calls.filter((c) => c !== 'fast')).toEqual(['a', 'b', 'c']);
    expect(calls.filter((c) => c === 'fast')).toHaveLength(6);

    // Hiding or showing the page ticks every subscriber once, whatever its interval.
    calls.length = 0;
    setVisibility('hidden');
    expect(calls).toEqual(['a', 'b', 'c', 'fast']);

    calls.length = 0;
    offA();
    offA(); // a second call changes nothing
    vi.advanceTimersByTime(60_000);
    expect(calls.filter((c) => c !== 'fast')).toEqual(['b', 'c']);

    for (const off of unsubscribes.splice(0)) off();
    expect(vi.getTimerCount()).toBe(0);
    calls.length = 0;
    setVisibility('visible');
    vi.advanceTimersByTime(120_000);
    expect(calls).toEqual([]);

    // A new subscriber after the last left starts a timer again.
    subscribe(60_000, () => calls.push('again'));
    vi.advanceTimersByTime(60_000);
    expect(calls).toEqual(['again']);
  });

  it('still ticks the other subscribers when one throws, and rethrows the failure on its own', () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const calls: string[] = [];
    // The page's uncaught-error capture sees what a microtask throws; here it is caught instead.
    const reported: unknown[] = [];
    vi.spyOn(globalThis, 'queueMicrotask').mockImplementation((fn) => {
      try {
        fn();
      } catch (err) {
        reported.push(err);
      }
    });
    subscribe(60_000, () => calls.push('before'));
    subscribe(60_000, () => {
      throw new Error('broken check');
    });
    subscribe(60_000, () => calls.push('after'));
    vi.advanceTimersByTime(60_000);
    expect(calls).toEqual(['before', 'after']);
    expect(reported).toEqual([new Error('broken check')]);
  });
});
