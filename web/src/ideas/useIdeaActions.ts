// The changes the idea detail makes, each with its busy flag and one shared error line.

import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import { errorMessage, normalizeApiError } from '../data/apiError';
import type { Idea } from '../data/ideaModel';
import type { IdeasApi } from '../data/rest/ideas';
import { useMountedRef } from '../lib/useMountedRef';

export type IdeaActionKind = 'feedback' | 'promote' | 'edit' | 'delete';

export type IdeaChanges = Partial<Pick<Idea, 'title' | 'description'>>;

export interface UseIdeaActionsOptions {
  client: Pick<IdeasApi, 'ideaFeedback' | 'updateIdea' | 'promoteIdea' | 'deleteIdea'>;
  idea: Idea | null | undefined;
  applyUpdated: (idea: Idea) => void;
  onPromoted: (title: string) => void;
  onDeleted: (title: string) => void;
  track: (kind: IdeaActionKind) => void;
  /**
   * The service refused a change because the idea moved on (409): fetch it again, so the next
   * attempt is made against what is there now.
   */
  reload?: () => void;
}

export interface IdeaActions {
  error: string | null;
  busyFeedback: boolean;
  busyAction: boolean;
  runFeedback: () => Promise<void>;
  setStatus: (status: string) => Promise<void>;
  edit: (changes: IdeaChanges) => Promise<void>;
  promoteTask: (projectId: string) => Promise<void>;
  remove: () => Promise<void>;
}

export function useIdeaActions(options: UseIdeaActionsOptions): IdeaActions {
  const [error, setError] = useState<string | null>(null);
  const [busyFeedback, setBusyFeedback] = useState(false);
  const [busyAction, setBusyAction] = useState(false);

  // The callbacks read the newest idea and handlers, so a change started right after another
  // one landed sends the revision that change returned.
  const latest = useRef(options);
  useLayoutEffect(() => {
    latest.current = options;
  });
  const mounted = useMountedRef();

  const run = useCallback(
    async (
      setBusy: (busy: boolean) => void,
      phrase: string,
      body: (idea: Idea, o: UseIdeaActionsOptions) => Promise<void>,
    ) => {
      const o = latest.current;
      const idea = o.idea;
      if (!idea) return;
      setBusy(true);
      setError(null);
      try {
        await body(idea, o);
      } catch (e) {
        if (mounted.current) setError(errorMessage(e, phrase));
        if (normalizeApiError(e).status === 409) latest.current.reload?.();
      } finally {
        if (mounted.current) setBusy(false);
      }
    },
    [mounted],
  );

  const runFeedback = useCallback(
    () =>
      run(setBusyFeedback, 'get feedback', async (idea, o) => {
        const answer = await o.client.ideaFeedback(idea.id);
        latest.current.applyUpdated(answer.idea);
        latest.current.track('feedback');
      }),
    [run],
  );

  const setStatus = useCallback(
    (status: string) =>
      run(setBusyAction, 'update the idea', async (idea, o) => {
        const updated = await o.client.updateIdea(idea.id, {
          status,
          expectedUpdateRevision: idea.updateRevision,
        });
        latest.current.applyUpdated(updated);
      }),
    [run],
  );

  const edit = useCallback(
    (changes: IdeaChanges) =>
      run(setBusyAction, 'update the idea', async (idea, o) => {
        const updated = await o.client.updateIdea(idea.id, {
          ...changes,
          expectedUpdateRevision: idea.updateRevision,
        });
        latest.current.applyUpdated(updated);
        latest.current.track('edit');
      }),
    [run],
  );

  const promoteTask = useCallback(
    (projectId: string) =>
      run(setBusyAction, 'promote the idea', async (idea, o) => {
        const answer = await o.client.promoteIdea(idea.id, { target: 'task', projectId });
        latest.current.applyUpdated(answer.idea);
        latest.current.track('promote');
        latest.current.onPromoted(idea.title);
      }),
    [run],
  );

  const remove = useCallback(
    () =>
      run(setBusyAction, 'delete the idea', async (idea, o) => {
        await o.client.deleteIdea(idea.id);
        latest.current.track('delete');
        latest.current.onDeleted(idea.title);
      }),
    [run],
  );

  return { error, busyFeedback, busyAction, runFeedback, setStatus, edit, promoteTask, remove };
}
