// Small date routines of My Day and the engagement cards. Dates are local calendar dates as
// YYYY-MM-DD texts.
import { localYmd } from './dates';

/** The due date of a task as YYYY-MM-DD, or null without one. */
export function dueYmdOf(task: { dueDate?: string | null }): string | null {
  return task.dueDate ? task.dueDate.slice(0, 10) : null;
}

/** Whether a timestamp falls on the given local day. */
export function isOnLocalDay(timestamp: string | null | undefined, day: string): boolean {
  if (!timestamp) return false;
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return false;
  return localYmd(date) === day;
}
