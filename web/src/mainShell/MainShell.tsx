import { useCallback, useEffect, useMemo, useRef, useState, type CSSProperties } from 'react';
import { webAppOrigin } from '../bridge/constants';
import type { StoredToken } from '../bridge/types';
import type { AuthFailure } from '../data/authFailure';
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
import { myDayCount } from '../data/myDay';
import { RestClientProvider } from '../data/RestClientProvider';
import { useLocalToday } from '../data/useLocalToday';
import { openUrl } from '../bridge/opener';
import { AllClearCard, WeeklyRecapCard } from '../tasks/EngagementCards';
import { CommandPalette } from './CommandPalette';
import { DetailPane } from './DetailPane';
import { findShellTask } from './derived';
import { NarrowHeader } from './NarrowHeader';
import { screenOf, type TabId } from './navigation';
import { ReplacingScreen } from './ReplacingScreen';
import { ShellBanners } from './ShellBanners';
import type { ShellContext } from './shellContext';
import { Sidebar } from './Sidebar';
import { TabContent } from './TabContent';
import { preloadViews, ShortcutsOverlay } from './tabViews';
import { useFeedbackHost } from './useFeedbackHost';
import { useMainWindowWiring } from './useMainWindowWiring';
import { useEscapeClosesDetail } from './useEscapeClosesDetail';
import { useResizableWidth } from './useResizableWidth';
import { useShellData } from './useShellData';
import { useShellKeys } from './useShellKeys';
import { useShellNav } from './useShellNav';
import { useShellPalette } from './useShellPalette';
import { useSignOut } from './useSignOut';
import { useSignOutConfirm } from './useSignOutConfirm';
import { detailColumnMinWindow, sidebarMinWindow, useWindowWidth } from './useWindowWidth';

export { ISSUES_STALE_MS, ORG_AGENTS_STALE_MS } from './useShellData';

export interface MainShellProps {
  token: StoredToken;
  notice?: AuthFailure;
  onSignOut: (orgId: string) => Promise<void>;
  onAuthFailure: (failure: AuthFailure) => Promise<void>;
}

const dashboardUrl = () => `${webAppOrigin}/dashboard`;

/** What a signed-in user sees below the title bar, with the session's one REST client. */
export function MainShell(props: MainShellProps) {
  return (
    <RestClientProvider token={props.token}>
      <SignedInShell {...props} />
    </RestClientProvider>
  );
}

/** The layout: sidebar (or the narrow header), banners, tab content and the detail pane. */
function SignedInShell({ token, notice, onSignOut, onAuthFailure }: MainShellProps) {
  const orgId = token.org_id;
  const myUserId = token.user_id || null;
  const { settings, set: patchSettings } = useSettings();
  const { nav, navRef, dispatch } = useShellNav();

  useEffect(() => {
    void preloadViews();
  }, []);

  const data = useShellData(token, nav.filterProjectId, settings, patchSettings);
  const { tasks, delegated, projectTasks, inbox, org, projects } = data;
  const wiring = useMainWindowWiring({
    token,
    tasks,
    delegated,
    inbox,
    projects: data.projectsState,
    settings,
    patchSettings,
    navRef,
    projectGrouped: projectTasks.grouped,
    dispatch,
    briefShown: data.agentBrief.visible && !data.offline,
    onAuthFailure,
  });

  // ---- Local state that is not navigation
  const today = useLocalToday();
  const [pins, setPins] = useState(() => ({ day: today, ids: loadMyDayPins(today) }));
  const myDayPins = pins.day === today ? pins.ids : loadMyDayPins(today);
  const [defaultProjectId, setDefaultProject] = useState(() => getDefaultProjectId(orgId));
  const quickAddRef = useRef<HTMLInputElement | null>(null);

  const myDayTotal = useMemo(
    () => myDayCount(tasks.grouped, { todayYMD: today, pinnedIds: myDayPins }),
    [tasks.grouped, today, myDayPins],
  );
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
  const { signOut, signOutError } = useSignOut(orgId, onSignOut);
  const { requestSignOut, SignOutConfirmUI } = useSignOutConfirm(tasks, signOut);
  const feedback = useFeedbackHost(data.client, wiring.appVersion, navRef, dispatch);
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

  const screen = screenOf(nav);
  useShellKeys(nav, screen, dispatch);
  // Escape closes the task detail, wherever it is drawn.
  useEscapeClosesDetail((openTask ?? openAgentTask)?.id ?? null, () =>
    dispatch({ type: openTask ? 'closeTask' : 'closeAgentTask' }),
  );
  const palette = useShellPalette({
    grouped: tasks.grouped,
    projects,
    refresh: tasks.refetch,
    selectTab,
    openSettings,
    quickAddRef,
    dispatch,
  });

  const shell: ShellContext = {
    token,
    orgId,
    myUserId,
    nav,
    wide,
    dispatch,
    data,
    settings,
    patchSettings,
    saveSetting,
    wiring,
    feedback,
    defaultProjectId,
    changeDefaultProject,
    myDayPins,
    togglePin: (taskId: string) => setPins({ day: today, ids: toggleMyDayPin(today, taskId) }),
    quickAddRef,
    detailCoversList: !detailAsColumn && (openTask ?? openAgentTask) !== null,
    selectTab,
    setFilterProject,
  };

  if (screen !== 'shell') return <ReplacingScreen screen={screen} shell={shell} />;

  const layoutVars = {
    '--sidebar-w': `${sidebar.width}px`,
    '--detail-w': `${detail.width}px`,
    '--sidebar-cap': `${sidebarCapVw}vw`,
    '--list-min': `${listMinWidth + listMinSlack}px`,
  } as CSSProperties;
  const counts = {
    tasks: tasks.openTotal,
    agents: delegated.activeCount,
    issues: data.openIssueCount,
    inbox: inbox.unread,
    ideas: data.liveIdeaCount,
  };

  return (
    <div className="flex h-full" style={layoutVars}>
      <CommandPalette
        open={nav.paletteOpen}
        onClose={palette.closePalette}
        commands={palette.commands}
      />
      {SignOutConfirmUI}
      {nav.shortcutsOpen ? <ShortcutsOverlay onClose={palette.closeShortcuts} /> : null}

      {wide ? (
        <>
          <Sidebar
            orgName={org.name}
            orgLogoDataUrl={org.logoDataUrl}
            email={token.email}
            tab={nav.tab}
            onSelectTab={selectTab}
            openTotal={counts.tasks}
            projectStatusFilter={settings.projectStatusFilter}
            onProjectStatusFilterChange={saveSetting('projectStatusFilter')}
            agentCount={counts.agents}
            agentAlert={data.needsYouCount > 0}
            inboxUnread={counts.inbox}
            issueCount={counts.issues}
            ideaCount={counts.ideas}
            myDayOn={nav.myDayOn}
            myDayCount={myDayTotal}
            onMyDay={() => dispatch({ type: 'toggleMyDay' })}
            onAllTasks={() => dispatch({ type: 'allTasks' })}
            projects={data.allProjects}
            grouped={tasks.grouped}
            filterProjectId={nav.filterProjectId}
            onFilterProject={setFilterProject}
            onOpenWeb={openWeb}
            onSettings={openSettings}
            onSignOut={requestSignOut}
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
          <NarrowHeader
            orgName={org.name}
            orgLogoDataUrl={org.logoDataUrl}
            email={token.email}
            tab={nav.tab}
            onSelectTab={selectTab}
            counts={counts}
            agentAlert={data.needsYouCount > 0}
            onOpenWeb={openWeb}
            onSettings={openSettings}
            onSignOut={requestSignOut}
          />
        ) : null}
        <ShellBanners
          notice={notice}
          signOutError={signOutError}
          linkNotice={nav.linkNotice}
          onDismissLinkNotice={() => dispatch({ type: 'setLinkNotice', text: null })}
        />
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
          <TabContent shell={shell} />
        </main>
      </div>

      <DetailPane
        shell={shell}
        openTask={openTask}
        openAgentTask={openAgentTask}
        asColumn={detailAsColumn}
        resize={detail}
      />
    </div>
  );
}
