import { track } from '../bridge/log';
import { ideaStatuses, revealStatus } from '../data/filters';
import type { Task } from '../data/taskModel';
import { AgentBriefCard } from '../streams/AgentBriefCard';
import { inboxHeaderCount } from '../streams/inbox';
import { ListHeader } from '../ui/ListHeader';
import type { ShellContext } from './shellContext';
import { AgentsView, IdeasView, InboxList, IssuesView, TaskListView } from './tabViews';

/** The Issues header's count; none while the issues were never loaded. */
function openIssuesText(count: number | null): string | null {
  if (count === null) return null;
  return count > 0 ? `${count} open` : 'None open';
}

/** The selected tab's view, with the list header each tab other than My tasks puts above it. */
export function TabContent({ shell }: { shell: ShellContext }) {
  const { nav, dispatch, data, settings, patchSettings, saveSetting, feedback } = shell;
  const { client, offline, delegated, inbox, needsYouCount } = data;
  switch (nav.tab) {
    case 'tasks':
      return (
        <TaskListView
          tasks={data.tasks}
          projects={data.projects}
          allProjects={data.allProjects}
          settings={settings}
          onSettingsChange={patchSettings}
          defaultProjectId={shell.defaultProjectId}
          onDefaultProjectChange={shell.changeDefaultProject}
          onSendFeedback={() => feedback.openFeedback(null, null)}
          onReportAiBrief={(text: string) => feedback.reportAiContent('focus-brief', text)}
          quickAddRef={shell.quickAddRef}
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
          myDayPins={shell.myDayPins}
          onTogglePin={shell.togglePin}
          filterProjectId={nav.filterProjectId}
          onFilterProjectChange={shell.setFilterProject}
          onLogIssueForProject={(projectId: string) => {
            patchSettings({ issueProjectFilter: projectId });
            dispatch({ type: 'logIssueForProject', projectId });
          }}
          openTaskId={nav.openTaskId}
          coveredByDetail={shell.detailCoversList}
          projectGrouped={data.projectTasks.grouped}
          projectTasksLoading={data.projectTasks.loading}
          projectTasksFailed={data.projectTasks.failed}
          projectTruncated={data.projectTasks.truncated}
          projectTotal={data.projectTasks.total}
          onIdeaCaptured={(status: string) => {
            const current = settings.ideaStatusFilter;
            const next = revealStatus(current, status, ideaStatuses);
            if (next.length > current.length) patchSettings({ ideaStatusFilter: next });
          }}
        />
      );
    case 'agents':
      return (
        <>
          <ListHeader
            title="Agents"
            count={delegated.activeCount === null ? null : `${delegated.activeCount} active`}
            meta={
              needsYouCount > 0 ? (
                <span className="rounded-full bg-amber-100 px-2 text-xs text-amber-800 dark:bg-amber-900/40 dark:text-amber-200">
                  {`${needsYouCount} need${needsYouCount === 1 ? 's' : ''} you`}
                </span>
              ) : null
            }
          />
          {data.agentBrief.visible && !offline ? (
            <AgentBriefCard
              brief={data.agentBrief.brief}
              onDismiss={data.agentBrief.dismiss}
              onOpenTask={(task: Task) => {
                track('agent_detail_opened');
                shell.selectTab('agents');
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
    case 'ideas':
      return (
        <>
          <ListHeader title="Ideas" />
          <IdeasView
            client={client}
            orgId={shell.orgId}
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
    case 'inbox': {
      const unread = inbox.unread ?? 0;
      const markAllRead =
        unread > 0 ? (
          <button
            type="button"
            onClick={() => {
              track('inbox_marked_read', { count: unread });
              inbox.markAllRead();
            }}
            className="rounded-md border border-slate-300 px-2 py-0.5 text-xs hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
          >
            Mark all read
          </button>
        ) : null;
      return (
        <div className="pb-4">
          <ListHeader
            title="Inbox"
            count={inboxHeaderCount(inbox.unread, inbox.unreadCapped)}
            actions={markAllRead}
          />
          {/* Below 768 px the list header is not shown; its action stays within reach. */}
          {markAllRead && !shell.wide ? (
            <div className="flex items-center justify-end gap-2 px-4 pt-2 text-sm text-slate-500 dark:text-slate-400">
              <span>{inboxHeaderCount(inbox.unread, inbox.unreadCapped)}</span>
              {markAllRead}
            </div>
          ) : null}
          <InboxList
            notifications={inbox.notifications}
            loading={inbox.loading}
            error={inbox.error}
            onOpen={shell.wiring.openItem}
            onRead={inbox.markOneRead}
          />
        </div>
      );
    }
    case 'issues':
      return (
        <>
          <ListHeader title="Issues" count={openIssuesText(data.openIssueCount)} />
          <IssuesView
            client={client}
            offline={offline}
            orgId={shell.orgId}
            onOpen={(issue: { id: string }) =>
              dispatch({ type: 'setIssuesPane', pane: { kind: 'detail', id: issue.id } })
            }
            onLog={() => dispatch({ type: 'setIssuesPane', pane: { kind: 'log' } })}
            projects={data.projects}
            statusFilter={settings.issueStatusFilter}
            onStatusFilterChange={saveSetting('issueStatusFilter')}
            projectFilter={settings.issueProjectFilter}
            onProjectFilterChange={saveSetting('issueProjectFilter')}
            severityFilter={settings.issueSeverityFilter}
            onSeverityFilterChange={saveSetting('issueSeverityFilter')}
            ownerScope={settings.issueOwnerScope}
            onOwnerScopeChange={saveSetting('issueOwnerScope')}
            myUserId={shell.myUserId}
          />
        </>
      );
  }
}
