import { beforeEach, describe, expect, it } from 'vitest';
import { useTimeZone } from '../test/clock';
import {
  addDaysYmd,
  addMonthsYmd,
  ageLabel,
  defaultProjectKey,
  formatDate,
  formatShortDate,
  localYmd,
  parseYmd,
  relativeDueLabel,
  timeAgo,
  toYmd,
} from './dates';
import { groupTasks } from './grouping';
import { parseTaskLocally } from './parsing';
import { makeTask } from './testSupport';

describe('calendar dates', () => {
  it.each<[unknown, string | null]>([
    ['2025-01-31', '2025-01-31T00:00:00.000Z'],
    ['2025-02-30T10:00:00Z', '2025-03-02T00:00:00.000Z'],
    ['2025-13-01', '2026-01-01T00:00:00.000Z'],
    ['0050-06-01', '0050-06-01T00:00:00.000Z'],
    ['2025-00-10', null],
    ['0000-01-01', null],
    ['2025-1-1', null],
    ['', null],
    [null, null],
    [20250101, null],
  ])('parseYmd(%o)', (value, iso) => {
    expect(parseYmd(value)?.toISOString() ?? null).toBe(iso);
  });

  it.each<[string, number, string]>([
    ['2025-01-30', 7, '2025-02-06'],
    ['2024-02-28', 1, '2024-02-29'],
    ['2025-03-01', -1, '2025-02-28'],
    ['2025-12-31', 1, '2026-01-01'],
    ['2025-03-08', 1, '2025-03-09'],
    ['nonsense', 1, ''],
  ])('addDaysYmd(%s, %d) = %s', (ymd, n, expected) => {
    expect(addDaysYmd(ymd, n)).toBe(expected);
  });

  it.each<[string, number, string]>([
    ['2025-01-31', 1, '2025-02-28'],
    ['2024-01-31', 1, '2024-02-29'],
    ['2025-03-31', -1, '2025-02-28'],
    ['2025-11-15', 3, '2026-02-15'],
    ['', 1, ''],
  ])('addMonthsYmd(%s, %d) = %s', (ymd, n, expected) => {
    expect(addMonthsYmd(ymd, n)).toBe(expected);
  });

  it.each<[string, string]>([
    ['2025-01-01', 'Today'],
    ['2025-01-02', 'Tomorrow'],
    ['2024-12-31', 'Yesterday'],
    ['2025-01-03', 'in 2 days'],
    ['2025-01-31', 'in 30 days'],
    ['2025-02-01', 'Feb 1'],
    ['2024-12-30', '2 days overdue'],
    ['2024-12-02', '30 days overdue'],
    ['2024-12-01', 'Dec 1'],
    ['2025-01-05T23:00:00Z', 'in 4 days'],
  ])('relativeDueLabel(%s) from 2025-01-01 is %s', (due, label) => {
    expect(relativeDueLabel(due, '2025-01-01')).toBe(label);
  });

  it('gives no label without a readable date', () => {
    expect(relativeDueLabel('', '2025-01-01')).toBe('');
    expect(relativeDueLabel(null, '2025-01-01')).toBe('');
    expect(relativeDueLabel('2025-01-01', 'soon')).toBe('');
  });

  it('formats dates and YMDs in UTC', () => {
    expect(formatDate('2025-03-04', undefined, 'en-US')).toBe('Mar 4, 2025');
    expect(formatDate(new Date('2025-03-04T23:30:00Z'), { weekday: 'long' }, 'en-US')).toBe(
      'Tuesday',
    );
    expect(formatDate('bad')).toBe('');
    expect(toYmd(new Date('2025-03-04T23:30:00Z'))).toBe('2025-03-04');
    expect(toYmd('2025-02-29')).toBe('2025-03-01');
    expect(toYmd(new Date(Number.NaN))).toBe('');
    expect(formatShortDate('2025-03-04')).toBe('Mar 4, 2025');
    expect(formatShortDate('2025-03-04', false)).toBe('Mar 4');
    const thisYear = new Date().getUTCFullYear();
    expect(formatShortDate(`${thisYear}-03-04`, 'auto')).toBe('Mar 4');
    expect(formatShortDate(`${thisYear - 1}-03-04`, 'auto')).toBe(`Mar 4, ${thisYear - 1}`);
  });

  it('keys the default project by organisation', () => {
    expect(defaultProjectKey('org-1')).toBe('veltora.pref.defaultProject.org-1');
  });
});

describe('ages', () => {
  const now = Date.parse('2025-06-15T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();

  it.each<[number, string]>([
    [-5_000, 'just now'],
    [44_000, 'just now'],
    [45_000, '1m ago'],
    [59 * 60_000, '59m ago'],
    [90 * 60_000, '2h ago'],
    [23 * 3_600_000, '23h ago'],
    [36 * 3_600_000, '2d ago'],
    [6 * 86_400_000, '6d ago'],
  ])('timeAgo of %d ms is %s', (ms, label) => {
    expect(timeAgo(ago(ms), now)).toBe(label);
  });

  it('falls back to the local short date after a week and to nothing when unreadable', () => {
    expect(timeAgo(ago(8 * 86_400_000), now)).toBe(
      new Date(now - 8 * 86_400_000).toLocaleDateString(undefined, {
        month: 'short',
        day: 'numeric',
      }),
    );
    expect(timeAgo('not a time', now)).toBe('');
    expect(timeAgo(null, now)).toBe('');
  });

  it.each<[number, string]>([
    [-1, 'today'],
    [0.5, 'today'],
    [1, '1 day'],
    [29.9, '29 days'],
    [30, '1 month'],
    [95, '3 months'],
  ])('ageLabel of %d days is %s', (days, label) => {
    expect(ageLabel(ago(days * 86_400_000), now)).toBe(label);
  });
});

// The page's today is the local calendar date; these run in a zone behind UTC with daylight
// saving (New York) and in one far ahead of it (Auckland, also with daylight saving).
describe.each([
  ['America/New_York', -5],
  ['Pacific/Auckland', 13],
])('in %s', (zone, januaryOffsetHours) => {
  // The shared test setup puts the run's zone back after each test.
  beforeEach(() => useTimeZone(zone));

  it('runs in the zone', () => {
    expect(new Date(2025, 0, 15, 12).getTimezoneOffset()).toBe(-januaryOffsetHours * 60);
  });

  it('takes today from the local calendar just after local midnight', () => {
    const justAfterMidnight = new Date(2025, 0, 2, 0, 5);
    expect(localYmd(justAfterMidnight)).toBe('2025-01-02');
    const justBeforeMidnight = new Date(2025, 0, 1, 23, 55);
    expect(localYmd(justBeforeMidnight)).toBe('2025-01-01');
    // Where UTC is on another day, the local date still wins.
    const utcDay = justAfterMidnight.toISOString().slice(0, 10);
    expect(utcDay).toBe(januaryOffsetHours > 0 ? '2025-01-01' : '2025-01-02');
  });

  it('pads years to four digits', () => {
    const d = new Date(2025, 0, 1);
    d.setFullYear(987);
    expect(localYmd(d)).toBe('0987-01-01');
  });

  // Local wall-clock times [year, month index, day, hour, minute], built inside the zone.
  it.each<[string, [number, number, number, number, number], string]>([
    ['tomorrow', [2025, 2, 8, 23, 30], '2025-03-09'],
    ['tomorrow', [2025, 2, 9, 0, 30], '2025-03-10'],
    ['in 3 days', [2025, 3, 5, 0, 10], '2025-04-08'],
    ['in 1 day', [2025, 10, 1, 23, 59], '2025-11-02'],
    ['next week', [2025, 2, 5, 0, 1], '2025-03-12'],
    ['friday', [2025, 2, 7, 0, 1], '2025-03-14'],
    ['sunday', [2025, 3, 5, 23, 59], '2025-04-06'],
    ['today', [2025, 0, 2, 0, 5], '2025-01-02'],
  ])(
    'the local parser counts "%s" from %o on the local calendar',
    (words, [y, mo, d, h, mi], due) => {
      expect(parseTaskLocally(`do it ${words}`, [], new Date(y, mo, d, h, mi)).dueDate).toBe(due);
    },
  );

  it('regroups by the local date it is given', () => {
    const task = makeTask({ dueDate: '2025-01-02' });
    expect(groupTasks([task], localYmd(new Date(2025, 0, 1, 23, 59))).thisWeek).toEqual([task]);
    expect(groupTasks([task], localYmd(new Date(2025, 0, 2, 0, 1))).today).toEqual([task]);
  });
});
