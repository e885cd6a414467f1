// Calendar dates travel as YYYY-MM-DD texts ("YMD") and compare as texts. Today is always the
// local calendar date (`localYmd`); arithmetic on YMDs happens in UTC so that daylight-saving
// changes never shift a date.

const DAY_MS = 86_400_000;
const YMD_PREFIX = /^(\d{4})-(\d{2})-(\d{2})/;

function pad(n: number, width = 2): string {
  return String(n).padStart(width, '0');
}

function utcDate(year: number, monthIndex: number, day: number): Date {
  const date = new Date(Date.UTC(2000, 0, 1));
  // setUTCFullYear keeps years below 100 as they are (Date.UTC maps them to 19xx).
  date.setUTCFullYear(year, monthIndex, day);
  return date;
}

/** A YMD (or a text that begins with one) at UTC midnight; null when unreadable or zero. */
export function parseYmd(value: unknown): Date | null {
  if (typeof value !== 'string') return null;
  const match = YMD_PREFIX.exec(value);
  if (!match) return null;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (year === 0 || month === 0 || day === 0) return null;
  return utcDate(year, month - 1, day);
}

function readDate(value: unknown): Date | null {
  if (value instanceof Date) return Number.isNaN(value.getTime()) ? null : value;
  if (typeof value === 'string' && value !== '') return parseYmd(value);
  return null;
}

/** The YMD of a date in UTC. */
function utcYmd(date: Date): string {
  return `${pad(date.getUTCFullYear(), 4)}-${pad(date.getUTCMonth() + 1)}-${pad(date.getUTCDate())}`;
}

const defaultDateOptions: Intl.DateTimeFormatOptions = {
  month: 'short',
  day: 'numeric',
  year: 'numeric',
};

/** A date or a YMD formatted in UTC; the empty text when it cannot be read. */
export function formatDate(
  value: unknown,
  options: Intl.DateTimeFormatOptions = defaultDateOptions,
  locale?: string,
): string {
  const date = readDate(value);
  if (!date) return '';
  try {
    return new Intl.DateTimeFormat(locale, { ...options, timeZone: 'UTC' }).format(date);
  } catch {
    return '';
  }
}

/** The YMD of a date (in UTC) or of a YMD; the empty text when unreadable. */
export function toYmd(value: unknown): string {
  const date = readDate(value);
  return date ? utcYmd(date) : '';
}

/** Short month and day, with the year when asked ("auto": only when it is not this year in UTC). */
export function formatShortDate(value: unknown, year: boolean | 'auto' = true): string {
  const date = readDate(value);
  if (!date) return '';
  const showYear =
    year === 'auto' ? date.getUTCFullYear() !== new Date().getUTCFullYear() : year === true;
  return formatDate(date, showYear ? defaultDateOptions : { month: 'short', day: 'numeric' });
}

/** The local calendar date of `date` (now by default): the page's only notion of today. */
export function localYmd(date: Date = new Date()): string {
  return `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

/** The YMD `n` days later (earlier for a negative n); the empty text for an unreadable YMD. */
export function addDaysYmd(ymd: unknown, n: number): string {
  const date = parseYmd(ymd);
  if (!date) return '';
  return utcYmd(new Date(date.getTime() + n * DAY_MS));
}

/** The YMD `n` months later, kept within the target month (Jan 31 + 1 month is the last of Feb). */
export function addMonthsYmd(ymd: unknown, n: number): string {
  const date = parseYmd(ymd);
  if (!date) return '';
  const target = utcDate(date.getUTCFullYear(), date.getUTCMonth() + n, 1);
  const lastDay = utcDate(target.getUTCFullYear(), target.getUTCMonth() + 1, 0).getUTCDate();
  target.setUTCDate(Math.min(date.getUTCDate(), lastDay));
  return utcYmd(target);
}

/** Whole days from `today` to `dueDate`, both YMDs; null when either is unreadable. */
export function daysBetweenYmd(today: unknown, dueDate: unknown): number | null {
  const from = parseYmd(today);
  const to = parseYmd(dueDate);
  if (!from || !to) return null;
  return Math.round((to.getTime() - from.getTime()) / DAY_MS);
}

/** "Today", "Tomorrow", "in 3 days", "2 days overdue" … or the short date beyond a month. */
export function relativeDueLabel(dueDate: unknown, today: unknown = localYmd()): string {
  if (dueDate === null || dueDate === undefined || dueDate === '') return '';
  const d = daysBetweenYmd(today, dueDate);
  if (d === null) return '';
  if (d === 0) return 'Today';
  if (d === 1) return 'Tomorrow';
  if (d === -1) return 'Yesterday';
  if (d >= 2 && d <= 30) return `in ${d} days`;
  if (d <= -2 && d >= -30) return `${-d} days overdue`;
  return formatShortDate(dueDate, false);
}

/** The storage key of an organisation's default project for quick add. */
export function defaultProjectKey(orgId: string): string {
  return `veltora.pref.defaultProject.${orgId}`;
}

/** Epoch milliseconds of an instant (ISO text, epoch number or Date); null when unreadable. */
export function instantMs(value: unknown): number | null {
  let ms: number;
  if (value instanceof Date) ms = value.getTime();
  else if (typeof value === 'number') ms = value;
  else if (typeof value === 'string' && value !== '') ms = Date.parse(value);
  else return null;
  return Number.isFinite(ms) ? ms : null;
}

/** "just now", "5m ago", "3h ago", "2d ago", then the local short date. */
export function timeAgo(instant: unknown, now: number = Date.now()): string {
  const at = instantMs(instant);
  if (at === null) return '';
  const s = Math.round((now - at) / 1000);
  if (s < 45) return 'just now';
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h ago`;
  const days = Math.round(h / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

/** How long ago, in whole days or months of 30 days: "today", "1 day", "12 days", "2 months". */
export function ageLabel(instant: unknown, now: number = Date.now()): string {
  const at = instantMs(instant);
  if (at === null) return '';
  const days = Math.floor((now - at) / DAY_MS);
  if (days <= 0) return 'today';
  if (days === 1) return '1 day';
  if (days < 30) return `${days} days`;
  const months = Math.floor(days / 30);
  return months === 1 ? '1 month' : `${months} months`;
}

/** The earliest and latest years a due date may have to be sent. */
export const dueDateYears = { first: 1900, last: 9999 } as const;

/**
 * Whether a date field's value is a due date to send: a real calendar date written YYYY-MM-DD
 * with a year from 1900 to 9999. The service takes only such dates, and a date field passes
 * through years like 0001 or 0202 on the way (arrow keys on an empty part, a year typed digit by
 * digit); no task is due before 1900, so such a year is never what the user picked.
 */
export function isSendableDueDate(value: string): boolean {
  const date = /^\d{4}-\d{2}-\d{2}$/.test(value) ? parseYmd(value) : null;
  // A day past its month's end rolls over into the next, and no longer reads the same.
  if (!date || utcYmd(date) !== value) return false;
  const year = date.getUTCFullYear();
  return year >= dueDateYears.first && year <= dueDateYears.last;
}
