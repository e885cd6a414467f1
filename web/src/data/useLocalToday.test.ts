import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { fixClock } from '../test/clock';
import { useLocalToday } from './useLocalToday';

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, value: state });
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('useLocalToday', () => {
  it('moves to the new date after midnight on the next tick or visibility change', async () => {
    fixClock('2026-03-10T23:59:30', { timers: true });
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useLocalToday();
    });
    expect(result.current).toBe('2026-03-10');
    const settled = renders;
    await advance(20_000);
    setVisibility('hidden');
    // Same date text: no new render.
    expect(renders).toBe(settled);
    await advance(20_000); // 00:00:10, before the next minute tick
    expect(result.current).toBe('2026-03-10');
    act(() => setVisibility('visible'));
    expect(result.current).toBe('2026-03-11');
  });
});
