import { describe, expect, it } from 'vitest';
import {
  countByStatus,
  countIssuesBySeverity,
  countMyIssues,
  countMyOpenIssues,
  defaultIdeaStatusFilter,
  defaultIssueSeverityFilter,
  defaultIssueStatusFilter,
  defaultProjectStatusFilter,
  filterIdeasByStatus,
  filterIssuesByOwner,
  filterIssuesByProject,
  filterIssuesBySeverity,
  filterIssuesByStatus,
  filterProjectsByStatus,
  generalProjectFilter,
  isAtCap,
  issueProjectOptions,
  issueStatuses,
  issueStatusLabels,
  revealStatus,
  statusFilterSummary,
  toggleStatus,
  validOwnerScope,
  validProjectFilter,
} from './filters';
import { normalizeIssue } from './issueModel';

const issue = (fields: Record<string, unknown>) =>
  normalizeIssue({ id: String(Math.random()), ...fields });

describe('default selections', () => {
  it('are the open values in canonical order', () => {
    expect(defaultProjectStatusFilter).toEqual(['PLANNING', 'ACTIVE', 'ON_HOLD']);
    expect(defaultIssueStatusFilter).toEqual(['OPEN', 'INVESTIGATING', 'BLOCKED', 'DEFERRED']);
    expect(defaultIssueSeverityFilter).toEqual(['CRITICAL', 'HIGH', 'MEDIUM', 'LOW']);
    expect(defaultIdeaStatusFilter).toEqual(['NEW', 'EXPLORING', 'PARKED']);
    expect([isAtCap(999, 1000), isAtCap(1000, 1000)]).toEqual([false, true]);
  });
});

describe('status and severity filters', () => {
  it('keeps everything for an empty selection and never hides unknown values', () => {
    const items = [{ status: 'OPEN' }, { status: 'CLOSED' }, { status: 'TRIAGED' }];
    expect(filterIssuesByStatus(items, [])).toEqual(items);
    expect(filterIssuesByStatus(items, ['CLOSED'])).toEqual([
      { status: 'CLOSED' },
      { status: 'TRIAGED' },
    ]);
    expect(
      filterProjectsByStatus(
        [{ status: 'ACTIVE' }, { status: 'COMPLETED' }],
        defaultProjectStatusFilter,
      ),
    ).toEqual([{ status: 'ACTIVE' }]);
    expect(
      filterIdeasByStatus([{ status: 'DROPPED' }, { status: 'NEW' }], defaultIdeaStatusFilter),
    ).toEqual([{ status: 'NEW' }]);
    expect(filterIssuesBySeverity([{ severity: 'LOW' }, { severity: 'HIGH' }], ['HIGH'])).toEqual([
      { severity: 'HIGH' },
    ]);
  });

  it('counts by value', () => {
    expect(countByStatus([{ status: 'A' }, { status: 'B' }, { status: 'A' }])).toEqual({
      A: 2,
      B: 1,
    });
    expect(countIssuesBySeverity([{ severity: 'LOW' }])).toEqual({ LOW: 1 });
  });

  it('toggles in canonical order and drops unknown values', () => {
    expect(toggleStatus(['CLOSED', 'NOPE'], 'OPEN', issueStatuses)).toEqual(['OPEN', 'CLOSED']);
    expect(toggleStatus(['OPEN', 'CLOSED'], 'OPEN', issueStatuses)).toEqual(['CLOSED']);
  });

  it('reveals a status only when the selection would hide it', () => {
    expect(revealStatus([], 'NEW', ['NEW', 'PARKED'])).toEqual([]);
    expect(revealStatus(['PARKED'], 'PARKED', ['NEW', 'PARKED'])).toEqual(['PARKED']);
    expect(revealStatus(['PARKED'], 'NEW', ['NEW', 'EXPLORING', 'PARKED'])).toEqual([
      'NEW',
      'PARKED',
    ]);
  });

  it.each<[string[], string]>([
    [[], 'All'],
    [[...issueStatuses], 'All'],
    [['BLOCKED'], 'Blocked'],
    [['ODD'], 'ODD'],
    [['OPEN', 'CLOSED'], '2 statuses'],
  ])('summarises %o as %s', (selection, text) => {
    expect(statusFilterSummary(selection, issueStatuses, issueStatusLabels)).toBe(text);
  });

  it('uses the given plural word', () => {
    expect(statusFilterSummary(['LOW', 'HIGH'], ['LOW', 'HIGH', 'MEDIUM'], {}, 'severities')).toBe(
      '2 severities',
    );
  });
});

describe('project and owner filters of issues', () => {
  const issues = [
    issue({ projectId: 'p1', project: { name: 'Site' }, owner: { id: 'me' } }),
    issue({ projectId: null, reporter: { id: 'me' }, status: 'RESOLVED' }),
    issue({ projectId: 'p2', project: { name: 'App' }, owner: { id: 'other' } }),
    issue({ projectId: 'gone', owner: { id: 'other' }, status: 'CLOSED' }),
  ];

  it('filters by project and by the General bucket', () => {
    expect(filterIssuesByProject(issues, null)).toHaveLength(4);
    expect(filterIssuesByProject(issues, generalProjectFilter)).toEqual([issues[1]]);
    expect(filterIssuesByProject(issues, 'p2')).toEqual([issues[2]]);
  });

  it('lists the projects that occur, by name, after General', () => {
    const projects = [
      { id: 'p1', name: 'Website', status: 'ACTIVE', color: '#1' },
      { id: 'p2', name: 'App', status: 'ACTIVE', color: null },
      { id: 'p3', name: 'Unused', status: 'ACTIVE', color: null },
    ];
    expect(issueProjectOptions(issues, projects)).toEqual([
      { id: generalProjectFilter, name: 'General', status: '', color: null },
      { id: 'p2', name: 'App', status: 'ACTIVE', color: null },
      { id: 'gone', name: 'Unknown project', status: '', color: null },
      { id: 'p1', name: 'Website', status: 'ACTIVE', color: '#1' },
    ]);
    expect(validProjectFilter('p1', projects)).toBe('p1');
    expect(validProjectFilter('p9', projects)).toBeNull();
  });

  it('filters and counts my issues', () => {
    expect(filterIssuesByOwner(issues, 'mine', 'me')).toEqual([issues[0], issues[1]]);
    expect(filterIssuesByOwner(issues, 'mine', null)).toHaveLength(4);
    expect(filterIssuesByOwner(issues, 'all', 'me')).toHaveLength(4);
    expect(countMyIssues(issues, 'me')).toBe(2);
    expect(countMyIssues(issues, undefined)).toBe(0);
    expect(countMyOpenIssues(issues, 'mine', 'me')).toBe(1);
    expect(countMyOpenIssues(issues, 'all', 'me')).toBe(2);
    expect([validOwnerScope('all'), validOwnerScope('mine'), validOwnerScope('everyone')]).toEqual([
      'all',
      'mine',
      'mine',
    ]);
  });
});
