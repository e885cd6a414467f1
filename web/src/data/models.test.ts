import { describe, expect, it } from 'vitest';
import { groupTasks } from './grouping';
import { normalizeCompanionNotification } from './inboxModel';
import { isFinalIdeaStatus, normalizeIdea } from './ideaModel';
import {
  countOpenIssues,
  isOpenIssueStatus,
  issueProjectLabel,
  nextIssueStatuses,
  normalizeIssue,
} from './issueModel';
import { makeMyDayPins, myDayCount, myDaySelection, parseMyDayPins, togglePinnedId } from './myDay';
import { makeTask } from './testSupport';

describe('My Day', () => {
  const today = '2025-03-10';
  const tasks = [
    makeTask({ id: 'late-pinned', dueDate: '2025-03-09' }),
    makeTask({ id: 'pinned', dueDate: '2025-04-01' }),
    makeTask({ id: 'today', dueDate: today }),
    makeTask({ id: 'late', dueDate: '2025-01-01' }),
    makeTask({ id: 'done-today', dueDate: today, status: 'DONE' }),
    makeTask({ id: 'done-pinned', status: 'DONE' }),
    makeTask({ id: 'later' }),
  ];
  const pinnedIds = ['pinned', 'late-pinned', 'done-pinned'];

  it('lists overdue, then today, then pinned tasks, each once and never done ones', () => {
    expect(
      myDaySelection(tasks, { todayYMD: today, pinnedIds }).map((e) => [e.task.id, e.reason]),
    ).toEqual([
      ['late-pinned', 'overdue'],
      ['late', 'overdue'],
      ['today', 'today'],
      ['pinned', 'pinned'],
    ]);
  });

  it('drops a pinned undated task after local midnight but keeps overdue ones', () => {
    const pins = parseMyDayPins(
      JSON.stringify(makeMyDayPins(today, ['later', 'late'])),
      '2025-03-11',
    );
    expect(pins).toEqual([]);
    const ids = myDaySelection(tasks, { todayYMD: '2025-03-11', pinnedIds: pins }).map(
      (e) => e.task.id,
    );
    expect(ids).toContain('late');
    expect(ids).not.toContain('later');
  });

  it('counts My Day over the open buckets', () => {
    expect(myDayCount(groupTasks(tasks, today), { todayYMD: today, pinnedIds })).toBe(4);
  });

  it.each<[string, unknown, string[]]>([
    [
      'the JSON text of today',
      JSON.stringify({ date: '2025-03-10', ids: ['a', 5, 'b'] }),
      ['a', 'b'],
    ],
    ['the parsed record', { date: '2025-03-10', ids: ['a'] }, ['a']],
    ['another day', { date: '2025-03-09', ids: ['a'] }, []],
    ['unreadable text', '{oops', []],
    ['a list', ['a'], []],
    ['ids that are not a list', { date: '2025-03-10', ids: 'a' }, []],
    ['nothing', null, []],
  ])('reads pins from %s', (_name, stored, ids) => {
    expect(parseMyDayPins(stored, '2025-03-10')).toEqual(ids);
  });

  it('toggles a pin and copies the ids into a record', () => {
    expect(togglePinnedId(['a'], 'b')).toEqual(['a', 'b']);
    expect(togglePinnedId(togglePinnedId(['a'], 'b'), 'b')).toEqual(['a']);
    const ids = ['x'];
    const pins = makeMyDayPins('2025-03-10', ids);
    ids.push('y');
    expect(pins).toEqual({ date: '2025-03-10', ids: ['x'] });
  });
});

describe('issues', () => {
  it('normalises with fallbacks', () => {
    expect(
      normalizeIssue({
        id: 7,
        projectId: 42,
        type: 'WEIRD',
        severity: 'URGENT',
        status: 'TRIAGED',
        reporter: { id: 5 },
        owner: { id: 'u', name: 3, avatar: 'a', isAgentPersona: 1 },
      }),
    ).toEqual({
      id: '7',
      projectId: '42',
      title: '',
      description: null,
      type: 'OTHER',
      severity: 'MEDIUM',
      status: 'OPEN',
      reportedAt: '',
      targetResolutionAt: null,
      resolvedAt: null,
      resolution: null,
      updateRevision: 0,
      reporter: null,
      owner: { id: 'u', name: '', avatar: 'a', isAgentPersona: false },
      linkedTaskId: null,
      linkedRiskId: null,
      linkedCrId: null,
      projectName: null,
    });
    expect(normalizeIssue(null).id).toBe('');
  });

  it('labels the project', () => {
    expect(issueProjectLabel(normalizeIssue({}))).toBe('General');
    expect(issueProjectLabel(normalizeIssue({ projectId: 'p', project: { name: 'Site' } }))).toBe(
      'Site',
    );
    expect(issueProjectLabel(normalizeIssue({ projectId: 'p' }))).toBe('');
  });

  it.each<[string, string[]]>([
    ['OPEN', ['INVESTIGATING', 'RESOLVED', 'DEFERRED', 'WONT_FIX']],
    ['INVESTIGATING', ['BLOCKED', 'RESOLVED', 'WONT_FIX', 'DEFERRED']],
    ['BLOCKED', ['INVESTIGATING', 'WONT_FIX', 'DEFERRED']],
    ['RESOLVED', ['CLOSED', 'INVESTIGATING']],
    ['DEFERRED', ['OPEN', 'INVESTIGATING']],
    ['CLOSED', []],
    ['WONT_FIX', []],
    ['toString', []],
  ])('offers the moves from %s', (from, to) => {
    expect(nextIssueStatuses(from)).toEqual(to);
  });

  it('counts open issues, unknown statuses included', () => {
    const list = ['OPEN', 'BLOCKED', 'RESOLVED', 'WONT_FIX'].map((status) => ({ status }));
    expect(countOpenIssues(list)).toBe(2);
    expect(isOpenIssueStatus('TRIAGED')).toBe(true);
  });
});

describe('ideas', () => {
  it('normalises with fallbacks', () => {
    expect(normalizeIdea(undefined)).toEqual({
      id: '',
      title: '',
      description: null,
      status: 'NEW',
      projectId: null,
      projectName: null,
      sourceUrl: null,
      visibility: 'PRIVATE',
      debateOpenedAt: null,
      recommendedRoute: null,
      aiFeedback: null,
      updateRevision: 0,
      createdById: '',
      createdAt: '',
    });
    expect(
      normalizeIdea({
        id: 3,
        status: 'PARKED',
        visibility: 'ORG',
        aiRecommendedRoute: 'proposal',
        project: { name: 'Site' },
        updateRevision: 4,
      }),
    ).toMatchObject({
      id: '3',
      status: 'PARKED',
      visibility: 'ORG',
      recommendedRoute: 'proposal',
      projectName: 'Site',
      updateRevision: 4,
    });
    expect(
      normalizeIdea({ status: 'LOST', visibility: 'PUBLIC', aiRecommendedRoute: 'ship' }),
    ).toMatchObject({
      status: 'NEW',
      visibility: 'PRIVATE',
      recommendedRoute: null,
    });
    expect(['PROMOTED', 'DROPPED', 'PARKED'].map(isFinalIdeaStatus)).toEqual([true, true, false]);
  });
});

describe('inbox items', () => {
  it('normalises with fallbacks', () => {
    expect(
      normalizeCompanionNotification({
        id: 9,
        type: 'TASK_OVERDUE',
        read: 'yes',
        body: '',
        kind: 'mention',
        taskId: 't',
        projectId: 3,
      }),
    ).toEqual({
      id: '9',
      type: 'TASK_OVERDUE',
      title: '',
      body: null,
      read: false,
      createdAt: '',
      kind: 'mention',
      taskId: 't',
      issueId: null,
      projectId: null,
      projectName: null,
    });
  });
});
