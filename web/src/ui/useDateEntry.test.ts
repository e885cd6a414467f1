import { describe, expect, it } from 'vitest';
import { isCalendarBrowse } from './useDateEntry';

describe('isCalendarBrowse', () => {
  it.each([
    ['a month on, the day kept', '2027-01-20', '2027-02-20', true],
    ['a year back, the day kept', '2027-01-20', '2026-01-20', true],
    ['from the 31st, cut to the end of February', '2027-01-31', '2027-02-28', true],
    ['from the 31st, cut to the end of a leap February', '2028-01-31', '2028-02-29', true],
    ['from the 31st, cut to the end of April', '2027-03-31', '2027-04-30', true],
    ['from the cut 28th on into March', '2027-02-28', '2027-03-28', true],
    ['an empty field browses from today', '', '2027-01-14', true],
    ['a day of the same month', '2027-01-20', '2027-01-05', false],
    ["today picked in an empty field's calendar", '', '2026-12-14', false],
    ['a day of another month', '2027-01-20', '2027-02-03', false],
    ['the end of a month not reached by cutting', '2027-01-20', '2027-02-28', false],
    ['the field cleared', '2027-01-20', '', false],
  ])('%s: %s to %s is %s', (_what, from, to, browse) => {
    expect(isCalendarBrowse(from, to, '2026-12-14')).toBe(browse);
  });
});
