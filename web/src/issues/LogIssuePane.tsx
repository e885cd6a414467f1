import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { track } from '../bridge/log';
import { errorMessage } from '../data/apiError';
import type { RestClient } from '../data/rest/client';
import type { Project } from '../data/taskModel';
import { toUploadFile, type PastedImage } from '../taskDetail';
import { SheetHeader } from '../ui/SheetHeader';
import { attachFailureText, issueKeys, type IssueDraft } from './issueListLogic';
import { LogIssueForm } from './LogIssueForm';
import { useMountedRef } from '../lib/useMountedRef';

export interface LogIssuePaneProps {
  client: Pick<RestClient, 'logIssue' | 'uploadIssueAttachment'>;
  projects: readonly Project[];
  orgId: string;
  defaultProjectId?: string | null;
  onDone: (issueId: string, projectId: string | null) => void;
  onCancel: () => void;
}

interface Created {
  id: string;
  projectId: string | null;
}

/**
 * Logs an issue and attaches the pasted images. When some images fail, the issue stays created:
 * the next submit creates nothing new and uploads only the images that have not gone through.
 */
export function LogIssuePane({
  client,
  projects,
  orgId,
  defaultProjectId,
  onDone,
  onCancel,
}: LogIssuePaneProps) {
  const queryClient = useQueryClient();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<Created | null>(null);
  const createdRef = useRef<Created | null>(null);
  const uploaded = useRef(new Set<PastedImage>());
  const mounted = useMountedRef();

  const submit = async (draft: IssueDraft, images: PastedImage[]) => {
    setBusy(true);
    setError(null);
    let issue = createdRef.current;
    if (!issue) {
      try {
        const answer = await client.logIssue(draft);
        issue = { id: answer.id, projectId: answer.projectId ?? draft.projectId ?? null };
        createdRef.current = issue;
        setCreated(issue);
        track('issue_logged');
      } catch (err) {
        if (mounted.current) {
          setError(errorMessage(err, 'log the issue'));
          setBusy(false);
        }
        return;
      }
    }

    const failed: string[] = [];
    for (const image of images) {
      if (uploaded.current.has(image)) continue;
      try {
        await client.uploadIssueAttachment(issue.id, await toUploadFile(image));
        uploaded.current.add(image);
      } catch {
        failed.push(image.fileName);
      }
    }
    await queryClient.invalidateQueries({ queryKey: issueKeys.allLists(orgId) });
    if (!mounted.current) return;
    if (failed.length > 0) {
      setError(attachFailureText(failed));
      setBusy(false);
      return;
    }
    setBusy(false);
    onDone(issue.id, issue.projectId);
  };

  return (
    <div className="flex h-full flex-col" data-view="log-issue">
      <SheetHeader title="Log an issue" onBack={onCancel} testId="log-issue-back" />
      <LogIssueForm
        projects={projects}
        defaultProjectId={defaultProjectId}
        busy={busy}
        error={error}
        locked={created !== null}
        onSubmit={(draft, images) => void submit(draft, images)}
        onCancel={onCancel}
      />
    </div>
  );
}
