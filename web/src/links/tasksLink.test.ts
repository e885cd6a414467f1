import { describe, expect, it } from 'vitest';
import { parseTasksLink, resolveTasksLink, type TasksLink } from './tasksLink';

const id64 = 'a'.repeat(64);

describe('parseTasksLink', () => {
  it.each<[string, unknown, TasksLink | null]>([
    ['a plain link', 'veltora-tasks://project/abc', { projectId: 'abc', orgId: null }],
    ['the prefix in capitals', 'VELTORA-TASKS://PROJECT/abc', { projectId: 'abc', orgId: null }],
    [
      'an id kept as written',
      'veltora-tasks://project/Ab_C-9',
      { projectId: 'Ab_C-9', orgId: null },
    ],
    ['a trailing slash', 'veltora-tasks://project/abc/', { projectId: 'abc', orgId: null }],
    [
      'a slash and a query',
      'veltora-tasks://project/abc/?org=o1',
      { projectId: 'abc', orgId: 'o1' },
    ],
    ['a query', 'veltora-tasks://project/abc?org=o1&x=y', { projectId: 'abc', orgId: 'o1' }],
    ['a fragment', 'veltora-tasks://project/abc#tasks', { projectId: 'abc', orgId: null }],
    [
      'a query and a fragment',
      'veltora-tasks://project/abc?org=o1#x?org=o2',
      { projectId: 'abc', orgId: 'o1' },
    ],
    [
      'surrounding white space',
      '  veltora-tasks://project/abc\n',
      { projectId: 'abc', orgId: null },
    ],
    ['an id of 64 characters', `veltora-tasks://project/${id64}`, { projectId: id64, orgId: null }],
    ['an empty org', 'veltora-tasks://project/abc?org=', { projectId: 'abc', orgId: null }],
    [
      'a query without org',
      'veltora-tasks://project/abc?tab=list',
      { projectId: 'abc', orgId: null },
    ],
    [
      'two orgs: the first',
      'veltora-tasks://project/abc?org=o1&org=o2',
      { projectId: 'abc', orgId: 'o1' },
    ],
    [
      'a percent-escaped org',
      'veltora-tasks://project/abc?org=o%5F1',
      { projectId: 'abc', orgId: 'o_1' },
    ],
    ['a second path segment', 'veltora-tasks://project/abc/def', null],
    ['an id of 65 characters', `veltora-tasks://project/${id64}a`, null],
    ['an id with a dot', 'veltora-tasks://project/a.b', null],
    ['no id', 'veltora-tasks://project/', null],
    ['another host', 'veltora-tasks://task/abc', null],
    ['another scheme', 'https://project/abc', null],
    ['an org holding a space', 'veltora-tasks://project/abc?org=a+b', null],
    ['an escaped space in org', 'veltora-tasks://project/abc?org=a%20b', null],
    ['an org of 65 characters', `veltora-tasks://project/abc?org=${id64}a`, null],
    ['text after the link', 'veltora-tasks://project/abc extra', null],
    ['a number', 42, null],
    ['null', null, null],
  ])('%s', (_name, value, expected) => {
    expect(parseTasksLink(value)).toEqual(expected);
  });

  it('measures the limit before trimming', () => {
    const link = 'veltora-tasks://project/abc';
    expect(parseTasksLink(link + ' '.repeat(512 - link.length))).not.toBeNull();
    expect(parseTasksLink(link + ' '.repeat(513 - link.length))).toBeNull();
  });
});

describe('resolveTasksLink', () => {
  const link = (orgId: string | null): TasksLink => ({ projectId: 'p1', orgId });
  it.each([
    ['another organisation', link('o2'), ['p1'], 'other-org'],
    ['another organisation while projects load', link('o2'), null, 'other-org'],
    ['projects still loading', link(null), null, 'wait'],
    ['a known project', link(null), ['p0', 'p1'], 'open-project'],
    ['the signed-in organisation', link('o1'), ['p1'], 'open-project'],
    ['an unknown project', link('o1'), ['p2'], 'not-found'],
    ['a project differing in case', { projectId: 'P1', orgId: null }, ['p1'], 'not-found'],
  ] as const)('%s', (_name, l, projectIds, kind) => {
    const outcome = resolveTasksLink(l, { activeOrgId: 'o1', projectIds });
    expect(outcome.kind).toBe(kind);
    if (kind === 'open-project') expect(outcome).toEqual({ kind, projectId: 'p1' });
  });
});
