import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import type { Task } from '../data/taskModel';
import { makeTask } from '../data/testSupport';
import { fixClock } from '../test/clock';
import { useAgentBrief } from './useAgentBrief';

const MINUTE = 60_000;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const doneAt = (ms: number) =>
  makeTask({ status: 'DONE', completedAt: new Date(ms).toISOString() });

describe('useAgentBrief', () => {
  it('shows news again once the user has been away 30 minutes, re-rendering only then', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const seenAt = Date.now();
    let renders = 0;
    const { result, rerender } = renderHook(
      ({ tasks }: { tasks: Task[] }) => {
        renders += 1;
        return useAgentBrief({ tasks, lastSeenMs: seenAt, onSeen: () => undefined });
      },
      { initialProps: { tasks: [] as Task[] } },
    );
    expect(result.current.visible).toBe(false);

    // A task finished after the dismissal arrives 5 minutes later: too soon to show it.
    await advance(5 * MINUTE);
    rerender({ tasks: [doneAt(seenAt + 4 * MINUTE)] });
    expect(result.current.brief.hasActivity).toBe(true);
    expect(result.current.visible).toBe(false);

    const settled = renders;
    await advance(24 * MINUTE); // 29 minutes away
    expect(result.current.visible).toBe(false);
    expect(renders).toBe(settled);
    await advance(MINUTE);
    expect(result.current.visible).toBe(true);
  });

  it('shows news that arrives after a quiet half hour at once', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const seenAt = Date.now();
    const { result, rerender } = renderHook(
      ({ tasks }: { tasks: Task[] }) =>
        useAgentBrief({ tasks, lastSeenMs: seenAt, onSeen: () => undefined }),
      { initialProps: { tasks: [] as Task[] } },
    );
    await advance(40 * MINUTE);
    expect(result.current.visible).toBe(false);
    rerender({ tasks: [doneAt(seenAt + 39 * MINUTE)] });
    expect(result.current.visible).toBe(true);
  });

  it('hides the card when dismissed, until the next half hour away', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const seen: number[] = [];
    const tasks = [doneAt(Date.now() - 2 * 60 * MINUTE)];
    const { result, rerender } = renderHook(
      ({ lastSeenMs }: { lastSeenMs: number | null }) =>
        useAgentBrief({ tasks, lastSeenMs, onSeen: (at) => seen.push(at) }),
      { initialProps: { lastSeenMs: null as number | null } },
    );
    expect(result.current.visible).toBe(true);
    act(() => result.current.dismiss());
    expect(seen).toEqual([Date.now()]);
    rerender({ lastSeenMs: seen[0] ?? null });
    // Counted from the dismissal, the earlier task is no news.
    expect(result.current.brief.hasActivity).toBe(false);
    await advance(31 * MINUTE);
    expect(result.current.visible).toBe(false);
  });
});
