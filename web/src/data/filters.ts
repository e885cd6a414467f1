// Status, severity, project and owner filters of the project, issue and idea lists, with their
// vocabularies, defaults and page sizes.

import { ideaStatusLabels, ideaStatuses, isFinalIdeaStatus } from './ideaModel';
import {
  countOpenIssues,
  isOpenIssueStatus,
  issueSeverityLabels,
  issueStatusLabels,
  issueStatuses,
  type Issue,
} from './issueModel';

export const projectStatuses = ['PLANNING', 'ACTIVE', 'ON_HOLD', 'COMPLETED', 'CANCELLED'] as const;
export type ProjectStatus = (typeof projectStatuses)[number];

export const projectStatusLabels: Record<ProjectStatus, string> = {
  PLANNING: 'Planning',
  ACTIVE: 'Active',
  ON_HOLD: 'On hold',
  COMPLETED: 'Completed',
  CANCELLED: 'Cancelled',
};

export { issueStatuses, issueStatusLabels, ideaStatuses, ideaStatusLabels };

export const severitiesHighFirst = ['CRITICAL', 'HIGH', 'MEDIUM', 'LOW'] as const;
export const severityLabels = issueSeverityLabels;

export const defaultProjectStatusFilter: string[] = projectStatuses.filter(
  (s) => s !== 'COMPLETED' && s !== 'CANCELLED',
);
export const defaultIssueStatusFilter: string[] = issueStatuses.filter(isOpenIssueStatus);
export const defaultIssueSeverityFilter: string[] = [...severitiesHighFirst];
export const defaultIdeaStatusFilter: string[] = ideaStatuses.filter((s) => !isFinalIdeaStatus(s));

export const ownerScopes = ['mine', 'all'] as const;
export type OwnerScope = (typeof ownerScopes)[number];
export const defaultOwnerScope: OwnerScope = 'mine';

/** One load of the issue list, and the step of its "Load more". */
export const issuePageSize = 500;
/** The issue list never asks for more. */
export const issueLoadCap = 1000;
/** How many of the most recent ideas the idea list holds. */
export const ideaRecentCap = 200;

export function isAtCap(count: number, cap: number): boolean {
  return count >= cap;
}

/** The issue-list project filter value for issues without a project. */
export const generalProjectFilter = '__general__';

/**
 * Keeps the items whose `key` value is selected. An empty selection keeps everything, and a value
 * outside the vocabulary is never filtered out.
 */
export function filterBySelection<T, K extends keyof T>(
  items: readonly T[],
  selection: readonly string[],
  vocabulary: readonly string[],
  key: K,
): T[] {
  if (selection.length === 0) return [...items];
  const selected = new Set(selection);
  return items.filter((item) => {
    const value = String(item[key]);
    return selected.has(value) || !vocabulary.includes(value);
  });
}

export function filterProjectsByStatus<T extends { status: string }>(
  projects: readonly T[],
  selection: readonly string[],
): T[] {
  return filterBySelection(projects, selection, projectStatuses, 'status');
}

export function filterIssuesByStatus<T extends { status: string }>(
  issues: readonly T[],
  selection: readonly string[],
): T[] {
  return filterBySelection(issues, selection, issueStatuses, 'status');
}

export function filterIdeasByStatus<T extends { status: string }>(
  ideas: readonly T[],
  selection: readonly string[],
): T[] {
  return filterBySelection(ideas, selection, ideaStatuses, 'status');
}

export function filterIssuesBySeverity<T extends { severity: string }>(
  issues: readonly T[],
  selection: readonly string[],
): T[] {
  return filterBySelection(issues, selection, severitiesHighFirst, 'severity');
}

export function countBy<T, K extends keyof T>(items: readonly T[], key: K): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const item of items) {
    const value = String(item[key]);
    counts[value] = (counts[value] ?? 0) + 1;
  }
  return counts;
}

export function countByStatus<T extends { status: string }>(
  items: readonly T[],
): Record<string, number> {
  return countBy(items, 'status');
}

export function countIssuesBySeverity<T extends { severity: string }>(
  issues: readonly T[],
): Record<string, number> {
  return countBy(issues, 'severity');
}

function canonical(values: Iterable<string>, vocabulary: readonly string[]): string[] {
  const set = new Set(values);
  return vocabulary.filter((value) => set.has(value));
}

/** Adds or removes one status; the result is in canonical order and holds known values only. */
export function toggleStatus(
  selection: readonly string[],
  status: string,
  vocabulary: readonly string[],
): string[] {
  const next = new Set(selection);
  if (next.has(status)) next.delete(status);
  else next.add(status);
  return canonical(next, vocabulary);
}

/** Makes sure a newly created item with `status` stays visible under the selection. */
export function revealStatus(
  selection: readonly string[],
  status: string,
  vocabulary: readonly string[],
): string[] {
  if (selection.length === 0 || selection.includes(status)) return [...selection];
  return canonical([...selection, status], vocabulary);
}

export function statusFilterSummary(
  selection: readonly string[],
  vocabulary: readonly string[],
  labels: Readonly<Record<string, string>>,
  pluralWord = 'statuses',
): string {
  const known = new Set(selection);
  if (selection.length === 0 || vocabulary.every((value) => known.has(value))) return 'All';
  if (selection.length === 1) {
    const only = selection[0]!;
    return Object.hasOwn(labels, only) ? labels[only]! : only;
  }
  return `${selection.length} ${pluralWord}`;
}

export function filterIssuesByProject<T extends { projectId: string | null }>(
  issues: readonly T[],
  filter: string | null | undefined,
): T[] {
  if (!filter) return [...issues];
  if (filter === generalProjectFilter) return issues.filter((issue) => !issue.projectId);
  return issues.filter((issue) => issue.projectId === filter);
}

export interface ProjectOption {
  id: string;
  name: string;
  status: string;
  color: string | null;
}

/** The projects that occur among the issues, by name, after a "General" entry when needed. */
export function issueProjectOptions(
  issues: readonly Pick<Issue, 'projectId' | 'projectName'>[],
  projects: readonly ProjectOption[],
): ProjectOption[] {
  const known = new Map(projects.map((p) => [p.id, p]));
  const options = new Map<string, ProjectOption>();
  let hasGeneral = false;
  for (const issue of issues) {
    if (!issue.projectId) {
      hasGeneral = true;
      continue;
    }
    if (options.has(issue.projectId)) continue;
    const project = known.get(issue.projectId);
    options.set(
      issue.projectId,
      project
        ? { id: project.id, name: project.name, status: project.status, color: project.color }
        : {
            id: issue.projectId,
            name: issue.projectName ?? 'Unknown project',
            status: '',
            color: null,
          },
    );
  }
  const sorted = [...options.values()].sort((a, b) => a.name.localeCompare(b.name));
  return hasGeneral
    ? [{ id: generalProjectFilter, name: 'General', status: '', color: null }, ...sorted]
    : sorted;
}

export function validProjectFilter(
  filter: string | null | undefined,
  options: readonly { id: string }[],
): string | null {
  return filter && options.some((option) => option.id === filter) ? filter : null;
}

export function validOwnerScope(value: unknown): OwnerScope {
  return value === 'all' || value === 'mine' ? value : 'mine';
}

type OwnedIssue = Pick<Issue, 'owner' | 'reporter'>;

export function isMineIssue(issue: OwnedIssue, userId: string | null | undefined): boolean {
  if (!userId) return false;
  return issue.owner?.id === userId || issue.reporter?.id === userId;
}

export function filterIssuesByOwner<T extends OwnedIssue>(
  issues: readonly T[],
  scope: OwnerScope,
  userId: string | null | undefined,
): T[] {
  if (scope === 'all' || !userId) return [...issues];
  return issues.filter((issue) => isMineIssue(issue, userId));
}

export function countMyIssues(
  issues: readonly OwnedIssue[],
  userId: string | null | undefined,
): number {
  if (!userId) return 0;
  return issues.filter((issue) => isMineIssue(issue, userId)).length;
}

export function countMyOpenIssues<T extends OwnedIssue & { status: string }>(
  issues: readonly T[],
  scope: OwnerScope,
  userId: string | null | undefined,
): number {
  return countOpenIssues(filterIssuesByOwner(issues, scope, userId));
}
