import { useQuery, useQueryClient, type UseQueryResult } from '@tanstack/react-query';
import { useCallback, useMemo, useState, useSyncExternalStore } from 'react';
import { track } from '../bridge/log';
import type { StoredToken } from '../bridge/types';
import { errorMessage } from '../data/apiError';
import { taskInvalidationKeys } from '../data/queryKeys';
import type { UploadFile } from '../data/rest/core';
import type { TaskPatch } from '../data/rest/tasks';
import { fieldsOfPatch } from '../data/taskLedger';
import { assigneeLabel, type Member, type Task } from '../data/taskModel';
import type { MyTasksState } from '../data/useMyTasks';
import { AttachmentsSection } from './AttachmentsSection';
import { CommentThread } from './CommentThread';
import { assignablePeople, isAgentTask, listNote } from './detailLogic';
import { ReassignMenu } from './ReassignMenu';
import { TaskDetailView } from './TaskDetailView';
import { useMountedRef } from '../lib/useMountedRef';

export const attachmentsFailedText = "Couldn't load attachments.";

export const subtasksKey = (taskId: string) => ['subtasks', taskId] as const;
export const commentsKey = (taskId: string) => ['comments', taskId] as const;
export const taskAttachmentsKey = (taskId: string) => ['task-attachments', taskId] as const;
export const membersKey = (projectId: string) => ['members', projectId] as const;

/** A list's "Retry": joins a request already out (the list's poll may have asked again). */
function retry(query: Pick<UseQueryResult<unknown>, 'refetch'>) {
  return () => query.refetch({ cancelRefetch: false });
}

export interface TaskDetailPaneProps {
  task: Task;
  tasks: Pick<
    MyTasksState,
    'client' | 'offline' | 'editTask' | 'setDone' | 'changeTask' | 'ledger'
  >;
  token: StoredToken;
  onClose: () => void;
  source?: 'mine' | 'agent';
  delegatedAgents?: readonly Member[];
  agentListComplete?: boolean;
  focusSubtasks?: boolean;
  onReportAiDraft?: (draft: string) => void;
}

/** The task detail with its data: subtasks, comments, attachments and the project's people. */
export function TaskDetailPane({
  task,
  tasks,
  token,
  onClose,
  source = 'mine',
  delegatedAgents = [],
  agentListComplete = false,
  focusSubtasks = false,
  onReportAiDraft,
}: TaskDetailPaneProps) {
  const queryClient = useQueryClient();
  const { client, offline, changeTask, ledger } = tasks;
  const taskId = task.id;
  const projectId = task.project.id;
  const [paneError, setPaneError] = useState<string | null>(null);
  const [addedSubtask, setAddedSubtask] = useState(false);
  const mounted = useMountedRef();
  const subtasksWanted = task.hasSubtasks === true || addedSubtask;
  // The list shows the service's due date until a change of it is answered; the date field
  // compares a pick with the user's last change instead, so a pick back to the service's date
  // while that change is out is still sent.
  const pendingDueDate = useSyncExternalStore(ledger.subscribe, () =>
    ledger.pendingValue(taskId, 'dueDate'),
  );

  const subtasks = useQuery({
    queryKey: subtasksKey(taskId),
    queryFn: () => client.listSubtasks({ projectId, parentId: taskId }),
    enabled: !offline && subtasksWanted,
    staleTime: 15_000,
  });
  const comments = useQuery({
    queryKey: commentsKey(taskId),
    queryFn: () => client.listComments({ taskId }),
    enabled: !offline,
    staleTime: 15_000,
  });
  const attachments = useQuery({
    queryKey: taskAttachmentsKey(taskId),
    queryFn: () => client.listTaskAttachments(taskId),
    enabled: !offline,
    staleTime: 30_000,
  });
  const members = useQuery({
    queryKey: membersKey(projectId),
    queryFn: () => client.getProjectMembers(projectId),
    enabled: !offline && projectId !== '',
    staleTime: 60_000,
  });

  // What each list says when it has nothing to show: never loaded offline, or its load failed.
  const subtasksNote = subtasksWanted ? listNote(offline, subtasks) : null;
  const commentsNote = listNote(offline, comments);
  const attachmentsNote = listNote(offline, attachments);

  const people = useMemo(
    () => assignablePeople(members.data ?? [], delegatedAgents),
    [members.data, delegatedAgents],
  );
  const agentTask = isAgentTask(task, source, people);

  const refresh = useCallback(async () => {
    const keys = taskInvalidationKeys({ isAgent: source === 'agent', orgId: token.org_id });
    await Promise.all(keys.map((queryKey) => queryClient.invalidateQueries({ queryKey })));
  }, [queryClient, source, token.org_id]);

  const invalidate = useCallback(
    (queryKey: readonly string[]) => queryClient.invalidateQueries({ queryKey }),
    [queryClient],
  );

  const onEdit = (changes: TaskPatch) => {
    if (source !== 'agent') {
      tasks.editTask(taskId, changes, task);
      return;
    }
    setPaneError(null);
    // Through the session's ledger, like every change of a task: in the task's turn, and newer
    // than anything queued for the same fields.
    changeTask(taskId, fieldsOfPatch(changes), (c) => c.updateTask(taskId, changes)).then(
      () => refresh(),
      (error: unknown) => {
        if (mounted.current) setPaneError(errorMessage(error, 'save that change'));
      },
    );
  };

  const onToggleSubtask = (subtask: Task, done: boolean) => {
    if (source !== 'agent') {
      tasks.setDone(subtask, done);
      return;
    }
    setPaneError(null);
    const status = { kind: 'status', value: done ? 'DONE' : 'IN_PROGRESS' } as const;
    changeTask(subtask.id, [status], (c) =>
      done ? c.completeTask(subtask.id) : c.reopenTask(subtask.id),
    ).then(
      async () => {
        await invalidate(subtasksKey(taskId));
        await refresh();
      },
      (error: unknown) => {
        if (mounted.current) setPaneError(errorMessage(error, 'update that subtask'));
      },
    );
  };

  const onAddSubtask = async (title: string) => {
    await client.createTask({ projectId, parentId: taskId, title });
    track('subtask_added');
    if (mounted.current) setAddedSubtask(true);
    await invalidate(subtasksKey(taskId));
    await refresh();
  };

  const onAssignSubtask = async (subtask: Task, memberId: string) => {
    await changeTask(subtask.id, [], (c) => c.reassignTask(subtask.id, memberId));
    track('subtask_delegated');
    await invalidate(subtasksKey(taskId));
    await refresh();
  };

  const onReassign = async (memberId: string) => {
    await changeTask(taskId, [], (c) => c.reassignTask(taskId, memberId));
    track('task_reassigned');
    await refresh();
  };

  const onPost = async (content: string) => {
    await client.createComment({ taskId, content });
    track('task_comment_added');
    await invalidate(commentsKey(taskId));
  };

  const onUpload = async (file: UploadFile) => {
    await client.uploadTaskAttachment(taskId, file);
    track('task_attachment_added');
    await invalidate(taskAttachmentsKey(taskId));
  };

  const onDelete = async (attachmentId: string) => {
    await client.deleteTaskAttachment(taskId, attachmentId);
    await invalidate(taskAttachmentsKey(taskId));
  };

  const loadBytes = useCallback(
    (attachmentId: string) => client.downloadTaskAttachment(taskId, attachmentId),
    [client, taskId],
  );

  const onDraftReply = async () => {
    track('draft_reply_requested');
    return client.draftReply(taskId);
  };

  return (
    <TaskDetailView
      task={task}
      subtasks={subtasks.data ?? []}
      subtasksLoading={subtasks.isLoading}
      subtasksNotLoadedOffline={subtasksNote === 'offline'}
      subtasksLoadFailed={subtasksNote === 'failed'}
      onRetrySubtasks={retry(subtasks)}
      readOnly={offline}
      error={paneError}
      onEdit={onEdit}
      pendingDueDate={pendingDueDate}
      onToggleSubtask={onToggleSubtask}
      onAddSubtask={onAddSubtask}
      onAssignSubtask={onAssignSubtask}
      assignMembers={people}
      assignMembersLoading={members.isLoading}
      assignMembersLoadFailed={members.isError}
      onRetryAssignMembers={retry(members)}
      assignAgentListComplete={agentListComplete}
      onClose={onClose}
      focusSubtasks={focusSubtasks}
      reassignSlot={
        <ReassignMenu
          currentName={assigneeLabel(task.assignee, token.user_id)}
          members={people}
          loading={members.isLoading}
          loadFailed={members.isError}
          onRetry={retry(members)}
          readOnly={offline}
          agentListComplete={agentListComplete}
          onReassign={onReassign}
        />
      }
      attachmentSlot={
        <AttachmentsSection
          attachments={attachments.data ?? []}
          loading={attachments.isLoading}
          error={attachmentsNote === 'failed' ? attachmentsFailedText : null}
          onRetry={retry(attachments)}
          onUpload={onUpload}
          onDelete={onDelete}
          loadBytes={loadBytes}
          readOnly={offline}
          zoomable
          notLoadedOffline={attachmentsNote === 'offline'}
        />
      }
      commentSlot={
        <CommentThread
          comments={comments.data ?? []}
          loading={comments.isLoading}
          readOnly={offline}
          onPost={onPost}
          members={people}
          onDraftReply={agentTask ? onDraftReply : undefined}
          onDraftUsed={agentTask ? () => track('draft_reply_sent') : undefined}
          onReportAi={agentTask ? onReportAiDraft : undefined}
          notLoadedOffline={commentsNote === 'offline'}
          loadFailed={commentsNote === 'failed'}
          onRetry={retry(comments)}
        />
      }
    />
  );
}
