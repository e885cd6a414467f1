import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTimeouts } from './useTimeouts';

describe('useTimeouts', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('runs what is due while mounted and drops what is pending at unmount', () => {
    const ran: string[] = [];
    const { result, unmount } = renderHook(() => useTimeouts());
    result.current(() => ran.push('early'), 100);
    result.current(() => ran.push('late'), 2_600);
    vi.advanceTimersByTime(100);
    expect(ran).toEqual(['early']);
    unmount();
    vi.advanceTimersByTime(10_000);
    expect(ran).toEqual(['early']);
  });
});
