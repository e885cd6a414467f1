import { describe, expect, it } from 'vitest';
import {
  compareByDueThenPriority,
  dueBucket,
  filterTaskGroups,
  groupTasks,
  justAddedWindowMs,
  openTaskCount,
  priorityRank,
  separateJustAdded,
  taskSearchText,
} from './grouping';
import { artifactUrl, matchScore, rankByMatch } from './ranking';
import { benchTasks } from './bench';
import { addDaysYmd } from './dates';
import { makeTask } from './testSupport';

const TODAY = '2025-01-01'; // a Wednesday

describe('due buckets', () => {
  it.each<[string | null, string]>([
    [null, 'noDate'],
    ['2024-12-31', 'overdue'],
    ['2025-01-01', 'today'],
    ['2025-01-01T22:00:00Z', 'today'],
    ['2025-01-02', 'thisWeek'],
    ['2025-01-08', 'thisWeek'],
    ['2025-01-09', 'later'],
  ])('%s is %s', (dueDate, bucket) => {
    expect(dueBucket(makeTask({ dueDate }), TODAY)).toBe(bucket);
  });

  it('puts every task in exactly one bucket, DONE ones in completed whatever their date', () => {
    const tasks = [
      makeTask({
        id: 'late-done',
        dueDate: '2024-12-31',
        status: 'DONE',
        completedAt: '2025-01-01T08:00:00Z',
      }),
      makeTask({ id: 'late', dueDate: '2024-12-31' }),
      makeTask({ id: 'today', dueDate: TODAY }),
      makeTask({ id: 'week-end', dueDate: '2025-01-08' }),
      makeTask({ id: 'after', dueDate: '2025-01-09' }),
      makeTask({ id: 'none' }),
      makeTask({ id: 'done-none', status: 'DONE' }),
    ];
    const groups = groupTasks(tasks, TODAY);
    const ids = (list: { id: string }[]) => list.map((t) => t.id);
    expect({
      overdue: ids(groups.overdue),
      today: ids(groups.today),
      thisWeek: ids(groups.thisWeek),
      later: ids(groups.later),
      noDate: ids(groups.noDate),
      completed: ids(groups.completed),
    }).toEqual({
      overdue: ['late'],
      today: ['today'],
      thisWeek: ['week-end'],
      later: ['after'],
      noDate: ['none'],
      completed: ['late-done', 'done-none'],
    });
    expect(openTaskCount(groups)).toBe(5);
  });

  it('sorts by due date, then priority, keeping ties in input order', () => {
    const tasks = [
      makeTask({ id: 'low-3', dueDate: '2025-01-03', priority: 'LOW' }),
      makeTask({ id: 'crit-3', dueDate: '2025-01-03', priority: 'CRITICAL' }),
      makeTask({ id: 'med-2a', dueDate: '2025-01-02' }),
      makeTask({ id: 'med-2b', dueDate: '2025-01-02' }),
      makeTask({ id: 'nd-low', priority: 'LOW' }),
      makeTask({ id: 'nd-med-a' }),
      makeTask({ id: 'nd-high', priority: 'HIGH' }),
      makeTask({ id: 'nd-med-b' }),
    ];
    const groups = groupTasks(tasks, TODAY);
    expect(groups.thisWeek.map((t) => t.id)).toEqual(['med-2a', 'med-2b', 'crit-3', 'low-3']);
    expect(groups.noDate.map((t) => t.id)).toEqual(['nd-high', 'nd-med-a', 'nd-med-b', 'nd-low']);
  });

  it('orders completed tasks newest first, a missing time last', () => {
    const tasks = [
      makeTask({ id: 'none', status: 'DONE' }),
      makeTask({ id: 'old', status: 'DONE', completedAt: '2024-12-01T00:00:00Z' }),
      makeTask({ id: 'new', status: 'DONE', completedAt: '2024-12-30T00:00:00Z' }),
    ];
    expect(groupTasks(tasks, TODAY).completed.map((t) => t.id)).toEqual(['new', 'old', 'none']);
  });

  it('compares a dated task before an undated one', () => {
    const dated = makeTask({ dueDate: '2025-05-05', priority: 'LOW' });
    const undated = makeTask({ priority: 'CRITICAL' });
    expect(compareByDueThenPriority(dated, undated)).toBeLessThan(0);
    expect(compareByDueThenPriority(undated, dated)).toBeGreaterThan(0);
    expect([
      priorityRank('CRITICAL'),
      priorityRank('HIGH'),
      priorityRank('MEDIUM'),
      priorityRank('LOW'),
    ]).toEqual([0, 1, 2, 3]);
  });
});

describe('grouping a large list', () => {
  // The buckets hold exactly what a plain stable sort by the exported comparisons gives.
  it('sorts every bucket as the due-then-priority comparison does, keeping ties in list order', () => {
    const today = '2025-06-15';
    const tasks = benchTasks(3000, today);
    // Ties in plenty: many tasks share a due date and a priority.
    const groups = groupTasks(tasks, today);
    const weekEnd = addDaysYmd(today, 7);
    const open = tasks.filter((task) => task.status !== 'DONE');
    const byBucket = (keep: (due: string | null) => boolean) =>
      open.filter((task) => keep(task.dueDate ? task.dueDate.slice(0, 10) : null));
    expect(groups.overdue).toEqual(
      byBucket((d) => d !== null && d < today).sort(compareByDueThenPriority),
    );
    expect(groups.today).toEqual(byBucket((d) => d === today).sort(compareByDueThenPriority));
    expect(groups.thisWeek).toEqual(
      byBucket((d) => d !== null && d > today && d <= weekEnd).sort(compareByDueThenPriority),
    );
    expect(groups.later).toEqual(
      byBucket((d) => d !== null && d > weekEnd).sort(compareByDueThenPriority),
    );
    expect(groups.noDate).toEqual(byBucket((d) => d === null).sort(compareByDueThenPriority));
    expect(openTaskCount(groups) + groups.completed.length).toBe(tasks.length);
  });
});

describe('search and the just-added strip', () => {
  const tasks = [
    makeTask({ id: 'a', title: 'Pay rent', projectName: 'Home Admin' }),
    makeTask({ id: 'b', title: 'Draft', parentTitle: 'Quarterly REPORT', parentId: 'p' }),
    makeTask({ id: 'c', title: 'Review', assignee: { id: 'u', name: 'Priya' }, status: 'DONE' }),
    makeTask({ id: 'd', title: 'Other', dueDate: TODAY }),
  ];
  const groups = groupTasks(tasks, TODAY);

  it('builds the search text from the present parts', () => {
    expect(taskSearchText(tasks[1]!)).toBe('draft project quarterly report');
  });

  it('matches a padded mixed-case query in any bucket, and keeps the groups for a blank one', () => {
    expect(filterTaskGroups(groups, '  home ADMIN ').noDate.map((t) => t.id)).toEqual(['a']);
    expect(filterTaskGroups(groups, 'report').noDate.map((t) => t.id)).toEqual(['b']);
    expect(filterTaskGroups(groups, 'priya').completed.map((t) => t.id)).toEqual(['c']);
    expect(filterTaskGroups(groups, '   ')).toBe(groups);
  });

  it('takes just-added tasks out of the open buckets in the order of the ids', () => {
    const { justAdded, rest } = separateJustAdded(groups, ['d', 'missing', 'c', 'a']);
    expect(justAdded.map((t) => t.id)).toEqual(['d', 'a']);
    expect(rest.today).toEqual([]);
    expect(rest.noDate.map((t) => t.id)).toEqual(['b']);
    // A just-added task that is already done stays in completed.
    expect(rest.completed.map((t) => t.id)).toEqual(['c']);
    expect(separateJustAdded(groups, [])).toEqual({ justAdded: [], rest: groups });
    expect(justAddedWindowMs).toBe(300_000);
  });
});

describe('ranking', () => {
  it.each<[string, string, number]>([
    ['', 'anything', 0],
    ['  ', 'anything', 0],
    ['Rep', 'Quarterly report', 1000 - 10],
    ['quart', 'Quarterly report', 1000],
    ['qrp', 'Quarterly report', 100],
    ['zzz', 'Quarterly report', -1],
  ])('matchScore(%o, %o) = %d', (query, text, score) => {
    expect(matchScore(query, text)).toBe(score);
  });

  it('ranks contiguous matches above subsequences and ties a far match with a subsequence', () => {
    const far = 'x'.repeat(950) + 'abc';
    const items = ['a-b-c', far, 'zzabc', 'nothing', 'abc'];
    expect(rankByMatch(items, 'abc', (s) => s)).toEqual(['abc', 'zzabc', 'a-b-c', far]);
    expect(matchScore('abc', far)).toBe(100);
    expect(rankByMatch(items, ' ', (s) => s)).toEqual(items);
  });
});

describe('artifactUrl', () => {
  it.each<[Parameters<typeof artifactUrl>[0], string]>([
    [{ kind: 'project', projectId: 'p 1' }, '/projects/p%201'],
    [{ kind: 'task', projectId: 'p1', taskId: 't/1' }, '/projects/p1?view=tasks&task=t%2F1'],
    [{ kind: 'issue', projectId: 'p1', issueId: 'i&1' }, '/projects/p1?view=issues&issue=i%261'],
    [{ kind: 'issue', projectId: null, issueId: 'i 1' }, '/issues?issue=i%201'],
    [{ kind: 'idea', ideaId: 'd1' }, '/ideas?idea=d1'],
  ])('%o', (target, path) => {
    expect(artifactUrl(target)).toBe(path);
    expect(artifactUrl(target, { absolute: true, origin: 'https://app.test' })).toBe(
      `https://app.test${path}`,
    );
  });

  it('refuses programming errors', () => {
    expect(() => artifactUrl({ kind: 'idea', ideaId: 'x' }, { absolute: true })).toThrow(
      'artifactUrl: an absolute link needs an explicit origin',
    );
    expect(() => artifactUrl({ kind: 'comment' } as never)).toThrow(
      'artifactUrl: unhandled kind comment',
    );
  });
});
