// The rules of the three desktop alerts (daily reminder, blocked agent, inbox ping) as plain
// functions, so each decision is testable without timers or React.

import type { CompanionNotification } from '../data/inboxModel';
import type { Task } from '../data/taskModel';
import { storageGet, storageSet } from '../lib/storage';
import { blockedTasks } from './agents';
import type { ToastExtra } from './notify';

export const TICKER_INTERVAL_MS = 60_000;
export const REMINDER_TITLE = 'Veltora Tasks';
export const AGENT_ALERT_TITLE = 'An agent needs you';
export const NOTIF_SEEN_AT_KEY = 'veltora-tasks:notif-seen-at';

/** Whether a whole hour falls in quiet hours; a window may wrap past midnight. */
export function inQuietHours(hour: number, start: number, end: number): boolean {
  if (start === end) return false;
  if (start < end) return hour >= start && hour < end;
  return hour >= start || hour < end;
}

export interface ReminderInput {
  enabled: boolean;
  hour: number;
  reminderHour: number;
  lastRemindedDate: string | null;
  today: string;
  dueToday: number;
  overdue: number;
}

/** The daily reminder is due; quiet hours deliberately do not apply. */
export function shouldRemind(input: ReminderInput): boolean {
  return (
    input.enabled &&
    input.hour >= input.reminderHour &&
    input.lastRemindedDate !== input.today &&
    input.dueToday + input.overdue > 0
  );
}

export function reminderBody(dueToday: number, overdue: number): string {
  const parts: string[] = [];
  if (dueToday > 0) parts.push(`${dueToday} due today`);
  if (overdue > 0) parts.push(`${overdue} overdue`);
  return parts.length > 0 ? parts.join(' · ') : 'You are all caught up';
}

export interface BlockedAlarms<T> {
  toAlarm: T[];
  nextAlarmed: Set<string>;
}

/**
 * Which blocked tasks to alarm now. During quiet hours nothing changes, so a task blocked then is
 * announced once they end; with alerts off every blocked task counts as announced.
 */
export function selectBlockedAlarms<T extends Pick<Task, 'id' | 'status'>>(
  tasks: readonly T[],
  alarmed: ReadonlySet<string>,
  enabled: boolean,
  quiet: boolean,
): BlockedAlarms<T> {
  if (quiet) return { toAlarm: [], nextAlarmed: new Set(alarmed) };
  const blocked = blockedTasks(tasks);
  const nextAlarmed = new Set(blocked.map((t) => t.id));
  return { toAlarm: enabled ? blocked.filter((t) => !alarmed.has(t.id)) : [], nextAlarmed };
}

export function blockedAlertText(tasks: readonly Pick<Task, 'title' | 'assignee'>[]): string {
  if (tasks.length === 1) {
    const task = tasks[0]!;
    return `${task.assignee?.name || 'An agent'} is blocked on "${task.title}"`;
  }
  return `${tasks.length} delegated tasks are blocked and need you`;
}

export function blockedAlertExtra(tasks: readonly Pick<Task, 'id' | 'project'>[]): ToastExtra {
  if (tasks.length === 1) {
    const task = tasks[0]!;
    return { taskId: task.id, projectId: task.project.id };
  }
  return { to: 'agents' };
}

/** The stored time of the last inbox ping check, or null when none is usable. */
export function loadNotifSeenAt(): number | null {
  const text = storageGet(NOTIF_SEEN_AT_KEY);
  if (text === null || text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
}

export function saveNotifSeenAt(ms: number): void {
  storageSet(NOTIF_SEEN_AT_KEY, String(ms));
}

/** The `extra` of a ping about one item: only the references it has. */
export function inboxItemExtra(
  item: Pick<CompanionNotification, 'taskId' | 'issueId' | 'projectId'>,
): ToastExtra {
  const extra: { taskId?: string; issueId?: string; projectId?: string } = {};
  if (item.taskId) extra.taskId = item.taskId;
  if (item.issueId) extra.issueId = item.issueId;
  if (item.projectId) extra.projectId = item.projectId;
  return extra;
}
