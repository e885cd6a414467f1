import { useCallback, useEffect, useRef, useState } from 'react';
import { errorMessage, normalizeApiError } from '../data/apiError';
import type { Issue } from '../data/issueModel';
import type { UploadFile } from '../data/rest/core';
import type { RestClient } from '../data/rest/client';
import { useMountedRef } from '../lib/useMountedRef';

export type IssueActionKind = 'transition' | 'edit' | 'resolve' | 'move' | 'attachment';

export type IssueChanges = Partial<Pick<Issue, 'title' | 'description' | 'type' | 'severity'>>;

type IssueClient = Pick<
  RestClient,
  | 'updateIssue'
  | 'resolveIssue'
  | 'moveIssueToProject'
  | 'createComment'
  | 'uploadIssueAttachment'
  | 'deleteIssueAttachment'
>;

export interface UseIssueActionsOptions {
  client: IssueClient;
  issueId: string;
  issue: Issue | null | undefined;
  refresh: () => Promise<unknown>;
  refreshComments: () => Promise<unknown>;
  refreshAttachments: () => Promise<unknown>;
  track: (kind: IssueActionKind) => void;
}

export interface IssueActions {
  busy: boolean;
  error: string | null;
  /** Each resolves true when the change went through. */
  transition: (status: string) => Promise<boolean>;
  edit: (changes: IssueChanges) => Promise<boolean>;
  resolve: (note: string, status: 'RESOLVED' | 'WONT_FIX') => Promise<boolean>;
  moveToProject: (projectId: string | null) => Promise<boolean>;
  postComment: (content: string) => Promise<void>;
  uploadAttachment: (file: UploadFile) => Promise<void>;
  removeAttachment: (attachmentId: string) => Promise<void>;
}

/**
 * The issue detail's changes. The four issue actions share one busy flag and one error line.
 * They run one after another, and each sends the newest revision it knows (the shown issue's, or
 * the one the previous change answered), so a quick title edit followed by a description edit
 * does not trip over its own revision.
 */
export function useIssueActions({
  client,
  issueId,
  issue,
  refresh,
  refreshComments,
  refreshAttachments,
  track,
}: UseIssueActionsOptions): IssueActions {
  const [pending, setPending] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const mounted = useMountedRef();

  const latest = useRef({ client, issueId, issue, refresh, track });
  useEffect(() => {
    latest.current = { client, issueId, issue, refresh, track };
  });
  const answered = useRef<{ id: string; revision: number } | null>(null);
  const queue = useRef<Promise<unknown>>(Promise.resolve());

  const revision = () => {
    const shown = latest.current.issue?.updateRevision ?? 0;
    const last = answered.current;
    return last && last.id === latest.current.issueId ? Math.max(shown, last.revision) : shown;
  };

  const run = useCallback(
    (kind: IssueActionKind, phrase: string, operation: () => Promise<Issue>): Promise<boolean> => {
      setPending((n) => n + 1);
      const work = queue.current.then(async () => {
        if (mounted.current) setError(null);
        try {
          const updated = await operation();
          answered.current = { id: updated.id, revision: updated.updateRevision };
          latest.current.track(kind);
          await latest.current.refresh();
          return true;
        } catch (err) {
          if (mounted.current) setError(errorMessage(err, phrase));
          // Someone else changed the issue: show their version; the fields keep what was typed.
          if (normalizeApiError(err).status === 409) {
            await latest.current.refresh().catch(() => undefined);
          }
          return false;
        } finally {
          if (mounted.current) setPending((n) => n - 1);
        }
      });
      queue.current = work;
      return work;
    },
    [mounted],
  );

  const loaded = () => !!latest.current.issue;

  const transition = useCallback(
    async (status: string) => {
      if (!loaded()) return false;
      return run('transition', 'update the issue', () =>
        latest.current.client.updateIssue(latest.current.issueId, {
          status,
          expectedUpdateRevision: revision(),
        }),
      );
    },
    [run],
  );

  const edit = useCallback(
    async (changes: IssueChanges) => {
      if (!loaded()) return false;
      return run('edit', 'update the issue', () =>
        latest.current.client.updateIssue(latest.current.issueId, {
          ...changes,
          expectedUpdateRevision: revision(),
        }),
      );
    },
    [run],
  );

  const resolve = useCallback(
    (note: string, status: 'RESOLVED' | 'WONT_FIX') =>
      run('resolve', 'resolve the issue', () =>
        latest.current.client.resolveIssue(latest.current.issueId, { resolution: note, status }),
      ),
    [run],
  );

  const moveToProject = useCallback(
    (projectId: string | null) =>
      run('move', 'file the issue into a project', () =>
        latest.current.client.moveIssueToProject(latest.current.issueId, projectId),
      ),
    [run],
  );

  const postComment = useCallback(
    async (content: string) => {
      await latest.current.client.createComment({ issueId: latest.current.issueId, content });
      await refreshComments();
    },
    [refreshComments],
  );

  const uploadAttachment = useCallback(
    async (file: UploadFile) => {
      await latest.current.client.uploadIssueAttachment(latest.current.issueId, file);
      latest.current.track('attachment');
      await refreshAttachments();
    },
    [refreshAttachments],
  );

  const removeAttachment = useCallback(
    async (attachmentId: string) => {
      await latest.current.client.deleteIssueAttachment(latest.current.issueId, attachmentId);
      await refreshAttachments();
    },
    [refreshAttachments],
  );

  return {
    busy: pending > 0,
    error,
    transition,
    edit,
    resolve,
    moveToProject,
    postComment,
    uploadAttachment,
    removeAttachment,
  };
}
