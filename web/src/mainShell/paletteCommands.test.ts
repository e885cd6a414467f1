import { describe, expect, it, vi } from 'vitest';
import { emptyTaskGroups, type TaskGroups } from '../data/grouping';
import { taskInvalidationKeys } from '../data/queryKeys';
import { makeTask } from '../data/testSupport';
import { buildPaletteCommands, type PaletteActions } from './paletteCommands';

function actions(): PaletteActions {
  return {
    selectTab: vi.fn(),
    quickAdd: vi.fn(),
    openSettings: vi.fn(),
    openShortcuts: vi.fn(),
    refresh: vi.fn(),
    showProject: vi.fn(),
    openTask: vi.fn(),
  };
}

describe('buildPaletteCommands', () => {
  const grouped: TaskGroups = {
    ...emptyTaskGroups(),
    // Buckets out of display order on purpose: the builder decides the order, not the object.
    completed: [makeTask({ id: 'done', title: 'Done one', projectName: 'Ops' })],
    noDate: [makeTask({ id: 'nd', title: 'Someday', projectName: '' })],
    overdue: [makeTask({ id: 'od', title: 'Late', projectName: 'Web' })],
    today: [makeTask({ id: 'td', title: 'Now', projectName: 'Web' })],
    thisWeek: [makeTask({ id: 'wk', title: 'Soon', projectName: 'Ops' })],
    later: [makeTask({ id: 'lt', title: 'Later on', projectName: 'Ops' })],
  };
  const projects = [
    { id: 'p2', name: 'Website' },
    { id: 'p1', name: 'Operations' },
  ];

  it('lists navigation, actions, projects in list order, then tasks by bucket', () => {
    const commands = buildPaletteCommands(grouped, projects, actions());
    expect(commands.map((c) => [c.id, c.label, c.hint])).toEqual([
      ['nav-tasks', 'Go to My tasks', undefined],
      ['nav-agents', 'Go to Agents', undefined],
      ['nav-issues', 'Go to Issues', undefined],
      ['nav-inbox', 'Go to Inbox', undefined],
      ['act-quickadd', 'Quick add a task', undefined],
      ['act-settings', 'Open Settings', undefined],
      ['act-shortcuts', 'Keyboard shortcuts', '?'],
      ['act-refresh', 'Refresh tasks', undefined],
      ['proj-p2', 'Website', 'Project'],
      ['proj-p1', 'Operations', 'Project'],
      ['task-od', 'Late', 'Web'],
      ['task-td', 'Now', 'Web'],
      ['task-wk', 'Soon', 'Ops'],
      ['task-lt', 'Later on', 'Ops'],
      ['task-nd', 'Someday', undefined],
      ['task-done', 'Done one', 'Ops'],
    ]);
    expect(commands.some((c) => c.label.includes('Ideas'))).toBe(false);
  });

  it('runs each command through its action', () => {
    const a = actions();
    const byId = new Map(buildPaletteCommands(grouped, projects, a).map((c) => [c.id, c]));
    for (const id of [
      'nav-tasks',
      'nav-agents',
      'nav-issues',
      'nav-inbox',
      'act-quickadd',
      'act-settings',
      'act-shortcuts',
      'act-refresh',
      'proj-p1',
      'task-wk',
    ]) {
      byId.get(id)!.run();
    }
    expect(vi.mocked(a.selectTab).mock.calls).toEqual([
      ['tasks'],
      ['agents'],
      ['issues'],
      ['inbox'],
    ]);
    expect(a.quickAdd).toHaveBeenCalledTimes(1);
    expect(a.openSettings).toHaveBeenCalledTimes(1);
    expect(a.openShortcuts).toHaveBeenCalledTimes(1);
    expect(a.refresh).toHaveBeenCalledTimes(1);
    expect(a.showProject).toHaveBeenCalledWith('p1');
    expect(a.openTask).toHaveBeenCalledWith('wk');
  });
});

describe('taskInvalidationKeys', () => {
  it.each([
    [false, [['tasks'], ['project-tasks']]],
    [true, [['delegated', 'org_1'], ['project-tasks']]],
  ])('for an agent task %s', (isAgent, keys) => {
    expect(taskInvalidationKeys({ isAgent, orgId: 'org_1' })).toEqual(keys);
  });
});
