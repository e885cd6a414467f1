import { useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { openBuckets } from '../data/grouping';
import { myDaySelection } from '../data/myDay';
import { useLocalToday } from '../data/useLocalToday';
import { AddTaskBox } from './AddTaskBox';
import { useConfirmDialog } from './ConfirmDialog';
import { RatingPromptCard } from './EngagementCards';
import { FieldsMenu } from './FieldsMenu';
import { FocusBriefCard } from './FocusBriefCard';
import { OfflineBanner } from './OfflineBanner';
import { ProjectDialog } from './ProjectDialog';
import { SyncBanners } from './SyncBanners';
import { TaskListHeader } from './TaskListHeader';
import {
  AllCaughtUp,
  LoadFailedCard,
  LoadMoreButton,
  NoOpenInProject,
  NoSearchMatch,
  ProjectTasksFailedNote,
  TruncatedNote,
} from './TaskListNotes';
import { TaskListBody } from './TaskListSections';
import { MyDayToggle, NarrowFilter, TaskSearch } from './TaskListToolbar';
import type { RowContext } from './TaskRowList';
import { defaultTaskFields, type TaskFields } from './taskRow';
import type { TaskListViewProps } from './taskListProps';
import { visibleTaskList } from './taskSections';
import { useAddBoxActions } from './useAddBoxActions';
import { useFocusBrief } from './useFocusBrief';
import { useRatingPrompt } from './useRatingPrompt';
import { useTaskListKeys } from './useTaskListKeys';
import { useTaskRowActions } from './useTaskRowActions';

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
  const today = useLocalToday();
  const { ConfirmUI, confirm } = useConfirmDialog();

  const [completedOpen, setCompletedOpen] = useState(false);
  const [search, setSearch] = useState('');
  // The box shows every keystroke at once; the list follows when React has time, so a slow
  // render of a long list never holds typing back.
  const listSearch = useDeferredValue(search);
  const [dialogProjectId, setDialogProjectId] = useState<string | null>(null);
  const [fieldsOpen, setFieldsOpen] = useState(false);

  // Everything the stable callbacks of the hooks below need, always current.
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });

  const brief = useFocusBrief(latest, filterProjectId);
  const rating = useRatingPrompt(latest, settings);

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
        search: listSearch,
        justAddedIds: tasks.justAddedIds,
      }),
    [
      tasks.grouped,
      projectGrouped,
      filterProjectId,
      myDayOn,
      myDayIds,
      listSearch,
      tasks.justAddedIds,
    ],
  );

  // A completed or cancelled project is not pickable, yet its list keeps its name and status.
  const filteredProject = filterProjectId
    ? ((allProjects ?? projects).find((p) => p.id === filterProjectId) ?? null)
    : null;
  const filteredName = filteredProject?.name ?? null;

  const actions = useTaskRowActions(latest, confirm, setDialogProjectId);
  const selection = useTaskListKeys(latest, visible.navOrder, openTaskId, actions.toggleDone);
  const addBox = useAddBoxActions(latest);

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
  // A count says only what was loaded: none while the list it counts never arrived (my tasks
  // failed with nothing in memory or cached; a filtered project's own list not in yet).
  const myTasksUnknown =
    tasks.failed && !offline && allOpen.length === 0 && tasks.grouped.completed.length === 0;
  const countUnknown = filterProjectId && !myDayOn ? !projectGrouped : myTasksUnknown;
  const trimmedSearch = listSearch.trim();
  const completed = visible.groups.completed;
  const nothingVisible = visible.openCount === 0 && completed.length === 0;
  const dialogProject = dialogProjectId
    ? (projects.find((p) => p.id === dialogProjectId) ?? null)
    : null;
  const mutatingId = tasks.mutatingId;
  const row = useMemo<RowContext>(
    () => ({
      actions,
      fields: rowFields,
      mutatingId,
      offline,
      selection,
      justCompletedId: actions.justCompletedId,
    }),
    [actions, rowFields, mutatingId, offline, selection],
  );

  const toggleCompleted = () => setCompletedOpen((o) => !o);

  const fieldsMenu = (
    <FieldsMenu
      open={fieldsOpen}
      onToggle={() => setFieldsOpen((o) => !o)}
      onClose={() => setFieldsOpen(false)}
      fields={fields}
      onChange={(next) => onSettingsChange({ taskFields: next })}
    />
  );

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="task-list-view">
      {ConfirmUI}
      {loading ? null : (
        <TaskListHeader
          filtered={!!filterProjectId}
          filteredProject={filteredProject}
          myDayOn={myDayOn}
          myDayCount={myTasksUnknown ? null : myDayEntries.length}
          openCount={countUnknown ? null : visible.openCount}
          onLogIssueForProject={onLogIssueForProject}
          fieldsMenu={fieldsMenu}
        />
      )}

      <SyncBanners tasks={tasks} />

      {/* Hidden, not removed, while offline: what was typed is still there when it returns. */}
      <AddTaskBox
        hidden={offline}
        inputRef={quickAddRef}
        projects={projects}
        defaultProjectId={defaultProjectId}
        onDefaultProjectChange={onDefaultProjectChange}
        contextProjectId={filterProjectId}
        recentProjectIds={settings.recentProjectIds}
        onCreate={addBox.onCreate}
        onProjectUsed={addBox.onProjectUsed}
        onSmartParse={addBox.onSmartParse}
        onCaptureIdea={addBox.onCaptureIdea}
      />

      {!offline && !loading && hasOpen && !brief.dismissed ? (
        <FocusBriefCard
          key={filterProjectId ?? ''}
          onAsk={brief.ask}
          {...brief.brief}
          scopeProjectName={filteredName}
          onDismiss={brief.dismiss}
          onReportAi={onReportAiBrief}
        />
      ) : null}

      {rating.shown && !offline && !loading && hasOpen ? (
        <RatingPromptCard
          onRate={rating.rate}
          onFeedback={rating.feedback}
          onDecline={rating.decline}
          onDismiss={rating.dismiss}
        />
      ) : null}

      {!offline && !loading && hasOpen ? (
        <MyDayToggle on={myDayOn} count={myDayEntries.length} onChange={onMyDayChange} />
      ) : null}

      {!offline && !loading && hasOpen && projects.length > 1 ? (
        <NarrowFilter
          projects={projects}
          filterProjectId={filterProjectId}
          recentProjectIds={settings.recentProjectIds}
          onFilterProjectChange={onFilterProjectChange}
          fieldsMenu={fieldsMenu}
        />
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

      {loading ? null : <TaskSearch value={search} onChange={setSearch} />}

      <TaskListBody
        top={
          offline ? (
            <OfflineBanner offlineSince={tasks.offlineSince} onRetry={tasks.refetch} />
          ) : null
        }
        loading={listLoading}
        justAdded={visible.justAdded}
        groups={visible.groups}
        firstTaskId={visible.navOrder[0]?.id ?? null}
        completed={completed}
        completedShown={completedOpen || !!trimmedSearch}
        onToggleCompleted={toggleCompleted}
        row={row}
        notes={
          <>
            {visible.projectMode && projectTruncated ? (
              <TruncatedNote shown={visible.openCount + completed.length} total={projectTotal} />
            ) : null}

            {!visible.projectMode &&
            !loading &&
            !offline &&
            (tasks.hasMore || tasks.loadingMore) ? (
              <LoadMoreButton busy={tasks.loadingMore} onLoad={tasks.loadMore} />
            ) : null}

            {projectTasksFailed && !loading ? <ProjectTasksFailedNote /> : null}

            {tasks.failed && !loading && !offline ? (
              <LoadFailedCard onRetry={tasks.refetch} />
            ) : null}

            {!hasOpen && !loading && !offline && !tasks.failed ? <AllCaughtUp /> : null}

            {trimmedSearch && nothingVisible ? (
              <NoSearchMatch
                search={trimmedSearch}
                hasMore={tasks.hasMore}
                loadingMore={tasks.loadingMore}
                onLoadMore={tasks.loadMore}
                onClear={() => setSearch('')}
              />
            ) : null}

            {hasOpen &&
            filterProjectId &&
            visible.openCount === 0 &&
            !trimmedSearch &&
            !listLoading ? (
              <NoOpenInProject
                name={filteredName ?? ''}
                onShowAll={() => onFilterProjectChange(null)}
              />
            ) : null}
          </>
        }
      />
    </div>
  );
}
