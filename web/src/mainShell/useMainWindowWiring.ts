// The main window's connections to the shell and its small alerts, for the life of one signed-in
// shell: tray text, hotkey notice, deep links, toast clicks and the open-item routine, inbox pings,
// daily reminder and agent alerts, the agent brief's tab switch, weekly recap, all-clear card, authorisation failures, theme
// and the program's version.

import { useQuery } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { getVersion } from '../bridge/app';
import {
  getHotkeyStatus,
  onHotkeyUnavailable,
  onTasksLink,
  showMainWindow,
  takePendingLink,
  updateTray,
} from '../bridge/commands';
import { webAppOrigin } from '../bridge/constants';
import { track } from '../bridge/log';
import { openUrl } from '../bridge/opener';
import type { StoredToken } from '../bridge/types';
import { scopedUnlisten } from '../bridge/window';
import type { AuthFailure } from '../data/authFailure';
import { localYmd } from '../data/dates';
import type { Settings } from '../data/local/settings';
import { applyTheme } from '../data/local/theme';
import { isOnLocalDay } from '../data/myDayDates';
import { artifactUrl } from '../data/ranking';
import type { Project, Task } from '../data/taskModel';
import type { DelegatedTasksState } from '../streams/useDelegatedTasks';
import type { InboxState } from '../streams/useInbox';
import type { MyTasksState } from '../data/useMyTasks';
import { parseTasksLink, resolveTasksLink, type TasksLink } from '../links/tasksLink';
import { inboxTarget } from '../streams/inbox';
import { useAgentAlerts, useDailyReminder, useInboxPings, useTicker } from '../streams/alertsHooks';
import { isRoutable, onToastActivated, toastRoute, type ArtifactRef } from '../streams/notify';
import {
  becameAllClear,
  shouldShowWeeklyRecap,
  weekKey,
  weeklyRecap,
  weekStartMs,
  type WeeklyRecap,
} from '../tasks/engagement';
import { findShellTask } from './derived';
import type { NavAction, NavState } from './navigation';

export const ALL_CLEAR_MS = 7_000;
export const WEEKLY_RECAP_STALE_MS = 60 * 60_000;

export const OTHER_ORG_NOTICE =
  'That project is in a different organization from the one signed in here. Sign out and sign in to that organization to open it.';
export const NOT_FOUND_NOTICE =
  'That project is not in your list here. It may have been deleted, or you may not be on its team.';

/** An inbox item or a toast's reference: what the open-item routine opens. */
export type OpenableItem = Partial<ArtifactRef>;

export interface MainWindowWiring {
  /** Empty until the shell answered, and when it could not. */
  appVersion: string;
  /** The quick-add accelerator that failed to register, for the Settings screen. */
  hotkeyUnavailable: string | null;
  /** Opens an inbox item (or a toast's reference) wherever it lives. */
  openItem: (item: OpenableItem) => void;
  /** The weekly recap card's content while it is due and has something to say. */
  weeklyRecap: WeeklyRecap | null;
  dismissWeeklyRecap: () => void;
  /** The all-clear card's numbers while it shows. */
  allClear: { myDone: number; agentDone: number } | null;
  dismissAllClear: () => void;
}

export interface WiringInput {
  token: StoredToken;
  tasks: MyTasksState;
  delegated: DelegatedTasksState;
  inbox: Pick<InboxState, 'notifications' | 'loading' | 'failed'>;
  projects: { projects: Project[]; allProjects: Project[]; loading: boolean };
  settings: Settings;
  patchSettings: (patch: Partial<Settings>) => void;
  /** The shell's navigation state as of the last render. */
  navRef: { readonly current: NavState };
  /** Tasks of the filtered project, where the open-item routine also looks. */
  projectGrouped: MyTasksState['grouped'] | null;
  dispatch: (action: NavAction) => void;
  /** The agent brief's card is to be shown. */
  briefShown: boolean;
  onAuthFailure: (failure: AuthFailure) => Promise<void>;
}

const ignore = () => undefined;

function useLatest<T>(value: T): { readonly current: T } {
  const ref = useRef(value);
  useEffect(() => {
    ref.current = value;
  });
  return ref;
}

export function useMainWindowWiring(input: WiringInput): MainWindowWiring {
  const { token, tasks, delegated, inbox, projects, settings, patchSettings, dispatch } = input;
  const orgId = token.org_id;
  const latest = useLatest(input);

  // ---- 1. Tray text: nothing while loading; every new text is preceded by the idle reset.
  const overdueCount = tasks.grouped.overdue.length;
  const { openTotal, loading: tasksLoading, offline, failed: tasksFailed } = tasks;
  const agentState = delegated.state;
  useEffect(() => {
    if (tasksLoading) return;
    void updateTray(0, 0, 'idle');
    void updateTray(openTotal, overdueCount, agentState, !(tasksFailed && !offline));
  }, [openTotal, overdueCount, tasksLoading, offline, tasksFailed, agentState]);
  useEffect(() => () => void updateTray(0, 0, 'idle'), []);

  // ---- 2. Hotkey notice
  const [hotkeyUnavailable, setHotkeyUnavailable] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void getHotkeyStatus().then((text) => {
      if (live && text !== null) setHotkeyUnavailable(text);
    });
    const stop = scopedUnlisten(onHotkeyUnavailable((text) => setHotkeyUnavailable(text)));
    return () => {
      live = false;
      stop();
    };
  }, []);

  // ---- 3. Deep links: taken at mount and on every "tasks-link" event, resolved once projects are in.
  // The link lives in a ref so that resolving it never re-renders; the counter wakes the resolver.
  const pendingLink = useRef<TasksLink | null>(null);
  const [linkArrivals, setLinkArrivals] = useState(0);
  useEffect(() => {
    let live = true;
    const take = () =>
      void takePendingLink().then((url) => {
        if (!live || url === null) return;
        const link = parseTasksLink(url);
        if (!link) return;
        pendingLink.current = link;
        setLinkArrivals((n) => n + 1);
      });
    take();
    const stop = scopedUnlisten(onTasksLink(take));
    return () => {
      live = false;
      stop();
    };
  }, []);
  const projectsLoading = projects.loading;
  const allProjects = projects.allProjects;
  useEffect(() => {
    const link = pendingLink.current;
    if (!link) return;
    const outcome = resolveTasksLink(link, {
      activeOrgId: orgId,
      projectIds: projectsLoading ? null : allProjects.map((p) => p.id),
    });
    if (outcome.kind === 'wait') return;
    pendingLink.current = null;
    track('tasks_link_opened', { outcome: outcome.kind });
    if (outcome.kind === 'open-project') {
      dispatch({ type: 'setLinkNotice', text: null });
      dispatch({ type: 'closeSettings' });
      dispatch({ type: 'closeTask' });
      dispatch({ type: 'selectTab', tab: 'tasks' });
      dispatch({ type: 'setMyDay', on: false });
      dispatch({ type: 'setFilterProject', projectId: outcome.projectId });
    } else if (outcome.kind === 'other-org') {
      dispatch({ type: 'setLinkNotice', text: OTHER_ORG_NOTICE });
    } else {
      dispatch({ type: 'setLinkNotice', text: NOT_FOUND_NOTICE });
    }
  }, [linkArrivals, projectsLoading, allProjects, orgId, dispatch]);

  // ---- 5. The open-item routine: the first rule that applies.
  const openItem = useCallback(
    (item: OpenableItem) => {
      const taskId = item.taskId || null;
      const projectId = item.projectId || null;
      const { tasks: mine, projects: known, navRef, projectGrouped } = latest.current;
      const pickable = (id: string) => known.projects.some((p) => p.id === id);
      const showProject = (id: string) => {
        dispatch({ type: 'selectTab', tab: 'tasks' });
        dispatch({ type: 'setMyDay', on: false });
        dispatch({ type: 'setFilterProject', projectId: id });
      };
      const openFound = (task: Task) => {
        track('task_detail_opened', { source: 'inbox' });
        dispatch({ type: 'selectTab', tab: 'tasks' });
        const taskProject = task.project.id || null;
        if (
          taskProject &&
          taskProject !== navRef.current.filterProjectId &&
          pickable(taskProject)
        ) {
          dispatch({ type: 'setMyDay', on: false });
          dispatch({ type: 'setFilterProject', projectId: taskProject });
        }
        dispatch({ type: 'openTask', taskId: task.id });
      };
      const lastResort = () => {
        if (projectId && pickable(projectId)) {
          track('inbox_opened');
          showProject(projectId);
          return;
        }
        const url = projectId
          ? artifactUrl({ kind: 'project', projectId }, { absolute: true, origin: webAppOrigin })
          : `${webAppOrigin}/dashboard`;
        void openUrl(url).catch(ignore);
      };

      const target = inboxTarget(item);
      if (target.kind === 'issue') {
        track('inbox_opened');
        dispatch({ type: 'selectTab', tab: 'issues' });
        dispatch({ type: 'setIssuesPane', pane: { kind: 'detail', id: target.issueId } });
        return;
      }
      if (taskId) {
        const found = findShellTask(taskId, mine.grouped, projectGrouped, navRef.current.extraTask);
        if (found) {
          openFound(found);
          return;
        }
      }
      if (taskId && projectId) {
        mine.client.findProjectTask(projectId, taskId).then(
          (task) => {
            if (!task) return lastResort();
            track('task_detail_opened', { source: 'inbox' });
            dispatch({ type: 'selectTab', tab: 'tasks' });
            dispatch({ type: 'setExtraTask', task });
            dispatch({ type: 'openTask', taskId: task.id });
          },
          () => lastResort(),
        );
        return;
      }
      lastResort();
    },
    [dispatch, latest],
  );

  // ---- 4. Toast clicks
  useEffect(
    () =>
      scopedUnlisten(
        onToastActivated((extra) => {
          void showMainWindow();
          const route = toastRoute(extra);
          if (isRoutable(route)) track('notification_clicked');
          if (route.kind === 'tab') {
            dispatch({ type: 'selectTab', tab: route.tab });
          } else if (route.kind === 'artifact') {
            // A blocked agent's task is not in any list of mine and no project search finds it:
            // it opens where the Agents tab shows it.
            const { taskId } = route.ref;
            const agentTask = taskId
              ? latest.current.delegated.tasks.find((t) => t.id === taskId)
              : undefined;
            if (agentTask) {
              track('agent_detail_opened');
              dispatch({ type: 'selectTab', tab: 'agents' });
              dispatch({ type: 'openAgentTask', taskId: agentTask.id });
            } else {
              openItem(route.ref);
            }
          }
        }),
      ),
    [dispatch, openItem, latest],
  );

  // ---- 6, 7. Inbox pings, daily reminder, agent alerts
  useInboxPings({
    items: inbox.notifications,
    loading: inbox.loading,
    failed: inbox.failed,
    settings,
  });
  const onReminded = useCallback(
    (ymd: string) => patchSettings({ lastRemindedDate: ymd }),
    [patchSettings],
  );
  useDailyReminder({
    grouped: tasks.grouped,
    loading: tasksLoading,
    offline,
    settings,
    onReminded,
  });
  useAgentAlerts({ delegated: delegated.tasks, loading: delegated.loading, settings });

  // ---- 8. Agent brief: its first showing in this shell's life leaves My tasks for Agents, once.
  const { briefShown } = input;
  const delegatedLoading = delegated.loading;
  const briefSwitched = useRef(false);
  useEffect(() => {
    if (briefSwitched.current || !briefShown || delegatedLoading) return;
    briefSwitched.current = true;
    track('agent_brief_shown');
    if (latest.current.navRef.current.tab === 'tasks') {
      dispatch({ type: 'selectTab', tab: 'agents' });
    }
  }, [briefShown, delegatedLoading, dispatch, latest]);

  // ---- 9. Weekly recap: due from Friday to Sunday until dismissed for the week. Both depend on
  // the date alone, so `now` moves only when the date does (no re-render of the shell per tick).
  const [now, setNow] = useState(() => Date.now());
  useTicker(
    useCallback(() => {
      const at = Date.now();
      setNow((prev) => (localYmd(new Date(prev)) === localYmd(new Date(at)) ? prev : at));
    }, []),
  );
  const recapDue = shouldShowWeeklyRecap({
    now: new Date(now),
    lastShownWeekKey: settings.lastWeeklyRecapWeekKey ?? null,
  });
  const client = tasks.client;
  const thisWeek = weekKey(new Date(now));
  const recap = useQuery({
    queryKey: ['weekly-recap', orgId, thisWeek],
    queryFn: async () => {
      const start = weekStartMs();
      const since = localYmd(new Date(start));
      const [mine, agents] = await Promise.all([
        client.listMyTasks({ includeDoneSince: since, limit: 500 }),
        client.listDelegatedToAgents({ includeDoneSince: since, limit: 200 }),
      ]);
      return weeklyRecap(mine.tasks, agents.tasks, { weekStartMs: start, nowMs: Date.now() });
    },
    enabled: recapDue && !offline,
    staleTime: WEEKLY_RECAP_STALE_MS,
  });
  const shownRecap = recapDue && recap.data && recap.data.total > 0 ? recap.data : null;
  const dismissWeeklyRecap = useCallback(
    () => patchSettings({ lastWeeklyRecapWeekKey: weekKey() }),
    [patchSettings],
  );

  // ---- 10. All-clear card: when overdue plus today drops to none while online.
  const dueCount = tasks.grouped.overdue.length + tasks.grouped.today.length;
  const previousDue = useRef(dueCount);
  const [allClear, setAllClear] = useState<{ myDone: number; agentDone: number } | null>(null);
  useEffect(() => {
    const before = previousDue.current;
    previousDue.current = dueCount;
    if (tasksLoading || offline || tasksFailed) return;
    if (!becameAllClear(before, dueCount)) return;
    const { tasks: mine, delegated: agents } = latest.current;
    const today = localYmd();
    setAllClear({
      myDone: mine.grouped.completed.filter((t) => isOnLocalDay(t.completedAt, today)).length,
      agentDone: agents.tasks.filter(
        (t) => t.status === 'DONE' && isOnLocalDay(t.completedAt, today),
      ).length,
    });
  }, [dueCount, tasksLoading, offline, tasksFailed, latest]);
  useEffect(() => {
    if (!allClear) return;
    const timer = setTimeout(() => setAllClear(null), ALL_CLEAR_MS);
    return () => clearTimeout(timer);
  }, [allClear]);
  const dismissAllClear = useCallback(() => setAllClear(null), []);

  // ---- 11. Authorisation failures: each one is handed over once.
  const { authFailure } = tasks;
  useEffect(() => {
    if (authFailure) void latest.current.onAuthFailure(authFailure).catch(ignore);
  }, [authFailure, latest]);

  // ---- 12. Theme
  const theme = settings.theme;
  useEffect(() => applyTheme(theme), [theme]);

  // ---- 13. Version
  const [appVersion, setAppVersion] = useState('');
  useEffect(() => {
    let live = true;
    getVersion().then((version) => {
      if (live && typeof version === 'string') setAppVersion(version);
    }, ignore);
    return () => {
      live = false;
    };
  }, []);

  return {
    appVersion,
    hotkeyUnavailable,
    openItem,
    weeklyRecap: shownRecap,
    dismissWeeklyRecap,
    allClear,
    dismissAllClear,
  };
}
