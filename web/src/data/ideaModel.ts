// Ideas: quick notes that might become work. The record, its statuses and its normaliser.

import { asText, numberOrNull, record, textOrNull } from './normalize';

export const ideaStatuses = ['NEW', 'EXPLORING', 'PROMOTED', 'PARKED', 'DROPPED'] as const;
export type IdeaStatus = (typeof ideaStatuses)[number];

export const ideaStatusLabels: Record<IdeaStatus, string> = {
  NEW: 'New',
  EXPLORING: 'Exploring',
  PROMOTED: 'Promoted',
  PARKED: 'Parked',
  DROPPED: 'Dropped',
};

export type IdeaVisibility = 'SHARED' | 'ORG' | 'PRIVATE';
export type IdeaRoute = 'task' | 'proposal' | 'park';

export interface Idea {
  id: string;
  title: string;
  description: string | null;
  status: IdeaStatus;
  projectId: string | null;
  projectName: string | null;
  sourceUrl: string | null;
  visibility: IdeaVisibility;
  debateOpenedAt: string | null;
  recommendedRoute: IdeaRoute | null;
  /** The AI feedback as a JSON text. */
  aiFeedback: string | null;
  /** Sent back as `expectedUpdateRevision` with every change. */
  updateRevision: number;
  createdById: string;
  createdAt: string;
}

const routes: readonly string[] = ['task', 'proposal', 'park'];

export function isFinalIdeaStatus(status: string): boolean {
  return status === 'PROMOTED' || status === 'DROPPED';
}

export function normalizeIdea(input: unknown): Idea {
  const i = record(input);
  const visibility = i.visibility === 'SHARED' || i.visibility === 'ORG' ? i.visibility : 'PRIVATE';
  const route = i.aiRecommendedRoute;
  return {
    id: asText(i.id),
    title: asText(i.title),
    description: textOrNull(i.description),
    status:
      typeof i.status === 'string' && (ideaStatuses as readonly string[]).includes(i.status)
        ? (i.status as IdeaStatus)
        : 'NEW',
    projectId: textOrNull(i.projectId),
    projectName: textOrNull(record(i.project).name),
    sourceUrl: textOrNull(i.sourceUrl),
    visibility,
    debateOpenedAt: textOrNull(i.debateOpenedAt),
    recommendedRoute:
      typeof route === 'string' && routes.includes(route) ? (route as IdeaRoute) : null,
    aiFeedback: textOrNull(i.aiFeedback),
    updateRevision: numberOrNull(i.updateRevision) ?? 0,
    createdById: typeof i.createdById === 'string' ? i.createdById : '',
    createdAt: typeof i.createdAt === 'string' ? i.createdAt : '',
  };
}
