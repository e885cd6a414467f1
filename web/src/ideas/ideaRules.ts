// What the Ideas tab shows about an idea and what the user may do with it.

import type { Idea, IdeaRoute, IdeaStatus, IdeaVisibility } from '../data/ideaModel';

/** The statuses the detail offers from each status; PROMOTED is reached only by promoting. */
export const ideaTransitions: Readonly<Record<IdeaStatus, readonly IdeaStatus[]>> = {
  NEW: ['EXPLORING', 'PARKED', 'DROPPED'],
  EXPLORING: ['PARKED', 'DROPPED'],
  PARKED: ['NEW', 'EXPLORING', 'DROPPED'],
  PROMOTED: [],
  DROPPED: [],
};

export function nextIdeaStatuses(status: string): readonly IdeaStatus[] {
  return Object.hasOwn(ideaTransitions, status) ? ideaTransitions[status as IdeaStatus] : [];
}

export const ideaRouteLabels: Readonly<Record<IdeaRoute, string>> = {
  task: 'Make it a task',
  proposal: 'Send to governance',
  park: 'Park it for now',
};

/** A route's label; a route the app does not know is shown as the service wrote it. */
export function ideaRouteLabel(route: string): string {
  return Object.hasOwn(ideaRouteLabels, route) ? ideaRouteLabels[route as IdeaRoute] : route;
}

export const ideaScopes = ['mine', 'all', 'general'] as const;
export type IdeaScope = (typeof ideaScopes)[number];
export const defaultIdeaScope: IdeaScope = 'mine';
export const ideaScopeLabels: Readonly<Record<IdeaScope, string>> = {
  mine: 'Mine',
  all: 'All',
  general: 'General',
};

export const ideaVisibilityLabels: Readonly<Record<IdeaVisibility, string>> = {
  PRIVATE: '🔒 Private to you',
  ORG: 'Everyone',
  SHARED: 'Shared',
};

/** The chip of each status: indigo, amber, emerald, slate, and slate struck through. */
export const ideaStatusChipClasses: Readonly<Record<IdeaStatus, string>> = {
  NEW: 'bg-indigo-100 text-indigo-700 dark:bg-indigo-500/15 dark:text-indigo-300',
  EXPLORING: 'bg-amber-100 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300',
  PROMOTED: 'bg-emerald-100 text-emerald-700 dark:bg-emerald-500/15 dark:text-emerald-300',
  PARKED: 'bg-slate-100 text-slate-600 dark:bg-slate-800 dark:text-slate-300',
  DROPPED: 'bg-slate-100 text-slate-500 line-through dark:bg-slate-800 dark:text-slate-400',
};

type Owned = Pick<Idea, 'createdById' | 'visibility'>;

/** Only the person who captured the idea may delete it. */
export function isMyIdea(idea: Owned, userId: string | null | undefined): boolean {
  return !!userId && idea.createdById !== '' && idea.createdById === userId;
}

/** The idea's author may edit it, and so may everyone once it is shared with the organisation. */
export function canEditIdea(idea: Owned, userId: string | null | undefined): boolean {
  if (!userId) return false;
  return isMyIdea(idea, userId) || idea.visibility === 'ORG';
}

export function ideaProjectLabel(idea: Pick<Idea, 'projectName'>): string {
  return idea.projectName || 'General';
}
