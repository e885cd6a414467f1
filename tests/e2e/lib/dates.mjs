// Calendar dates as the page names them (YYYY-MM-DD, the user's local calendar), so tests pick
// dates relative to today and never age.

const pad = (n, width = 2) => String(n).padStart(width, '0');

// The local date `days` after today (before, for a negative number).
export function localYmd(days = 0) {
  const d = new Date();
  d.setDate(d.getDate() + days);
  return `${pad(d.getFullYear(), 4)}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// The date `ymd` moved by `days` (calendar arithmetic, in UTC so no clock change shifts it).
export function addDays(ymd, days) {
  const d = new Date(`${ymd}T00:00:00Z`);
  d.setUTCDate(d.getUTCDate() + days);
  return d.toISOString().slice(0, 10);
}

// The date `ymd` moved by `months`, its day kept (the tests pick days every month has).
export function addMonths(ymd, months) {
  const [y, m, d] = ymd.split('-').map(Number);
  const at = new Date(Date.UTC(y, m - 1 + months, d));
  return at.toISOString().slice(0, 10);
}

// The keys (xdotool names) that type `ymd` into a date field of the US form, month first, as a
// person types it: "/" moves on from the month and from the day (WebKit stays in a part after
// its two digits).
export function dateKeys(ymd) {
  const [y, m, d] = ymd.split('-');
  return [...m, 'slash', ...d, 'slash', ...y];
}
