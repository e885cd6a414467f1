// The queries of ideas, shared by the Ideas tab and the main window's count of live ideas.

import { ideaRecentCap } from '../data/filters';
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
    queryFn: async (): Promise<Idea[]> =>
      mostRecentIdeas(await (scope === 'all' ? client.listIdeas() : client.listIdeas({ scope }))),
    staleTime: IDEAS_STALE_MS,
  };
}

/**
 * The `cap` newest ideas by creation time, in the order the service gave them. The service sends
 * the newest first, but the list does not count on it.
 */
export function mostRecentIdeas(ideas: readonly Idea[], cap: number = ideaRecentCap): Idea[] {
  if (ideas.length <= cap) return [...ideas];
  const newestFirst = ideas
    .map((idea, at) => ({ idea, at }))
    .sort((a, b) =>
      a.idea.createdAt < b.idea.createdAt
        ? 1
        : a.idea.createdAt > b.idea.createdAt
          ? -1
          : a.at - b.at,
    );
  const kept = new Set(newestFirst.slice(0, cap).map(({ at }) => at));
  return ideas.filter((_idea, at) => kept.has(at));
}

/** Ideas that are neither promoted nor dropped. */
export function countLiveIdeas(ideas: readonly Pick<Idea, 'status'>[]): number {
  return ideas.filter((idea) => !isFinalIdeaStatus(idea.status)).length;
}
