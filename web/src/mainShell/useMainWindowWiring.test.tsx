import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TRACK_EVENT, type TrackDetail } from '../bridge/log';
import { emptyTaskGroups } from '../data/grouping';
import { defaultSettings } from '../data/local/settings';
import type { Project, Task } from '../data/taskModel';
import type { MyTasksState } from '../data/useMyTasks';
import { makeTask } from '../data/testSupport';
import { fakeShell, installFakeShell } from '../test/fakeShell';
import { testQueryClient } from '../test/render';
import { initialNavState, type NavAction, type TabId } from './navigation';
import {
  NOT_FOUND_NOTICE,
  OTHER_ORG_NOTICE,
  useMainWindowWiring,
  type WiringInput,
} from './useMainWindowWiring';
import { signedInToken } from '../test/tokens';

const token = signedInToken({ org_name: 'Org' });

const project = (id: string) => ({ id, name: id, status: 'ACTIVE' }) as Project;

interface Fixture {
  tasks?: Partial<MyTasksState>;
  delegated?: Task[];
  projects?: { projects: Project[]; allProjects: Project[]; loading: boolean };
  findProjectTask?: (projectId: string, taskId: string) => Promise<Task | null>;
  briefShown?: boolean;
  tab?: TabId;
}

let actions: NavAction[];
let events: TrackDetail[];
const onTrack = (e: Event) => events.push((e as CustomEvent<TrackDetail>).detail);

beforeEach(() => {
  actions = [];
  events = [];
  window.addEventListener(TRACK_EVENT, onTrack);
  installFakeShell();
});
afterEach(() => window.removeEventListener(TRACK_EVENT, onTrack));

function inputOf(f: Fixture): WiringInput {
  const client = {
    findProjectTask: vi.fn(f.findProjectTask ?? (() => Promise.resolve(null))),
    listMyTasks: () => new Promise(() => undefined),
    listDelegatedToAgents: () => new Promise(() => undefined),
  };
  const delegatedTasks = f.delegated ?? [];
  return {
    token,
    tasks: {
      grouped: emptyTaskGroups(),
      openTotal: 0,
      loading: false,
      offline: false,
      failed: false,
      authFailure: null,
      client,
      ...f.tasks,
    } as unknown as MyTasksState,
    delegated: {
      tasks: delegatedTasks,
      state: delegatedTasks.some((t) => t.status === 'BLOCKED') ? 'needs-you' : 'idle',
      needsYou: [],
      activeCount: 0,
      loading: false,
      failed: false,
    },
    inbox: { notifications: [], loading: true, failed: false },
    projects: f.projects ?? { projects: [], allProjects: [], loading: false },
    settings: { ...defaultSettings },
    patchSettings: () => undefined,
    projectGrouped: null,
    dispatch: (action) => actions.push(action),
    briefShown: f.briefShown ?? false,
    navRef: { current: { ...initialNavState, tab: f.tab ?? 'tasks' } },
    onAuthFailure: () => Promise.resolve(),
  };
}

function mount(f: Fixture) {
  const queryClient = testQueryClient();
  const wrapper = ({ children }: { children?: ReactNode }) => (
    <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>
  );
  return renderHook((input: WiringInput) => useMainWindowWiring(input), {
    initialProps: inputOf(f),
    wrapper,
  });
}

const tooltips = () =>
  fakeShell()
    .callsOf('update_tray')
    .map((c) => c.args.tooltip);

describe('tray text', () => {
  it('sends nothing while loading, resets before every new text, and resets at unmount', async () => {
    const { rerender, unmount } = mount({ tasks: { loading: true } });
    await act(() => Promise.resolve());
    expect(tooltips()).toEqual([]);

    const overdue = emptyTaskGroups();
    overdue.overdue = [makeTask()];
    rerender(inputOf({ tasks: { openTotal: 3, grouped: overdue } }));
    await waitFor(() => expect(tooltips()).toHaveLength(2));
    rerender(
      inputOf({
        tasks: { openTotal: 3, grouped: overdue },
        delegated: [makeTask({ status: 'BLOCKED' })],
      }),
    );
    // Failed while online: the counts are not shown; failed while offline: they are.
    rerender(inputOf({ tasks: { openTotal: 3, failed: true } }));
    rerender(inputOf({ tasks: { openTotal: 3, failed: true, offline: true } }));
    unmount();
    await waitFor(() => expect(tooltips()).toHaveLength(9));
    const idle = 'Veltora Tasks · all caught up';
    expect(tooltips()).toEqual([
      idle,
      'Veltora Tasks · 3 open (1 overdue)',
      idle,
      'Veltora Tasks · 3 open (1 overdue) · an agent needs you',
      idle,
      'Veltora Tasks · tasks unavailable',
      idle,
      'Veltora Tasks · 3 open',
      idle,
    ]);
  });
});

describe('subscriptions', () => {
  it('a subscription that completes after unmount is removed at once', async () => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    fakeShell().answer('event.listen', async () => {
      await held;
      return null;
    });
    const { unmount } = mount({});
    unmount();
    release();
    await waitFor(() => expect(fakeShell().callsOf('event.unlisten')).toHaveLength(3));
    for (const event of ['veltora://toast-activated', 'tasks-link', 'hotkey-unavailable']) {
      expect(fakeShell().subscriberCount(event)).toBe(0);
    }
  });

  it('the hotkey notice comes from the status at mount and from later events', async () => {
    installFakeShell({ hotkeyUnavailable: 'Ctrl+Alt+Space' });
    const { result } = mount({});
    await waitFor(() => expect(result.current.hotkeyUnavailable).toBe('Ctrl+Alt+Space'));
    await waitFor(() => expect(fakeShell().subscriberCount('hotkey-unavailable')).toBe(1));
    act(() => fakeShell().emit('hotkey-unavailable', 'Ctrl+Shift+K'));
    expect(result.current.hotkeyUnavailable).toBe('Ctrl+Shift+K');
  });
});

describe('toast clicks', () => {
  const clicked = async (extra: unknown) => {
    await waitFor(() => expect(fakeShell().subscriberCount('veltora://toast-activated')).toBe(1));
    act(() => fakeShell().emit('veltora://toast-activated', { extra }));
    await waitFor(() => expect(fakeShell().callsOf('show_main_window').length).toBeGreaterThan(0));
  };

  it.each<[string, unknown, NavAction[], string[]]>([
    ['a tab', { to: 'agents' }, [{ type: 'selectTab', tab: 'agents' }], ['notification_clicked']],
    [
      'the older inbox form',
      { inbox: true },
      [{ type: 'selectTab', tab: 'inbox' }],
      ['notification_clicked'],
    ],
    ['an unknown shape only shows the window', { to: 'elsewhere' }, [], []],
    ['no extra at all', null, [], []],
  ])('%s', async (_name, extra, expected, tracked) => {
    mount({});
    await clicked(extra);
    expect(actions).toEqual(expected);
    expect(events.map((e) => e.event)).toEqual(tracked);
  });

  it('a blocked agent task opens as an agent task, without a project search', async () => {
    const agentTask = makeTask({ id: 'ag1', status: 'BLOCKED', projectId: 'p1' });
    const { result } = mount({ delegated: [agentTask] });
    await clicked({ taskId: 'ag1', projectId: 'p1' });
    expect(actions).toEqual([
      { type: 'selectTab', tab: 'agents' },
      { type: 'openAgentTask', taskId: 'ag1' },
    ]);
    expect(events.map((e) => e.event)).toEqual(['notification_clicked', 'agent_detail_opened']);
    expect(result.current).toBeTruthy();
  });
});

describe('the open-item routine', () => {
  it('an issue target opens the issue', () => {
    const { result } = mount({});
    act(() => result.current.openItem({ issueId: 'i1', projectId: 'p1' }));
    expect(actions).toEqual([
      { type: 'selectTab', tab: 'issues' },
      { type: 'setIssuesPane', pane: { kind: 'detail', id: 'i1' } },
    ]);
  });

  it('a loaded task opens in My tasks, filtered to its pickable project', () => {
    const groups = emptyTaskGroups();
    const task = makeTask({ id: 't1', projectId: 'p2' });
    groups.today = [task];
    const { result } = mount({
      tasks: { grouped: groups },
      projects: { projects: [project('p2')], allProjects: [project('p2')], loading: false },
    });
    act(() => result.current.openItem({ taskId: 't1', projectId: 'p2', issueId: 'i9' }));
    expect(actions).toEqual([
      { type: 'selectTab', tab: 'tasks' },
      { type: 'setMyDay', on: false },
      { type: 'setFilterProject', projectId: 'p2' },
      { type: 'openTask', taskId: 't1' },
    ]);
    expect(events).toEqual([
      expect.objectContaining({ event: 'task_detail_opened', props: { source: 'inbox' } }),
    ]);
  });

  it('a task found by its project is kept as the extra task', async () => {
    const task = makeTask({ id: 't5', projectId: 'p3' });
    const { result } = mount({ findProjectTask: () => Promise.resolve(task) });
    act(() => result.current.openItem({ taskId: 't5', projectId: 'p3' }));
    await waitFor(() =>
      expect(actions).toEqual([
        { type: 'selectTab', tab: 'tasks' },
        { type: 'setExtraTask', task },
        { type: 'openTask', taskId: 't5' },
      ]),
    );
  });

  it.each<[string, { taskId?: string; projectId?: string }, boolean, NavAction[], string[]]>([
    [
      'a failed search falls back to a pickable project',
      { taskId: 't5', projectId: 'p1' },
      true,
      [
        { type: 'selectTab', tab: 'tasks' },
        { type: 'setMyDay', on: false },
        { type: 'setFilterProject', projectId: 'p1' },
      ],
      [],
    ],
    [
      'an unknown project opens in the browser',
      { projectId: 'zz' },
      false,
      [],
      ['http://localhost:3001/projects/zz'],
    ],
    ['nothing to go on opens the dashboard', {}, false, [], ['http://localhost:3001/dashboard']],
  ])('%s', async (_name, item, searchFails, expected, urls) => {
    const { result } = mount({
      findProjectTask: () =>
        searchFails ? Promise.reject(new Error('offline')) : Promise.resolve(null),
      projects: { projects: [project('p1')], allProjects: [project('p1')], loading: false },
    });
    act(() => result.current.openItem(item));
    await waitFor(() => {
      expect(actions).toEqual(expected);
      expect(fakeShell().state.openedUrls).toEqual(urls);
    });
  });
});

describe('deep links', () => {
  const loaded = { projects: [project('p1')], allProjects: [project('p1')], loading: false };

  it('a link taken at mount waits for the project list, then opens its project', async () => {
    installFakeShell({ pendingLink: 'veltora-tasks://project/p1' });
    const { rerender } = mount({ projects: { projects: [], allProjects: [], loading: true } });
    await waitFor(() => expect(fakeShell().callsOf('take_pending_link')).toHaveLength(1));
    await act(() => Promise.resolve());
    expect(actions).toEqual([]);
    rerender(inputOf({ projects: loaded }));
    await waitFor(() =>
      expect(actions).toContainEqual({ type: 'setFilterProject', projectId: 'p1' }),
    );
    expect(actions).toEqual([
      { type: 'setLinkNotice', text: null },
      { type: 'closeSettings' },
      { type: 'closeTask' },
      { type: 'selectTab', tab: 'tasks' },
      { type: 'setMyDay', on: false },
      { type: 'setFilterProject', projectId: 'p1' },
    ]);
    expect(events).toEqual([
      expect.objectContaining({ event: 'tasks_link_opened', props: { outcome: 'open-project' } }),
    ]);
  });

  it.each([
    ['another organisation', 'veltora-tasks://project/p1?org=org_2', OTHER_ORG_NOTICE, 'other-org'],
    ['an unknown project', 'veltora-tasks://project/p404', NOT_FOUND_NOTICE, 'not-found'],
  ])(
    'a "tasks-link" event for %s shows its notice and changes nothing else',
    async (_n, url, notice, outcome) => {
      mount({ projects: loaded });
      await waitFor(() => expect(fakeShell().subscriberCount('tasks-link')).toBe(1));
      act(() => fakeShell().deepLink(url));
      await waitFor(() => expect(actions).toEqual([{ type: 'setLinkNotice', text: notice }]));
      expect(events.map((e) => e.props)).toEqual([{ outcome }]);
    },
  );

  it('an invalid link is dropped without a word', async () => {
    mount({ projects: loaded });
    await waitFor(() => expect(fakeShell().subscriberCount('tasks-link')).toBe(1));
    act(() => fakeShell().deepLink('veltora-tasks://settings'));
    await waitFor(() => expect(fakeShell().callsOf('take_pending_link')).toHaveLength(2));
    await act(() => Promise.resolve());
    expect(actions).toEqual([]);
    expect(events).toEqual([]);
  });
});

describe('all-clear card', () => {
  const withDue = (n: number) => {
    const groups = emptyTaskGroups();
    groups.today = Array.from({ length: n }, () => makeTask());
    groups.completed = [makeTask({ status: 'DONE', completedAt: new Date().toISOString() })];
    return groups;
  };

  it('shows for 7 seconds when the last due task is done online, never offline', () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { result, rerender } = mount({ tasks: { grouped: withDue(1) } });
    rerender(inputOf({ tasks: { grouped: withDue(0) } }));
    expect(result.current.allClear).toEqual({ myDone: 1, agentDone: 0 });
    act(() => void vi.advanceTimersByTime(6_999));
    expect(result.current.allClear).not.toBeNull();
    act(() => void vi.advanceTimersByTime(1));
    expect(result.current.allClear).toBeNull();

    rerender(inputOf({ tasks: { grouped: withDue(2), offline: true } }));
    rerender(inputOf({ tasks: { grouped: withDue(0), offline: true } }));
    expect(result.current.allClear).toBeNull();
    vi.useRealTimers();
  });
});

describe('agent brief', () => {
  it('its first showing switches from My tasks to Agents once and is tracked once', async () => {
    const { rerender } = mount({ briefShown: false });
    rerender(inputOf({ briefShown: true }));
    rerender(inputOf({ briefShown: false }));
    rerender(inputOf({ briefShown: true }));
    await act(() => Promise.resolve());
    expect(actions).toEqual([{ type: 'selectTab', tab: 'agents' }]);
    expect(events.map((e) => e.event)).toEqual(['agent_brief_shown']);
  });

  it('from another tab it is only tracked', async () => {
    mount({ briefShown: true, tab: 'inbox' });
    await act(() => Promise.resolve());
    expect(actions).toEqual([]);
    expect(events.map((e) => e.event)).toEqual(['agent_brief_shown']);
  });
});
