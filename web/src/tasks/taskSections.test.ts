import { describe, expect, it } from 'vitest';
import { emptyTaskGroups, type TaskGroups } from '../data/grouping';
import { makeTask } from '../data/testSupport';
import { splitIdeaText } from '../ideas/ideaText';
import type { Task } from '../data/taskModel';
import { stepSelection, visibleTaskList, type VisibleListInput } from './taskSections';

const t = (id: string, projectId = 'p1', title = id): Task =>
  makeTask({ id, projectId, title, projectName: projectId });
const groups = (over: Partial<TaskGroups>): TaskGroups => ({ ...emptyTaskGroups(), ...over });

const mine = groups({
  overdue: [t('o1'), t('o2', 'p2')],
  today: [t('d1', 'p2', 'Dentist')],
  later: [t('l1')],
  completed: [t('c1', 'p2', 'Dentist bill'), t('c2')],
});
const project = groups({ noDate: [t('x1', 'p2'), t('x2', 'p2')], completed: [t('x3', 'p2')] });

function run(over: Partial<VisibleListInput>) {
  const v = visibleTaskList({
    grouped: mine,
    projectGrouped: null,
    filterProjectId: null,
    myDayOn: false,
    myDayIds: new Set(),
    search: '',
    justAddedIds: [],
    ...over,
  });
  const ids = (list: Task[]) => list.map((task) => task.id);
  return {
    projectMode: v.projectMode,
    justAdded: ids(v.justAdded),
    open: ids([
      ...v.groups.overdue,
      ...v.groups.today,
      ...v.groups.thisWeek,
      ...v.groups.later,
      ...v.groups.noDate,
    ]),
    completed: ids(v.groups.completed),
    nav: ids(v.navOrder),
    count: v.openCount,
  };
}

describe('visibleTaskList', () => {
  it.each([
    [
      'all my tasks',
      {},
      { open: ['o1', 'o2', 'd1', 'l1'], completed: ['c1', 'c2'], projectMode: false },
    ],
    [
      'project mode uses the project list',
      { projectGrouped: project, filterProjectId: 'p2' },
      { open: ['x1', 'x2'], completed: ['x3'], projectMode: true },
    ],
    [
      'a filter before the project list arrives narrows my tasks',
      { filterProjectId: 'p2' },
      { open: ['o2', 'd1'], completed: ['c1'], projectMode: false },
    ],
    [
      'My Day wins over the project list and keeps Completed',
      {
        projectGrouped: project,
        filterProjectId: null,
        myDayOn: true,
        myDayIds: new Set(['o1', 'd1']),
      },
      { open: ['o1', 'd1'], completed: ['c1', 'c2'], projectMode: false },
    ],
    [
      'search applies to open and completed',
      { search: '  dentist ' },
      { open: ['d1'], completed: ['c1'] },
    ],
  ] as const)('%s', (_name, over, expected) => {
    expect(run(over)).toMatchObject(expected);
  });

  it('moves just-added tasks to the top, newest first, after taking the navigation order', () => {
    const v = run({ justAddedIds: ['l1', 'gone', 'o2'] });
    expect(v.justAdded).toEqual(['l1', 'o2']);
    expect(v.open).toEqual(['o1', 'd1']);
    expect(v.nav).toEqual(['o1', 'o2', 'd1', 'l1']);
    expect(v.count).toBe(4);
  });

  it("adds the project's own just-added tasks that its loaded page does not hold, once", () => {
    const added = t('n1', 'p2', 'Book the team lunch');
    const withNew = { ...mine, noDate: [added, t('n2', 'p1')] };
    const v = run({
      grouped: withNew,
      projectGrouped: project,
      filterProjectId: 'p2',
      // x1 is on the project's page already; n2 belongs to another project.
      justAddedIds: ['n1', 'n2', 'x1'],
    });
    expect(v.justAdded).toEqual(['n1', 'x1']);
    expect(v.open).toEqual(['x2']);
    expect(v.count).toBe(3);
    // A search that does not match it hides it like any other task.
    expect(
      run({
        grouped: withNew,
        projectGrouped: project,
        filterProjectId: 'p2',
        justAddedIds: ['n1'],
        search: 'zzz',
      }).justAdded,
    ).toEqual([]);
  });
});

describe('stepSelection', () => {
  const order = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
  it.each([
    [null, 1, 'a'],
    [null, -1, 'a'],
    ['gone', -1, 'a'],
    ['a', 1, 'b'],
    ['a', -1, 'a'],
    ['c', 1, 'c'],
    ['c', -1, 'b'],
  ] as const)('from %s by %d gives %s', (from, step, to) => {
    expect(stepSelection(order, from, step)).toBe(to);
  });
  it('gives nothing for an empty list', () => expect(stepSelection([], null, 1)).toBeNull());
});

it.each([
  ['  short idea ', { title: 'short idea', description: null }],
  ['x'.repeat(120), { title: 'x'.repeat(120), description: null }],
])('the add box keeps a short idea line whole', (text, expected) => {
  expect(splitIdeaText(text)).toEqual(expected);
});

it('the add box cuts a long idea line and keeps it whole as the description', () => {
  const long = 'y'.repeat(121);
  const idea = splitIdeaText(long);
  expect(idea.title.length).toBeLessThanOrEqual(120);
  expect(idea.title.endsWith('…')).toBe(true);
  expect(idea.description).toBe(long);
});
