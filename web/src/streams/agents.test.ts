import { describe, expect, it } from 'vitest';
import { makeTask } from '../data/testSupport';
import type { Task } from '../data/taskModel';
import {
  agentBrief,
  agentBriefSince,
  agentDue,
  agentStateOf,
  agentTaskUrl,
  blockedTasks,
  briefHeadline,
  countAgentFilters,
  filterAgentTasks,
  needsYouBadge,
  runningLine,
  shouldShowAgentBrief,
  validAgentFilter,
} from './agents';

const NOW = Date.parse('2026-03-10T15:00:00Z');
const HOUR = 3_600_000;
const iso = (ms: number) => new Date(ms).toISOString();

// One delegated task of each kind the tab tells apart.
const fixture = (): Task[] => [
  makeTask({
    id: 'blocked',
    title: 'Migrate billing',
    status: 'BLOCKED',
    assignee: { id: 'a1', name: 'Ada' },
  }),
  makeTask({
    id: 'todo',
    title: 'Write release notes',
    status: 'TODO',
    projectId: 'p2',
    projectName: 'Docs',
  }),
  makeTask({
    id: 'progress',
    title: 'Fix flaky test',
    status: 'IN_PROGRESS',
    parentId: 'x',
    parentTitle: 'Stabilise CI for Adam',
  }),
  makeTask({
    id: 'review',
    title: 'Review copy',
    status: 'REVIEW',
    assignee: { id: 'a2', name: 'Bo' },
  }),
  makeTask({ id: 'done', title: 'Archive logs', status: 'DONE', completedAt: iso(NOW - 2 * HOUR) }),
];
const ids = (tasks: readonly Task[]) => tasks.map((t) => t.id);

describe('agentStateOf and blockedTasks', () => {
  it.each([
    [[], 'idle'],
    [['DONE'], 'idle'],
    [['DONE', 'REVIEW'], 'working'],
    [['TODO'], 'working'],
    [['DONE', 'IN_PROGRESS', 'BLOCKED'], 'needs-you'],
  ] as const)('%j is %s', (statuses, state) => {
    expect(agentStateOf(statuses.map((status) => makeTask({ status })))).toBe(state);
  });

  it('keeps the blocked tasks in list order', () => {
    const tasks = [
      makeTask({ id: 'b1', status: 'BLOCKED' }),
      makeTask({ id: 'r', status: 'TODO' }),
      makeTask({ id: 'b2', status: 'BLOCKED' }),
    ];
    expect(ids(blockedTasks(tasks))).toEqual(['b1', 'b2']);
  });
});

describe('filterAgentTasks', () => {
  it.each([
    ['active', {}, ['blocked', 'todo', 'progress', 'review']],
    ['needs-you', {}, ['blocked']],
    ['running', {}, ['todo', 'progress', 'review']],
    ['done', {}, ['done']],
    ['all', {}, ['blocked', 'todo', 'progress', 'review', 'done']],
    // The assignee's name and the parent's title are searched, trimmed and case-blind.
    ['all', { query: '  ADA ' }, ['blocked', 'progress']],
    ['active', { query: 'docs' }, ['todo']],
    ['all', { query: 'nothing like it' }, []],
    ['all', { projectId: 'p2' }, ['todo']],
    ['running', { projectId: 'p1', query: 'review' }, ['review']],
  ] as const)('filter %s with %j keeps %j', (filter, rest, expected) => {
    expect(ids(filterAgentTasks(fixture(), { filter, ...rest }))).toEqual(expected);
  });

  it('keeps everything without a filter', () => {
    expect(filterAgentTasks(fixture())).toHaveLength(5);
  });
});

describe('countAgentFilters', () => {
  it.each([
    ['', null, { active: 4, 'needs-you': 1, running: 3, done: 1, all: 5 }],
    ['ada', null, { active: 2, 'needs-you': 1, running: 1, done: 0, all: 2 }],
    ['', 'p2', { active: 1, 'needs-you': 0, running: 1, done: 0, all: 1 }],
  ])('query %j, project %j', (query, projectId, counts) => {
    expect(countAgentFilters(fixture(), query, projectId)).toEqual(counts);
  });
});

describe('validAgentFilter', () => {
  it.each([
    ['done', 'done'],
    ['needs-you', 'needs-you'],
    ['blocked', 'active'],
    [undefined, 'active'],
    [3, 'active'],
  ])('%j becomes %s', (value, expected) => {
    expect(validAgentFilter(value)).toBe(expected);
  });
});

describe('row texts', () => {
  const today = '2026-03-10';
  it.each([
    ['TODO', '2026-03-10', { text: 'Today', overdue: false }],
    ['BLOCKED', '2026-03-09', { text: 'Mar 9', overdue: true }],
    ['REVIEW', '2027-01-02', { text: 'Jan 2', overdue: false }],
    ['DONE', '2026-03-01', null],
    ['TODO', null, null],
  ] as const)('%s due %s', (status, dueDate, expected) => {
    expect(agentDue(makeTask({ status, dueDate }), today)).toEqual(expected);
  });

  it('links to the task, also without a project', () => {
    const origin = 'https://app.example.test';
    expect(agentTaskUrl(makeTask({ id: 't1', projectId: 'p1' }), origin)).toBe(
      'https://app.example.test/projects/p1?view=tasks&task=t1',
    );
    expect(agentTaskUrl(makeTask({ id: 't2', projectId: '' }), origin)).toBe(
      'https://app.example.test/projects/?view=tasks&task=t2',
    );
  });

  it.each([
    [0, ''],
    [1, '1 needs you'],
    [3, '3 need you'],
  ])('%i blocked: %j', (count, text) => {
    expect(needsYouBadge(count)).toBe(text);
  });
});

describe('the brief', () => {
  it.each([
    [0, 'Your agents have been quiet.'],
    [1, 'While you were away, your agents finished 1 task.'],
    [4, 'While you were away, your agents finished 4 tasks.'],
  ])('%i finished: %s', (n, headline) => {
    expect(briefHeadline(n)).toBe(headline);
  });

  it('counts tasks finished after the since time and lists the running ones', () => {
    const tasks = [
      ...fixture(),
      makeTask({ id: 'old', status: 'DONE', completedAt: iso(NOW - 30 * HOUR) }),
      makeTask({ id: 'undated', status: 'DONE' }),
      makeTask({ id: 'garbled', status: 'DONE', completedAt: 'soon' }),
      // A completion time on a task that was reopened does not count.
      makeTask({ id: 'reopened', status: 'TODO', completedAt: iso(NOW - HOUR) }),
    ];
    const brief = agentBrief(tasks, { sinceMs: agentBriefSince(null, NOW) });
    expect(ids(brief.finished)).toEqual(['done']);
    expect(ids(brief.running)).toEqual(['todo', 'progress', 'review', 'reopened']);
    expect(brief.hasActivity).toBe(true);
    expect(brief.headline).toBe('While you were away, your agents finished 1 task.');
  });

  it('finds nothing finished once dismissed', () => {
    const brief = agentBrief(fixture(), { sinceMs: agentBriefSince(NOW, NOW - HOUR) });
    expect(brief.finished).toEqual([]);
    expect(brief.hasActivity).toBe(false);
  });

  it.each([
    [false, null, false],
    [true, null, true],
    [true, NOW - 29 * 60_000, false],
    [true, NOW - 30 * 60_000, true],
    [false, NOW - 5 * HOUR, false],
  ])('activity %s, last seen %s: shown %s', (hasActivity, lastSeenMs, shown) => {
    expect(shouldShowAgentBrief({ brief: { hasActivity }, lastSeenMs, now: NOW })).toBe(shown);
  });

  it.each([
    [['A', 'B', 'C'], '3 still running · A, B…'],
    [['A', 'B'], '2 still running · A, B'],
    [['A'], '1 still running · A'],
  ])('running %j: %s', (titles, line) => {
    expect(runningLine(titles.map((title) => ({ title })))).toBe(line);
  });
});
