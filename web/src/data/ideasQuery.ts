// The query of an idea list, shared by the Ideas tab and the main window's count of live ideas.
// Minimal for now: the Ideas tab's issue adds the list's own options around it.

import { isFinalIdeaStatus, type Idea } from './ideaModel';
import type { RestClient } from './restClient';

export type IdeaScope = 'mine' | 'general' | 'all';

export const IDEAS_STALE_MS = 30_000;

export const ideasKey = (orgId: string, scope: IdeaScope) => ['ideas', orgId, scope] as const;

export function ideasQuery(client: RestClient, orgId: string, scope: IdeaScope) {
  return {
    queryKey: ideasKey(orgId, scope),
    queryFn: (): Promise<Idea[]> => client.listIdeas({ scope }),
    staleTime: IDEAS_STALE_MS,
  };
}

/** Ideas that are neither promoted nor dropped. */
export function countLiveIdeas(ideas: readonly Pick<Idea, 'status'>[]): number {
  return ideas.filter((idea) => !isFinalIdeaStatus(idea.status)).length;
}
