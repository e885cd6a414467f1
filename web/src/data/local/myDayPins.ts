import { isPlainObject, readJson, storageRemove, writeJson } from '../../lib/storage';

/** Tasks pinned to My Day; the pins belong to one local day. */
export const MY_DAY_KEY = 'veltora.myday';

export interface MyDayPins {
  /** Local date, YYYY-MM-DD. */
  date: string;
  ids: string[];
}

/** The pinned ids of the day; empty for another day or anything unreadable. */
export function loadMyDayPins(day: string): string[] {
  const stored = readJson(MY_DAY_KEY);
  if (!isPlainObject(stored) || stored.date !== day || !Array.isArray(stored.ids)) return [];
  return stored.ids.filter((id): id is string => typeof id === 'string');
}

export function saveMyDayPins(day: string, ids: readonly string[]): void {
  const pins: MyDayPins = { date: day, ids: [...ids] };
  writeJson(MY_DAY_KEY, pins);
}

/** Pins or unpins a task for the day and answers the new list. */
export function toggleMyDayPin(day: string, taskId: string): string[] {
  const ids = loadMyDayPins(day);
  const next = ids.includes(taskId) ? ids.filter((id) => id !== taskId) : [...ids, taskId];
  saveMyDayPins(day, next);
  return next;
}

export function clearMyDayPins(): void {
  storageRemove(MY_DAY_KEY);
}
