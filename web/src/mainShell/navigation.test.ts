import { describe, expect, it } from 'vitest';
import {
  initialNavState,
  navigationEvents,
  navigationReducer,
  paletteAllowed,
  promotedNoticeText,
  screenOf,
  type NavAction,
  type NavState,
} from './navigation';

const at = (patch: Partial<NavState>): NavState => ({ ...initialNavState, ...patch });
const run = (state: NavState, ...actions: NavAction[]) => actions.reduce(navigationReducer, state);

describe('navigationReducer', () => {
  const task = { id: 't9' } as NavState['extraTask'];
  it.each<[string, NavState, NavAction, Partial<NavState>]>([
    [
      'My Day on clears the project filter and selects tasks',
      at({ tab: 'agents', filterProjectId: 'p1' }),
      { type: 'toggleMyDay' },
      { tab: 'tasks', myDayOn: true, filterProjectId: null },
    ],
    [
      'the My Day toggle turns it off on the tasks tab',
      at({ myDayOn: true }),
      { type: 'toggleMyDay' },
      { tab: 'tasks', myDayOn: false },
    ],
    [
      'the My Day toggle from another tab keeps it on and goes to tasks',
      at({ tab: 'inbox', myDayOn: true }),
      { type: 'toggleMyDay' },
      { tab: 'tasks', myDayOn: true },
    ],
    [
      'setting My Day on clears the filter',
      at({ filterProjectId: 'p1' }),
      { type: 'setMyDay', on: true },
      { myDayOn: true, filterProjectId: null },
    ],
    [
      'a project filter turns My Day off',
      at({ myDayOn: true }),
      { type: 'setFilterProject', projectId: 'p2' },
      { myDayOn: false, filterProjectId: 'p2' },
    ],
    [
      'clearing the filter leaves My Day alone',
      at({ myDayOn: false, filterProjectId: 'p2' }),
      { type: 'setFilterProject', projectId: null },
      { myDayOn: false, filterProjectId: null },
    ],
    [
      'all my tasks: tasks tab, no My Day, no filter',
      at({ tab: 'ideas', myDayOn: true, filterProjectId: 'p1' }),
      { type: 'allTasks' },
      { tab: 'tasks', myDayOn: false, filterProjectId: null },
    ],
    [
      'leaving tasks closes the open task and drops the extra task',
      at({ openTaskId: 't9', extraTask: task }),
      { type: 'selectTab', tab: 'agents' },
      { tab: 'agents', openTaskId: null, extraTask: null },
    ],
    [
      'leaving agents closes the agent task',
      at({ tab: 'agents', openAgentTaskId: 'a1' }),
      { type: 'selectTab', tab: 'inbox' },
      { openAgentTaskId: null },
    ],
    [
      'leaving issues resets its pane',
      at({ tab: 'issues', issuesPane: { kind: 'detail', id: 'i1' } }),
      { type: 'selectTab', tab: 'tasks' },
      { issuesPane: { kind: 'list' } },
    ],
    [
      'selecting the current tab keeps its detail',
      at({ openTaskId: 't9' }),
      { type: 'selectTab', tab: 'tasks' },
      { openTaskId: 't9' },
    ],
    [
      'an open idea stays while other tabs come and go',
      at({ tab: 'ideas', openIdeaId: 'd1' }),
      { type: 'selectTab', tab: 'tasks' },
      { openIdeaId: 'd1' },
    ],
    [
      'logging an issue for a project goes to the issues log form',
      at({ openTaskId: 't9' }),
      { type: 'logIssueForProject', projectId: 'p3' },
      { tab: 'issues', openTaskId: null, issuesPane: { kind: 'log', projectId: 'p3' } },
    ],
    [
      'a palette jump to a project: tasks, My Day off, filtered',
      at({ tab: 'inbox', myDayOn: true }),
      { type: 'showProject', projectId: 'p4' },
      { tab: 'tasks', myDayOn: false, filterProjectId: 'p4' },
    ],
    [
      'opening feedback clears the last outcome and takes the draft and page',
      at({ feedbackSent: true, feedbackError: 'x', paletteOpen: true }),
      {
        type: 'openFeedback',
        draft: { type: 'BUG', title: 'a', description: 'b' },
        page: 'ai-content:draft-reply',
      },
      {
        feedbackOpen: true,
        feedbackSent: false,
        feedbackError: null,
        feedbackPage: 'ai-content:draft-reply',
        paletteOpen: false,
      },
    ],
    [
      'sending clears an earlier error',
      at({ feedbackOpen: true, feedbackError: 'Connection error.' }),
      { type: 'feedbackSending' },
      { feedbackBusy: true, feedbackError: null },
    ],
    [
      'a failure keeps the form open and ends busy',
      at({ feedbackOpen: true, feedbackBusy: true }),
      { type: 'feedbackFailed', error: 'Could not send feedback.' },
      { feedbackOpen: true, feedbackBusy: false, feedbackError: 'Could not send feedback.' },
    ],
    [
      'closing feedback leaves Settings open',
      at({ settingsOpen: true, feedbackOpen: true }),
      { type: 'closeFeedback' },
      { settingsOpen: true, feedbackOpen: false },
    ],
  ])('%s', (_name, state, action, expected) => {
    expect(navigationReducer(state, action)).toMatchObject(expected);
  });

  it.each<[string, NavState, boolean | undefined, string | null]>([
    ['a list asks for the subtasks', at({}), true, 't1'],
    ['a list asks without', at({ focusSubtasksId: 't1' }), false, null],
    [
      'another opener keeps a focus on the same task',
      at({ focusSubtasksId: 't1' }),
      undefined,
      't1',
    ],
    ['a different task clears the focus', at({ focusSubtasksId: 't2' }), undefined, null],
  ])('focus on subtasks: %s', (_name, state, focusSubtasks, expected) => {
    const action: NavAction =
      focusSubtasks === undefined
        ? { type: 'openTask', taskId: 't1' }
        : { type: 'openTask', taskId: 't1', focusSubtasks };
    const next = navigationReducer(state, action);
    expect(next.openTaskId).toBe('t1');
    expect(next.focusSubtasksId).toBe(expected);
  });

  it('closing the task detail drops the extra task', () => {
    const next = run(
      at({ extraTask: { id: 'x' } as NavState['extraTask'] }),
      {
        type: 'openTask',
        taskId: 'x',
      },
      { type: 'closeTask' },
    );
    expect(next).toMatchObject({ openTaskId: null, extraTask: null });
  });
});

describe('navigationEvents', () => {
  it.each<[string, NavState, NavAction, string[]]>([
    ['arriving at the inbox', at({}), { type: 'selectTab', tab: 'inbox' }, ['inbox_opened']],
    ['already on the inbox', at({ tab: 'inbox' }), { type: 'selectTab', tab: 'inbox' }, []],
    ['another tab', at({}), { type: 'selectTab', tab: 'issues' }, []],
    ['My Day turned on', at({}), { type: 'toggleMyDay' }, ['my_day_toggled']],
    ['My Day turned off', at({ myDayOn: true }), { type: 'toggleMyDay' }, []],
    ['palette opened', at({}), { type: 'togglePalette' }, ['command_palette_opened']],
    ['palette closed', at({ paletteOpen: true }), { type: 'togglePalette' }, []],
    [
      'issue log from a project',
      at({}),
      { type: 'logIssueForProject', projectId: 'p' },
      ['issue_log_opened_from_project'],
    ],
  ])('%s', (_name, state, action, events) => {
    expect(navigationEvents(state, action).map((e) => e.event)).toEqual(events);
  });
});

describe('screens and the palette rule', () => {
  it.each([
    [{ feedbackOpen: true, settingsOpen: true }, 'feedback'],
    [{ feedbackOpen: false, settingsOpen: true }, 'settings'],
    [{ feedbackOpen: false, settingsOpen: false }, 'shell'],
  ] as const)('screenOf %o is %s', (state, screen) => {
    expect(screenOf(state)).toBe(screen);
  });

  it.each<[string, Partial<NavState>, boolean]>([
    ['the plain shell', {}, true],
    ['Settings open', { settingsOpen: true }, false],
    ['a task of My tasks open', { openTaskId: 't1' }, false],
    ['an agent task open', { tab: 'agents', openAgentTaskId: 'a1' }, true],
    ['an idea open', { tab: 'ideas', openIdeaId: 'd1' }, true],
    ['an issue detail', { tab: 'issues', issuesPane: { kind: 'detail', id: 'i' } }, false],
    ['the issue log form', { tab: 'issues', issuesPane: { kind: 'log' } }, false],
    ['the issue list', { tab: 'issues', issuesPane: { kind: 'list' } }, true],
  ])('Ctrl+K with %s: %s', (_name, patch, allowed) => {
    expect(paletteAllowed(at(patch))).toBe(allowed);
  });

  it('words the promoted notice', () => {
    expect(promotedNoticeText('Launch')).toBe('"Launch" is now a task. It has left your ideas.');
  });
});
