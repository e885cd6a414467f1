import { useQuery } from '@tanstack/react-query';
import {
  useCallback,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type CSSProperties,
  type ReactNode,
} from 'react';
import { webAppOrigin } from '../bridge/constants';
import { track } from '../bridge/log';
import type { StoredToken } from '../bridge/types';
import { errorMessage } from '../data/apiError';
import { countMyOpenIssues, issuePageSize, revealStatus, ideaStatuses } from '../data/filters';
import { countLiveIdeas, ideasQuery } from '../ideas/ideasQuery';
import { myDayCount } from '../data/myDay';
import {
  aiReportDraft,
  aiReportDraftFor,
  aiReportGeneralPage,
  aiReportPage,
  type AiReportSurface,
} from '../data/parsing';
import type { Task } from '../data/taskModel';
import { useLocalToday } from '../data/useLocalToday';
import { RestClientProvider } from '../data/RestClientProvider';
import { useMyTasks } from '../data/useMyTasks';
import { useOrgIdentity } from '../data/useOrgIdentity';
import { useProjectTasks } from '../data/useProjectTasks';
import { useProjects } from '../data/useProjects';
import type { AuthFailure } from '../data/authFailure';
import { sessionErrorText } from '../session/signInService';
import { getDefaultProjectId, setDefaultProjectId } from '../data/local/defaultProject';
import { loadMyDayPins, toggleMyDayPin } from '../data/local/myDayPins';
import {
  clampDetailWidth,
  clampSidebarWidth,
  listMinSlack,
  listMinWidth,
  sidebarCapVw,
  type Settings,
} from '../data/local/settings';
import { useSettings } from '../data/local/useSettings';
import { openUrl } from '../bridge/opener';
import { AllClearCard, WeeklyRecapCard } from '../tasks/EngagementCards';
import { AgentBriefCard } from '../streams/AgentBriefCard';
import { inboxHeaderCount } from '../streams/inbox';
import { useAgentBrief } from '../streams/useAgentBrief';
import { useDelegatedTasks } from '../streams/useDelegatedTasks';
import { useInbox } from '../streams/useInbox';
import { ListHeader } from '../ui/ListHeader';
import { CommandPalette } from './CommandPalette';
import { delegationAgents, findShellTask } from './derived';
import { asFeedbackDraft, feedbackRequest, type FeedbackDraft } from './feedback';
import { FeedbackForm } from './FeedbackForm';
import { IconButton } from './IconButton';
import { externalLinkIcon, gearIcon } from './icons';
import {
  initialNavState,
  navigationEvents,
  navigationReducer,
  paletteAllowed,
  promotedNoticeText,
  screenOf,
  type NavAction,
  type TabId,
} from './navigation';
import { OrgAvatar } from './OrgAvatar';
import { buildPaletteCommands } from './paletteCommands';
import { Sidebar } from './Sidebar';
import { TabButton } from './TabButton';
import {
  AgentsView,
  IdeaDetailPane,
  IdeasView,
  InboxList,
  IssueDetailPane,
  IssuesView,
  LogIssuePane,
  preloadViews,
  SettingsView,
  ShortcutsOverlay,
  TaskDetailPane,
  TaskListView,
} from './tabViews';
import { useMainWindowWiring } from './useMainWindowWiring';
import { useEscapeClosesDetail } from './useEscapeClosesDetail';
import { useResizableWidth } from './useResizableWidth';
import { detailColumnMinWindow, sidebarMinWindow, useWindowWidth } from './useWindowWidth';

export interface MainShellProps {
  token: StoredToken;
  notice?: AuthFailure;
  onSignOut: (orgId: string) => Promise<void>;
  onAuthFailure: (failure: AuthFailure) => Promise<void>;
}

export const ORG_AGENTS_STALE_MS = 300_000;
export const ISSUES_STALE_MS = 30_000;

const dashboardUrl = () => `${webAppOrigin}/dashboard`;

function userAgent(): string {
  try {
    return navigator.userAgent;
  } catch {
    return '';
  }
}

/** Whether a key event comes from a place that takes typed text. */
function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

/** What a signed-in user sees below the title bar, with the session's one REST client. */
export function MainShell(props: MainShellProps) {
  return (
    <RestClientProvider token={props.token}>
      <SignedInShell {...props} />
    </RestClientProvider>
  );
}

function SignedInShell({ token, notice, onSignOut, onAuthFailure }: MainShellProps) {
  const orgId = token.org_id;
  const myUserId = token.user_id || null;
  const { settings, set: patchSettings } = useSettings();
  const [nav, dispatchNav] = useReducer(navigationReducer, initialNavState);

  useEffect(() => {
    void preloadViews();
  }, []);

  // Analytics of an action are decided from the state it starts from.
  const navRef = useRef(nav);
  useEffect(() => {
    navRef.current = nav;
  }, [nav]);
  const dispatch = useCallback((action: NavAction) => {
    for (const e of navigationEvents(navRef.current, action)) track(e.event, e.props);
    dispatchNav(action);
  }, []);

  // ---- Data of the session
  const pollSeconds = settings.pollSeconds;
  const tasks = useMyTasks(token, pollSeconds);
  const delegated = useDelegatedTasks(token, pollSeconds);
  const projectsState = useProjects(token);
  const { projects, allProjects } = projectsState;
  const projectTasks = useProjectTasks(token, nav.filterProjectId, pollSeconds);
  const inbox = useInbox(token, pollSeconds);
  const org = useOrgIdentity(token);
  const { client, offline } = tasks;
  const orgAgents = useQuery({
    queryKey: ['org-agents', orgId],
    queryFn: () => client.listOrgAgents(),
    enabled: !offline,
    staleTime: ORG_AGENTS_STALE_MS,
  });
  const issues = useQuery({
    queryKey: ['issues', orgId, issuePageSize],
    queryFn: () => client.listIssues(undefined, issuePageSize),
    enabled: !offline,
    staleTime: ISSUES_STALE_MS,
  });
  const ideas = useQuery({ ...ideasQuery(client, orgId, 'mine'), enabled: !offline });
  const agentBrief = useAgentBrief({
    tasks: delegated.tasks,
    lastSeenMs: settings.lastAgentBriefSeenAt,
    onSeen: useCallback(
      (at: number) => patchSettings({ lastAgentBriefSeenAt: at }),
      [patchSettings],
    ),
  });
  const wiring = useMainWindowWiring({
    token,
    tasks,
    delegated,
    inbox,
    projects: projectsState,
    settings,
    patchSettings,
    navRef,
    projectGrouped: projectTasks.grouped,
    dispatch,
    briefShown: agentBrief.visible && !offline,
    onAuthFailure,
  });

  // ---- Local state that is not navigation
  const today = useLocalToday();
  const [pins, setPins] = useState(() => ({ day: today, ids: loadMyDayPins(today) }));
  const myDayPins = pins.day === today ? pins.ids : loadMyDayPins(today);
  const [defaultProjectId, setDefaultProject] = useState(() => getDefaultProjectId(orgId));
  const quickAddRef = useRef<HTMLInputElement | null>(null);

  // ---- Derived values
  const delegatedAgents = useMemo(
    () => delegationAgents(orgAgents.data?.agents ?? [], delegated.tasks),
    [orgAgents.data, delegated.tasks],
  );
  const agentListComplete = orgAgents.data?.complete === true;
  const openIssueCount = useMemo(
    () => countMyOpenIssues(issues.data?.issues ?? [], settings.issueOwnerScope, myUserId),
    [issues.data, settings.issueOwnerScope, myUserId],
  );
  const liveIdeaCount = useMemo(() => countLiveIdeas(ideas.data ?? []), [ideas.data]);
  const myDayTotal = useMemo(
    () => myDayCount(tasks.grouped, { todayYMD: today, pinnedIds: myDayPins }),
    [tasks.grouped, today, myDayPins],
  );
  const needsYouCount = delegated.needsYou.length;
  const openTask = findShellTask(
    nav.openTaskId,
    tasks.grouped,
    projectTasks.grouped,
    nav.extraTask,
  );
  const openAgentTask = nav.openAgentTaskId
    ? (delegated.tasks.find((t) => t.id === nav.openAgentTaskId) ?? null)
    : null;

  // A task that left every loaded list closes its detail.
  const listsSettled = !tasks.loading && !projectTasks.loading;
  useEffect(() => {
    if (nav.openTaskId && !openTask && listsSettled) dispatch({ type: 'closeTask' });
  }, [nav.openTaskId, openTask, listsSettled, dispatch]);

  // ---- Actions
  const selectTab = useCallback((tab: TabId) => dispatch({ type: 'selectTab', tab }), [dispatch]);
  const setFilterProject = useCallback(
    (projectId: string | null) => dispatch({ type: 'setFilterProject', projectId }),
    [dispatch],
  );
  const openWeb = useCallback(() => void openUrl(dashboardUrl()).catch(() => undefined), []);
  const openSettings = useCallback(() => dispatch({ type: 'openSettings' }), [dispatch]);
  // A sign-out that fails leaves the user signed in, so it says why instead of doing nothing.
  const [signOutError, setSignOutError] = useState<string | null>(null);
  const signOut = useCallback(() => {
    setSignOutError(null);
    onSignOut(orgId).catch((error: unknown) => setSignOutError(sessionErrorText(error)));
  }, [onSignOut, orgId]);
  const openFeedback = useCallback(
    (draft: FeedbackDraft | null, page: string | null) =>
      dispatch({ type: 'openFeedback', draft, page }),
    [dispatch],
  );
  const reportAiContent = useCallback(
    (surface: AiReportSurface, text: string) => {
      track('ai_content_reported', { surface });
      openFeedback(asFeedbackDraft(aiReportDraftFor(surface, text)), aiReportPage(surface));
    },
    [openFeedback],
  );
  const reportAiContentGeneral = useCallback(() => {
    track('ai_content_reported', { surface: 'general' });
    openFeedback(asFeedbackDraft(aiReportDraft), aiReportGeneralPage);
  }, [openFeedback]);

  // One request per submit: a second click before the busy state renders is dropped here.
  const sendingRef = useRef(false);
  const submitFeedback = useCallback(
    (draft: FeedbackDraft) => {
      if (sendingRef.current) return;
      sendingRef.current = true;
      dispatch({ type: 'feedbackSending' });
      const input = feedbackRequest(draft, {
        page: navRef.current.feedbackPage,
        appVersion: wiring.appVersion,
        userAgent: userAgent(),
      });
      client.submitFeedback(input).then(
        () => {
          sendingRef.current = false;
          dispatch({ type: 'feedbackSent' });
        },
        (error: unknown) => {
          sendingRef.current = false;
          dispatch({ type: 'feedbackFailed', error: errorMessage(error, 'send feedback') });
        },
      );
    },
    [client, dispatch, wiring.appVersion],
  );

  const saveSetting = useCallback(
    <K extends keyof Settings>(key: K) =>
      (value: Settings[K]) =>
        patchSettings({ [key]: value }),
    [patchSettings],
  );
  const changeDefaultProject = useCallback(
    (projectId: string | null) => {
      setDefaultProjectId(orgId, projectId);
      setDefaultProject(projectId);
    },
    [orgId],
  );

  // ---- Resizable columns
  const sidebar = useResizableWidth(settings.sidebarWidth, clampSidebarWidth, 'right', (width) =>
    patchSettings({ sidebarWidth: width }),
  );
  const detail = useResizableWidth(settings.detailWidth, clampDetailWidth, 'left', (width) =>
    patchSettings({ detailWidth: width }),
  );
  const windowWidth = useWindowWidth();
  const wide = windowWidth >= sidebarMinWindow;
  const detailAsColumn = windowWidth >= detailColumnMinWindow;

  // ---- Keyboard
  const screen = screenOf(nav);
  const canTogglePalette = screen === 'shell' && paletteAllowed(nav);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === '?' && !e.ctrlKey && !e.metaKey && !e.altKey) {
        if (screen !== 'shell' || isTypingTarget(e.target)) return;
        e.preventDefault();
        dispatch({ type: 'openShortcuts' });
        return;
      }
      if ((e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K')) {
        e.preventDefault();
        if (canTogglePalette) dispatch({ type: 'togglePalette' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [screen, canTogglePalette, dispatch]);

  // Escape closes the task detail, wherever it is drawn.
  useEscapeClosesDetail((openTask ?? openAgentTask)?.id ?? null, () =>
    dispatch({ type: openTask ? 'closeTask' : 'closeAgentTask' }),
  );

  // ---- Palette
  const focusQuickAdd = useCallback(() => {
    selectTab('tasks');
    // The add box exists only once the tasks tab has rendered.
    setTimeout(() => quickAddRef.current?.focus(), 0);
  }, [selectTab]);
  const { refetch } = tasks;
  const commands = useMemo(
    () =>
      // The builder only keeps the callbacks; none of them runs (or reads a ref) during render.
      // eslint-disable-next-line react-hooks/refs
      buildPaletteCommands(tasks.grouped, projects, {
        selectTab,
        quickAdd: focusQuickAdd,
        openSettings,
        openShortcuts: () => dispatch({ type: 'openShortcuts' }),
        refresh: refetch,
        showProject: (projectId) => dispatch({ type: 'showProject', projectId }),
        openTask: (taskId) => {
          track('task_detail_opened', { source: 'palette' });
          selectTab('tasks');
          dispatch({ type: 'openTask', taskId });
        },
      }),
    [tasks.grouped, refetch, projects, selectTab, focusQuickAdd, openSettings, dispatch],
  );
  const closePalette = useCallback(() => dispatch({ type: 'closePalette' }), [dispatch]);
  const closeShortcuts = useCallback(() => dispatch({ type: 'closeShortcuts' }), [dispatch]);

  // ---- Screens that replace the shell
  if (screen === 'feedback') {
    const formProps = {
      busy: nav.feedbackBusy,
      sent: nav.feedbackSent,
      error: nav.feedbackError,
      onSubmit: submitFeedback,
      onClose: () => dispatch({ type: 'closeFeedback' }),
    };
    return nav.feedbackDraft ? (
      <FeedbackForm {...formProps} initialDraft={nav.feedbackDraft} />
    ) : (
      <FeedbackForm {...formProps} />
    );
  }
  if (screen === 'settings') {
    return (
      <SettingsView
        settings={settings}
        projects={projects}
        onChange={patchSettings}
        onClose={() => dispatch({ type: 'closeSettings' })}
        defaultProjectId={defaultProjectId}
        onDefaultProjectChange={changeDefaultProject}
        onSendFeedback={() => openFeedback(null, null)}
        onReportAiContent={reportAiContentGeneral}
        hotkeyUnavailable={wiring.hotkeyUnavailable}
      />
    );
  }

  // ---- Tab content
  let content: ReactNode;
  switch (nav.tab) {
    case 'tasks':
      content = (
        <TaskListView
          tasks={tasks}
          projects={projects}
          allProjects={allProjects}
          settings={settings}
          onSettingsChange={patchSettings}
          defaultProjectId={defaultProjectId}
          onDefaultProjectChange={changeDefaultProject}
          onSendFeedback={() => openFeedback(null, null)}
          onReportAiBrief={(text: string) => reportAiContent('focus-brief', text)}
          quickAddRef={quickAddRef}
          onOpenDetail={(task: Task, options?: { focus?: string }) => {
            track('task_detail_opened');
            dispatch({
              type: 'openTask',
              taskId: task.id,
              focusSubtasks: options?.focus === 'subtasks',
            });
          }}
          myDayOn={nav.myDayOn}
          onMyDayChange={(on: boolean) => dispatch({ type: 'setMyDay', on })}
          myDayPins={myDayPins}
          onTogglePin={(taskId: string) =>
            setPins({ day: today, ids: toggleMyDayPin(today, taskId) })
          }
          filterProjectId={nav.filterProjectId}
          onFilterProjectChange={setFilterProject}
          onLogIssueForProject={(projectId: string) => {
            patchSettings({ issueProjectFilter: projectId });
            dispatch({ type: 'logIssueForProject', projectId });
          }}
          openTaskId={nav.openTaskId}
          projectGrouped={projectTasks.grouped}
          projectTasksLoading={projectTasks.loading}
          projectTasksFailed={projectTasks.failed}
          projectTruncated={projectTasks.truncated}
          projectTotal={projectTasks.total}
          onIdeaCaptured={(status: string) => {
            const current = settings.ideaStatusFilter;
            const next = revealStatus(current, status, ideaStatuses);
            if (next.length > current.length) patchSettings({ ideaStatusFilter: next });
          }}
        />
      );
      break;
    case 'agents':
      content = (
        <>
          <ListHeader
            title="Agents"
            count={`${delegated.activeCount} active`}
            meta={
              needsYouCount > 0 ? (
                <span className="rounded-full bg-amber-100 px-2 text-xs text-amber-800 dark:bg-amber-900/40 dark:text-amber-200">
                  {`${needsYouCount} need${needsYouCount === 1 ? 's' : ''} you`}
                </span>
              ) : null
            }
          />
          {agentBrief.visible && !offline ? (
            <AgentBriefCard
              brief={agentBrief.brief}
              onDismiss={agentBrief.dismiss}
              onOpenTask={(task: Task) => {
                track('agent_detail_opened');
                selectTab('agents');
                dispatch({ type: 'openAgentTask', taskId: task.id });
              }}
            />
          ) : null}
          <AgentsView
            tasks={delegated.tasks}
            loading={delegated.loading}
            failed={delegated.failed}
            filter={settings.agentFilter}
            onFilterChange={saveSetting('agentFilter')}
            onOpenDetail={(task: Task) => {
              track('agent_detail_opened');
              dispatch({ type: 'openAgentTask', taskId: task.id });
            }}
          />
        </>
      );
      break;
    case 'ideas':
      content = (
        <>
          <ListHeader title="Ideas" />
          <IdeasView
            client={client}
            orgId={orgId}
            statusFilter={settings.ideaStatusFilter}
            onStatusFilterChange={saveSetting('ideaStatusFilter')}
            onOpen={(idea: { id: string }) => {
              track('idea_opened');
              dispatch({ type: 'openIdea', ideaId: idea.id });
            }}
            promoted={nav.promotedNotice}
            onDismissPromoted={() => dispatch({ type: 'setPromotedNotice', text: null })}
          />
        </>
      );
      break;
    case 'inbox': {
      const markAllRead =
        inbox.unread > 0 ? (
          <button
            type="button"
            onClick={() => {
              track('inbox_marked_read', { count: inbox.unread });
              inbox.markAllRead();
            }}
            className="rounded-md border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
          >
            Mark all read
          </button>
        ) : null;
      content = (
        <div className="pb-4">
          <ListHeader
            title="Inbox"
            count={inboxHeaderCount(inbox.unread, inbox.unreadCapped)}
            actions={markAllRead}
          />
          {/* Below 768 px the list header is not shown; its action stays within reach. */}
          {markAllRead && !wide ? (
            <div className="flex items-center justify-end gap-2 px-4 pt-2 text-sm text-slate-500 dark:text-slate-400">
              <span>{inboxHeaderCount(inbox.unread, inbox.unreadCapped)}</span>
              {markAllRead}
            </div>
          ) : null}
          <InboxList
            notifications={inbox.notifications}
            loading={inbox.loading}
            error={inbox.error}
            onOpen={wiring.openItem}
            onRead={inbox.markOneRead}
          />
        </div>
      );
      break;
    }
    case 'issues':
      content = (
        <>
          <ListHeader
            title="Issues"
            count={openIssueCount > 0 ? `${openIssueCount} open` : 'None open'}
          />
          <IssuesView
            client={client}
            offline={offline}
            orgId={orgId}
            onOpen={(issue: { id: string }) =>
              dispatch({ type: 'setIssuesPane', pane: { kind: 'detail', id: issue.id } })
            }
            onLog={() => dispatch({ type: 'setIssuesPane', pane: { kind: 'log' } })}
            projects={projects}
            statusFilter={settings.issueStatusFilter}
            onStatusFilterChange={saveSetting('issueStatusFilter')}
            projectFilter={settings.issueProjectFilter}
            onProjectFilterChange={saveSetting('issueProjectFilter')}
            severityFilter={settings.issueSeverityFilter}
            onSeverityFilterChange={saveSetting('issueSeverityFilter')}
            ownerScope={settings.issueOwnerScope}
            onOwnerScopeChange={saveSetting('issueOwnerScope')}
            myUserId={myUserId}
          />
        </>
      );
      break;
  }

  // ---- Detail pane, the first that applies
  let detailContent: ReactNode = null;
  const issuesPane = nav.issuesPane;
  if (openTask) {
    detailContent = (
      <TaskDetailPane
        key={`task-${openTask.id}`}
        task={openTask}
        tasks={tasks}
        token={token}
        delegatedAgents={delegatedAgents}
        agentListComplete={agentListComplete}
        focusSubtasks={nav.focusSubtasksId === openTask.id}
        onReportAiDraft={(text: string) => reportAiContent('draft-reply', text)}
        onClose={() => dispatch({ type: 'closeTask' })}
      />
    );
  } else if (openAgentTask) {
    detailContent = (
      <TaskDetailPane
        key={`agent-${openAgentTask.id}`}
        task={openAgentTask}
        tasks={tasks}
        token={token}
        delegatedAgents={delegatedAgents}
        agentListComplete={agentListComplete}
        source="agent"
        onReportAiDraft={(text: string) => reportAiContent('draft-reply', text)}
        onClose={() => dispatch({ type: 'closeAgentTask' })}
      />
    );
  } else if (nav.tab === 'issues' && issuesPane.kind === 'detail') {
    detailContent = (
      <IssueDetailPane
        key={`issue-${issuesPane.id}`}
        client={client}
        offline={offline}
        orgId={orgId}
        issueId={issuesPane.id}
        projects={projects}
        onClose={() => dispatch({ type: 'setIssuesPane', pane: { kind: 'list' } })}
      />
    );
  } else if (nav.tab === 'issues' && issuesPane.kind === 'log') {
    detailContent = (
      <LogIssuePane
        client={client}
        projects={projects}
        orgId={orgId}
        defaultProjectId={issuesPane.projectId ?? defaultProjectId}
        onDone={(issueId: string, projectId: string | null) => {
          patchSettings({ issueProjectFilter: projectId });
          dispatch({ type: 'setIssuesPane', pane: { kind: 'detail', id: issueId } });
        }}
        onCancel={() => dispatch({ type: 'setIssuesPane', pane: { kind: 'list' } })}
      />
    );
  } else if (nav.tab === 'ideas' && nav.openIdeaId) {
    detailContent = (
      <IdeaDetailPane
        client={client}
        orgId={orgId}
        projects={projects}
        ideaId={nav.openIdeaId}
        onClose={() => dispatch({ type: 'closeIdea' })}
        onPromoted={(title: string) =>
          dispatch({ type: 'setPromotedNotice', text: promotedNoticeText(title) })
        }
        myUserId={myUserId}
      />
    );
  }

  const layoutVars = {
    '--sidebar-w': `${sidebar.width}px`,
    '--detail-w': `${detail.width}px`,
    '--sidebar-cap': `${sidebarCapVw}vw`,
    '--list-min': `${listMinWidth + listMinSlack}px`,
  } as CSSProperties;

  return (
    <div className="flex h-full" style={layoutVars}>
      <CommandPalette open={nav.paletteOpen} onClose={closePalette} commands={commands} />
      {nav.shortcutsOpen ? <ShortcutsOverlay onClose={closeShortcuts} /> : null}

      {wide ? (
        <>
          <Sidebar
            orgName={org.name}
            orgLogoDataUrl={org.logoDataUrl}
            email={token.email}
            tab={nav.tab}
            onSelectTab={selectTab}
            openTotal={tasks.openTotal}
            projectStatusFilter={settings.projectStatusFilter}
            onProjectStatusFilterChange={saveSetting('projectStatusFilter')}
            agentCount={delegated.activeCount}
            agentAlert={needsYouCount > 0}
            inboxUnread={inbox.unread}
            issueCount={openIssueCount}
            ideaCount={liveIdeaCount}
            myDayOn={nav.myDayOn}
            myDayCount={myDayTotal}
            onMyDay={() => dispatch({ type: 'toggleMyDay' })}
            onAllTasks={() => dispatch({ type: 'allTasks' })}
            projects={allProjects}
            grouped={tasks.grouped}
            filterProjectId={nav.filterProjectId}
            onFilterProject={setFilterProject}
            onOpenWeb={openWeb}
            onSettings={openSettings}
            onSignOut={signOut}
            width={sidebar.width}
          />
          <div
            role="separator"
            aria-orientation="vertical"
            aria-label="Resize sidebar"
            onMouseDown={sidebar.onMouseDown}
            className="w-[0.375rem] shrink-0 cursor-col-resize hover:bg-primary/30"
          />
        </>
      ) : null}

      <div className="task-col flex min-w-0 flex-1 flex-col">
        {!wide ? (
          <div className="sticky top-0 z-20 border-b border-slate-200 bg-white/90 backdrop-blur dark:border-slate-800 dark:bg-slate-950/90">
            <div className="flex items-center gap-2 px-3 py-2">
              <OrgAvatar
                name={org.name}
                logoDataUrl={org.logoDataUrl}
                className="h-[1.75rem] w-[1.75rem]"
              />
              <div className="min-w-0 flex-1">
                <p data-selectable data-testid="org-name" className="truncate text-sm">
                  {org.name}
                </p>
                <p data-selectable className="truncate text-xs text-slate-500 dark:text-slate-400">
                  {token.email}
                </p>
              </div>
              <IconButton label="Open Veltora in browser" onClick={openWeb}>
                {externalLinkIcon}
              </IconButton>
              <IconButton label="Settings" onClick={openSettings}>
                {gearIcon}
              </IconButton>
              <button
                type="button"
                onClick={signOut}
                className="rounded-md px-2 py-1 text-xs text-slate-600 hover:bg-slate-100 dark:text-slate-300 dark:hover:bg-slate-800"
              >
                Sign out
              </button>
            </div>
            <div role="tablist" aria-label="Views" className="flex overflow-x-auto px-1">
              <TabButton
                id="tasks"
                label="My tasks"
                active={nav.tab === 'tasks'}
                onSelect={selectTab}
                count={tasks.openTotal}
              />
              <TabButton
                id="agents"
                label="Agents"
                active={nav.tab === 'agents'}
                onSelect={selectTab}
                count={delegated.activeCount}
                alert={needsYouCount > 0}
              />
              <TabButton
                id="issues"
                label="Issues"
                active={nav.tab === 'issues'}
                onSelect={selectTab}
                count={openIssueCount}
              />
              <TabButton
                id="inbox"
                label="Inbox"
                active={nav.tab === 'inbox'}
                onSelect={selectTab}
                count={inbox.unread}
              />
              <TabButton
                id="ideas"
                label="Ideas"
                active={nav.tab === 'ideas'}
                onSelect={selectTab}
                count={liveIdeaCount}
              />
            </div>
          </div>
        ) : null}
        {notice ? (
          <div className="border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
            {notice.message}
          </div>
        ) : null}
        {signOutError ? (
          <p role="alert" className="px-4 py-2 text-sm text-red-700 dark:text-red-300">
            {signOutError}
          </p>
        ) : null}
        {nav.linkNotice ? (
          <div
            role="status"
            className="flex items-start gap-3 border-b border-amber-300 bg-amber-50 px-4 py-2 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200"
          >
            <span className="min-w-0 flex-1">{nav.linkNotice}</span>
            <button
              type="button"
              onClick={() => dispatch({ type: 'setLinkNotice', text: null })}
              className="shrink-0 underline"
            >
              Dismiss
            </button>
          </div>
        ) : null}
        <main className="min-h-0 flex-1 overflow-y-auto">
          {nav.tab === 'tasks' && (wiring.weeklyRecap || wiring.allClear) ? (
            <div className="app-col space-y-2 px-4 pt-3">
              {wiring.weeklyRecap ? (
                <WeeklyRecapCard recap={wiring.weeklyRecap} onDismiss={wiring.dismissWeeklyRecap} />
              ) : null}
              {wiring.allClear ? (
                <AllClearCard
                  myDone={wiring.allClear.myDone}
                  agentDone={wiring.allClear.agentDone}
                  onDismiss={wiring.dismissAllClear}
                />
              ) : null}
            </div>
          ) : null}
          {content}
        </main>
      </div>

      {detailContent ? (
        <>
          {detailAsColumn ? (
            <div
              role="separator"
              aria-orientation="vertical"
              aria-label="Resize details pane"
              onMouseDown={detail.onMouseDown}
              className={`w-[0.375rem] shrink-0 cursor-col-resize hover:bg-primary/30 ${
                detail.dragging ? 'bg-primary/40' : ''
              }`}
            />
          ) : null}
          <aside
            aria-label="Details"
            className={
              detailAsColumn
                ? 'shrink-0 overflow-y-auto border-l border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-950'
                : 'absolute inset-0 z-30 overflow-y-auto bg-white dark:bg-slate-950'
            }
            style={
              detailAsColumn
                ? {
                    width: 'var(--detail-w)',
                    maxWidth:
                      'calc(100vw - min(var(--sidebar-w), var(--sidebar-cap)) - var(--list-min))',
                  }
                : undefined
            }
          >
            {detailContent}
          </aside>
        </>
      ) : null}
    </div>
  );
}
