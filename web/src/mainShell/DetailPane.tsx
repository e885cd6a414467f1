import type { ReactNode } from 'react';
import type { Task } from '../data/taskModel';
import { promotedNoticeText } from './navigation';
import type { ShellContext } from './shellContext';
import { IdeaDetailPane, IssueDetailPane, LogIssuePane, TaskDetailPane } from './tabViews';

/**
 * What the detail pane shows, the first that applies: my open task, an agent's task, the issue
 * detail or the log form (Issues tab), the idea detail (Ideas tab). Null when none does.
 */
function detailContentOf(
  shell: ShellContext,
  openTask: Task | null,
  openAgentTask: Task | null,
): ReactNode {
  const { nav, dispatch, data, orgId } = shell;
  const { client, offline, projects } = data;
  const onReportAiDraft = (text: string) => shell.feedback.reportAiContent('draft-reply', text);
  const issuesPane = nav.issuesPane;
  if (openTask) {
    return (
      <TaskDetailPane
        key={`task-${openTask.id}`}
        task={openTask}
        tasks={data.tasks}
        token={shell.token}
        delegatedAgents={data.delegatedAgents}
        agentListComplete={data.agentListComplete}
        focusSubtasks={nav.focusSubtasksId === openTask.id}
        onReportAiDraft={onReportAiDraft}
        onClose={() => dispatch({ type: 'closeTask' })}
      />
    );
  }
  if (openAgentTask) {
    return (
      <TaskDetailPane
        key={`agent-${openAgentTask.id}`}
        task={openAgentTask}
        tasks={data.tasks}
        token={shell.token}
        delegatedAgents={data.delegatedAgents}
        agentListComplete={data.agentListComplete}
        source="agent"
        onReportAiDraft={onReportAiDraft}
        onClose={() => dispatch({ type: 'closeAgentTask' })}
      />
    );
  }
  if (nav.tab === 'issues' && issuesPane.kind === 'detail') {
    return (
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
  }
  if (nav.tab === 'issues' && issuesPane.kind === 'log') {
    return (
      <LogIssuePane
        client={client}
        projects={projects}
        orgId={orgId}
        defaultProjectId={issuesPane.projectId ?? shell.defaultProjectId}
        onDone={(issueId: string, projectId: string | null) => {
          shell.patchSettings({ issueProjectFilter: projectId });
          dispatch({ type: 'setIssuesPane', pane: { kind: 'detail', id: issueId } });
        }}
        onCancel={() => dispatch({ type: 'setIssuesPane', pane: { kind: 'list' } })}
      />
    );
  }
  if (nav.tab === 'ideas' && nav.openIdeaId) {
    return (
      <IdeaDetailPane
        client={client}
        orgId={orgId}
        projects={projects}
        ideaId={nav.openIdeaId}
        onClose={() => dispatch({ type: 'closeIdea' })}
        onPromoted={(title: string) =>
          dispatch({ type: 'setPromotedNotice', text: promotedNoticeText(title) })
        }
        myUserId={shell.myUserId}
      />
    );
  }
  return null;
}

export interface DetailPaneProps {
  shell: ShellContext;
  openTask: Task | null;
  openAgentTask: Task | null;
  /** Beside the list with its own resize handle, or over everything in narrow windows. */
  asColumn: boolean;
  resize: { dragging: boolean; onMouseDown: (e: React.MouseEvent) => void };
}

/** The "Details" pane at the right of the main window. */
export function DetailPane({ shell, openTask, openAgentTask, asColumn, resize }: DetailPaneProps) {
  const content = detailContentOf(shell, openTask, openAgentTask);
  if (!content) return null;
  return (
    <>
      {asColumn ? (
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label="Resize details pane"
          onMouseDown={resize.onMouseDown}
          className={`w-[0.375rem] shrink-0 cursor-col-resize hover:bg-primary/30 ${
            resize.dragging ? 'bg-primary/40' : ''
          }`}
        />
      ) : null}
      <aside
        aria-label="Details"
        className={
          asColumn
            ? 'shrink-0 overflow-y-auto border-l border-slate-200 bg-white dark:border-slate-800 dark:bg-slate-950'
            : 'absolute inset-0 z-30 overflow-y-auto bg-white dark:bg-slate-950'
        }
        style={
          asColumn
            ? {
                width: 'var(--detail-w)',
                maxWidth:
                  'calc(100vw - min(var(--sidebar-w), var(--sidebar-cap)) - var(--list-min))',
              }
            : undefined
        }
      >
        {content}
      </aside>
    </>
  );
}
