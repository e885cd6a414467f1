// The queries of ideas, shared by the Ideas tab and the main window's count of live ideas.

import { isFinalIdeaStatus, type Idea } from '../data/ideaModel';
import type { RestClient } from '../data/rest/client';
import type { IdeaScope } from './ideaRules';

export type { IdeaScope };

export const IDEAS_STALE_MS = 30_000;

/** Every idea query of the organisation starts with this, so one invalidation reaches them all. */
export const ideasRootKey = (orgId: string) => ['ideas', orgId] as const;
export const ideasKey = (orgId: string, scope: IdeaScope) => ['ideas', orgId, scope] as const;
export const ideaKey = (orgId: string, ideaId: string) => ['ideas', orgId, 'one', ideaId] as const;

export function ideasQuery(client: RestClient, orgId: string, scope: IdeaScope) {
  return {
    queryKey: ideasKey(orgId, scope),
    queryFn: (): Promise<Idea[]> =>
      scope === 'all' ? client.listIdeas() : client.listIdeas({ scope }),
    staleTime: IDEAS_STALE_MS,
  };
}

/** Ideas that are neither promoted nor dropped. */
export function countLiveIdeas(ideas: readonly Pick<Idea, 'status'>[]): number {
  return ideas.filter((idea) => !isFinalIdeaStatus(idea.status)).length;
}
