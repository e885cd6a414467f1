import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CompanionNotification } from '../data/inboxModel';
import { defaultSettings, type Settings } from '../data/local/settings';
import type { Task } from '../data/taskModel';
import { makeTask } from '../data/testSupport';
import { fixClock } from '../test/clock';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { NOTIF_SEEN_AT_KEY } from './alerts';
import { useAgentAlerts, useDailyReminder, useInboxPings, useTicker } from './alertsHooks';

const settings = (patch: Partial<Settings> = {}): Settings => ({ ...defaultSettings, ...patch });
const toasts = () => fakeShell().state.toasts;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

function setVisibility(state: 'visible' | 'hidden') {
  Object.defineProperty(document, 'visibilityState', { configurable: true, value: state });
  document.dispatchEvent(new Event('visibilitychange'));
}

beforeEach(() => {
  installFakeShell({ notificationsGranted: true });
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('useTicker', () => {
  it('ticks every interval and on each visibility change, restarts on a new interval, stops at unmount', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const calls: string[] = [];
    const { rerender, unmount } = renderHook<void, { label: string; interval?: number }>(
      ({ label, interval }) => useTicker(() => calls.push(label), interval),
      { initialProps: { label: 'a' } },
    );
    await advance(59_999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['a']);

    // The latest callback runs; hiding and showing both tick.
    rerender({ label: 'b' });
    setVisibility('hidden');
    setVisibility('visible');
    expect(calls).toEqual(['a', 'b', 'b']);

    rerender({ label: 'c', interval: 10_000 });
    await advance(10_000);
    expect(calls).toEqual(['a', 'b', 'b', 'c']);

    unmount();
    await advance(120_000);
    setVisibility('hidden');
    expect(calls).toHaveLength(4);
  });
});

describe('useDailyReminder', () => {
  const grouped = {
    today: [makeTask(), makeTask()],
    overdue: [makeTask()],
  };

  it('reminds at 09:00, not at 08:59, during quiet hours too, and once a day', async () => {
    fixClock('2026-03-10T08:59:00', { timers: true });
    const reminded: string[] = [];
    let current = settings({
      remindersEnabled: true,
      reminderHour: 9,
      quietHoursStart: 6,
      quietHoursEnd: 12,
    });
    const { rerender } = renderHook(() =>
      useDailyReminder({
        grouped,
        loading: false,
        offline: false,
        settings: current,
        onReminded: (ymd) => {
          reminded.push(ymd);
          current = { ...current, lastRemindedDate: ymd };
        },
      }),
    );
    await flush();
    expect(toasts()).toEqual([]);

    await advance(60_000);
    expect(reminded).toEqual(['2026-03-10']);
    expect(toasts()).toEqual([
      { title: 'Veltora Tasks', body: '2 due today · 1 overdue', extra: { to: 'tasks' } },
    ]);

    rerender();
    await advance(3 * 60_000);
    expect(toasts()).toHaveLength(1);
  });

  it.each<[string, { loading?: boolean; offline?: boolean; enabled?: boolean; empty?: boolean }]>([
    ['while loading', { loading: true }],
    ['while offline', { offline: true }],
    ['with reminders off', { enabled: false }],
    ['with nothing due (and the day stays unmarked)', { empty: true }],
  ])('sends nothing %s', async (_name, c) => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const onReminded = vi.fn();
    renderHook(() =>
      useDailyReminder({
        grouped: c.empty ? { today: [], overdue: [] } : grouped,
        loading: c.loading ?? false,
        offline: c.offline ?? false,
        settings: settings({ remindersEnabled: c.enabled ?? true }),
        onReminded,
      }),
    );
    await advance(60_000);
    expect(onReminded).not.toHaveBeenCalled();
    expect(toasts()).toEqual([]);
  });

  it('marks the day even when the toast is refused, and does not retry', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    fakeShell().answer('desktop_toast', () => {
      throw 'no daemon';
    });
    let current = settings({ remindersEnabled: true });
    const { rerender } = renderHook(() =>
      useDailyReminder({
        grouped,
        loading: false,
        offline: false,
        settings: current,
        onReminded: (ymd) => (current = { ...current, lastRemindedDate: ymd }),
      }),
    );
    await flush();
    rerender();
    await advance(120_000);
    expect(fakeShell().callsOf('desktop_toast')).toHaveLength(1);
    expect(current.lastRemindedDate).toBe('2026-03-10');
  });
});

describe('useAgentAlerts', () => {
  const blocked = makeTask({
    id: 'ag1',
    title: 'Book the hall',
    status: 'BLOCKED',
    projectId: 'p9',
    assignee: { id: 'a1', name: 'Ada' },
  });

  it('holds a task blocked during quiet hours until they end, and alarms it once', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const { rerender } = renderHook(
      ({ hour, tasks }: { hour: number; tasks: Task[] }) =>
        useAgentAlerts({ delegated: tasks, loading: false, settings: settings(), nowHour: hour }),
      { initialProps: { hour: 23, tasks: [blocked] } },
    );
    await flush();
    expect(toasts()).toEqual([]);
    rerender({ hour: 8, tasks: [blocked] });
    await flush();
    expect(toasts()).toEqual([
      {
        title: 'An agent needs you',
        body: 'Ada is blocked on "Book the hall"',
        extra: { taskId: 'ag1', projectId: 'p9' },
      },
    ]);
    await advance(120_000);
    expect(toasts()).toHaveLength(1);

    // Unblocked, then blocked again: a new alarm.
    rerender({ hour: 9, tasks: [{ ...blocked, status: 'IN_PROGRESS' }] });
    await flush();
    rerender({ hour: 9, tasks: [blocked] });
    await flush();
    expect(toasts()).toHaveLength(2);
  });

  it('announces several blocked tasks in one toast to the Agents tab, and nothing while loading', async () => {
    fixClock('2026-03-10T10:00:00', { timers: true });
    const two = [blocked, makeTask({ id: 'ag2', status: 'BLOCKED' })];
    const { rerender } = renderHook(
      ({ loading }: { loading: boolean }) =>
        useAgentAlerts({ delegated: two, loading, settings: settings(), nowHour: 10 }),
      { initialProps: { loading: true } },
    );
    await advance(60_000);
    expect(toasts()).toEqual([]);
    rerender({ loading: false });
    await flush();
    expect(toasts()).toEqual([
      {
        title: 'An agent needs you',
        body: '2 delegated tasks are blocked and need you',
        extra: { to: 'agents' },
      },
    ]);
  });
});

describe('useInboxPings', () => {
  let nextId = 1;
  const item = (createdAt: string, patch: Partial<CompanionNotification> = {}) =>
    ({
      id: `n${nextId++}`,
      type: 'TASK_ASSIGNED',
      title: 'Assigned to you',
      body: null,
      read: false,
      createdAt,
      kind: null,
      taskId: null,
      issueId: null,
      projectId: null,
      projectName: null,
      ...patch,
    }) satisfies CompanionNotification;

  type Props = { items: CompanionNotification[]; loading?: boolean; failed?: boolean };
  const mount = (initial: Props) =>
    renderHook(
      ({ items, loading = false, failed = false }: Props) =>
        useInboxPings({ items, loading, failed, settings: settings() }),
      { initialProps: initial },
    );

  it('first check announces the five newest since the stored time; nothing without one', async () => {
    fixClock('2026-03-10T12:00:00', { timers: true });
    localStorage.setItem(NOTIF_SEEN_AT_KEY, String(Date.parse('2026-03-10T09:00:00Z')));
    const older = item('2026-03-10T08:00:00Z');
    const newer = Array.from({ length: 8 }, (_, i) => item(`2026-03-10T10:0${i}:00Z`));
    mount({ items: [older, ...newer] });
    await flush();
    expect(toasts()).toEqual([
      {
        title: '5 new updates',
        body: 'Mentions, comments and assignments on your work.',
        extra: { to: 'inbox' },
      },
    ]);
    expect(Number(localStorage.getItem(NOTIF_SEEN_AT_KEY))).toBe(Date.now());

    localStorage.removeItem(NOTIF_SEEN_AT_KEY);
    installFakeShell({ notificationsGranted: true });
    mount({ items: newer });
    await flush();
    expect(toasts()).toEqual([]);
  });

  it('waits for a successful load, then pings one new item with its references', async () => {
    fixClock('2026-03-10T12:00:00', { timers: true });
    const seen = item('2026-03-10T11:00:00Z');
    const { rerender } = mount({ items: [], loading: true });
    await flush();
    expect(localStorage.getItem(NOTIF_SEEN_AT_KEY)).toBeNull();
    rerender({ items: [seen], failed: true });
    await flush();
    expect(localStorage.getItem(NOTIF_SEEN_AT_KEY)).toBeNull();
    rerender({ items: [seen] });
    await flush();
    expect(toasts()).toEqual([]);

    const fresh = item('2026-03-10T12:00:00Z', {
      title: 'Ben mentioned you',
      body: 'Can you look?',
      taskId: 't7',
      projectId: 'p3',
    });
    rerender({ items: [fresh, seen] });
    await flush();
    expect(toasts()).toEqual([
      {
        title: 'Ben mentioned you',
        body: 'Can you look?',
        extra: { taskId: 't7', projectId: 'p3' },
      },
    ]);
  });

  it('holds pings during quiet hours 22 to 8 and announces what arrived once they end', async () => {
    fixClock('2026-03-10T21:59:00', { timers: true });
    const { rerender } = mount({ items: [] });
    await flush();
    await advance(60_000); // 22:00
    const a = item('2026-03-10T22:30:00Z');
    const b = item('2026-03-10T23:00:00Z', { title: '' });
    rerender({ items: [b, a] });
    await advance(9 * 60 * 60_000 - 60_000); // 06:59
    expect(toasts()).toEqual([]);
    await advance(60 * 60_000); // 07:59, still quiet
    expect(toasts()).toEqual([]);
    await advance(60_000); // 08:00
    expect(toasts()).toEqual([
      {
        title: '2 new updates',
        body: 'Mentions, comments and assignments on your work.',
        extra: { to: 'inbox' },
      },
    ]);
  });
});
