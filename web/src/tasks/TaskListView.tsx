import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { RefObject } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { platformTexts } from '../bridge/platformTexts';
import { track } from '../bridge/log';
import { errorMessage } from '../data/apiError';
import { localYmd } from '../data/dates';
import { openBuckets, type TaskGroups } from '../data/grouping';
import { myDaySelection } from '../data/myDay';
import { droppedChangesText, offlineBannerText, pendingChangesText } from '../data/offline';
import { parseWithAi } from '../data/parsing';
import { artifactUrl } from '../data/ranking';
import type { Project, Task, TaskPriority } from '../data/taskModel';
import type { MyTasksState } from '../data/useMyTasks';
import { useLocalToday } from '../data/useLocalToday';
import type { Settings } from '../data/local/settings';
import { splitIdeaText } from '../ideas/ideaText';
import { ClearSearchButton } from '../ui/ClearSearchButton';
import { ListHeader } from '../ui/ListHeader';
import { AddTaskBox, type NewTask } from './AddTaskBox';
import { useConfirmDialog } from './ConfirmDialog';
import { RatingPromptCard } from './EngagementCards';
import { markRatingAsked, shouldAskForRating, type RatingState } from './engagement';
import { FieldsMenu } from './FieldsMenu';
import { FocusBriefCard } from './FocusBriefCard';
import { ProjectDialog, ProjectStatusBadge } from './ProjectDialog';
import { ProjectPicker } from './ProjectPicker';
import { pushRecentProject } from './projectPicker';
import { TaskRow, type OpenDetailOptions, type SnoozeWord } from './TaskRow';
import {
  completeConfirmMessage,
  defaultTaskFields,
  deleteConfirmMessage,
  type TaskFields,
} from './taskRow';
import { isTextField, stepSelection, taskSections, visibleTaskList } from './taskSections';

export interface TaskListViewProps {
  tasks: MyTasksState;
  projects: readonly Project[];
  /** Every project, completed and cancelled ones too: the filtered project's name comes from here. */
  allProjects?: readonly Project[];
  settings: Settings;
  onSettingsChange: (patch: Partial<Settings>) => void;
  defaultProjectId: string | null;
  onDefaultProjectChange: (projectId: string) => void;
  onSendFeedback: () => void;
  onReportAiBrief: (brief: string) => void;
  quickAddRef: RefObject<HTMLInputElement> | { current: HTMLInputElement | null };
  onOpenDetail: (task: Task, options?: OpenDetailOptions) => void;
  myDayOn: boolean;
  onMyDayChange: (on: boolean) => void;
  myDayPins: readonly string[];
  onTogglePin: (taskId: string) => void;
  filterProjectId: string | null;
  onFilterProjectChange: (projectId: string | null) => void;
  onLogIssueForProject: (projectId: string) => void;
  openTaskId?: string | null;
  projectGrouped?: TaskGroups | null;
  projectTasksLoading?: boolean;
  projectTasksFailed?: boolean;
  projectTruncated?: boolean;
  projectTotal?: number;
  onIdeaCaptured?: (status: string) => void;
}

const justCompletedMs = 350;

interface BriefState {
  brief: string | null;
  loading: boolean;
  error: string | null;
  usedAi: boolean;
  remainingToday: number | null;
}
const noBrief: BriefState = {
  brief: null,
  loading: false,
  error: null,
  usedAi: false,
  remainingToday: null,
};

function ratingStateOf(settings: Settings): RatingState {
  return {
    firstRunAt: settings.ratingFirstRunAt,
    completedCount: settings.ratingCompletedCount,
    lastAskedAt: settings.ratingLastAskedAt,
    askCount: settings.ratingAskCount,
    optedOut: settings.ratingOptedOut,
  };
}

const sectionHeading = 'px-4 pb-1 pt-3 text-xs font-semibold uppercase tracking-wide';
const smallButton =
  'rounded-md border border-slate-200 px-2 py-1 text-xs hover:bg-slate-50 disabled:opacity-50 dark:border-slate-700 dark:hover:bg-slate-800';

/** The task column of the "My tasks" tab: add box, cards, banners, search and the sections. */
export function TaskListView(props: TaskListViewProps) {
  const {
    tasks,
    projects,
    allProjects,
    settings,
    onSettingsChange,
    defaultProjectId,
    onDefaultProjectChange,
    onSendFeedback,
    onReportAiBrief,
    quickAddRef,
    myDayOn,
    onMyDayChange,
    myDayPins,
    filterProjectId,
    onFilterProjectChange,
    onLogIssueForProject,
    openTaskId = null,
    projectGrouped = null,
    projectTasksLoading = false,
    projectTasksFailed = false,
    projectTruncated = false,
    projectTotal = 0,
  } = props;
  const host = useCompanionHost();
  const today = useLocalToday();
  const { ConfirmUI, confirm } = useConfirmDialog();

  const [completedOpen, setCompletedOpen] = useState(false);
  const [search, setSearch] = useState('');
  const [dialogProjectId, setDialogProjectId] = useState<string | null>(null);
  const [fieldsOpen, setFieldsOpen] = useState(false);
  const [brief, setBrief] = useState<BriefState>(noBrief);
  const [briefDismissed, setBriefDismissed] = useState(false);
  const [justCompletedId, setJustCompletedId] = useState<string | null>(null);
  const [ratingDismissed, setRatingDismissed] = useState(false);
  const [ratingDue] = useState(() => shouldAskForRating(ratingStateOf(settings), Date.now()));
  const [selectedId, setSelectedId] = useState<string | null>(null);

  // Everything the stable callbacks below need, always current.
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  // The brief belongs to one scope: a new project filter clears it and brings a dismissed card back.
  const [briefScope, setBriefScope] = useState(filterProjectId);
  if (briefScope !== filterProjectId) {
    setBriefScope(filterProjectId);
    setBrief(noBrief);
    setBriefDismissed(false);
  }
  // The task shown in the detail pane becomes the keyboard selection.
  const [seenOpenTask, setSeenOpenTask] = useState(openTaskId);
  if (seenOpenTask !== openTaskId) {
    setSeenOpenTask(openTaskId);
    if (openTaskId) setSelectedId(openTaskId);
  }

  // Rating prompt bookkeeping, once per mount (a ref survives the development double mount).
  const ratingBooked = useRef(false);
  useEffect(() => {
    if (ratingBooked.current) return;
    ratingBooked.current = true;
    const s = latest.current.settings;
    const now = Date.now();
    const patch: Partial<Settings> = {};
    if (s.ratingFirstRunAt === null) patch.ratingFirstRunAt = now;
    if (ratingDue) {
      const asked = markRatingAsked(ratingStateOf(s), now);
      patch.ratingLastAskedAt = asked.lastAskedAt;
      patch.ratingAskCount = asked.askCount;
    }
    if (Object.keys(patch).length > 0) latest.current.onSettingsChange(patch);
  }, [ratingDue]);

  const allOpen = useMemo(
    () => openBuckets.flatMap((bucket) => tasks.grouped[bucket]),
    [tasks.grouped],
  );
  const myDayEntries = useMemo(
    () => myDaySelection(allOpen, { todayYMD: today, pinnedIds: myDayPins }),
    [allOpen, today, myDayPins],
  );
  const myDayIds = useMemo(() => new Set(myDayEntries.map((e) => e.task.id)), [myDayEntries]);
  const visible = useMemo(
    () =>
      visibleTaskList({
        grouped: tasks.grouped,
        projectGrouped,
        filterProjectId,
        myDayOn,
        myDayIds,
        search,
        justAddedIds: tasks.justAddedIds,
      }),
    [tasks.grouped, projectGrouped, filterProjectId, myDayOn, myDayIds, search, tasks.justAddedIds],
  );
  const navRef = useRef(visible.navOrder);
  const selectedRef = useRef(selectedId);
  useEffect(() => {
    navRef.current = visible.navOrder;
    selectedRef.current = selectedId;
  });

  // A completed or cancelled project is not pickable, yet its list keeps its name and status.
  const filteredProject = filterProjectId
    ? ((allProjects ?? projects).find((p) => p.id === filterProjectId) ?? null)
    : null;
  const filteredName = filteredProject?.name ?? null;

  // ---- Row actions (stable, so memoised rows stay put)

  const toggleDone = useCallback(
    (task: Task, done: boolean) => {
      const { tasks: t, onSettingsChange: save } = latest.current;
      if (!done) {
        t.setDone(task, false);
        return;
      }
      const complete = () => {
        setJustCompletedId(task.id);
        setTimeout(() => setJustCompletedId((id) => (id === task.id ? null : id)), justCompletedMs);
        save({ ratingCompletedCount: latest.current.settings.ratingCompletedCount + 1 });
        latest.current.tasks.setDone(task, true);
      };
      const open = task.openSubtaskCount ?? 0;
      if (task.hasSubtasks && open > 0) {
        confirm({
          message: completeConfirmMessage(task, open),
          confirmLabel: 'Complete anyway',
          variant: 'primary',
          onOk: complete,
        });
      } else {
        complete();
      }
    },
    [confirm],
  );
  const onSnooze = useCallback(
    (task: Task, when: SnoozeWord) => latest.current.tasks.snooze(task, when),
    [],
  );
  const onPickDate = useCallback(
    (task: Task, date: string | null) => latest.current.tasks.editTask(task.id, { dueDate: date }),
    [],
  );
  const onSetPriority = useCallback(
    (task: Task, priority: TaskPriority) => latest.current.tasks.setPriority(task, priority),
    [],
  );
  const onTogglePin = useCallback((task: Task) => latest.current.onTogglePin(task.id), []);
  const isPinned = useCallback((task: Task) => latest.current.myDayPins.includes(task.id), []);
  const taskUrl = useCallback(
    (task: Task) =>
      artifactUrl(
        { kind: 'task', projectId: task.project.id, taskId: task.id },
        { absolute: true, origin: host.appBaseUrl },
      ),
    [host],
  );
  const onCopyLink = useCallback(
    (task: Task) => {
      // The page's own clipboard first; where the web view refuses it, the shell's clipboard.
      // No confirmation and no error either way.
      const url = taskUrl(task);
      const viaShell = () => host.copyText(url).catch(() => undefined);
      const page = navigator.clipboard?.writeText.bind(navigator.clipboard);
      if (!page) {
        void viaShell();
        return;
      }
      page(url).catch(viaShell);
    },
    [host, taskUrl],
  );
  const onOpenInWeb = useCallback(
    (task: Task) => host.openExternal(taskUrl(task)),
    [host, taskUrl],
  );
  const onDelete = useCallback(
    (task: Task) =>
      confirm({
        message: deleteConfirmMessage(task),
        confirmLabel: 'Delete',
        variant: 'danger',
        onOk: () => latest.current.tasks.deleteTask(task),
      }),
    [confirm],
  );
  const onOpenDetail = useCallback(
    (task: Task, options?: OpenDetailOptions) => latest.current.onOpenDetail(task, options),
    [],
  );
  const onProjectClick = useCallback((projectId: string) => setDialogProjectId(projectId), []);

  // ---- Keyboard

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === '/' && !isTextField(event.target)) {
        const input = latest.current.quickAddRef.current;
        if (input) {
          event.preventDefault();
          input.focus();
        }
        return;
      }
      if (isTextField(event.target) || event.metaKey || event.ctrlKey || event.altKey) return;
      const order = navRef.current;
      if (order.length === 0) return;
      const key = event.key;
      if (key === 'j' || key === 'k') {
        event.preventDefault();
        setSelectedId(stepSelection(order, selectedRef.current, key === 'j' ? 1 : -1));
      } else if (key === 'x' || key === 's') {
        event.preventDefault();
        if (event.repeat) return;
        const task = order.find((t) => t.id === selectedRef.current);
        if (!task) return;
        if (key === 'x') toggleDone(task, task.status !== 'DONE');
        else latest.current.tasks.snooze(task, 'tomorrow');
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [toggleDone]);

  // ---- Focus brief

  const askBrief = useCallback(() => {
    const { tasks: t, filterProjectId: scope } = latest.current;
    setBrief((b) => ({ ...b, loading: true, error: null }));
    t.client.focusBrief({ today: localYmd(), projectId: scope }).then(
      (answer) => {
        if (latest.current.filterProjectId !== scope) return;
        setBrief({
          brief: answer.brief,
          loading: false,
          error: null,
          usedAi: answer.usedAi,
          remainingToday: answer.remainingToday,
        });
        track('focus_brief_asked');
      },
      (error: unknown) => {
        if (latest.current.filterProjectId !== scope) return;
        setBrief((b) => ({
          ...b,
          loading: false,
          error: errorMessage(error, 'build your focus brief'),
        }));
      },
    );
  }, []);

  // ---- Add box

  const onCreate = useCallback(
    (task: NewTask) =>
      latest.current.tasks.addTask({
        projectId: task.projectId,
        title: task.title,
        description: task.description,
        dueDate: task.dueDate,
        priority: task.priority,
      }),
    [],
  );
  const onProjectUsed = useCallback((id: string) => {
    const { settings: s, onSettingsChange: save } = latest.current;
    save({ recentProjectIds: pushRecentProject(s.recentProjectIds, id) });
  }, []);
  const onSmartParse = useCallback(
    (text: string) => parseWithAi(text, latest.current.projects, latest.current.tasks.client),
    [],
  );
  const onCaptureIdea = useCallback(async (text: string) => {
    const idea = await latest.current.tasks.client.createIdea(splitIdeaText(text));
    track('idea_captured');
    latest.current.onIdeaCaptured?.(idea.status);
  }, []);

  // ---- Rating card

  const rate = () => {
    const url = platformTexts.reviewUrl;
    if (url) host.openExternal(url);
    onSettingsChange({ ratingOptedOut: true });
    setRatingDismissed(true);
  };

  // ---- Rendering

  const fields = useMemo<TaskFields>(
    () => ({ ...defaultTaskFields, ...settings.taskFields }),
    [settings.taskFields],
  );
  // One shared record, so memoised rows only re-render for their own changes.
  const rowFields = useMemo<TaskFields>(
    () => (visible.projectMode ? { ...fields, project: false } : fields),
    [fields, visible.projectMode],
  );
  const loading = tasks.loading;
  const listLoading = loading || (visible.projectMode && projectTasksLoading);
  const offline = tasks.offline;
  const hasOpen = tasks.openTotal > 0;
  const trimmedSearch = search.trim();
  const completed = visible.groups.completed;
  const nothingVisible = visible.openCount === 0 && completed.length === 0;
  const dialogProject = dialogProjectId
    ? (projects.find((p) => p.id === dialogProjectId) ?? null)
    : null;

  const renderRow = (task: Task, options: { justAdded?: boolean; inCompleted?: boolean } = {}) => (
    <TaskRow
      key={task.id}
      task={task}
      mutating={!options.justAdded && tasks.mutatingId === task.id}
      fields={rowFields}
      onToggleDone={toggleDone}
      onSnooze={onSnooze}
      onPickDate={onPickDate}
      onSetPriority={onSetPriority}
      onTogglePin={onTogglePin}
      isPinned={isPinned}
      onCopyLink={onCopyLink}
      onOpenInWeb={onOpenInWeb}
      onDelete={offline ? undefined : onDelete}
      onOpenDetail={onOpenDetail}
      onProjectClick={onProjectClick}
      justCompleted={justCompletedId === task.id}
      selected={!options.inCompleted && selectedId === task.id}
    />
  );

  const fieldsMenu = (
    <FieldsMenu
      open={fieldsOpen}
      onToggle={() => setFieldsOpen((o) => !o)}
      onClose={() => setFieldsOpen(false)}
      fields={fields}
      onChange={(next) => onSettingsChange({ taskFields: next })}
    />
  );

  const progress =
    filteredProject && typeof filteredProject.progress === 'number'
      ? filteredProject.progress
      : null;

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="task-list-view">
      {ConfirmUI}
      {loading ? null : (
        <ListHeader
          title={myDayOn ? 'My Day' : (filteredName ?? 'My tasks')}
          count={myDayOn ? `${myDayEntries.length} focused` : `${visible.openCount} open`}
          meta={
            <>
              {filteredProject && !myDayOn ? (
                <ProjectStatusBadge status={filteredProject.status} />
              ) : null}
              {progress !== null ? (
                // Like "All assignees", left out when the column is narrow (the detail is open):
                // the project's name needs the room more.
                <span className="header-extra">
                  <span
                    className="flex items-center gap-1 text-xs text-slate-500"
                    title={`${progress}% complete`}
                  >
                    <span className="h-1.5 w-16 rounded-full bg-slate-100 dark:bg-slate-800">
                      <span
                        className="block h-1.5 rounded-full bg-green-500"
                        style={{ width: `${Math.min(100, Math.max(0, progress))}%` }}
                      />
                    </span>
                    {`${progress}%`}
                  </span>
                </span>
              ) : null}
              {filterProjectId ? (
                <span className="header-extra text-xs text-slate-500">All assignees</span>
              ) : null}
              {myDayOn ? (
                <span className="text-xs text-slate-500">Overdue, due today + your pins</span>
              ) : null}
            </>
          }
          actions={
            <>
              {filteredProject ? (
                <button
                  type="button"
                  title={`Log an issue in ${filteredProject.name}`}
                  onClick={() => onLogIssueForProject(filteredProject.id)}
                  className={smallButton}
                >
                  Log an issue
                </button>
              ) : null}
              {fieldsMenu}
            </>
          }
        />
      )}

      {tasks.pendingCount > 0 ? (
        <p
          role="status"
          className="mx-4 my-1 rounded-md bg-amber-50 px-3 py-1.5 text-xs text-amber-800 dark:bg-amber-500/10 dark:text-amber-200"
        >
          {pendingChangesText(tasks.pendingCount)}
        </p>
      ) : null}
      {tasks.droppedOps.length > 0 ? (
        <div
          role="alert"
          className="mx-4 my-1 flex items-start gap-2 rounded-md bg-red-50 px-3 py-1.5 text-xs text-red-800 dark:bg-red-500/10 dark:text-red-200"
        >
          <span className="flex-1">{droppedChangesText(tasks.droppedOps.length)}</span>
          <button type="button" onClick={tasks.dismissDroppedOps} className="underline">
            Dismiss
          </button>
        </div>
      ) : null}
      {tasks.mutationError ? (
        <div
          role="alert"
          className="mx-4 my-1 flex items-start gap-2 rounded-md bg-red-50 px-3 py-1.5 text-xs text-red-800 dark:bg-red-500/10 dark:text-red-200"
        >
          <span className="flex-1">{tasks.mutationError}</span>
          <button
            type="button"
            aria-label="Dismiss error"
            onClick={tasks.clearMutationError}
            className="underline"
          >
            Dismiss
          </button>
        </div>
      ) : null}

      {offline ? null : (
        <AddTaskBox
          inputRef={quickAddRef}
          projects={projects}
          defaultProjectId={defaultProjectId}
          onDefaultProjectChange={onDefaultProjectChange}
          contextProjectId={filterProjectId}
          recentProjectIds={settings.recentProjectIds}
          onCreate={onCreate}
          onProjectUsed={onProjectUsed}
          onSmartParse={onSmartParse}
          onCaptureIdea={onCaptureIdea}
        />
      )}

      {!offline && !loading && hasOpen && !briefDismissed ? (
        <FocusBriefCard
          key={filterProjectId ?? ''}
          onAsk={askBrief}
          {...brief}
          scopeProjectName={filteredName}
          onDismiss={() => setBriefDismissed(true)}
          onReportAi={onReportAiBrief}
        />
      ) : null}

      {ratingDue && !ratingDismissed && !offline && !loading && hasOpen ? (
        <RatingPromptCard
          onRate={rate}
          onFeedback={() => {
            onSendFeedback();
            setRatingDismissed(true);
          }}
          onDecline={() => {
            onSettingsChange({ ratingOptedOut: true });
            setRatingDismissed(true);
          }}
          onDismiss={() => setRatingDismissed(true)}
        />
      ) : null}

      {!offline && !loading && hasOpen ? (
        <div className="flex items-center gap-2 px-4 py-1 text-xs">
          <button
            type="button"
            aria-pressed={myDayOn}
            onClick={() => {
              if (!myDayOn) track('my_day_toggled');
              onMyDayChange(!myDayOn);
            }}
            className={`rounded-full border px-2.5 py-1 ${
              myDayOn
                ? 'border-amber-300 bg-amber-50 text-amber-900 dark:bg-amber-500/10 dark:text-amber-200'
                : 'border-slate-200 dark:border-slate-700'
            }`}
          >
            <span aria-hidden="true">☀</span> My Day
            {myDayOn && myDayEntries.length > 0 ? ` · ${myDayEntries.length}` : ''}
          </button>
          {myDayOn ? (
            <span className="text-slate-500">
              Overdue, due today + your pins. Use the row menu to pin.
            </span>
          ) : null}
        </div>
      ) : null}

      {!offline && !loading && hasOpen && projects.length > 1 ? (
        <div
          className="flex items-center gap-2 px-4 py-1 text-xs md:hidden"
          data-testid="narrow-filter"
        >
          <span>Show</span>
          <ProjectPicker
            compact
            allowAll
            projects={projects}
            value={filterProjectId}
            recentIds={settings.recentProjectIds}
            ariaLabel="Filter by project"
            onChange={onFilterProjectChange}
          />
          {filterProjectId ? (
            <button
              type="button"
              className={smallButton}
              onClick={() => onFilterProjectChange(null)}
            >
              Clear
            </button>
          ) : null}
          {fieldsMenu}
        </div>
      ) : null}

      {dialogProject ? (
        <ProjectDialog
          project={dialogProject}
          onClose={() => setDialogProjectId(null)}
          onShowOnly={
            filterProjectId === dialogProject.id
              ? undefined
              : () => onFilterProjectChange(dialogProject.id)
          }
        />
      ) : null}

      {loading ? null : (
        <div className="relative px-4 py-1">
          <input
            type="search"
            value={search}
            placeholder="Search tasks…"
            aria-label="Search tasks"
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') setSearch('');
            }}
            className="w-full rounded-md border border-slate-200 bg-transparent px-3 py-1.5 pr-8 text-sm dark:border-slate-700"
          />
          {search ? <ClearSearchButton onClear={() => setSearch('')} className="right-6" /> : null}
        </div>
      )}

      <div className="min-h-0 flex-1 overflow-y-auto pb-4" data-testid="task-list">
        {offline ? (
          <div className="mx-4 my-2 flex items-center gap-2 rounded-md bg-slate-100 px-3 py-2 text-xs text-slate-700 dark:bg-slate-800 dark:text-slate-200">
            <span className="flex-1">{offlineBannerText(tasks.offlineSince)}</span>
            <button type="button" className={smallButton} onClick={tasks.refetch}>
              Retry
            </button>
          </div>
        ) : null}

        {!listLoading && visible.justAdded.length > 0 ? (
          <section>
            <h2 className={`${sectionHeading} text-indigo-600 dark:text-indigo-300`}>
              {`Just added · ${visible.justAdded.length}`}
            </h2>
            <div className="px-2">
              {visible.justAdded.map((task) => renderRow(task, { justAdded: true }))}
            </div>
          </section>
        ) : null}

        {listLoading ? (
          <div aria-hidden="true" data-testid="row-placeholders" className="space-y-2 px-4 py-2">
            {[0, 1, 2].map((i) => (
              <div
                key={i}
                className="h-8 animate-pulse rounded-md bg-slate-100 dark:bg-slate-800"
              />
            ))}
          </div>
        ) : (
          taskSections.map(({ key, heading }) => {
            const rows = visible.groups[key];
            if (rows.length === 0) return null;
            return (
              <section key={key} aria-label={heading}>
                <h2
                  className={`${sectionHeading} ${key === 'overdue' ? 'text-red-600 dark:text-red-400' : 'text-slate-500'}`}
                >
                  {`${heading} · ${rows.length}`}
                </h2>
                <div className="px-2">{rows.map((task) => renderRow(task))}</div>
              </section>
            );
          })
        )}

        {visible.projectMode && projectTruncated ? (
          <p className="px-4 py-2 text-xs text-slate-500">
            {`Showing the first ${visible.openCount + completed.length} of ${projectTotal} tasks. Open the project in Veltora for the rest.`}
          </p>
        ) : null}

        {!visible.projectMode && !loading && !offline && (tasks.hasMore || tasks.loadingMore) ? (
          <div className="px-4 py-2">
            <button
              type="button"
              className={smallButton}
              disabled={tasks.loadingMore}
              onClick={tasks.loadMore}
            >
              {tasks.loadingMore ? 'Loading more…' : 'Load more tasks'}
            </button>
          </div>
        ) : null}

        {projectTasksFailed && !loading ? (
          <p className="px-4 py-2 text-xs text-amber-700 dark:text-amber-300">
            Could not load this project&apos;s tasks. It will retry.
          </p>
        ) : null}

        {tasks.failed && !loading && !offline ? (
          <div className="mx-4 my-4 rounded-lg border border-red-200 p-4 text-center text-sm dark:border-red-900">
            <p aria-hidden="true">⚠</p>
            <p className="font-semibold">Could not load your tasks</p>
            <p className="text-slate-500">This is not an empty list. We could not reach Veltora.</p>
            <button type="button" className={`${smallButton} mt-2`} onClick={tasks.refetch}>
              Try again
            </button>
          </div>
        ) : null}

        {!hasOpen && !loading && !offline && !tasks.failed ? (
          <div className="px-4 py-8 text-center text-sm">
            <p aria-hidden="true">✓</p>
            <p className="font-semibold">You&apos;re all caught up</p>
            <p className="text-slate-500">Add a task above, or enjoy the quiet.</p>
          </div>
        ) : null}

        {trimmedSearch && nothingVisible ? (
          <div className="px-4 py-4 text-center text-sm">
            <p>{`No tasks match "${trimmedSearch}".`}</p>
            {tasks.hasMore ? (
              <>
                <p className="text-xs text-slate-500">
                  Only the tasks loaded so far were searched.
                </p>
                <button
                  type="button"
                  className={`${smallButton} mt-2`}
                  disabled={tasks.loadingMore}
                  onClick={tasks.loadMore}
                >
                  {tasks.loadingMore ? 'Loading more…' : 'Load more and search again'}
                </button>
              </>
            ) : null}
            <button
              type="button"
              className={`${smallButton} ml-2 mt-2`}
              onClick={() => setSearch('')}
            >
              Clear search
            </button>
          </div>
        ) : null}

        {hasOpen && filterProjectId && visible.openCount === 0 && !trimmedSearch && !listLoading ? (
          <div className="px-4 py-4 text-center text-sm">
            <p>{`No open tasks in ${filteredName ?? ''}.`}</p>
            <button
              type="button"
              className={`${smallButton} mt-2`}
              onClick={() => onFilterProjectChange(null)}
            >
              Show all projects
            </button>
          </div>
        ) : null}

        {!listLoading && completed.length > 0 ? (
          <section>
            <button
              type="button"
              aria-expanded={completedOpen || !!trimmedSearch}
              onClick={() => setCompletedOpen((o) => !o)}
              className={`${sectionHeading} flex items-center gap-1 text-slate-500`}
            >
              <span
                aria-hidden="true"
                className={completedOpen || trimmedSearch ? 'rotate-90' : ''}
              >
                ›
              </span>
              {`Completed · ${completed.length}`}
            </button>
            {completedOpen || trimmedSearch ? (
              <div className="px-2">
                {completed.map((task) => renderRow(task, { inCompleted: true }))}
              </div>
            ) : null}
          </section>
        ) : null}
      </div>
    </div>
  );
}
