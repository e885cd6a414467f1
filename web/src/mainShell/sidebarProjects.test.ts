import { describe, expect, it } from 'vitest';
import { defaultProjectStatusFilter } from '../data/filters';
import { emptyTaskGroups } from '../data/grouping';
import { makeTask } from '../data/testSupport';
import {
  listedSidebarProjects,
  openTaskCountTitle,
  openTasksByProject,
  sidebarFilterThreshold,
  sidebarProjectView,
} from './sidebarProjects';

const project = (id: string, name: string, status = 'ACTIVE') => ({ id, name, status });
const named = (list: { name: string }[]) => list.map((p) => p.name);

describe('listedSidebarProjects', () => {
  const projects = [
    project('a', 'Zeta'),
    project('b', 'alpha'),
    project('c', 'Beta', 'COMPLETED'),
    project('d', 'Gamma', 'ON_HOLD'),
    project('e', 'Delta', 'PLANNING'),
  ];
  const grouped = {
    ...emptyTaskGroups(),
    overdue: [makeTask({ projectId: 'd' }), makeTask({ projectId: 'a' })],
    later: [makeTask({ projectId: 'd' })],
    noDate: [makeTask({ projectId: 'c' })],
    // Completed work does not count.
    completed: [
      makeTask({ projectId: 'e', status: 'DONE' }),
      makeTask({ projectId: 'e', status: 'DONE' }),
    ],
  };
  const counts = openTasksByProject(grouped);

  it('counts open tasks per project', () => {
    expect(Object.fromEntries(counts)).toEqual({ d: 2, a: 1, c: 1 });
  });

  it.each<[string, string[], string[]]>([
    [
      'active work, most open tasks first, then by name',
      defaultProjectStatusFilter,
      ['Gamma', 'Zeta', 'alpha', 'Delta'],
    ],
    ['only completed', ['COMPLETED'], ['Beta']],
    ['no selection lists all', [], ['Gamma', 'Beta', 'Zeta', 'alpha', 'Delta']],
    ['a selection that hides all', ['CANCELLED'], []],
  ])('%s', (_name, filter, expected) => {
    expect(named(listedSidebarProjects(projects, filter, counts))).toEqual(expected);
  });
});

describe('sidebarProjectView', () => {
  const six = ['Apollo', 'Borealis', 'Cobalt', 'Dune', 'Ember', 'Fjord'].map((n, i) =>
    project(`p${i}`, n),
  );
  const seven = [...six, project('p6', 'Granite')];

  it('offers the filter box from the threshold on', () => {
    expect(sidebarFilterThreshold).toBe(7);
    expect(sidebarProjectView(six, '').showFilterBox).toBe(false);
    expect(sidebarProjectView(seven, '').showFilterBox).toBe(true);
  });

  it.each<
    [
      string,
      typeof seven,
      string,
      Partial<ReturnType<typeof sidebarProjectView>> & { names?: string[] },
    ]
  >([
    ['empty text lists all', seven, '', { names: named(seven), boxNote: null, emptyNote: null }],
    [
      'trimmed, any letter case',
      seven,
      '  bOr ',
      { names: ['Borealis'], boxNote: null, emptyNote: null },
    ],
    [
      'no match shows both notes, no Reset',
      seven,
      'zzz',
      {
        names: [],
        boxNote: 'No projects match.',
        emptyNote: 'No projects match that.',
        offerReset: false,
      },
    ],
    [
      'without the box a left-over text narrows nothing',
      six,
      'zzz',
      { names: named(six), boxNote: null, emptyNote: null },
    ],
    [
      'nothing listed: the status note with Reset',
      [],
      '',
      { names: [], boxNote: null, emptyNote: 'No projects with these statuses.', offerReset: true },
    ],
  ])('%s', (_name, listed, text, expected) => {
    const { names, ...rest } = expected;
    const view = sidebarProjectView(listed, text);
    expect(view).toMatchObject(rest);
    if (names) expect(named(view.shown)).toEqual(names);
  });

  it.each([
    [1, '1 of your open task'],
    [2, '2 of your open tasks'],
  ])('titles a count of %i', (count, title) => {
    expect(openTaskCountTitle(count)).toBe(title);
  });
});
