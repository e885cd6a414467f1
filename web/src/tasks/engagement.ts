// When the reward and review cards show: pure rules over counts, dates and the stored fields.

import { localYmd } from '../data/dates';
import type { Task } from '../data/taskModel';

const DAY_MS = 86_400_000;

export const ratingPolicy = {
  minDays: 7,
  minCompleted: 10,
  reAskAfterDays: 90,
  maxAsks: 2,
} as const;

export interface WeeklyRecap {
  myDone: number;
  agentDone: number;
  total: number;
  headline: string;
}

export interface RatingState {
  firstRunAt: number | null;
  completedCount: number;
  lastAskedAt: number | null;
  askCount: number;
  optedOut: boolean;
}

export function becameAllClear(before: number, now: number): boolean {
  return before > 0 && now === 0;
}

/** Local midnight of the Monday that begins the week of `date`. */
export function weekStartMs(date: Date = new Date()): number {
  const monday = new Date(date.getFullYear(), date.getMonth(), date.getDate());
  const sinceMonday = (monday.getDay() + 6) % 7;
  monday.setDate(monday.getDate() - sinceMonday);
  return monday.getTime();
}

/** That Monday as a local YYYY-MM-DD. */
export function weekKey(date: Date = new Date()): string {
  return localYmd(new Date(weekStartMs(date)));
}

function doneWithin(
  tasks: readonly Pick<Task, 'status' | 'completedAt'>[],
  from: number,
  to: number,
) {
  return tasks.filter((task) => {
    if (task.status !== 'DONE' || !task.completedAt) return false;
    const at = Date.parse(task.completedAt);
    return Number.isFinite(at) && at >= from && at <= to;
  }).length;
}

export function weeklyRecap(
  mine: readonly Pick<Task, 'status' | 'completedAt'>[],
  delegated: readonly Pick<Task, 'status' | 'completedAt'>[],
  range: { weekStartMs: number; nowMs: number },
): WeeklyRecap {
  const myDone = doneWithin(mine, range.weekStartMs, range.nowMs);
  const agentDone = doneWithin(delegated, range.weekStartMs, range.nowMs);
  const you = `you closed ${myDone} ${myDone === 1 ? 'task' : 'tasks'}`;
  const headline =
    agentDone > 0 ? `This week, ${you} and your agents closed ${agentDone}.` : `This week, ${you}.`;
  return { myDone, agentDone, total: myDone + agentDone, headline };
}

/** Friday to Sunday, once per week until dismissed. */
export function shouldShowWeeklyRecap({
  now,
  lastShownWeekKey,
}: {
  now: Date;
  lastShownWeekKey: string | null;
}): boolean {
  const day = now.getDay();
  if (day !== 5 && day !== 6 && day !== 0) return false;
  return weekKey(now) !== lastShownWeekKey;
}

/** `recentError` blocks the prompt like an opt-out; the task list never sets it. */
export function shouldAskForRating(
  state: RatingState,
  now: number,
  options: { recentError?: boolean } = {},
): boolean {
  if (state.optedOut || options.recentError) return false;
  if (state.askCount >= ratingPolicy.maxAsks) return false;
  if (state.firstRunAt === null) return false;
  if (now - state.firstRunAt < ratingPolicy.minDays * DAY_MS) return false;
  if (state.completedCount < ratingPolicy.minCompleted) return false;
  if (
    state.lastAskedAt !== null &&
    now - state.lastAskedAt < ratingPolicy.reAskAfterDays * DAY_MS
  ) {
    return false;
  }
  return true;
}

export function markRatingAsked(state: RatingState, now: number): RatingState {
  return { ...state, lastAskedAt: now, askCount: state.askCount + 1 };
}
