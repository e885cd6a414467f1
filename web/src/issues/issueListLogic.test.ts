import { describe, expect, it } from 'vitest';
import { generalProjectFilter, type ProjectOption } from '../data/filters';
import { normalizeIssue, type Issue } from '../data/issueModel';
import {
  attachFailureText,
  buildIssueDraft,
  canLoadMoreIssues,
  issueCountText,
  issueEmptyLabel,
  issueListView,
  issueMetaText,
  nextIssueLimit,
  sizeInKb,
  type IssueListInput,
} from './issueListLogic';

const me = 'usr_me';
const other = 'usr_other';

function issue(
  id: string,
  fields: {
    project?: [string, string] | null;
    status?: string;
    severity?: string;
    owner?: string;
    reporter?: string;
    title?: string;
  } = {},
): Issue {
  const [projectId, name] = fields.project ?? [null, null];
  return normalizeIssue({
    id,
    title: fields.title ?? `Issue ${id}`,
    projectId,
    project: name ? { name } : null,
    status: fields.status ?? 'OPEN',
    severity: fields.severity ?? 'MEDIUM',
    owner: { id: fields.owner ?? other, name: 'Owner' },
    reporter: { id: fields.reporter ?? other, name: 'Reporter' },
    reportedAt: '2026-01-01T00:00:00Z',
  });
}

const web: [string, string] = ['prj_web', 'Website'];
const ops: [string, string] = ['prj_ops', 'Operations'];

// One of each interesting kind: every filter step removes at least one of them.
const issues = [
  issue('a', { project: web, status: 'OPEN', severity: 'HIGH', owner: me, title: 'Login fails' }),
  issue('b', { project: web, status: 'OPEN', severity: 'LOW', reporter: me }),
  issue('c', { project: web, status: 'RESOLVED', severity: 'HIGH', owner: me }),
  issue('d', { project: web, status: 'BLOCKED', severity: 'CRITICAL' }),
  issue('e', { project: ops, status: 'OPEN', severity: 'HIGH', owner: me }),
  issue('f', { project: null, status: 'OPEN', severity: 'HIGH', owner: me, title: 'Printer' }),
];

const projects: ProjectOption[] = [
  { id: 'prj_web', name: 'Website', status: 'ACTIVE', color: '#f00' },
];

const base: IssueListInput = {
  issues,
  projects,
  projectFilter: null,
  statusFilter: ['OPEN', 'INVESTIGATING', 'BLOCKED', 'DEFERRED'],
  severityFilter: ['CRITICAL', 'HIGH', 'MEDIUM', 'LOW'],
  ownerScope: 'all',
  myUserId: me,
  search: '',
};

describe('issue filter chain', () => {
  it.each<[string, Partial<IssueListInput>, string[]]>([
    ['defaults show the open work of every project', {}, ['a', 'b', 'd', 'e', 'f']],
    ['project', { projectFilter: 'prj_web' }, ['a', 'b', 'd']],
    ['the General bucket', { projectFilter: generalProjectFilter }, ['f']],
    ['project then status', { projectFilter: 'prj_web', statusFilter: ['OPEN'] }, ['a', 'b']],
    [
      'project, status, severity',
      { projectFilter: 'prj_web', statusFilter: ['OPEN'], severityFilter: ['HIGH'] },
      ['a'],
    ],
    ['owner "mine": owner or reporter', { ownerScope: 'mine' }, ['a', 'b', 'e', 'f']],
    [
      '"mine" without a user id keeps all',
      { ownerScope: 'mine', myUserId: null },
      ['a', 'b', 'd', 'e', 'f'],
    ],
    ['search in titles, trimmed and case-blind', { search: '  LOGIN ' }, ['a']],
    ['search in project names', { search: 'operat' }, ['e']],
    // "General" is only the label of the projectless bucket, not a project name.
    ['search does not take "General" for a project name', { search: 'general' }, []],
    ['search finds a projectless issue by its title', { search: 'print' }, ['f']],
    [
      'an empty status selection keeps every status',
      { statusFilter: [] },
      ['a', 'b', 'c', 'd', 'e', 'f'],
    ],
  ])('%s', (_name, patch, ids) => {
    expect(issueListView({ ...base, ...patch }).shown.map((i) => i.id)).toEqual(ids);
  });

  it('counts each control over the steps before it', () => {
    const view = issueListView({
      ...base,
      projectFilter: 'prj_web',
      statusFilter: ['OPEN'],
      severityFilter: ['HIGH'],
      ownerScope: 'mine',
    });
    // Status counts: every status of the project, whatever the status filter says.
    expect(view.statusCounts).toEqual({ OPEN: 2, RESOLVED: 1, BLOCKED: 1 });
    // Severity counts: project and status applied, severity not.
    expect(view.severityCounts).toEqual({ HIGH: 1, LOW: 1 });
    // Mine: project, status and severity applied, owner scope not.
    expect(view.mineCount).toBe(1);
  });

  it('offers General first and then the projects by name', () => {
    expect(issueListView(base).projectOptions.map((o) => o.name)).toEqual([
      'General',
      'Operations',
      'Website',
    ]);
  });
});

describe('issue empty label', () => {
  const all = ['CRITICAL', 'HIGH', 'MEDIUM', 'LOW'];
  const more = 'More exist, and the lowest-severity ones are not loaded yet.';
  it.each<[string, Parameters<typeof issueEmptyLabel>[0], string]>([
    [
      'search with more on the service',
      { search: ' disk ', loaded: 500, total: 900, severityFilter: all, projectFilter: null },
      `No match for "disk" in the 500 issues loaded. ${more}`,
    ],
    [
      'search, everything loaded',
      { search: 'disk', loaded: 40, total: 40, severityFilter: ['HIGH'], projectFilter: 'p' },
      'No issues match "disk".',
    ],
    [
      'narrowed severities with more on the service',
      { search: '', loaded: 500, total: 501, severityFilter: ['HIGH'], projectFilter: null },
      `None of the 500 issues loaded match these severities. ${more}`,
    ],
    [
      'narrowed severities',
      { search: '', loaded: 5, total: 5, severityFilter: ['CRITICAL', 'HIGH'], projectFilter: 'p' },
      'No issues with these statuses and severities.',
    ],
    [
      'a project filter (all severities are not narrowed)',
      { search: '', loaded: 5, total: 5, severityFilter: all, projectFilter: 'p' },
      'No issues in this project with these statuses.',
    ],
    [
      'an empty severity selection is not narrowed',
      { search: '', loaded: 5, total: 9, severityFilter: [], projectFilter: null },
      'No issues with these statuses.',
    ],
    [
      'nothing loaded at all',
      { search: '   ', loaded: 0, total: 0, severityFilter: all, projectFilter: null },
      "No open issues, you're clear.",
    ],
  ])('%s', (_name, input, text) => {
    expect(issueEmptyLabel(input)).toBe(text);
  });
});

describe('issue list paging and texts', () => {
  it.each([
    [500, 1400, 500, true, 1000],
    [1000, 1400, 1000, false, 1000],
    [320, 320, 500, false, 1000],
  ])('loaded %i of %i at limit %i: more %s', (loaded, total, limit, more, next) => {
    expect(canLoadMoreIssues(loaded, total, limit)).toBe(more);
    expect(nextIssueLimit(limit)).toBe(next);
  });

  it('counts and meta lines', () => {
    expect(issueCountText(7, 7)).toBe('7');
    expect(issueCountText(3, 7)).toBe('3 of 7');
    expect(issueMetaText(issues[0]!)).toBe('Website · Reporter');
    const orphan = normalizeIssue({ id: 'x', projectId: 'p9' });
    expect(issueMetaText(orphan)).toBe('');
  });
});

describe('log form helpers', () => {
  it.each([
    [1, '1 KB'],
    [1536, '2 KB'],
    [10 * 1024 * 1024, '10240 KB'],
  ])('%i bytes is %s', (bytes, text) => expect(sizeInKb(bytes)).toBe(text));

  it('words the attach failure for one and for several images', () => {
    expect(attachFailureText(['shot.png'])).toBe(
      'The issue was created, but shot.png did not attach. Log issue again to retry them.',
    );
    expect(attachFailureText(['a.png', 'b.png'])).toBe(
      'The issue was created, but 2 pasted images did not attach. Log issue again to retry them.',
    );
  });

  it('builds the draft with trimmed text and only the fields that are set', () => {
    expect(
      buildIssueDraft({
        title: '  Disk full ',
        type: 'TECHNICAL',
        severity: 'MEDIUM',
        projectId: null,
        description: '   ',
      }),
    ).toEqual({ title: 'Disk full', type: 'TECHNICAL', severity: 'MEDIUM' });
    expect(
      buildIssueDraft({
        title: 'x',
        type: 'SCOPE',
        severity: 'LOW',
        projectId: 'p1',
        description: ' steps ',
      }),
    ).toEqual({
      title: 'x',
      type: 'SCOPE',
      severity: 'LOW',
      projectId: 'p1',
      description: 'steps',
    });
  });
});
