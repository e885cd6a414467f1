import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect } from 'react';
import { track } from '../bridge/log';
import type { RestClient } from '../data/rest/client';
import type { Project } from '../data/taskModel';
import { AttachmentsSection, CommentThread, listNote } from '../taskDetail';
import { FailedLine } from '../ui/FailedLine';
import { IssueDetail } from './IssueDetail';
import { issueAttachmentsFailedText, issueKeys, issueLoadFailedText } from './issueListLogic';
import { useIssueActions, type IssueActionKind } from './useIssueActions';

export interface IssueDetailPaneProps {
  client: RestClient;
  offline: boolean;
  orgId: string;
  issueId: string;
  projects: readonly Project[];
  onClose: () => void;
}

function trackIssueAction(kind: IssueActionKind): void {
  switch (kind) {
    case 'transition':
      track('issue_status_changed', { via: 'transition' });
      break;
    case 'resolve':
      track('issue_status_changed', { via: 'resolve' });
      break;
    case 'edit':
      track('issue_edited');
      break;
    case 'move':
      track('issue_moved_to_project');
      break;
    case 'attachment':
      track('issue_attachment_added', { via: 'file' });
      break;
  }
}

/** One issue with its comments, attachments and the project's people. */
export function IssueDetailPane({
  client,
  offline,
  orgId,
  issueId,
  projects,
  onClose,
}: IssueDetailPaneProps) {
  const queryClient = useQueryClient();

  useEffect(() => {
    track('issue_detail_opened');
  }, []);

  const issue = useQuery({
    queryKey: issueKeys.one(issueId),
    queryFn: () => client.getIssue(issueId),
    staleTime: 15_000,
  });
  const projectId = issue.data?.projectId ?? null;
  const comments = useQuery({
    queryKey: issueKeys.comments(issueId),
    queryFn: () => client.listComments({ issueId }),
    enabled: !offline,
    staleTime: 15_000,
  });
  const members = useQuery({
    queryKey: issueKeys.members(projectId ?? ''),
    queryFn: () => client.getProjectMembers(projectId!),
    enabled: !offline && !!projectId,
    staleTime: 300_000,
  });
  const attachments = useQuery({
    queryKey: issueKeys.attachments(issueId),
    queryFn: () => client.listIssueAttachments(issueId),
    enabled: !offline,
    staleTime: 30_000,
  });

  // Joins a request already out (the list's poll may have asked again) rather than starting another.
  const retryIssue = () => issue.refetch({ cancelRefetch: false });
  const retryComments = () => comments.refetch({ cancelRefetch: false });
  const retryAttachments = () => attachments.refetch({ cancelRefetch: false });

  const commentsNote = listNote(offline, comments);
  const attachmentsNote = listNote(offline, attachments);

  const invalidate = useCallback(
    (queryKey: readonly string[]) => queryClient.invalidateQueries({ queryKey }),
    [queryClient],
  );
  const refresh = useCallback(
    () => Promise.all([invalidate(issueKeys.one(issueId)), invalidate(issueKeys.allLists(orgId))]),
    [invalidate, issueId, orgId],
  );
  const refreshComments = useCallback(
    () => invalidate(issueKeys.comments(issueId)),
    [invalidate, issueId],
  );
  const refreshAttachments = useCallback(
    () => invalidate(issueKeys.attachments(issueId)),
    [invalidate, issueId],
  );

  const actions = useIssueActions({
    client,
    issueId,
    issue: issue.data,
    refresh,
    refreshComments,
    refreshAttachments,
    track: trackIssueAction,
  });

  const loadBytes = useCallback(
    (attachmentId: string) => client.downloadIssueAttachment(issueId, attachmentId),
    [client, issueId],
  );

  if (!issue.data) {
    return (
      <div className="flex h-full flex-col" data-view="issue-detail">
        <div className="px-4 py-3">
          <button
            type="button"
            onClick={onClose}
            data-testid="issue-detail-back"
            className="text-sm text-slate-600 hover:underline dark:text-slate-300"
          >
            ← Back
          </button>
          {issue.isError ? (
            <FailedLine
              className="mt-2 text-sm text-slate-500"
              text={issueLoadFailedText}
              onRetry={retryIssue}
            />
          ) : (
            <p className="mt-2 text-sm text-slate-500">Loading…</p>
          )}
        </div>
      </div>
    );
  }

  return (
    <IssueDetail
      key={issue.data.id}
      issue={issue.data}
      readOnly={offline}
      busy={actions.busy}
      error={actions.error}
      onTransition={actions.transition}
      onResolve={actions.resolve}
      onEdit={actions.edit}
      onMoveProject={actions.moveToProject}
      moveProjects={projects}
      onClose={onClose}
      attachmentSlot={
        <AttachmentsSection
          attachments={attachments.data ?? []}
          loading={attachments.isLoading}
          error={attachmentsNote === 'failed' ? issueAttachmentsFailedText : null}
          onRetry={retryAttachments}
          onUpload={actions.uploadAttachment}
          onDelete={actions.removeAttachment}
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
          onPost={actions.postComment}
          members={members.data ?? []}
          notLoadedOffline={commentsNote === 'offline'}
          loadFailed={commentsNote === 'failed'}
          onRetry={retryComments}
        />
      }
    />
  );
}
