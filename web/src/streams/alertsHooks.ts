// The alert rules as hooks for the main window: a ticker that wakes them every minute and whenever
// the window is shown or hidden, and the three rules that decide what to announce.

import { useCallback, useEffect, useRef } from 'react';
import { localYmd } from '../data/dates';
import { subscribeTicker } from '../data/sharedTicker';
import type { TaskGroups } from '../data/grouping';
import type { CompanionNotification } from '../data/inboxModel';
import type { Settings } from '../data/local/settings';
import type { Task } from '../data/taskModel';
import {
  AGENT_ALERT_TITLE,
  blockedAlertExtra,
  blockedAlertText,
  inboxItemExtra,
  inQuietHours,
  loadNotifSeenAt,
  REMINDER_TITLE,
  reminderBody,
  saveNotifSeenAt,
  selectBlockedAlarms,
  shouldRemind,
  TICKER_INTERVAL_MS,
} from './alerts';
import { firstPingLimit, inboxToastText, selectNewUnread, selectUnreadSince } from './inbox';
import { sendDesktopToast, type ToastExtra } from './notify';

/** Calls the latest callback every interval and on every visibility change of the page. */
export function useTicker(callback: () => void, intervalMs: number = TICKER_INTERVAL_MS): void {
  const latest = useRef(callback);
  useEffect(() => {
    latest.current = callback;
  });
  useEffect(() => subscribeTicker(intervalMs, () => latest.current()), [intervalMs]);
}

/** Runs `check` at mount, whenever `deps` change, and on every tick. */
function useCheck(check: () => void, deps: readonly unknown[]): void {
  const latest = useRef(check);
  useEffect(() => {
    latest.current = check;
  });
  useEffect(() => {
    latest.current();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  useTicker(useCallback(() => latest.current(), []));
}

type ReminderSettings = Pick<Settings, 'remindersEnabled' | 'reminderHour' | 'lastRemindedDate'>;

export function useDailyReminder({
  grouped,
  loading,
  offline,
  settings,
  onReminded,
}: {
  grouped: Pick<TaskGroups, 'today' | 'overdue'>;
  loading: boolean;
  offline: boolean;
  settings: ReminderSettings;
  onReminded: (ymd: string) => void;
}): void {
  const sending = useRef(false);
  const { remindersEnabled, reminderHour, lastRemindedDate } = settings;
  useCheck(() => {
    if (loading || offline || !remindersEnabled || sending.current) return;
    const today = localYmd();
    const dueToday = grouped.today.length;
    const overdue = grouped.overdue.length;
    const due = shouldRemind({
      enabled: remindersEnabled,
      hour: new Date().getHours(),
      reminderHour,
      lastRemindedDate,
      today,
      dueToday,
      overdue,
    });
    if (!due) return;
    sending.current = true;
    // The day counts as reminded whatever the send's outcome: a refused toast is not retried.
    onReminded(today);
    const extra: ToastExtra = { to: 'tasks' };
    void sendDesktopToast(REMINDER_TITLE, reminderBody(dueToday, overdue), { extra })
      .catch(() => undefined)
      .finally(() => {
        sending.current = false;
      });
  }, [grouped, loading, offline, remindersEnabled, reminderHour, lastRemindedDate]);
}

type AgentAlertSettings = Pick<
  Settings,
  'agentAlertsEnabled' | 'quietHoursStart' | 'quietHoursEnd'
>;

export function useAgentAlerts({
  delegated,
  loading,
  settings,
  nowHour,
}: {
  delegated: readonly Task[];
  loading: boolean;
  settings: AgentAlertSettings;
  nowHour?: number;
}): void {
  const alarmed = useRef<Set<string>>(new Set());
  const sending = useRef(false);
  const { agentAlertsEnabled, quietHoursStart, quietHoursEnd } = settings;
  useCheck(() => {
    if (loading || sending.current) return;
    const hour = nowHour ?? new Date().getHours();
    const quiet = inQuietHours(hour, quietHoursStart, quietHoursEnd);
    const { toAlarm, nextAlarmed } = selectBlockedAlarms(
      delegated,
      alarmed.current,
      agentAlertsEnabled,
      quiet,
    );
    alarmed.current = nextAlarmed;
    if (toAlarm.length === 0) return;
    sending.current = true;
    void sendDesktopToast(AGENT_ALERT_TITLE, blockedAlertText(toAlarm), {
      extra: blockedAlertExtra(toAlarm),
    })
      .catch(() => undefined)
      .finally(() => {
        sending.current = false;
      });
  }, [delegated, loading, agentAlertsEnabled, quietHoursStart, quietHoursEnd, nowHour]);
}

// ---- Inbox ping

type Item = CompanionNotification;

/**
 * Pings about new unread inbox items. The first check of a mount announces what arrived since the
 * stored time (at most five); later checks announce every item not seen before. During quiet hours
 * nothing moves, so what arrived meanwhile is announced after them.
 */
export function useInboxPings({
  items,
  loading,
  failed,
  settings,
}: {
  items: readonly Item[];
  loading: boolean;
  failed: boolean;
  settings: Pick<Settings, 'quietHoursStart' | 'quietHoursEnd'>;
}): void {
  const seen = useRef<Set<string>>(new Set());
  const firstCheck = useRef(true);
  const { quietHoursStart, quietHoursEnd } = settings;
  useCheck(() => {
    if (loading || failed) return;
    if (inQuietHours(new Date().getHours(), quietHoursStart, quietHoursEnd)) return;
    const { toShow, nextSeenIds } = selectNewUnread(items, seen.current);
    seen.current = nextSeenIds;
    const announce = firstCheck.current
      ? selectUnreadSince(items, loadNotifSeenAt(), firstPingLimit)
      : toShow;
    firstCheck.current = false;
    saveNotifSeenAt(Date.now());
    if (announce.length === 0) return;
    const { title, body } = inboxToastText(announce);
    const extra: ToastExtra =
      announce.length === 1 ? inboxItemExtra(announce[0]!) : { to: 'inbox' };
    void sendDesktopToast(title, body, { extra });
  }, [items, loading, failed, quietHoursStart, quietHoursEnd]);
}
