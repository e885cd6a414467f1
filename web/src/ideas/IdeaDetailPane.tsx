import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';
import { useCompanionHost } from '../bridge/companionHost';
import { track as sendTrack } from '../bridge/log';
import { errorMessage } from '../data/apiError';
import type { Idea } from '../data/ideaModel';
import { artifactUrl } from '../data/ranking';
import type { RestClient } from '../data/rest/client';
import type { Project } from '../data/taskModel';
import { IdeaDetail } from './IdeaDetail';
import { canEditIdea, isMyIdea } from './ideaRules';
import { ideaKey, ideasRootKey } from './ideasQuery';
import { useIdeaActions, type IdeaActionKind } from './useIdeaActions';

export const ideaGoneText = 'That idea is no longer available.';

export interface IdeaDetailPaneProps {
  client: Pick<
    RestClient,
    'getIdea' | 'ideaFeedback' | 'updateIdea' | 'promoteIdea' | 'deleteIdea'
  >;
  orgId: string;
  projects: readonly Project[];
  ideaId: string;
  onClose: () => void;
  onPromoted: (title: string) => void;
  myUserId: string | null;
}

const trackAction = (kind: IdeaActionKind) => {
  switch (kind) {
    case 'feedback':
      return sendTrack('idea_feedback');
    case 'promote':
      return sendTrack('idea_promoted', { target: 'task' });
    case 'edit':
      return sendTrack('idea_edited');
    case 'delete':
      return sendTrack('idea_deleted');
  }
};

/** The idea detail with its data and actions; another idea starts with a clean slate. */
export function IdeaDetailPane(props: IdeaDetailPaneProps) {
  return <OneIdeaPane key={props.ideaId} {...props} />;
}

function OneIdeaPane({
  client,
  orgId,
  projects,
  ideaId,
  onClose,
  onPromoted,
  myUserId,
}: IdeaDetailPaneProps) {
  const queryClient = useQueryClient();
  const host = useCompanionHost();
  const key = ideaKey(orgId, ideaId);
  const query = useQuery({ queryKey: key, queryFn: () => client.getIdea(ideaId) });
  const idea = query.data;

  const invalidateLists = useCallback(
    () => void queryClient.invalidateQueries({ queryKey: ideasRootKey(orgId) }),
    [queryClient, orgId],
  );

  const actions = useIdeaActions({
    client,
    idea,
    applyUpdated: (updated: Idea) => {
      queryClient.setQueryData(ideaKey(orgId, updated.id), updated);
      invalidateLists();
    },
    onPromoted: (title) => {
      onPromoted(title);
      onClose();
    },
    onDeleted: () => {
      onClose();
      queryClient.removeQueries({ queryKey: key, exact: true });
      invalidateLists();
    },
    track: trackAction,
    reload: () => void queryClient.invalidateQueries({ queryKey: key, exact: true }),
  });

  if (!idea) {
    if (query.isPending) {
      return (
        <div className="flex h-full flex-col" data-view="idea-detail">
          <p className="px-4 py-6 text-sm text-slate-500 dark:text-slate-400">Loading idea…</p>
        </div>
      );
    }
    return (
      <div className="flex h-full flex-col" data-view="idea-detail">
        <div className="px-4 py-6 text-sm">
          <p role="alert" className="text-slate-600 dark:text-slate-300">
            {query.isError ? errorMessage(query.error, 'load that idea') : ideaGoneText}
          </p>
          <button
            type="button"
            onClick={onClose}
            className="mt-3 rounded-md border border-slate-200 px-2.5 py-1 text-sm hover:bg-slate-50 dark:border-slate-700 dark:hover:bg-slate-800"
          >
            Back to ideas
          </button>
        </div>
      </div>
    );
  }

  const link = artifactUrl(
    { kind: 'idea', ideaId: idea.id },
    { absolute: true, origin: host.appBaseUrl },
  );

  return (
    <IdeaDetail
      idea={idea}
      projects={projects}
      busyFeedback={actions.busyFeedback}
      busyAction={actions.busyAction}
      error={actions.error}
      onBack={onClose}
      onFeedback={() => void actions.runFeedback()}
      onStatus={(status) => void actions.setStatus(status)}
      onPromoteTask={(projectId) => void actions.promoteTask(projectId)}
      onOpenInWeb={() => host.openExternal(link)}
      onEdit={canEditIdea(idea, myUserId) ? (changes) => void actions.edit(changes) : undefined}
      onDelete={isMyIdea(idea, myUserId) ? () => void actions.remove() : undefined}
    />
  );
}
