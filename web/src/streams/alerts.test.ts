import { afterEach, describe, expect, it } from 'vitest';
import { makeTask } from '../data/testSupport';
import {
  blockedAlertExtra,
  blockedAlertText,
  inboxItemExtra,
  inQuietHours,
  loadNotifSeenAt,
  NOTIF_SEEN_AT_KEY,
  reminderBody,
  saveNotifSeenAt,
  selectBlockedAlarms,
  shouldRemind,
} from './alerts';
import { isRoutable, toastRoute } from './notify';

describe('inQuietHours', () => {
  it.each([
    // hour, start, end, quiet
    [22, 22, 8, true],
    [23, 22, 8, true],
    [0, 22, 8, true],
    [7, 22, 8, true],
    [8, 22, 8, false],
    [21, 22, 8, false],
    [9, 9, 17, true],
    [16, 9, 17, true],
    [17, 9, 17, false],
    [8, 9, 17, false],
    [5, 5, 5, false],
    [0, 0, 0, false],
  ])('hour %i with %i to %i → %s', (hour, start, end, quiet) =>
    expect(inQuietHours(hour, start, end)).toBe(quiet),
  );
});

describe('toastRoute', () => {
  it.each<[string, unknown, ReturnType<typeof toastRoute>]>([
    [
      'a task with its project',
      { taskId: 't1', projectId: 'p1' },
      { kind: 'artifact', ref: { taskId: 't1', issueId: null, projectId: 'p1' } },
    ],
    [
      'a task wins over an issue, which is dropped',
      { taskId: 't1', issueId: 'i1' },
      { kind: 'artifact', ref: { taskId: 't1', issueId: null, projectId: null } },
    ],
    [
      'an issue drops its project',
      { issueId: 'i1', projectId: 'p1' },
      { kind: 'artifact', ref: { taskId: null, issueId: 'i1', projectId: null } },
    ],
    [
      'a blank task id leaves the project alone, values untrimmed',
      { taskId: '   ', projectId: ' p1' },
      { kind: 'artifact', ref: { taskId: null, issueId: null, projectId: ' p1' } },
    ],
    [
      'a reference wins over a tab',
      { to: 'inbox', projectId: 'p1' },
      { kind: 'artifact', ref: { taskId: null, issueId: null, projectId: 'p1' } },
    ],
    ['the tasks tab', { to: 'tasks' }, { kind: 'tab', tab: 'tasks' }],
    ['the agents tab', { to: 'agents' }, { kind: 'tab', tab: 'agents' }],
    ['the inbox tab', { to: 'inbox' }, { kind: 'tab', tab: 'inbox' }],
    ['the older inbox form', { inbox: true }, { kind: 'tab', tab: 'inbox' }],
    ['another tab name', { to: 'issues' }, { kind: 'none' }],
    ['a differently cased tab', { to: 'Agents' }, { kind: 'none' }],
    ['inbox not exactly true', { inbox: 'true' }, { kind: 'none' }],
    ['a numeric task id', { taskId: 42 }, { kind: 'none' }],
    ['a text', 'inbox', { kind: 'none' }],
    ['null', null, { kind: 'none' }],
    ['undefined', undefined, { kind: 'none' }],
    ['an array', [{ to: 'tasks' }], { kind: 'none' }],
    ['an empty object', {}, { kind: 'none' }],
  ])('%s', (_name, extra, route) => {
    expect(toastRoute(extra)).toEqual(route);
    expect(isRoutable(toastRoute(extra))).toBe(route.kind !== 'none');
  });
});

describe('selectBlockedAlarms', () => {
  const tasks = [
    makeTask({ id: 'a', status: 'BLOCKED' }),
    makeTask({ id: 'b', status: 'BLOCKED' }),
    makeTask({ id: 'c', status: 'IN_PROGRESS' }),
  ];
  it.each<[string, string[], boolean, boolean, string[], string[]]>([
    // name, previous set, enabled, quiet, alarmed now, next set
    ['first check alarms every blocked task', [], true, false, ['a', 'b'], ['a', 'b']],
    ['already alarmed tasks stay quiet', ['a'], true, false, ['b'], ['a', 'b']],
    ['a task no longer blocked leaves the set', ['a', 'b', 'c'], true, false, [], ['a', 'b']],
    ['quiet hours change nothing', ['x'], true, true, [], ['x']],
    ['alerts off count blocked tasks as alarmed', [], false, false, [], ['a', 'b']],
    ['quiet wins over alerts off', [], false, true, [], []],
  ])('%s', (_name, previous, enabled, quiet, alarmed, next) => {
    const result = selectBlockedAlarms(tasks, new Set(previous), enabled, quiet);
    expect(result.toAlarm.map((t) => t.id)).toEqual(alarmed);
    expect([...result.nextAlarmed].sort()).toEqual(next);
  });

  it('alarms again once a task is unblocked and blocked again', () => {
    const blocked = [makeTask({ id: 'a', status: 'BLOCKED' })];
    let set = selectBlockedAlarms(blocked, new Set(), true, false).nextAlarmed;
    set = selectBlockedAlarms(
      [makeTask({ id: 'a', status: 'REVIEW' })],
      set,
      true,
      false,
    ).nextAlarmed;
    expect(selectBlockedAlarms(blocked, set, true, false).toAlarm.map((t) => t.id)).toEqual(['a']);
  });
});

describe('blocked-agent alert texts', () => {
  it('names the agent, or "An agent", for one task and counts several', () => {
    const ada = makeTask({ title: 'Draft the brief', assignee: { id: 'u', name: 'Ada' } });
    const nobody = makeTask({ title: 'Sort invoices', assignee: null });
    expect(blockedAlertText([ada])).toBe('Ada is blocked on "Draft the brief"');
    expect(blockedAlertText([nobody])).toBe('An agent is blocked on "Sort invoices"');
    expect(blockedAlertText([ada, nobody])).toBe('2 delegated tasks are blocked and need you');
    expect(blockedAlertExtra([ada])).toEqual({ taskId: ada.id, projectId: ada.project.id });
    expect(blockedAlertExtra([ada, nobody])).toEqual({ to: 'agents' });
  });
});

describe('shouldRemind and its body', () => {
  const base: Parameters<typeof shouldRemind>[0] = {
    enabled: true,
    hour: 9,
    reminderHour: 9,
    lastRemindedDate: '2026-03-09',
    today: '2026-03-10',
    dueToday: 2,
    overdue: 1,
  };
  it.each<[string, Partial<typeof base>, boolean]>([
    ['due at the reminder hour', {}, true],
    ['before the hour', { hour: 8 }, false],
    ['later in the day', { hour: 23 }, true],
    ['already reminded today', { lastRemindedDate: '2026-03-10' }, false],
    ['never reminded', { lastRemindedDate: null }, true],
    ['nothing due or overdue', { dueToday: 0, overdue: 0 }, false],
    ['only overdue', { dueToday: 0 }, true],
    ['reminders off', { enabled: false }, false],
  ])('%s', (_name, change, due) => expect(shouldRemind({ ...base, ...change })).toBe(due));

  it.each([
    [2, 1, '2 due today · 1 overdue'],
    [3, 0, '3 due today'],
    [0, 4, '4 overdue'],
    [0, 0, 'You are all caught up'],
  ])('%i due and %i overdue read "%s"', (due, overdue, body) =>
    expect(reminderBody(due, overdue)).toBe(body),
  );
});

describe('the stored inbox ping time', () => {
  afterEach(() => localStorage.clear());
  it.each([
    ['1700000000000', 1_700_000_000_000],
    ['', null],
    ['  ', null],
    ['0', null],
    ['-5', null],
    ['soon', null],
    ['Infinity', null],
  ])('"%s" reads as %s', (text, value) => {
    localStorage.setItem(NOTIF_SEEN_AT_KEY, text);
    expect(loadNotifSeenAt()).toBe(value);
  });
  it('round-trips and reads null when missing', () => {
    expect(loadNotifSeenAt()).toBeNull();
    saveNotifSeenAt(1234);
    expect(localStorage.getItem(NOTIF_SEEN_AT_KEY)).toBe('1234');
    expect(loadNotifSeenAt()).toBe(1234);
  });
});

describe('inboxItemExtra', () => {
  it('keeps only the references the item has', () => {
    expect(inboxItemExtra({ taskId: 't', issueId: null, projectId: 'p' })).toEqual({
      taskId: 't',
      projectId: 'p',
    });
    expect(inboxItemExtra({ taskId: null, issueId: 'i', projectId: '' })).toEqual({
      issueId: 'i',
    });
    expect(inboxItemExtra({ taskId: null, issueId: null, projectId: null })).toEqual({});
  });
});
